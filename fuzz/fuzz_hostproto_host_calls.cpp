// Host calls as the extension reads them, from anywhere: decoding never
// crashes, a refusal says why, and what decodes re-encodes to a line that
// decodes to the same call; the bytes of any string come back as they were.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_hostproto_lines.h"
#include "hostproto/Codec.h"

using namespace hostproto;

static void check(bool ok) {
    if (!ok) std::abort();
}

static void decodeOne(std::string_view input) {
    HostCall call;
    DecodeError error;
    if (!decodeHostCall(input, call, error)) {
        check(!error.message.empty());
        return;
    }
    const std::string line = encodeHostCall(call);
    check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    HostCall again;
    check(decodeHostCall(std::string_view(line).substr(0, line.size() - 1), again, error));
    check(again == call);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    decodeOne(input);
    // Any bytes as a path: carried losslessly.
    std::string back;
    check(fromWireText(toWireText(input), back) && back == input);
    if (!input.empty() && input[0] == '/' && input.find('\0') == std::string_view::npos) {
        HostCall c;
        c.type = HostCall::Type::RequestBadge;
        c.path = std::string(input);
        const std::string line = encodeHostCall(c);
        HostCall again;
        DecodeError error;
        check(decodeHostCall(line, again, error) && again == c);
    }
    splitLines(data, size, 64, [](const std::string& line) { decodeOne(line); });
    return 0;
}
