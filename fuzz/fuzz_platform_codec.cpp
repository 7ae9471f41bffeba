// Host-protocol lines from anywhere: decoding never crashes, what decodes
// re-encodes to a line that decodes to the same thing, and the line splitter
// keeps its bound however the bytes are chunked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/HostProtocol.h"

using namespace platform;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    HostCall call;
    DecodeError error;
    if (decodeHostCall(input, call, error)) {
        const std::string line = encodeHostCall(call);
        check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
        HostCall again;
        check(decodeHostCall(std::string_view(line).substr(0, line.size() - 1), again, error));
        check(again == call);
    } else {
        check(!error.message.empty());
    }

    ExtensionMessage message;
    if (decodeExtensionMessage(input, message, error)) {
        const std::string line = encodeExtensionMessage(message);
        ExtensionMessage again;
        check(decodeExtensionMessage(line, again, error));
        check(encodeExtensionMessage(again) == line);
    }

    // The first byte picks the chunk size, the rest is the stream.
    if (size > 1) {
        const size_t limit = 16;
        const size_t chunk = data[0] % 7 + 1;
        LineBuffer lines(limit);
        std::string line;
        for (size_t off = 1; off < size; off += chunk) {
            lines.append(reinterpret_cast<const char*>(data) + off, std::min(chunk, size - off));
            for (;;) {
                const LineBuffer::Result r = lines.next(line);
                if (r == LineBuffer::Result::None) break;
                if (r == LineBuffer::Result::Line) check(line.size() <= limit && line.find('\n') == std::string::npos);
            }
            check(lines.buffered() <= limit);
        }
    }
    return 0;
}
