// The host-facing side of a Finder extension: FIFinderSync is the base class
// of the principal object the host creates and calls; FIFinderSyncController
// is what the principal object calls back (badges, observed directories, the
// current selection). All of it lives on the main run loop.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/NSImage.h"
#include "platform/NSMenu.h"
#include "platform/NSURL.h"

using FIMenuKind = long;
constexpr FIMenuKind FIMenuKindContextualMenuForItems = 0;
constexpr FIMenuKind FIMenuKindContextualMenuForContainer = 1;
constexpr FIMenuKind FIMenuKindContextualMenuForSidebar = 2;
constexpr FIMenuKind FIMenuKindToolbarItemMenu = 3;

class FIFinderSync {
public:
    FIFinderSync() = default;
    FIFinderSync(const FIFinderSync&) = delete;
    FIFinderSync& operator=(const FIFinderSync&) = delete;
    virtual ~FIFinderSync() = default;

    // Host calls; the defaults do nothing / return nothing.
    virtual void beginObservingDirectoryAtURL(const NSURL& url);
    virtual void endObservingDirectoryAtURL(const NSURL& url);
    virtual void requestBadgeIdentifierForURL(const NSURL& url);
    virtual std::shared_ptr<NSMenu> menuForMenuKind(FIMenuKind kind);
    virtual std::string toolbarItemName();
    virtual std::string toolbarItemToolTip();
    virtual std::shared_ptr<NSImage> toolbarItemImage();

    // A menu item's action: calls the handler registered for `selector` with
    // the item as sender (may be null). False when none is registered.
    bool performAction(const SEL& selector, NSMenuItem* sender);
    bool respondsToSelector(const SEL& selector) const;

protected:
    using Action = std::function<void(NSMenuItem* sender)>;
    // Derived classes register their actions, usually in their constructor:
    //   registerAction("checkProtection:", [this](NSMenuItem* s) { checkProtection(s); });
    void registerAction(const SEL& selector, Action action);

private:
    std::map<SEL, Action> _actions;
};

namespace platform {
class HostSink;
}

class FIFinderSyncController {
public:
    static FIFinderSyncController& defaultController();

    // Registers an image and a label under a badge identifier.
    void setBadgeImage(const std::shared_ptr<NSImage>& image, const std::string& label,
                       const std::string& badgeIdentifier);
    // Shows that badge on the item; the empty identifier shows none.
    void setBadgeIdentifier(const std::string& badgeIdentifier, const NSURL& url);
    // The directories to observe (with everything below them); nullopt (nil)
    // observes none, like the empty set. Badges of items outside the new set
    // are forgotten, as the host forgets them: setting one again is a change.
    void setDirectoryURLs(const std::optional<std::set<NSURL>>& urls);
    const std::optional<std::set<NSURL>>& directoryURLs() const { return _directoryURLs; }
    // The items selected in the host when it asked for a menu or sent an
    // action; nullopt (nil) when the host gave none.
    std::optional<std::vector<NSURL>> selectedItemURLs() const { return _selection; }

    // --- host side ---
    // Where changes go. Each of the three setters above forwards only a
    // change: the same badge, registration or directory set again is not
    // sent twice. Null: nowhere (changes are still remembered).
    void setHost(platform::HostSink* host) { _host = host; }
    platform::HostSink* host() const { return _host; }
    void setSelectedItemURLs(std::optional<std::vector<NSURL>> selection) { _selection = std::move(selection); }
    // The badge identifier last set on the item ("" when none).
    std::string badgeIdentifierForURL(const NSURL& url) const;
    // Forgets everything; the host is kept.
    void reset();

private:
    struct Registration {
        std::string imageName;
        std::string imagePath;
        std::string label;
        bool operator==(const Registration& o) const {
            return imageName == o.imageName && imagePath == o.imagePath && label == o.label;
        }
    };
    void forgetBadgesOutside(const std::optional<std::set<NSURL>>& urls);
    platform::HostSink* _host = nullptr;
    std::map<std::string, Registration> _registrations;
    std::map<NSURL, std::string> _badges;
    std::optional<std::set<NSURL>> _directoryURLs;
    std::optional<std::vector<NSURL>> _selection;
};
