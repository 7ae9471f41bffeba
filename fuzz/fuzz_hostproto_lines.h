// The line framing under any chunking, shared by the host protocol's fuzz
// targets: the first byte picks the chunk size, the rest is the stream; every
// line is handed to `line` and the buffer keeps its bound.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hostproto/LineBuffer.h"

template <class OnLine>
void splitLines(const uint8_t* data, size_t size, size_t limit, OnLine line) {
    if (size < 2) return;
    const size_t chunk = data[0] % 7 + 1;
    hostproto::LineBuffer lines(limit);
    std::string text;
    for (size_t off = 1; off < size; off += chunk) {
        lines.append(reinterpret_cast<const char*>(data) + off, std::min(chunk, size - off));
        for (;;) {
            const auto r = lines.next(text);
            if (r == hostproto::LineBuffer::Result::None) break;
            if (r == hostproto::LineBuffer::Result::Line) {
                if (text.size() > limit || text.find('\n') != std::string::npos) std::abort();
                line(text);
            }
        }
        if (lines.buffered() > limit) std::abort();
    }
}
