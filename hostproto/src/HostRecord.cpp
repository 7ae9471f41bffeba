/*
 * Keeps what the host knows of an extension: registered badges, observed directories, shown items
 * grouped by parent folder, and the badge set for each path. Nothing is sent from here; methods
 * change the record and return what the caller may pass on or redraw. show files an item under its
 * folder and says whether to announce the folder and ask for a badge; letGo takes the item out
 * again. setDirectories updates which folders are observed, and setBadge stores the answers. The
 * announced and requested flags stop repeated questions until reset or leaving the observed
 * directories clears them.
 */
#include "hostproto/HostRecord.h"

#include <algorithm>

namespace hostproto {
namespace {

// The root and a path without a slash give an empty string; "/a" gives "/" and "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A matching prefix is not enough: "/a/bc" starts with "/a/b" but has 'c' at index 4 where a slash
// is needed, so it is outside.
bool inside(const std::string& path, const std::string& dir) {
    if (dir == "/" || path == dir) return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

HostRecord::HostRecord(Options options) : _opt(std::move(options)) {}

// Replacing a badge keeps its place in line, while a new one at the limit pushes out the oldest
// entry: with maxRegistrations 2, the order A, B, A again, C drops A. Zero means no limit.
HostRecord::Registered HostRecord::registerBadge(const std::string& identifier, const std::string& label,
                                                 const std::optional<ImageDescription>& image) {
    Registration reg{label, image};
    Registered r;
    auto it = std::find_if(_registrations.begin(), _registrations.end(),
                           [&](const auto& e) { return e.first == identifier; });
    if (it != _registrations.end()) {
        if (it->second == reg) return r;
        it->second = std::move(reg);
        r.changed = true;
        return r;
    }
    r.changed = true;
    if (_opt.maxRegistrations > 0 && _registrations.size() >= _opt.maxRegistrations) {
        r.dropped = _registrations.front().first;
        _registrations.erase(_registrations.begin());
    }
    _registrations.emplace_back(identifier, std::move(reg));
    return r;
}

std::optional<HostRecord::BadgeChange> HostRecord::setBadge(const std::string& path, const std::string& identifier) {
    std::string key = path;
    if (_opt.onlyShown) {
        if (!_items.count(path)) {
            auto alias = _decomposed.find(path);
            if (alias == _decomposed.end()) return std::nullopt;  // never shown: nothing to draw
            // The badge is stored under the spelling the item was shown with, so an answer for its
            // decomposed form still reaches it.
            key = alias->second;
        }
    } else if (_opt.forgetOutsideObserved && !isObserved(path)) {
        return std::nullopt;
    }
    auto it = _badges.find(key);
    BadgeChange change{key, it == _badges.end() ? std::string() : it->second, identifier};
    if (change.from == identifier) return std::nullopt;
    // An absent badge compares as empty and has returned above, so `it` is not end() when the
    // identifier is empty.
    if (identifier.empty())
        _badges.erase(it);
    else
        _badges[key] = identifier;
    return change;
}

void HostRecord::forgetBadge(const std::string& path, std::vector<std::string>& unbadged) {
    if (_badges.erase(path)) unbadged.push_back(path);
}

HostRecord::Observation HostRecord::setDirectories(const std::optional<std::vector<std::string>>& paths) {
    _directories = paths;
    Observation o;
    for (auto& [folder, f] : _folders) {
        const bool now = isObserved(folder);
        if (now == f.observed) continue;
        f.observed = now;
        if (now) {
            // While disconnected the folder is marked observed but not announced; show can still
            // announce it after connecting.
            if (_connected && !f.announced) {
                f.announced = true;
                o.announce.push_back(folder);
            }
            continue;
        }
        // The file manager drops what the extension said about items it no
        // longer observes; they are asked for again when observed again.
        if (f.announced && _connected) o.withdraw.push_back(folder);
        f.announced = false;
        for (const auto& path : f.items) {
            _items[path].requested = false;
            if (_opt.forgetOutsideObserved) forgetBadge(path, o.unbadged);
        }
    }
    // The loop above reaches shown items, but without onlyShown a badge may belong to a path that
    // was not shown, so the whole map is swept.
    if (!_opt.onlyShown && _opt.forgetOutsideObserved)
        for (auto it = _badges.begin(); it != _badges.end();) {
            if (isObserved(it->first)) {
                ++it;
                continue;
            }
            o.unbadged.push_back(it->first);
            it = _badges.erase(it);
        }
    return o;
}

// Items and folders stay, with their flags cleared, so that the next connection announces and asks
// afresh.
std::vector<std::string> HostRecord::reset() {
    _connected = false;
    _registrations.clear();
    _directories.reset();
    for (auto& [folder, f] : _folders) f.observed = f.announced = false;
    for (auto& [path, item] : _items) item.requested = false;
    std::vector<std::string> unbadged;
    unbadged.reserve(_badges.size());
    for (const auto& [path, id] : _badges) unbadged.push_back(path);
    _badges.clear();
    return unbadged;
}

HostRecord::Asks HostRecord::show(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) {
        const std::string folder = parentOf(path);
        it = _items.emplace(path, Item{folder, false}).first;
        auto [fit, added] = _folders.try_emplace(folder);
        // Worked out when the folder is first added; from then on setDirectories keeps it current.
        if (added) fit->second.observed = isObserved(folder);
        fit->second.items.insert(path);
        // ASCII text has no differing decomposed form, so the conversion is skipped.
        if (_opt.decompose && !isAscii(path)) {
            std::string d = _opt.decompose(path);
            if (d != path) _decomposed[std::move(d)] = path;
        }
    }
    Asks asks;
    Item& item = it->second;
    Folder& f = _folders[item.folder];
    if (!f.observed || !_connected || item.requested) return asks;
    // The first request in a folder carries its announcement; later items there get requestBadge
    // alone.
    if (!f.announced) {
        f.announced = true;
        asks.announce = item.folder;
    }
    item.requested = true;
    asks.requestBadge = true;
    return asks;
}

std::vector<std::string> HostRecord::itemsIn(const std::string& folder) const {
    auto fit = _folders.find(folder);
    if (fit == _folders.end()) return {};
    return std::vector<std::string>(fit->second.items.begin(), fit->second.items.end());
}

// Serves items whose folder is already announced, for instance by setDirectories, which marks no
// item as requested. A second call for the same item returns false.
bool HostRecord::takeRequest(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end() || it->second.requested || !_connected) return false;
    auto fit = _folders.find(it->second.folder);
    if (fit == _folders.end() || !fit->second.announced) return false;
    it->second.requested = true;
    return true;
}

std::optional<std::string> HostRecord::letGo(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) return std::nullopt;
    std::optional<std::string> withdraw;
    auto fit = _folders.find(it->second.folder);
    if (fit != _folders.end()) {
        fit->second.items.erase(path);
        if (fit->second.items.empty()) {
            // The name is copied out before the erase below destroys the key.
            if (fit->second.announced && _connected) withdraw = fit->first;
            _folders.erase(fit);
        }
    }
    if (_opt.decompose && !isAscii(path)) _decomposed.erase(_opt.decompose(path));
    _items.erase(it);
    if (_opt.onlyShown) _badges.erase(path);
    return withdraw;
}

