// The escape form that lets a JSON string carry any bytes. A Linux path holds
// any byte but NUL, so U+0000 is the one character no path has: it marks an
// escaped byte, and every path that is valid UTF-8 travels unchanged. Lone
// surrogates (Python's surrogateescape) would say the same, but strict JSON
// parsers, ours among them, refuse them.
#include "hostproto/Codec.h"

namespace hostproto {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t sequenceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return len;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = sequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toWireText(std::string_view bytes) {
    if (bytes.find('\0') == std::string_view::npos && isUtf8(bytes)) return std::string(bytes);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = bytes[i] == '\0' ? 0 : sequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i++]);
        out += '\0';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

bool fromWireText(std::string_view text, std::string& bytes) {
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos) {
        bytes.assign(text);
        return true;
    }
    std::string out(text.substr(0, nul));
    while (nul != std::string_view::npos) {
        if (nul + 2 >= text.size()) return false;
        const int hi = hexValue(text[nul + 1]), lo = hexValue(text[nul + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        const size_t from = nul + 3;
        nul = text.find('\0', from);
        out.append(text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
    }
    bytes = std::move(out);
    return true;
}

}  // namespace hostproto
