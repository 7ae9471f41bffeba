/*
 * Gathers an HTTP request from pieces of any size and checks its XML before the runtime parses it.
 * take() looks for the end of the head, parseHead() settles how the body is delimited, and the
 * body is then awaited by its length or decoded by readChunks(), which hands over to plainBody().
 * Both ways finish in complete(), where xmlProblem() has the last word. Positions are kept as
 * offsets into _raw, so they survive its growth, and once the state is Complete or Refused it no
 * longer changes.
 */
#include "SimRequest.h"

#include <strings.h>

#include <cctype>

namespace sim {

namespace {

// compare() stops at the end of `s`, so a tail shorter than `what` simply does not match; `at`
// must not lie past the end.
bool startsAt(std::string_view s, size_t at, std::string_view what) { return s.compare(at, what.size(), what) == 0; }

// bridge: the runtime reads a character reference into a buffer that holds
// six characters after the '&' ("#65536", "#xFFFF"); a longer one comes out
// as another character followed by the rest of the reference as text.
constexpr size_t kLongestReference = 6;

// A problem with the character reference at `at` (b[at] == '&'), or empty.
std::string referenceProblem(std::string_view b, size_t at) {
    // Named references such as "&amp;" are not looked at, only numeric ones.
    if (!startsAt(b, at, "&#")) return {};
    size_t i = at + 2;
    const bool hex = i < b.size() && (b[i] == 'x' || b[i] == 'X');
    if (hex) ++i;
    const size_t first = i;
    unsigned long value = 0;
    for (; i < b.size() &&
           (hex ? std::isxdigit(static_cast<unsigned char>(b[i])) : std::isdigit(static_cast<unsigned char>(b[i])));
         ++i) {
        // Setting bit 0x20 folds a letter to lower case, so 'F' and 'f' both give 15.
        const int digit = std::isdigit(static_cast<unsigned char>(b[i])) ? b[i] - '0' : (b[i] | 0x20) - 'a' + 10;
        // Digits stop counting once the value is past 0x10FFFF, so a long run cannot overflow and
        // wrap round to zero.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    const std::string ref(b.substr(at, std::min(i + 1, b.size()) - at));
    if (i >= b.size() || b[i] != ';') return "malformed character reference: " + ref;
    // A NUL would end the text there: "/a&#0;b" would be read as "/a".
    if (i == first || value == 0) return "character reference to NUL: " + ref;
    // Counts from the '#' to the last digit: "&#65536;" has 6 and passes, "&#x10000;" has 7 and
    // does not.
    if (i - (at + 1) > kLongestReference) return "character reference too long to be read faithfully: " + ref;
    return {};
}

bool sameNoCase(std::string_view a, const char* b) {
    // The lengths are compared first because a view has no NUL at its end, and because a mere
    // prefix must not match.
    return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

bool headerIs(std::string_view line, size_t colon, const char* name) { return sameNoCase(line.substr(0, colon), name); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `visit(line)` for each line of the head after the request line,
// without its line end.
template <typename F>
void forEachHeader(std::string_view head, F&& visit) {
    // Starting from the first LF is what leaves the request line out.
    size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const size_t start = at + 1;
        at = head.find('\n', start);
        std::string_view line = head.substr(start, (at == std::string_view::npos ? head.size() : at) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        visit(line);
    }
}

}  // namespace

// A single pass that follows only nesting, attributes, quotes and character references, and
// returns the first problem or an empty string. It does not check that the XML is well formed: tag
// names, for one, are not compared.
std::string xmlProblem(std::string_view b, const RequestLimits& limits) {
    if (b.find('\0') != std::string_view::npos) return "NUL byte in the request";
    size_t depth = 0;
    // What the runtime is left to refuse: a comment or a tag that never ends.
    const auto skipTo = [&](size_t from, std::string_view end) {
        const size_t e = b.find(end, from);
        return e == std::string_view::npos ? b.size() : e + end.size();
    };
    for (size_t i = 0; i < b.size();) {
        if (b[i] == '&') {
            // The step past the '&' happens here, after its position has been handed over, so the
            // scan goes on with the next character.
            std::string p = referenceProblem(b, i++);
            if (!p.empty()) return p;
            continue;
        }
        if (b[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA have to be tested before the plain "<!" below, which refuses whatever
        // else begins that way. Their content is skipped whole, since tags and references in it
        // are only text.
        if (startsAt(b, i, "<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (startsAt(b, i, "<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (startsAt(b, i, "<?")) {
            i = skipTo(i + 2, "?>");
        } else if (startsAt(b, i, "<!")) {
            return "document type declarations are not accepted";
        } else if (startsAt(b, i, "</")) {
            // An end tag with nothing open leaves the depth at 0; it is unsigned and would wrap.
            if (depth) --depth;
            i = skipTo(i + 2, ">");
        } else {
            // An element counts from its start tag on, one that closes itself included: with
            // maxDepth 3, a fourth element inside three open ones is refused.
            if (++depth > limits.maxDepth)
                return "elements nested deeper than " + std::to_string(limits.maxDepth) + " levels";
            size_t attributes = 0;
            char quote = 0;
            // Attributes are counted by their '=' outside quotes, and a '>' inside quotes does not
            // end the tag, so a="x>y=z" is one attribute.
            for (++i; i < b.size(); ++i) {
                const char c = b[i];
                if (quote) {
                    if (c == quote) quote = 0;
                    // References are checked inside quoted values too; the closing quote also
                    // leaves through this line.
                    if (c != '&') continue;
                    std::string p = referenceProblem(b, i);
                    if (!p.empty()) return p;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > limits.maxAttributes)
                        return "an element with more than " + std::to_string(limits.maxAttributes) + " attributes";
                } else if (c == '>') {
                    // In "<a/>" the slash stands right before the '>', so the level just added is
                    // given back. A slash that ends a quoted value does not count, as its quote
                    // comes in between.
                    if (b[i - 1] == '/') --depth;
                    ++i;
                    break;
                }
            }
        }
    }
    return {};
}

RequestReader::State RequestReader::refuse(int status, std::string reason) {
    _status = status;
    _reason = std::move(reason);
    return _state = State::Refused;
}

// May be called with any split of the stream, even one byte at a time. Data that arrives after the
// request was completed or refused is ignored.
RequestReader::State RequestReader::take(const char* data, size_t n) {
    if (_state != State::Incomplete) return _state;
    _raw.append(data, n);
    if (!_headEnd) {
        // The head ends at its first empty line (CR LF or a bare LF); the
        // search goes back two bytes for a line end cut in two.
        const size_t from = _scanned > 2 ? _scanned - 2 : 0;
        // The second pattern also matches CR LF CR LF, whose last three bytes it is.
        const size_t lf = _raw.find("\n\n", from), crlf = _raw.find("\n\r\n", from);
        _scanned = _raw.size();
        if (lf == std::string::npos && crlf == std::string::npos) {
            if (_raw.size() > _limits.maxBytes)
                return refuse(413, "request head larger than " + std::to_string(_limits.maxBytes) + " bytes");
            return _state;
        }
        // npos is the largest size_t, so min picks the ending that was found, or the earlier of
        // two. An LF CR LF at 40 puts the body at 43.
        _headEnd = std::min(lf == std::string::npos ? lf : lf + 2, crlf == std::string::npos ? crlf : crlf + 3);
        _scanned = _chunkAt = _headEnd;
        // Incomplete means here that the head was accepted; the same piece may already hold the
        // body, so the work goes on below.
        if (parseHead() != State::Incomplete) return _state;
    }
    if (_chunked) return readChunks();
    if (_raw.size() >= _headEnd + _length) return complete(_headEnd, _length);
    return _state;
}

RequestReader::State RequestReader::parseHead() {
    const std::string_view head(_raw.data(), _headEnd);
    bool haveLength = false;
    int status = 0;
    std::string problem;
    forEachHeader(head, [&](std::string_view line) {
        const size_t colon = line.find(':');
        // After the first problem the remaining headers are passed over, so that one is the one
        // reported.
        if (colon == std::string_view::npos || status) return;
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (headerIs(line, colon, "Content-Length")) {
            // Eighteen digits always fit in 64 bits, so stoull cannot throw, and the digit test
            // keeps out signs and inner blanks.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos) {
                status = 400;
                problem = "bad Content-Length: " + std::string(value);
                return;
            }
            const size_t length = std::stoull(std::string(value));
            // The same length given twice is accepted; only differing values are a conflict.
            if (haveLength && length != _length) {
                status = 400;
                problem = "two different Content-Length headers";
            }
            haveLength = true;
            _length = length;
        } else if (headerIs(line, colon, "Transfer-Encoding")) {
            if (sameNoCase(value, "chunked")) {
                _chunked = true;
            } else if (!sameNoCase(value, "identity")) {
                status = 501;
                problem = "transfer coding not supported: " + std::string(value);
            }
        } else if (headerIs(line, colon, "Content-Encoding")) {
            // A compressed body could unpack to any size.
            if (!value.empty() && !sameNoCase(value, "identity")) {
                status = 415;
                problem = "content coding not supported: " + std::string(value);
            }
        } else if (headerIs(line, colon, "Expect")) {
            _expectContinue = sameNoCase(value, "100-continue");
        }
    });
    if (status) return refuse(status, problem);
    // With both present, two readers could disagree on where the body ends.
    if (_chunked && haveLength) return refuse(400, "both Content-Length and chunked transfer");
    if (!_chunked && !haveLength && head.compare(0, 5, "POST ") == 0)
        return refuse(411, "a request body needs a Content-Length");
    // Subtracting avoids a sum that might overflow: with a limit of 1000 and a head of 200, a
    // length of 801 exceeds the 800 left.
    if (_headEnd > _limits.maxBytes || _length > _limits.maxBytes - _headEnd)
        return refuse(413, "request larger than " + std::to_string(_limits.maxBytes) + " bytes");
    return _state;
}

// Goes from size line to data and back until a size of zero leads to the trailer. _chunkAt marks
// the start of the part being read and _scanned how far an LF has been searched for, so each call
// resumes where the last one ran out of bytes.
RequestReader::State RequestReader::readChunks() {
    const std::string tooLarge = "request larger than " + std::to_string(_limits.maxBytes) + " bytes";
    for (;;) {
        if (_chunk == Chunk::Data) {
            // The data, then CR LF (or a bare LF).
            const size_t after = _chunkAt + _chunkSize;
            // Waits until the byte after the data is there and, if that is a CR, the one after it
            // too.
            if (_raw.size() <= after || (_raw[after] == '\r' && _raw.size() <= after + 1)) break;
            const size_t lf = _raw[after] == '\r' ? after + 1 : after;
            if (_raw[lf] != '\n') return refuse(400, "chunk not followed by a line end");
            _body.append(_raw, _chunkAt, _chunkSize);
            _chunkAt = _scanned = lf + 1;
            _chunk = Chunk::SizeLine;
            continue;
        }
        const size_t nl = _raw.find('\n', _scanned);
        if (nl == std::string::npos) {
            _scanned = _raw.size();
            break;
        }
        std::string_view line(_raw.data() + _chunkAt, nl - _chunkAt);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        _chunkAt = _scanned = nl + 1;
        if (_chunk == Chunk::Trailer) {
            // Trailer lines are read and dropped; the empty one ends the request.
            if (line.empty()) return plainBody();
            continue;
        }
        const size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
        const std::string_view hex = line.substr(0, digits);
        // Eight hex digits fit in 32 bits, so stoul cannot overflow even where long is that short.
        // An extension after ';' or a blank is ignored.
        if (hex.empty() || hex.size() > 8 ||
            (digits != std::string_view::npos && line[digits] != ';' && line[digits] != ' ' && line[digits] != '\t'))
            return refuse(400, "bad chunk size line");
        _chunkSize = std::stoul(std::string(hex), nullptr, 16);
        // Refused as soon as the size is announced, without waiting for the data.
        if (_chunkSize > _limits.maxBytes) return refuse(413, tooLarge);
        _chunk = _chunkSize ? Chunk::Data : Chunk::Trailer;
    }
    // Counts the raw bytes, size lines and trailers included, so many tiny chunks or endless
    // trailers run into the limit as well.
    if (_raw.size() > _limits.maxBytes) return refuse(413, tooLarge);
    return _state;
}

RequestReader::State RequestReader::plainBody() {
    // The runtime gets the body as a plain one with its length: what it
    // reads is then exactly what was checked.
    std::string plain = _raw.substr(0, _raw.find('\n') + 1);
    // Dropping Transfer-Encoding is enough: parseHead refused chunked requests that also had a
    // Content-Length, so the one added below is the only one. Chunks of 5 and 3 bytes give a
    // length of 8.
    forEachHeader(std::string_view(_raw.data(), _headEnd), [&](std::string_view h) {
        const size_t colon = h.find(':');
        if (colon != std::string_view::npos && headerIs(h, colon, "Transfer-Encoding")) return;
        plain.append(h).append("\r\n");
    });
    plain += "Content-Length: " + std::to_string(_body.size()) + "\r\n\r\n";
    // Taken before the body is appended, so it is the offset of the body in the rebuilt request.
    _headEnd = plain.size();
    plain += _body;
    _raw.swap(plain);
    _body = std::string();
    return complete(_headEnd, _raw.size() - _headEnd);
}

RequestReader::State RequestReader::complete(size_t bodyStart, size_t bodyLen) {
    _raw.resize(bodyStart + bodyLen);  // whatever the peer sent after it is not part of it
    std::string problem = xmlProblem(std::string_view(_raw).substr(bodyStart), _limits);
    // Status 0 sets a problem in the XML apart from the refusals above, which carry an HTTP
    // status.
    if (!problem.empty()) return refuse(0, std::move(problem));
    return _state = State::Complete;
}

}  // namespace sim
