// The extension's lines as a file manager's host core reads them: decoding
// never crashes or recurses without bound (a line nested half a million deep
// once ended the file manager), what decodes re-encodes to the same line,
// and the host record it feeds keeps its budget of registrations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_hostproto_lines.h"
#include "hostproto/Codec.h"
#include "hostproto/HostRecord.h"

using namespace hostproto;

static void check(bool ok) {
    if (!ok) std::abort();
}

static void decodeOne(std::string_view input, HostRecord& record) {
    ExtensionMessage message;
    DecodeError error;
    if (!decodeExtensionMessage(input, message, error)) {
        check(!error.message.empty());
        return;
    }
    const std::string line = encodeExtensionMessage(message);
    ExtensionMessage again;
    check(decodeExtensionMessage(line, again, error));
    check(encodeExtensionMessage(again) == line);
    switch (message.type) {
        case ExtensionMessage::Type::Hello: record.setConnected(); break;
        case ExtensionMessage::Type::BadgeImage:
            record.registerBadge(message.badgeIdentifier, message.label, message.image);
            break;
        case ExtensionMessage::Type::Badge: record.setBadge(message.path, message.badgeIdentifier); break;
        case ExtensionMessage::Type::Directories: record.setDirectories(message.paths); break;
        default: break;
    }
    check(record.registrations().size() <= 16);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostRecord record;
    for (const char* p : {"/a/b", "/a/c", "/d/e"}) record.show(p);
    decodeOne(std::string_view(reinterpret_cast<const char*>(data), size), record);
    splitLines(data, size, 64, [&](const std::string& line) { decodeOne(line, record); });
    return 0;
}
