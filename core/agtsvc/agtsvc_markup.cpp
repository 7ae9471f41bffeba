/*
 * Scans a reply with a state machine that keeps its place between pieces: feed skips runs in bulk
 * and hands the byte that ends a run to step, which picks the next state. The ends of attribute
 * names and of start tags charge estimated parser work to spend, which holds the total against a
 * budget that grows with the bytes read. A stack with one entry for each open element gives the
 * depth and takes namespace declarations out of scope again.
 */
#include "agtsvc_markup.h"

#include "agtsvc_client.h"

#include <cstring>

namespace agtsvc {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes of 0x80 and up count as letters, so UTF-8 names pass without being decoded.
constexpr bool nameStartByte(unsigned u) {
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':';
}

constexpr bool nameByte(unsigned u) { return nameStartByte(u) || (u >= '0' && u <= '9') || u == '.' || u == '-'; }

// What each byte may be in a name: bit 1 its first byte, bit 2 any other.
struct NameBytes {
    unsigned char kind[256] = {};
    constexpr NameBytes() {
        // A letter gets 3, a digit 2 and a blank 0, so a name may hold digits but not start with
        // one.
        for (unsigned u = 0; u < 256; ++u) kind[u] = (nameStartByte(u) ? 1 : 0) | (nameByte(u) ? 2 : 0);
    }
};
constexpr NameBytes kNameBytes;

// The cast keeps bytes above 0x7F from indexing below the table where char is signed.
bool nameStart(char c) { return kNameBytes.kind[static_cast<unsigned char>(c)] & 1; }

bool nameChar(char c) { return kNameBytes.kind[static_cast<unsigned char>(c)] & 2; }

// Longer attribute names are cut by the runtime; no reply needs them.
constexpr std::size_t kMaxNameLength = 256;

}  // namespace

int MarkupBounds::feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    while (!_error && p < end) {
        if (_state == Text) {
            const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
            if (!lt) break;
            p = static_cast<const char*>(lt) + 1;
            _state = Open;
            continue;
        }
        // Runs that step would take one byte at a time without leaving its
        // state (a value, a name, an end tag) are taken here at once.
        if (_state == Value) {
            while (p < end && *p != _quote && *p != '<') ++p;
        } else if (_state == ElementName) {
            while (p < end && nameChar(*p)) ++p;
        } else if (_state == AttrName) {
            // The run stops at 256 bytes, counting those kept from an earlier piece; step then
            // refuses a 257th name byte.
            const char* q = p;
            while (q < end && nameChar(*q) && _name.size() + static_cast<std::size_t>(q - p) < kMaxNameLength) ++q;
            _name.append(p, static_cast<std::size_t>(q - p));
            p = q;
        } else if (_state == EndTag) {
            while (p < end && *p != '>' && *p != '<') ++p;
        }
        if (p == end) break;
        // The budget grows with the bytes up to here, wherever the reply was cut.
        _bytes = _fed + static_cast<std::size_t>(p - data) + 1;
        _error = step(*p++);
    }
    _fed += size;
    return _error;
}

