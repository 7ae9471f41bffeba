// The host protocol's wire form (docs/host-protocol.md): one JSON object per
// line, at most kMaxMessageBytes, nested at most kMaxNesting deep. Every
// string carries bytes: valid UTF-8 as it is, any other byte as the escape
// U+0000 followed by its two hex digits, so a path that is not UTF-8 arrives
// as it was. Encoders never fail; decoders say why a line was refused, and
// whether it broke one of the protocol's bounds, so the receiver can answer
// or log and go on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hostproto/Messages.h"

namespace hostproto {

constexpr size_t kMaxMessageBytes = 1u << 20;
// Brackets open at once. A lawful line needs kMaxMenuDepth submenus at most:
// the message, its menu, items, an item, then three per submenu, an image.
constexpr int kMaxMenuDepth = 8;
constexpr int kMaxNesting = 32;
// Values in one line from the extension (members and elements): its
// lawful lines hold a few dozen (a menu, the mounted volumes), and a
// megabyte of empty objects must not cost a file manager a second and
// a hundred megabytes. Host calls carry selections of any size.
constexpr size_t kMaxExtensionValues = 8192;
// A badge identifier ("Protupd"): a host keeps one per item it shows.
constexpr size_t kMaxIdentifierBytes = 256;

struct DecodeError {
    std::optional<long long> id;  // when the line carried a usable one
    std::string message;
    bool bound = false;  // the line broke a bound (size, nesting, values, identifier), not only a form
};

// Encoded lines end with "\n".
std::string encodeHostCall(const HostCall& call);
std::string encodeExtensionMessage(const ExtensionMessage& message);

// `line` without its "\n" (a trailing "\r" is tolerated).
bool decodeHostCall(std::string_view line, HostCall& out, DecodeError& error);
bool decodeExtensionMessage(std::string_view line, ExtensionMessage& out, DecodeError& error);

// The escape form on its own: `bytes` as the text of a JSON string, and
// back (false for a U+0000 that is not followed by two hex digits).
std::string toWireText(std::string_view bytes);
bool fromWireText(std::string_view text, std::string& bytes);
// Whether `s` is valid UTF-8 (shortest forms, no surrogates, up to U+10FFFF).
bool isUtf8(std::string_view s);

}  // namespace hostproto
