/*
 * Keeps answered menus by kind and selection, most recently used first, and tracks one question in
 * flight with at most one more behind it. A caller tries lookup(), then offer(); when that returns
 * true it asks the question and reports it with asked(). answer() stores the menu and hands back
 * the waiting question, which the caller has to ask and report in turn.
 */
#include "vokhost/MenuCache.h"

#include <algorithm>

namespace vokhost {
namespace {

// An estimate that includes submenus by recursion but not the allocator's overhead.
size_t sizeOf(const hostproto::MenuDescription& m) {
    size_t n = sizeof m + m.title.size();
    for (const auto& i : m.items) {
        n += sizeof i + i.title.size() + i.action.size() + i.keyEquivalent.size();
        if (i.image) n += i.image->name.size() + i.image->path.size();
        if (i.submenu) n += sizeOf(*i.submenu);
    }
    return n;
}

}  // namespace

std::string MenuCache::key(long kind, const std::vector<std::string>& selection) {
    std::string key = std::to_string(kind);
    for (const auto& p : selection) {
        key += '\0';
        key += p;
    }
    return key;
}

std::optional<hostproto::MenuDescription> MenuCache::lookup(const std::string& key) {
    for (auto it = _menus.begin(); it != _menus.end(); ++it)
        if (it->key == key) {
            _menus.splice(_menus.begin(), _menus, it);
            return _menus.front().menu;
        }
    return std::nullopt;
}

bool MenuCache::offer(const Ask& ask) {
    if (!_asked) return true;
    // The newest question replaces the one waiting; one equal to that in flight is not queued
    // twice.
    if (_asked->key != ask.key) _pending = ask;
    return false;
}

void MenuCache::asked(Ask ask) {
    _asked = std::move(ask);
    _askedAt = g_get_monotonic_time();
}

bool MenuCache::outstanding(const std::string& key) const {
    return (_asked && _asked->key == key) || (_pending && _pending->key == key);
}

bool MenuCache::stuck(long long budgetMs) const {
    return _asked && (g_get_monotonic_time() - _askedAt) / 1000 >= budgetMs;
}

bool MenuCache::answer(const hostproto::MenuDescription* menu, std::optional<Ask>& next) {
    bool changed = false;
    if (menu && _asked) {
        auto it = std::find_if(_menus.begin(), _menus.end(), [&](const Entry& e) { return e.key == _asked->key; });
        if (it == _menus.end()) {
            const size_t bytes = sizeOf(*menu) + _asked->key.size();
            _menus.push_front(Entry{_asked->key, *menu, bytes});
            _bytes += bytes;
            changed = true;
        } else if (it->menu != *menu) {
            // The old size goes out before the new one comes in, so _bytes stays the sum that
            // trim() relies on.
            _bytes -= it->bytes;
            it->menu = *menu;
            it->bytes = sizeOf(*menu) + it->key.size();
            _bytes += it->bytes;
            changed = true;
        }
        trim();
    }
    _asked.reset();
    next = std::move(_pending);
    // A moved-from optional still counts as set, so it is emptied explicitly.
    _pending.reset();
    return changed;
}

void MenuCache::trim() {
    // The newest stays whatever its size: it is the one asked for.
    while (_menus.size() > 1 && (_menus.size() > _maxEntries || _bytes > _maxBytes)) {
        _bytes -= _menus.back().bytes;
        _menus.pop_back();
    }
}

// Drops the questions only; stored menus remain available to lookup().
void MenuCache::reset() {
    _asked.reset();
    _pending.reset();
}

}  // namespace vokhost
