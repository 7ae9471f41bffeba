// Reader of localisation tables in the .strings format.
#include "platform/StringsFile.h"

#include <utf8proc.h>

#include <cstdint>

namespace platform {
namespace {

// Turns the bytes of a localisation table into key and value pairs in UTF-8. parseStringsFile
// looks at the byte-order mark, converts UTF-16 or strips the UTF-8 mark, checks the encoding and
// hands the text to a Parser. The Parser walks it once with a cursor that its methods share,
// skipping blanks and comments between tokens and stopping at the first error. Entries gather in a
// local table, so the caller's table is filled only when the whole text parses.
void appendCodePoint(std::string& out, uint32_t cp) {
    // UTF-8 needs at most four bytes for a code point, and the returned count gives the length,
    // since no terminator is written. Callers join or refuse surrogates first, so none gets
    // encoded here.
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// UTF-16 (after its byte-order mark) to UTF-8; false on a lone surrogate
// or an odd byte count.
bool utf16ToUtf8(std::string_view in, bool bigEndian, std::string& out) {
    if (in.size() % 2) return false;
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = 0; i < in.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half lies in bytes i + 2 and i + 3, so a high surrogate in the last unit
            // fails here before unit() reads past the end.
            if (i + 4 > in.size()) return false;
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendCodePoint(out, u);
    }
    return true;
}

// One-pass parser for `key = value;` and `key;` entries. The parsing methods leave the cursor
// after what they consumed, or report through fail() and return false, which callers pass straight
// up. The text is held as a view and must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : _s(text) {}

    bool parse(StringsTable& out) {
        for (;;) {
            if (!skipSpace()) return false;
            // The end of the text is accepted only here, between entries; later in an entry it is
            // an error.
            if (_i >= _s.size()) return true;
            std::string key, value;
            if (!token(key)) return false;
            if (!skipSpace()) return false;
            if (_i < _s.size() && _s[_i] == ';') {
                ++_i;
                // `key;` without a value maps the key to itself. In both forms a repeated key
                // overwrites the earlier entry.
                out[key] = key;
                continue;
            }
            if (_i >= _s.size() || _s[_i] != '=') return fail("expected '=' after key");
            ++_i;
            if (!skipSpace()) return false;
            if (!token(value)) return false;
            if (!skipSpace()) return false;
            if (_i >= _s.size() || _s[_i] != ';') return fail("expected ';' after value");
            ++_i;
            out[key] = std::move(value);
        }
    }

    std::string error() const { return "line " + std::to_string(_errorLine) + ": " + _error; }

private:
    bool fail(const std::string& what) {
        if (_error.empty()) {
            _error = what;
            _errorLine = 1;
            for (size_t k = 0; k < _i && k < _s.size(); ++k)
                if (_s[k] == '\n') ++_errorLine;
        }
        return false;
    }

    bool skipSpace() {
        while (_i < _s.size()) {
            const char c = _s[_i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++_i;
            } else if (c == '/' && _i + 1 < _s.size() && _s[_i + 1] == '*') {
                const size_t end = _s.find("*/", _i + 2);
                if (end == std::string_view::npos) return fail("unterminated comment");
                _i = end + 2;
            } else if (c == '/' && _i + 1 < _s.size() && _s[_i + 1] == '/') {
                const size_t end = _s.find('\n', _i);
                _i = end == std::string_view::npos ? _s.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool unquotedChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    bool token(std::string& out) {
        if (_i >= _s.size()) return fail("expected a string, found end of file");
        if (_s[_i] == '"') return quoted(out);
        // "//" and "/*" were taken as comments by skipSpace already.
        const size_t start = _i;
        while (_i < _s.size() && unquotedChar(_s[_i])) ++_i;
        // An empty run means the cursor met a character such as '=' or ';' where a token had to
        // start. Without this check, "= x;" would give an empty key.
        if (_i == start) return fail(std::string("unexpected character '") + _s[_i] + "'");
        out.assign(_s.substr(start, _i - start));
        return true;
    }

    // Reads exactly four digits: "00e9" builds 0x0, 0x0, 0xE, 0xE9. A fifth digit stays in the
    // text as an ordinary character.
    bool hex4(uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k, ++_i) {
            if (_i >= _s.size()) return fail("truncated \\U escape");
            const char c = _s[_i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return fail("bad hex digit in \\U escape");
            v = v << 4 | static_cast<uint32_t>(d);
        }
        return true;
    }

    bool quoted(std::string& out) {
        ++_i;  // opening quote
        for (;;) {
            if (_i >= _s.size()) return fail("unterminated string");
            // Comparing single bytes is enough, as the quote and the backslash are ASCII and never
            // occur inside a multi-byte UTF-8 sequence.
            const char c = _s[_i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_i >= _s.size()) return fail("unterminated string");
            const char e = _s[_i++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'U':
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate in \\U escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (_i + 2 > _s.size() || _s[_i] != '\\' || (_s[_i + 1] != 'U' && _s[_i + 1] != 'u'))
                            return fail("high surrogate without its low half");
                        _i += 2;
                        uint32_t low;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without its low half");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendCodePoint(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits, a code point of Latin-1.
                        uint32_t v = static_cast<uint32_t>(e - '0');
                        // "\351" goes 3, then 3 * 8 + 5 = 29, then 29 * 8 + 1 = 233, which is
                        // U+00E9 and takes two bytes in the output. In "\18" the 8 is not octal
                        // and remains text.
                        for (int k = 0; k < 2 && _i < _s.size() && _s[_i] >= '0' && _s[_i] <= '7'; ++k)
                            v = v * 8 + static_cast<uint32_t>(_s[_i++] - '0');
                        appendCodePoint(out, v);
                    } else {
                        // \" \\ \' and any other character stand for themselves.
                        out += e;
                    }
            }
        }
    }

    std::string_view _s;
    size_t _i = 0;
    std::string _error;
    int _errorLine = 0;
};

}  // namespace

bool parseStringsFile(std::string_view text, StringsTable& out, std::string* error) {
    out.clear();
    auto setError = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    // Must live to the end of the function: after a conversion, text and the parser only view this
    // buffer.
    std::string converted;
    if (text.size() >= 2 &&
        (static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)) {
        if (!utf16ToUtf8(text.substr(2), false, converted)) return setError("invalid UTF-16");
        text = converted;
    } else if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE &&
               static_cast<unsigned char>(text[1]) == 0xFF) {
        if (!utf16ToUtf8(text.substr(2), true, converted)) return setError("invalid UTF-16");
        text = converted;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // The parser copies ordinary bytes as they are, so this check is what keeps malformed
    // sequences out of keys and values.
    if (!isValidUtf8(text)) return setError("not valid UTF-8");
    Parser parser(text);
    StringsTable table;
    if (!parser.parse(table)) return setError(parser.error());
    out = std::move(table);
    return true;
}

}  // namespace platform
