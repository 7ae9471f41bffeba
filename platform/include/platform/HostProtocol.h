// The host connection's wire format: one JSON object per line, UTF-8, "\n"
// terminated, at most kMaxMessageBytes per line. docs/host-protocol.md
// describes every message. Encoders never fail; decoders say why a line was
// refused so the receiver can answer with an error and go on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"

namespace platform {

constexpr size_t kMaxMessageBytes = 1u << 20;
constexpr int kHostProtocolVersion = 1;

// Everything the extension sends.
struct ExtensionMessage {
    enum class Type { Hello, Done, Menu, Toolbar, Error, BadgeImage, Badge, Directories, Alert };
    Type type = Type::Hello;
    std::optional<long long> id;                    // replies: the host call's id
    int version = kHostProtocolVersion;             // Hello
    std::string bundlePath;                         // Hello
    MenuDescription menu;                           // Menu
    ToolbarDescription toolbar;                     // Toolbar
    std::string error;                              // Error
    std::string badgeIdentifier;                    // BadgeImage, Badge
    std::string label;                              // BadgeImage
    std::optional<ImageDescription> image;          // BadgeImage
    std::string path;                               // Badge
    std::optional<std::vector<std::string>> paths;  // Directories (nullopt = null)
    AlertDescription alert;                         // Alert
};

struct DecodeError {
    std::optional<long long> id;  // when the line carried a usable one
    std::string message;
};

// Encoded lines end with "\n". Strings that are not valid UTF-8 have their
// bad bytes replaced by U+FFFD.
std::string encodeHostCall(const HostCall& call);
std::string encodeExtensionMessage(const ExtensionMessage& message);
ExtensionMessage replyMessage(const HostReply& reply);

// `line` without its "\n" (a trailing "\r" is tolerated).
bool decodeHostCall(std::string_view line, HostCall& out, DecodeError& error);
bool decodeExtensionMessage(std::string_view line, ExtensionMessage& out, DecodeError& error);

// Splits a byte stream into lines. A line longer than the limit is reported
// once as TooLong and its bytes are dropped up to the next "\n".
class LineBuffer {
public:
    enum class Result { None, Line, TooLong };
    explicit LineBuffer(size_t maxLine = kMaxMessageBytes) : _max(maxLine) {}
    void append(const char* data, size_t size);
    Result next(std::string& line);
    size_t buffered() const { return _buf.size() - _start; }

private:
    size_t _max;
    std::string _buf;
    size_t _start = 0;
    size_t _scanned = 0;     // bytes after _start known to hold no "\n"
    bool _skipping = false;  // inside an oversized line
};

}  // namespace platform
