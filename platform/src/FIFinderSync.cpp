// The principal object's defaults and action table, and the controller that
// passes only changes on to the host.
#include "platform/FIFinderSync.h"

#include "platform/Host.h"

// Gives the extension's object do-nothing defaults and a table of actions keyed by selector, and
// keeps the badge images, badges and directories last set in one controller shared by the process.
// The controller's setters compare a new value with the stored one and call the host only when
// they differ. Without a host the state is still updated and nothing is sent. Changing the
// directories also drops stored badges that lie outside the new ones.
void FIFinderSync::beginObservingDirectoryAtURL(const NSURL&) {}
void FIFinderSync::endObservingDirectoryAtURL(const NSURL&) {}
void FIFinderSync::requestBadgeIdentifierForURL(const NSURL&) {}
std::shared_ptr<NSMenu> FIFinderSync::menuForMenuKind(FIMenuKind) { return nullptr; }
std::string FIFinderSync::toolbarItemName() { return {}; }
std::string FIFinderSync::toolbarItemToolTip() { return {}; }
std::shared_ptr<NSImage> FIFinderSync::toolbarItemImage() { return nullptr; }

// False means that the selector is unregistered or its function is empty; deliverHostCall turns
// that into an error reply.
bool FIFinderSync::performAction(const SEL& selector, NSMenuItem* sender) {
    auto it = _actions.find(selector);
    if (it == _actions.end() || !it->second) return false;
    // A copy: the action may register or replace actions.
    Action action = it->second;
    action(sender);
    return true;
}

bool FIFinderSync::respondsToSelector(const SEL& selector) const { return _actions.count(selector) != 0; }

// A second registration under the same selector replaces the first.
void FIFinderSync::registerAction(const SEL& selector, Action action) { _actions[selector] = std::move(action); }

FIFinderSyncController& FIFinderSyncController::defaultController() {
    static FIFinderSyncController controller;
    return controller;
}

void FIFinderSyncController::setBadgeImage(const std::shared_ptr<NSImage>& image, const std::string& label,
                                           const std::string& badgeIdentifier) {
    // A null image counts as an empty name and path. Another image object with the same name, path
    // and label therefore compares as unchanged and is not sent.
    Registration reg{image ? image->name() : std::string(), image ? image->path() : std::string(), label};
    auto it = _registrations.find(badgeIdentifier);
    if (it != _registrations.end() && it->second == reg) return;
    _registrations[badgeIdentifier] = reg;
    if (_host) _host->badgeImageRegistered(badgeIdentifier, label, platform::describeImage(image));
}

void FIFinderSyncController::setBadgeIdentifier(const std::string& badgeIdentifier, const NSURL& url) {
    if (!url.hasPath()) return;
    auto it = _badges.find(url);
    // One branch is a temporary, so the conditional yields a copy and the reference keeps it
    // alive. A missing entry reads as the empty identifier.
    const std::string& current = it == _badges.end() ? std::string() : it->second;
    if (current == badgeIdentifier) return;
    // Here the iterator is valid to erase: with no entry, current would be empty too and the
    // function would have returned above.
    if (badgeIdentifier.empty())
        _badges.erase(it);
    else
        _badges[url] = badgeIdentifier;
    // Removal is sent as well, as an empty identifier.
    if (_host) _host->badgeSet(url.path(), badgeIdentifier);
}

void FIFinderSyncController::setDirectoryURLs(const std::optional<std::set<NSURL>>& urls) {
    // nil and the empty set both observe nothing: no change between them.
    const bool wasNone = !_directoryURLs || _directoryURLs->empty();
    const bool isNone = !urls || urls->empty();
    // The dereferences are reached only when both sets exist and are non-empty.
    const bool same = (wasNone && isNone) || (!wasNone && !isNone && *_directoryURLs == *urls);
    _directoryURLs = urls;
    if (same) return;
    // Comes before the host check so that stored badges follow the directories even when no host
    // is set.
    forgetBadgesOutside(urls);
    if (!_host) return;
    // Nil and the empty set count as equal above, but are told apart when sent: no value against
    // an empty list.
    if (!urls) {
        _host->directoriesSet(std::nullopt);
        return;
    }
    std::vector<std::string> paths;
    for (const NSURL& url : *urls)
        if (url.hasPath()) paths.push_back(url.path());
    _host->directoriesSet(paths);
}

namespace {
// The byte after the prefix must be a slash. With dir "/a/b", the path "/a/b/c" is inside, while
// "/a/bc" has 'c' at index 4 and is not.
bool isInside(const std::string& path, const std::string& dir) {
    if (dir == "/" || path == dir) return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}
}  // namespace

// The host drops the badges of items it stops observing, so a badge set again
// after the directories come back must be sent again, not taken as no change.
void FIFinderSyncController::forgetBadgesOutside(const std::optional<std::set<NSURL>>& urls) {
    for (auto it = _badges.begin(); it != _badges.end();) {
        bool inside = false;
        if (urls)
            for (const NSURL& dir : *urls)
                if (dir.hasPath() && isInside(it->first.path(), dir.path())) {
                    inside = true;
                    break;
                }
        // Erasing invalidates the iterator, so the loop goes on from the one erase() returns.
        it = inside ? std::next(it) : _badges.erase(it);
    }
}

std::string FIFinderSyncController::badgeIdentifierForURL(const NSURL& url) const {
    auto it = _badges.find(url);
    return it == _badges.end() ? std::string() : it->second;
}

// Sends nothing and leaves the host pointer alone; later setters compare against empty state
// again.
void FIFinderSyncController::reset() {
    _registrations.clear();
    _badges.clear();
    _directoryURLs.reset();
    _selection.reset();
}