std::vector<std::string> HostRecord::shownItems() const {
    std::vector<std::string> out;
    out.reserve(_items.size());
    for (const auto& [path, item] : _items) out.push_back(path);
    return out;
}

bool HostRecord::isObserved(const std::string& path) const {
    if (!_directories || path.empty()) return false;
    return std::any_of(_directories->begin(), _directories->end(),
                       [&](const std::string& d) { return inside(path, d); });
}

std::string HostRecord::badge(const std::string& path) const {
    auto it = _badges.find(path);
    return it == _badges.end() ? std::string() : it->second;
}

// Unlike badge, gives nothing while the folder is unobserved, even if a badge is still stored.
std::string HostRecord::shownBadge(const std::string& path) const {
    auto it = _items.find(path);
    if (it == _items.end()) return {};
    auto fit = _folders.find(it->second.folder);
    if (fit == _folders.end() || !fit->second.observed) return {};
    return badge(path);
}

std::vector<std::string> HostRecord::pathsWithBadge(const std::string& identifier) const {
    std::vector<std::string> out;
    for (const auto& [path, id] : _badges)
        if (id == identifier) out.push_back(path);
    return out;
}

// The pointer refers to the record's own entry; do not hold it across registerBadge or reset.
const HostRecord::Registration* HostRecord::registration(const std::string& identifier) const {
    for (const auto& [id, reg] : _registrations)
        if (id == identifier) return &reg;
    return nullptr;
}

std::string HostRecord::labelFor(const std::string& identifier) const {
    if (identifier.empty()) return {};
    const Registration* r = registration(identifier);
    return !r || r->label.empty() ? identifier : r->label;
}

}  // namespace hostproto
