// Alerts shown one after the other, as modal ones would be: the next waits
// until the one shown is dismissed. At most `max` wait; past that the oldest
// waiting is dropped, so an extension that floods alerts cannot grow the
// file manager.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>

#include "hostproto/Messages.h"

namespace vokhost {

class AlertQueue {
public:
    explicit AlertQueue(size_t max) : _max(max) {}
    // False when the oldest waiting alert was dropped to make room.
    bool push(hostproto::AlertDescription alert) {
        bool kept = true;
        if (_waiting.size() >= _max && !_waiting.empty()) {
            _waiting.pop_front();
            kept = false;
        }
        _waiting.push_back(std::move(alert));
        return kept;
    }
    // The alert to show now, if none is shown.
    std::optional<hostproto::AlertDescription> next() {
        if (_shown || _waiting.empty()) return std::nullopt;
        _shown = true;
        hostproto::AlertDescription a = std::move(_waiting.front());
        _waiting.pop_front();
        return a;
    }
    void dismissed() { _shown = false; }
    size_t waiting() const { return _waiting.size(); }

private:
    size_t _max;
    std::deque<hostproto::AlertDescription> _waiting;
    bool _shown = false;
};

}  // namespace vokhost
