// Dolphin's overlay-icon plug-in: the badges as emblems on the items' icons.
#include <KOverlayIconPlugin>

#include "DolphinHost.h"

// Answers Dolphin's icon requests from the shared DolphinHost, and gives no overlays when there is
// no host.
class VokOverlayPlugin : public KOverlayIconPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.vantrel.oskel.overlayicon" FILE "overlay.json")
public:
    VokOverlayPlugin() {
        // Signal to signal: a badge that changes later reaches Dolphin without it asking again.
        if (auto* host = vokhost::DolphinHost::instance())
            connect(host, &vokhost::DolphinHost::overlaysChanged, this, &KOverlayIconPlugin::overlaysChanged);
    }
    QStringList getOverlays(const QUrl& item) override {
        auto* host = vokhost::DolphinHost::instance();
        return host ? host->overlays(item) : QStringList();
    }
};

#include "OverlayPlugin.moc"
