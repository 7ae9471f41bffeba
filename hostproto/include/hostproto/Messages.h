// The host protocol's messages as plain values, the same on both ends: the
// host's calls into the extension (HostCall) and everything the extension
// sends (ExtensionMessage: operations and answers). Strings hold bytes: a
// path need not be UTF-8 (the codec carries any byte string).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hostproto {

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
    bool operator!=(const MenuDescription& o) const { return !(*this == o); }
};

struct MenuItemDescription {
    std::string title;
    std::string action;  // the selector sent back in an action call; "" for none
    std::string keyEquivalent;
    std::optional<ImageDescription> image;
    bool enabled = true;
    std::shared_ptr<MenuDescription> submenu;  // null: none
    bool operator==(const MenuItemDescription& o) const;
};

// NSAlertStyle's values.
enum AlertStyle : int { kAlertWarning = 0, kAlertInformational = 1, kAlertCritical = 2 };

struct AlertDescription {
    std::string messageText;
    std::string informativeText;
    std::optional<ImageDescription> icon;
    std::vector<std::string> buttons;
    int style = kAlertWarning;
    bool operator==(const AlertDescription& o) const {
        return messageText == o.messageText && informativeText == o.informativeText && icon == o.icon &&
               buttons == o.buttons && style == o.style;
    }
};

struct ToolbarDescription {
    std::string name;
    std::string toolTip;
    std::optional<ImageDescription> image;
    bool operator==(const ToolbarDescription& o) const {
        return name == o.name && toolTip == o.toolTip && image == o.image;
    }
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

constexpr int kHostProtocolVersion = 1;

// Everything the extension sends.
struct ExtensionMessage {
    enum class Type { Hello, Done, Menu, Toolbar, Error, BadgeImage, Badge, Directories, Alert };
    Type type = Type::Hello;
    std::optional<long long> id;                    // answers: the host call's id
    int version = kHostProtocolVersion;             // Hello
    std::string bundlePath;                         // Hello
    MenuDescription menu;                           // Menu
    ToolbarDescription toolbar;                     // Toolbar
    std::string error;                              // Error
    std::string badgeIdentifier;                    // BadgeImage, Badge
    std::string label;                              // BadgeImage
    std::optional<ImageDescription> image;          // BadgeImage
    std::string path;                               // Badge
    std::optional<std::vector<std::string>> paths;  // Directories (nullopt = null)
    AlertDescription alert;                         // Alert
};

}  // namespace hostproto
