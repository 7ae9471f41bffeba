/*
 * Turns strings into forms fit for a terminal, for JSON output and for path arguments. The loops
 * in escaped, displayWidth and jsonSafe have one shape: next gives a code point and its length,
 * and the index moves on by that length, which is at least 1, so bad bytes cannot stall them.
 * padded builds on displayWidth, so columns are aligned by what is seen and not by bytes. No state
 * is kept between calls; the colour decision reads the environment anew each time.
 */
#include "vok/tools/Text.h"

#include <unistd.h>
#include <utf8proc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vok::text {

namespace {

// One step through UTF-8: the code point and its length, or -1 and 1 for a
// byte that does not start a valid sequence.
utf8proc_int32_t next(std::string_view s, size_t i, size_t& len) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp < 0) {
        len = 1;
        return -1;
    }
    len = static_cast<size_t>(n);
    return cp;
}

void hexByte(std::string& out, unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

}  // namespace

std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        const utf8proc_int32_t cp = next(s, i, len);
        // The backslash is doubled so that the output stays unambiguous: a name holding a
        // backslash and an n does not look like one holding a newline.
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
            // An invalid byte has cp -1, which is below 0x20, so it lands here with len 1. A C1
            // control is valid UTF-8 of two bytes, and both are written.
            for (size_t k = 0; k < len; ++k) hexByte(out, static_cast<unsigned char>(s[i + k]));
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

size_t displayWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        const utf8proc_int32_t cp = next(s, i, len);
        width += cp < 0 ? 1 : static_cast<size_t>(utf8proc_charwidth(cp));
        i += len;
    }
    return width;
}

std::string padded(const std::string& s, size_t width) {
    const size_t w = displayWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

std::string grouped(unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left are a multiple of three; testing i
        // first keeps one from leading. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left).
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string jsonSafe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        // Each bad byte becomes its own U+FFFD, since next reports them one at a time.
        if (next(s, i, len) < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

bool parseColorMode(const std::string& text, ColorMode& out) {
    if (text == "auto")
        out = ColorMode::Auto;
    else if (text == "always")
        out = ColorMode::Always;
    else if (text == "never")
        out = ColorMode::Never;
    else
        return false;
    return true;
}

bool colorWanted(ColorMode mode, int fd) {
    if (mode != ColorMode::Auto) return mode == ColorMode::Always;
    const char* noColor = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty counts as not set.
    if (noColor && *noColor) return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return ::isatty(fd) == 1;
}

std::string Painter::operator()(const std::string& text, const char* sgr) const {
    if (!on || text.empty()) return text;
    return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

std::string absolutePath(const std::string& path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    std::vector<std::string> names;
    size_t i = 0;
    while (i < p.size()) {
        const size_t slash = p.find('/', i);
        const std::string name = p.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        i = slash == std::string::npos ? p.size() : slash + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // At the root there is nothing to drop, so "/.." stays "/".
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    if (p.empty() || p[0] != '/') {  // no working directory: keep it relative
        std::string rel;
        for (const auto& n : names) rel += (rel.empty() ? "" : "/") + n;
        return rel.empty() ? "." : rel;
    }
    std::string out;
    for (const auto& n : names) out += "/" + n;
    return out.empty() ? "/" : out;
}

}  // namespace vok::text
