// What the extension process and its host exchange, independent of how it
// travels: HostSink receives the extension's operations (the socket
// connection sends them, the test host records them), and
// deliverHostCall() performs one host call on the principal object.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FIFinderSync.h"

namespace platform {

struct ImageDescription {
    std::string name;
    std::string path;
    bool operator==(const ImageDescription& o) const { return name == o.name && path == o.path; }
};

struct MenuItemDescription;

struct MenuDescription {
    std::string title;
    std::vector<MenuItemDescription> items;
    bool operator==(const MenuDescription& o) const;
};

struct MenuItemDescription {
    std::string title;
    std::string action;
    std::string keyEquivalent;
    std::optional<ImageDescription> image;
    bool enabled = true;
    std::shared_ptr<MenuDescription> submenu;  // null: none
    bool operator==(const MenuItemDescription& o) const;
};

struct AlertDescription {
    std::string messageText;
    std::string informativeText;
    std::optional<ImageDescription> icon;
    std::vector<std::string> buttons;
    int style = 0;  // NSAlertStyle
    bool operator==(const AlertDescription& o) const {
        return messageText == o.messageText && informativeText == o.informativeText && icon == o.icon &&
               buttons == o.buttons && style == o.style;
    }
};

struct ToolbarDescription {
    std::string name;
    std::string toolTip;
    std::optional<ImageDescription> image;
};

std::optional<ImageDescription> describeImage(const std::shared_ptr<NSImage>& image);
// A null menu is described as an empty, untitled one.
MenuDescription describeMenu(const std::shared_ptr<NSMenu>& menu);

// Receiver of the extension's operations, called on the main run loop.
class HostSink {
public:
    virtual ~HostSink() = default;
    virtual void badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                                      const std::optional<ImageDescription>& image) = 0;
    virtual void badgeSet(const std::string& path, const std::string& badgeIdentifier) = 0;
    // nullopt: observe nothing.
    virtual void directoriesSet(const std::optional<std::vector<std::string>>& paths) = 0;
    virtual void alertShown(const AlertDescription& alert) = 0;
};

// One call from the host into the principal object.
struct HostCall {
    enum class Type { BeginObserving, EndObserving, RequestBadge, Menu, Toolbar, Action, Sync };
    Type type = Type::Sync;
    std::optional<long long> id;                        // chosen by the host, echoed in the reply
    std::string path;                                   // BeginObserving, EndObserving, RequestBadge
    long kind = 0;                                      // Menu: the FIMenuKind
    std::optional<std::vector<std::string>> selection;  // Menu, Action: nullopt = nil
    std::string selector;                               // Action
    std::string senderTitle;                            // Action: title of the item chosen (may be empty)
    bool operator==(const HostCall& o) const {
        return type == o.type && id == o.id && path == o.path && kind == o.kind && selection == o.selection &&
               selector == o.selector && senderTitle == o.senderTitle;
    }
};

// The answer to one host call.
struct HostReply {
    enum class Type { Done, Menu, Toolbar, Error };
    Type type = Type::Done;
    std::optional<long long> id;
    MenuDescription menu;        // Menu
    ToolbarDescription toolbar;  // Toolbar
    std::string error;           // Error
};

// Performs `call` on `principal` now (on the main run loop): sets the
// controller's selection for Menu and Action, then calls the principal.
// Sync is answered by the caller once the main queue has run what was queued
// before it (see HostConnection); here it is simply Done.
HostReply deliverHostCall(FIFinderSync& principal, const HostCall& call);

}  // namespace platform
