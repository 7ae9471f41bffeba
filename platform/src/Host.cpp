// Host calls performed on the principal object, and the plain descriptions
// of menus, images and alerts that travel to the host.
#include "platform/Host.h"

#include "hostproto/Codec.h"
#include "platform/NSAlert.h"

namespace platform {

// Carries host calls to the principal object and turns its results, and alerts, into plain
// descriptions that hold names and paths instead of image objects. deliverHostCall puts the
// selection into the shared controller before a menu or an action runs, then fills a reply under
// the call's id, which replyMessage converts into a message. Alerts take another way: they go
// straight to the host that the controller holds at that moment.
std::optional<ImageDescription> describeImage(const std::shared_ptr<NSImage>& image) {
    if (!image) return std::nullopt;
    return ImageDescription{image->name(), image->path()};
}

namespace {
// Menus are built by the extension's code; a cycle of submenus would recurse
// forever, so depth is bounded, as deep as the protocol carries.
constexpr int kMaxMenuDepth = hostproto::kMaxMenuDepth;

// Copies a menu and its submenus by recursion, with the top menu at depth 0. A null menu gives an
// empty description and null items are skipped.
MenuDescription describe(const NSMenu* menu, int depth) {
    MenuDescription d;
    if (!menu) return d;
    d.title = menu->title();
    for (const auto& item : menu->itemArray()) {
        if (!item) continue;
        MenuItemDescription i;
        i.title = item->title();
        i.action = item->action();
        i.keyEquivalent = item->keyEquivalent();
        i.image = describeImage(item->image());
        i.enabled = item->isEnabled();
        // At the bound the item is kept and only its submenu is left out. A menu whose single item
        // opens the same menu is thus described kMaxMenuDepth + 1 times, and then the recursion
        // ends.
        if (item->submenu() && depth < kMaxMenuDepth)
            i.submenu = std::make_shared<MenuDescription>(describe(item->submenu().get(), depth + 1));
        d.items.push_back(std::move(i));
    }
    return d;
}

// Keeps "no selection" apart from an empty selection: the first stays without a value, the second
// becomes an empty list.
std::optional<std::vector<NSURL>> toURLs(const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return std::nullopt;
    std::vector<NSURL> urls;
    for (const auto& p : *paths) urls.push_back(NSURL::fileURLWithPath(p));
    return urls;
}
}  // namespace

MenuDescription describeMenu(const std::shared_ptr<NSMenu>& menu) { return describe(menu.get(), 0); }

// Runs the call to its end before returning. Calls that yield no result leave the reply's type at
// its default and carry back just the id.
HostReply deliverHostCall(FIFinderSync& principal, const HostCall& call) {
    HostReply reply;
    reply.id = call.id;
    auto& controller = FIFinderSyncController::defaultController();
    switch (call.type) {
        case HostCall::Type::BeginObserving:
            principal.beginObservingDirectoryAtURL(NSURL::fileURLWithPath(call.path, true));
            break;
        case HostCall::Type::EndObserving:
            principal.endObservingDirectoryAtURL(NSURL::fileURLWithPath(call.path, true));
            break;
        case HostCall::Type::RequestBadge:
            principal.requestBadgeIdentifierForURL(NSURL::fileURLWithPath(call.path));
            break;
        case HostCall::Type::Menu:
            // Must come before the menu is built: the principal is handed only the menu kind, so
            // the selection has to be in the controller by then.
            controller.setSelectedItemURLs(toURLs(call.selection));
            reply.type = HostReply::Type::Menu;
            reply.menu = describeMenu(principal.menuForMenuKind(call.kind));
            break;
        case HostCall::Type::Toolbar:
            reply.type = HostReply::Type::Toolbar;
            reply.toolbar.name = principal.toolbarItemName();
            reply.toolbar.toolTip = principal.toolbarItemToolTip();
            reply.toolbar.image = describeImage(principal.toolbarItemImage());
            break;
        case HostCall::Type::Action: {
            controller.setSelectedItemURLs(toURLs(call.selection));
            // The sender is rebuilt from the title and selector in the call and lives on the
            // stack, so an action must not keep the pointer.
            NSMenuItem sender(call.senderTitle, call.selector, "");
            if (!principal.performAction(call.selector, &sender)) {
                reply.type = HostReply::Type::Error;
                reply.error = "unknown action: " + call.selector;
            }
            break;
        }
        // HostConnection answers Sync itself, through the run loop, before it would get here.
        case HostCall::Type::Sync: break;
    }
    return reply;
}

// Copies only the fields that belong to the reply's type; the others keep their defaults.
ExtensionMessage replyMessage(const HostReply& reply) {
    ExtensionMessage m;
    m.id = reply.id;
    switch (reply.type) {
        case HostReply::Type::Done: m.type = ExtensionMessage::Type::Done; break;
        case HostReply::Type::Menu:
            m.type = ExtensionMessage::Type::Menu;
            m.menu = reply.menu;
            break;
        case HostReply::Type::Toolbar:
            m.type = ExtensionMessage::Type::Toolbar;
            m.toolbar = reply.toolbar;
            break;
        case HostReply::Type::Error:
            m.type = ExtensionMessage::Type::Error;
            m.error = reply.error;
            break;
    }
    return m;
}

}  // namespace platform

NSModalResponse NSAlert::runModal() {
    if (auto* host = FIFinderSyncController::defaultController().host()) {
        platform::AlertDescription d;
        d.messageText = _messageText;
        d.informativeText = _informativeText;
        d.icon = platform::describeImage(_icon);
        d.buttons = _buttons;
        d.style = static_cast<int>(_style);
        host->alertShown(d);
    }
    // Nothing is waited for: the caller gets the first button's response at once, with or without
    // a host, whichever other buttons the alert lists.
    return NSAlertFirstButtonReturn;
}
