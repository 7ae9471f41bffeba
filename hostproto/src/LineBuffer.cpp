// The host protocol's line framing.
#include "hostproto/LineBuffer.h"

namespace hostproto {

void LineBuffer::append(const char* data, size_t size) { _buf.append(data, size); }

LineBuffer::Result LineBuffer::next(std::string& line) {
    for (;;) {
        // _start is where unread text begins, and _scanned counts the bytes after it already known
        // to hold no newline, so a line arriving in many chunks is not searched from its beginning
        // each time.
        const size_t pos = _buf.find('\n', _start + _scanned);
        if (pos == std::string::npos) {
            _scanned = _buf.size() - _start;
            if (_skipping || _scanned > _max) {
                // Nothing of an oversized line is kept: the buffer stays bounded.
                const bool first = !_skipping;
                _skipping = true;
                _buf.clear();
                _start = _scanned = 0;
                return first ? Result::TooLong : Result::None;
            }
            return Result::None;
        }
        const size_t len = pos - _start;
        const bool wasSkipping = _skipping;
        _skipping = false;
        if (!wasSkipping && len <= _max) line.assign(_buf, _start, len);
        _start = pos + 1;
        _scanned = 0;
        if (_start == _buf.size()) {
            _buf.clear();
            _start = 0;
        } else if (_start > (64u << 10)) {
            // Consumed text is cut off in bulk past 64 KiB, so short lines do not each shift the
            // rest.
            _buf.erase(0, _start);
            _start = 0;
        }
        if (wasSkipping) continue;  // the tail of a line already reported
        if (len > _max) return Result::TooLong;
        // The carriage return counted towards the bound: with a limit of 8, seven characters plus
        // "\r" pass.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Result::Line;
    }
}

}  // namespace hostproto
