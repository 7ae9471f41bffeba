// Dolphin's file-item action plug-in: the product's submenu in the context
// menu. Dolphin makes one for each context menu and deletes it with the menu,
// and so what it returns with it.
#include <KAbstractFileItemActionPlugin>
#include <KPluginFactory>

#include "DolphinHost.h"

class VokActionPlugin : public KAbstractFileItemActionPlugin {
    Q_OBJECT
public:
    VokActionPlugin(QObject* parent, const QVariantList&) : KAbstractFileItemActionPlugin(parent) {}
    QList<QAction*> actions(const KFileItemListProperties& items, QWidget*) override {
        auto* host = vokhost::DolphinHost::instance();
        return host ? host->actions(items, this) : QList<QAction*>();
    }
};

K_PLUGIN_CLASS_WITH_JSON(VokActionPlugin, "actions.json")

#include "ActionPlugin.moc"