int MarkupBounds::step(char c) {
    switch (_state) {
        case Text: break;
        case Open:
            if (c == '/') {
                _state = EndTag;
            } else if (c == '!' || c == '?') {
                _state = c == '!' ? Bang : Instruction;
                _matched = 0;
                _expect = nullptr;
            } else if (nameStart(c)) {
                // _levels holds the elements still open: with _maxLevel 2 and two open, a third
                // start tag fails, even one that would end in "/>".
                if (_levels.size() + 1 > _maxLevel) return SOAP_LEVEL;
                _state = ElementName;
                _tagAttributes = _tagPrefixed = _tagNamespaces = 0;
            } else {
                return SOAP_SYNTAX_ERROR;
            }
            return SOAP_OK;
        // These states share their exits, but an attribute may start from InTag alone, so
        // a="1"b="2" is refused for its missing blank.
        case ElementName:
        case InTag:
        case AfterValue:
            if (c == '>') {
                _levels.push_back(_tagNamespaces);
                _state = Text;
                return tagEnded();
            }
            if (c == '/') {
                _state = EmptyEnd;
            } else if (blank(c)) {
                _state = InTag;
            } else if (_state == ElementName && nameChar(c)) {
            } else if (_state == InTag && nameStart(c)) {
                _state = AttrName;
                _name.assign(1, c);
            } else {
                return SOAP_SYNTAX_ERROR;
            }
            return SOAP_OK;
        case AttrName:
            if (nameChar(c) && _name.size() < kMaxNameLength) {
                _name += c;
                return SOAP_OK;
            }
            if (c != '=' && !blank(c)) return SOAP_SYNTAX_ERROR;
            _state = c == '=' ? AfterEq : AfterName;
            return attributeNamed();
        case AfterName:
            if (c == '=') _state = AfterEq;
            return c == '=' || blank(c) ? SOAP_OK : SOAP_SYNTAX_ERROR;
        case AfterEq:
            if (c == '"' || c == '\'') {
                _state = Value;
                _quote = c;
            }
            return c == '"' || c == '\'' || blank(c) ? SOAP_OK : SOAP_SYNTAX_ERROR;
        case Value:
            if (c == '<') return SOAP_SYNTAX_ERROR;
            _state = AfterValue;
            return SOAP_OK;
        case EmptyEnd: {
            if (c != '>') return SOAP_SYNTAX_ERROR;
            // Charge first: the element's own declarations must be in scope for the sum, and then
            // leave with it. Nothing was pushed on _levels.
            const int err = tagEnded();
            _inScope -= _tagNamespaces;
            _state = Text;
            return err;
        }
        case EndTag:
            if (c == '<') return SOAP_SYNTAX_ERROR;
            if (c == '>') {
                // An end tag with nothing open leaves the counts alone; back() on an empty vector
                // would be undefined.
                if (!_levels.empty()) {
                    _inScope -= _levels.back();
                    _levels.pop_back();
                }
                _state = Text;
            }
            return SOAP_OK;
        case Bang:
            // "<!--" or "<![CDATA["; a document type has no place in a reply.
            if (!_expect) _expect = c == '-' ? "--" : "[CDATA[";
            // A document type fails here: its 'D' selects "[CDATA[" and differs from the first
            // byte of that.
            if (c != _expect[_matched]) return SOAP_SYNTAX_ERROR;
            if (!_expect[++_matched]) {
                _state = *_expect == '-' ? Comment : CData;
                _matched = 0;
            }
            return SOAP_OK;
        case Comment:
        case CData: {
            const char twice = _state == Comment ? '-' : ']';
            // Two or more, since extra marks may come before the end: "--->" ends a comment and
            // "]]]>" a CDATA section.
            if (c == '>' && _matched >= 2) {
                _state = Text;
            } else {
                _matched = c == twice ? _matched + 1 : 0;
            }
            return SOAP_OK;
        }
        case Instruction:
            if (c == '>' && _matched) {
                _state = Text;
            } else {
                _matched = c == '?';
            }
            return SOAP_OK;
    }
    return SOAP_OK;
}

// The runtime compares each attribute's name with those before it on the
// element.
int MarkupBounds::attributeNamed() {
    if (_name == "xmlns" || !_name.compare(0, 6, "xmlns:")) {
        ++_tagNamespaces;
        ++_inScope;
    } else if (_name.find(':') != std::string::npos) {
        ++_tagPrefixed;
    }
    // The nth attribute costs n - 1, so four cost 0 + 1 + 2 + 3 = 6 and a tag's cost grows with
    // the square of their number.
    return spend(_tagAttributes++);
}

// Resolving the element's name and each prefixed attribute walks the
// declarations in scope, its own included.
int MarkupBounds::tagEnded() { return spend(std::uint64_t{_inScope} * (1 + _tagPrefixed)); }

// Work adds up over the whole reply and is weighed against the bytes so far, so bytes that cost
// little leave room for a dense tag later.
int MarkupBounds::spend(std::uint64_t steps) {
    _work += steps;
    return _work > kMarkupWork + kMarkupWorkPerByte * _bytes ? SOAP_OCCURS : SOAP_OK;
}

}  // namespace agtsvc
