#include "DolphinHost.h"

#include <glib.h>

#include <KCoreDirLister>
#include <KFileItem>
#include <KFileItemListProperties>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include "vokhost/HostCore.h"
#include "vokhost/ModuleGlue.h"

namespace vokhost {

struct DolphinHost::Core : FileManager {
    explicit Core(DolphinHost& host) : host(host) {}
    void invalidate(const std::string& path) override;
    bool holds(const std::string& path) override;
    void menusChanged() override {}
    void showAlert(const AlertDescription& alert, std::function<void()> dismissed) override;

    DolphinHost& host;
    std::unique_ptr<HostCore> core;
};

namespace {

DolphinHost* g_host = nullptr;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The kind of a context menu. Dolphin asks its plug-ins for the window's
// background too, with the folder shown as the one item: that item is the
// view's root, listed as "." (or, before the listing, made from the URL
// alone, without an entry). An item of the view always has its own entry.
long menuKind(const KFileItemList& items) {
    if (items.size() != 1) return 0;
    const KFileItem& item = items.first();
    return item.isDir() && (item.name() == QLatin1String(".") || item.entry().count() == 0) ? 1 : 0;
}

QAction* actionFor(HostCore& core, const MenuItemDescription& entry, const std::vector<std::string>& selection,
                   QObject* owner) {
    auto* action = new QAction(qs(entry.title), owner);
    const std::string icon = emblemName(entry.image);
    if (!icon.empty()) action->setIcon(QIcon::fromTheme(qs(icon)));
    action->setEnabled(entry.enabled);
    if (entry.submenu && !entry.submenu->items.empty()) {
        auto* sub = new QMenu(qs(entry.title));
        QObject::connect(owner, &QObject::destroyed, sub, &QObject::deleteLater);
        for (const auto& e : entry.submenu->items) sub->addAction(actionFor(core, e, selection, owner));
        action->setMenu(sub);
    }
    if (!entry.action.empty())
        QObject::connect(action, &QAction::triggered, owner,
                         [&core, selector = entry.action, title = entry.title, selection] {
                             core.activate(selector, title, selection);
                         });
    return action;
}

}  // namespace

DolphinHost* DolphinHost::instance() {
    // None once the application is going away.
    if (!g_host && QCoreApplication::instance()) g_host = new DolphinHost(QCoreApplication::instance());
    return g_host;
}

DolphinHost::DolphinHost(QObject* parent) : QObject(parent) {
    // Qt without its GLib main loop (QT_NO_GLIB): the core's sources are
    // turned from a timer of Qt's own loop instead.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        auto* pump = new QTimer(this);
        connect(pump, &QTimer::timeout, this, [] {
            while (g_main_context_iteration(nullptr, FALSE)) {}
        });
        pump->start(10);
    }
    _d = std::make_unique<Core>(*this);
    _d->core = std::make_unique<HostCore>(
        *_d, HostOptions::fromEnvironment("dolphin", moduleDirectory(reinterpret_cast<const void*>(&instance))));
    _d->core->start();
}

DolphinHost::~DolphinHost() {
    _d->core.reset();
    g_host = nullptr;
}

QStringList DolphinHost::overlays(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    const std::string path = url.toLocalFile().toStdString();
    const std::string emblem = _d->core->emblemFor(path);
    if (tracing()) trace("emblem " + path + " " + (emblem.empty() ? "-" : emblem));
    // The themed icon Dolphin draws, as Nautilus makes it from the emblem.
    if (emblem.empty()) return {};
    return {qs("emblem-" + emblem)};
}

QList<QAction*> DolphinHost::actions(const KFileItemListProperties& items, QObject* owner) {
    std::vector<std::string> selection;
    for (const KFileItem& item : items.items()) {
        // desktop:/ and the like name a local file too.
        const QString path = item.localPath();
        if (path.isEmpty()) return {};
        selection.push_back(path.toStdString());
    }
    const long kind = menuKind(items.items());
    // The background's menu is for an empty selection, and so are its actions.
    if (kind == 1) selection.clear();
    const std::optional<MenuDescription> menu = _d->core->menuWithin(kind, selection);
    if (!menu || menu->items.empty()) return {};
    const MenuItemDescription top = productEntry(*menu, kind == 1 ? "VantrelOskel::Background" : "VantrelOskel::Items");
    return {actionFor(*_d->core, top, selection, owner)};
}

void DolphinHost::Core::invalidate(const std::string& path) {
    const QUrl url = QUrl::fromLocalFile(qs(path));
    Q_EMIT host.overlaysChanged(url, host.overlays(url));
}

bool DolphinHost::Core::holds(const std::string& path) {
    return !KCoreDirLister::cachedItemForUrl(QUrl::fromLocalFile(qs(path))).isNull();
}

void DolphinHost::Core::showAlert(const AlertDescription& alert, std::function<void()> dismissed) {
    if (tracing()) trace("alert " + alert.informativeText);
    const QMessageBox::Icon icon = alert.style == hostproto::kAlertCritical  ? QMessageBox::Critical
                                   : alert.style == hostproto::kAlertWarning ? QMessageBox::Warning
                                                                             : QMessageBox::Information;
    auto* box = new QMessageBox(icon, qs(alert.messageText), qs(alert.messageText), QMessageBox::NoButton,
                                QApplication::activeWindow());
    box->setInformativeText(qs(alert.informativeText));
    if (alert.icon && !alert.icon->path.empty()) {
        const QPixmap pixmap(qs(alert.icon->path));
        if (!pixmap.isNull()) box->setWindowIcon(pixmap);
    }
    for (const auto& b : alert.buttons) box->addButton(qs(b), QMessageBox::AcceptRole);
    if (alert.buttons.empty()) box->addButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QMessageBox::finished, &host, [dismissed = std::move(dismissed)](int) { dismissed(); });
    box->show();
}

}  // namespace vokhost
