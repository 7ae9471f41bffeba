// What a host keeps of what the extension told it, and of what it shows,
// with no I/O of its own: the badge registrations, the badges, the observed
// directories, the folders the host announced (beginObserving) and the items
// it asked about, and what is forgotten when the directories change or the
// extension goes away. Each operation returns what the host must do about it
// (calls to send, items to redraw); the host core, vok-finder and the test
// host keep their records with it.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hostproto/Messages.h"

namespace hostproto {

class HostRecord {
public:
    struct Options {
        // Badges are kept only for the items the host shows (a file manager:
        // a flood of badges about other paths costs nothing), else for any
        // path.
        bool onlyShown = true;
        // Badges outside the observed directories are forgotten, as Finder
        // forgets them; a recorder of what the extension sent keeps them.
        bool forgetOutsideObserved = true;
        // Badge registrations kept; past it the oldest is dropped.
        size_t maxRegistrations = 16;
        // The decomposed (NFD) form of a path: folder badges come on it. Null:
        // paths are taken as they come.
        std::function<std::string(const std::string&)> decompose;
    };
    struct Registration {
        std::string label;
        std::optional<ImageDescription> image;
        bool operator==(const Registration& o) const { return label == o.label && image == o.image; }
    };

    HostRecord() : HostRecord(Options()) {}
    explicit HostRecord(Options options);

    // --- what the extension said ---
    // The extension said hello: calls may go out from now on.
    void setConnected() { _connected = true; }
    bool connected() const { return _connected; }
    struct Registered {
        bool changed = false;                // new, or not the same as before
        std::optional<std::string> dropped;  // the oldest, to keep within the budget
    };
    Registered registerBadge(const std::string& identifier, const std::string& label,
                             const std::optional<ImageDescription>& image);
    struct BadgeChange {
        std::string path;  // as the host shows it
        std::string from, to;
    };
    // None when nothing changed or the path is not kept.
    std::optional<BadgeChange> setBadge(const std::string& path, const std::string& identifier);
    struct Observation {
        std::vector<std::string> announce;  // shown folders now observed: beginObserving, then ask their items
        std::vector<std::string> withdraw;  // announced folders no longer observed: endObserving
        std::vector<std::string> unbadged;  // paths whose badge was forgotten: redraw them
    };
    Observation setDirectories(const std::optional<std::vector<std::string>>& paths);
    // The extension went away: what it said is void, and a new one is told
    // everything again. Returns the paths whose badge was forgotten.
    std::vector<std::string> reset();

    // --- what the host shows ---
    struct Asks {
        std::optional<std::string> announce;  // the item's folder: beginObserving
        bool requestBadge = false;
    };
    // The host shows `path` (again). Asks for what a host asks on showing an
    // item inside an observed directory, once per connection.
    Asks show(const std::string& path);
    // The items of `folder` the host shows.
    std::vector<std::string> itemsIn(const std::string& folder) const;
    // Whether to ask `path`'s badge now: it is shown in an announced folder
    // and was not asked about yet (true once).
    bool takeRequest(const std::string& path);
    // The host no longer shows `path`; the folder to withdraw (endObserving)
    // when it was the last item of an announced one.
    std::optional<std::string> letGo(const std::string& path);
    bool shows(const std::string& path) const { return _items.count(path) != 0; }
    size_t shownCount() const { return _items.size(); }
    std::vector<std::string> shownItems() const;

    // --- queries ---
    const std::optional<std::vector<std::string>>& directories() const { return _directories; }
    // `path` is one of the observed directories or below one.
    bool isObserved(const std::string& path) const;
    // The badge identifier last set ("" for none).
    std::string badge(const std::string& path) const;
    // The badge to draw on a shown item: none while its folder is not observed.
    std::string shownBadge(const std::string& path) const;
    const std::map<std::string, std::string>& badges() const { return _badges; }
    std::vector<std::string> pathsWithBadge(const std::string& identifier) const;
    const Registration* registration(const std::string& identifier) const;
    // Oldest first.
    const std::vector<std::pair<std::string, Registration>>& registrations() const { return _registrations; }
    // The label registered for an identifier; the identifier itself when none
    // was; "" for no badge.
    std::string labelFor(const std::string& identifier) const;

private:
    struct Item {
        std::string folder;
        bool requested = false;  // asked on this connection
    };
    struct Folder {
        bool observed = false;   // inside the extension's directories
        bool announced = false;  // beginObserving sent on this connection
        std::unordered_set<std::string> items;
    };
    void forgetBadge(const std::string& path, std::vector<std::string>& unbadged);

    Options _opt;
    bool _connected = false;
    std::vector<std::pair<std::string, Registration>> _registrations;
    std::map<std::string, std::string> _badges;
    std::optional<std::vector<std::string>> _directories;
    std::unordered_map<std::string, Item> _items;
    std::unordered_map<std::string, Folder> _folders;
    std::unordered_map<std::string, std::string> _decomposed;  // NFD form -> the path shown
};

}  // namespace hostproto
