// How our tools put text on a terminal: names escaped so that a newline or
// an escape sequence in a file name cannot forge or garble lines, columns
// padded by what the terminal shows rather than by bytes, colour only where
// it is wanted, and paths made absolute as a file manager reports them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vok::text {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 become
// escapes ("\n", "\t", "\r", "\xHH"); a backslash becomes "\\", so an escape
// reads back one way only (as `ls -b`). Everything else is left as it is.
std::string escaped(std::string_view s);

// Terminal columns that UTF-8 text takes: wide characters 2, combining marks
// 0; a byte that is not UTF-8 counts 1.
size_t displayWidth(std::string_view s);
// `s` followed by blanks up to `width` columns.
std::string padded(const std::string& s, size_t width);

// A count as people read it: 10000 is "10,000".
std::string grouped(unsigned long long n);

// Text for a JSON string: bytes that are not UTF-8 become U+FFFD.
std::string jsonSafe(std::string_view s);

enum class ColorMode { Auto, Always, Never };
// "auto", "always", "never".
bool parseColorMode(const std::string& text, ColorMode& out);
// Auto: only when `fd` is a terminal, $NO_COLOR is unset or empty and $TERM
// is not "dumb". Always and Never are the user's explicit choice.
bool colorWanted(ColorMode mode, int fd);

struct Painter {
    bool on = false;
    // `text` wrapped in the SGR sequence `sgr` ("32" green) when colour is on.
    std::string operator()(const std::string& text, const char* sgr) const;
};

// `path` against the current directory when relative, with "." and ".."
// and repeated or trailing slashes folded by name (links are not followed:
// the file manager reports a link's own path).
std::string absolutePath(const std::string& path);

}  // namespace vok::text
