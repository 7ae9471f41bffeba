// The host protocol's framing: a byte stream split into "\n"-ended lines of
// at most a limit. A longer line is reported once as TooLong and its bytes
// are dropped up to the next "\n", unstored: the buffer stays bounded.
#pragma once
#include <cstddef>
#include <string>

#include "hostproto/Codec.h"

namespace hostproto {

class LineBuffer {
public:
    enum class Result { None, Line, TooLong };
    explicit LineBuffer(size_t maxLine = kMaxMessageBytes) : _max(maxLine) {}
    void append(const char* data, size_t size);
    // The next whole line without its "\n" (and without a "\r" before it).
    Result next(std::string& line);
    size_t buffered() const { return _buf.size() - _start; }

private:
    size_t _max;
    std::string _buf;
    size_t _start = 0;
    size_t _scanned = 0;     // bytes after _start known to hold no "\n"
    bool _skipping = false;  // inside an oversized line
};

}  // namespace hostproto
