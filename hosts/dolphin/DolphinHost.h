// The Dolphin 22.12 host: the host core in Dolphin's process, shared by its
// two plug-ins (overlay icons for the badges, file-item actions for the menu)
// through this one library, so the process has one extension. Qt runs its
// main loop on GLib's, so the core's watches and timers run as in the GTK
// file managers, on the same thread as Dolphin's calls.
#pragma once
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>

class KFileItemListProperties;
class QAction;

namespace vokhost {

class DolphinHost : public QObject {
    Q_OBJECT
public:
    // The process's one host, made on first use and gone with the
    // application; null once the application is going away.
    static DolphinHost* instance();

    // The overlay icons of an item: its emblem as a themed icon name.
    QStringList overlays(const QUrl& url);
    // The product's submenu for what the context menu is shown on, owned by
    // `owner`; empty when the extension has no entries for it.
    QList<QAction*> actions(const KFileItemListProperties& items, QObject* owner);

Q_SIGNALS:
    void overlaysChanged(const QUrl& url, const QStringList& overlays);

private:
    explicit DolphinHost(QObject* parent);
    ~DolphinHost() override;

    struct Core;  // the host core and Dolphin as it sees it
    std::unique_ptr<Core> _d;
};

}  // namespace vokhost
