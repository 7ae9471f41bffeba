// The menus the extension last answered, most recently used first, within a
// budget of entries and bytes (the oldest go first), and the one question
// out at a time: the extension answers in order, and a slow agent must not
// pile up questions nobody waits for any more, so of those asked meanwhile
// only the latest waits.
#pragma once
#include <glib.h>

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "hostproto/Messages.h"

namespace vokhost {

class MenuCache {
public:
    struct Ask {
        long long id = 0;
        long kind = 0;
        std::vector<std::string> selection;
        std::string key;
    };
    MenuCache(size_t maxEntries, size_t maxBytes) : _maxEntries(maxEntries), _maxBytes(maxBytes) {}

    static std::string key(long kind, const std::vector<std::string>& selection);
    // The cached menu for `key`, which becomes the most recently used.
    std::optional<hostproto::MenuDescription> lookup(const std::string& key);
    // Whether `ask` goes out now; if not, it waits as the latest (unless it
    // is the question already out).
    bool offer(const Ask& ask);
    // The question just sent.
    void asked(Ask ask);
    bool isAsked(long long id) const { return _asked && _asked->id == id; }
    bool outstanding(const std::string& key) const;
    // The question out has waited `budgetMs` or more.
    bool stuck(long long budgetMs) const;
    // The answer to the question out (null: the extension refused it).
    // Whether the cached menus changed; `next` is the question to send now.
    bool answer(const hostproto::MenuDescription* menu, std::optional<Ask>& next);
    void reset();
    size_t bytes() const { return _bytes; }

private:
    struct Entry {
        std::string key;
        hostproto::MenuDescription menu;
        size_t bytes;
    };
    void trim();

    size_t _maxEntries, _maxBytes;
    std::list<Entry> _menus;  // most recently used first
    size_t _bytes = 0;
    std::optional<Ask> _asked;
    gint64 _askedAt = 0;
    std::optional<Ask> _pending;
};

}  // namespace vokhost
