// Client call functions of the agent service, written on the generated
// serializers. The agent's wire form was fixed against gSOAP 2.7; every
// place where the 2.8 runtime behaves differently is bridged in this file
// and nowhere else (each bridge is marked "bridge:").
#include "agtsvc_client.h"

#include "agtsvc.nsmap"
#include "agtsvc_markup.h"
#include "agtsvc_readers.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

// ---- text serializer --------------------------------------------------------

void soap_default_xsd__string(struct soap*, char** a) { *a = nullptr; }

void soap_serialize_xsd__string(struct soap*, char* const*) {}

namespace {

int sendEscaped(struct soap* soap, const char* s) {
    const char* run = s;
    for (; *s; ++s) {
        const char* ref;
        switch (*s) {
            case '&': ref = "&amp;"; break;
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            case '\r': ref = "&#xD;"; break;
            case '\n': ref = "&#xA;"; break;
            default: continue;
        }
        if (soap_send_raw(soap, run, s - run) || soap_send(soap, ref)) return soap->error;
        run = s + 1;
    }
    return soap_send_raw(soap, run, s - run);
}

}  // namespace

int soap_out_xsd__string(struct soap* soap, const char* tag, int id, char* const* a, const char*) {
    if (!*a) return SOAP_OK;
    // bridge: empty text as <x></x>, LF as &#xA;, other control bytes raw
    // (2.8's string writer gives <x/>, a raw LF and &#x1;).
    if (soap_element_begin_out(soap, tag, id, nullptr) || sendEscaped(soap, *a)) return soap->error;
    return soap_element_end_out(soap, tag);
}

namespace {

// Makes `tag` find its child whatever the child's prefix; false (with the
// runtime's error set, SOAP_TAG_MISMATCH when the next child is in the
// envelope namespace: such a child is not ours, and the caller ends the call
// with result 3) when there is none to find. No tag (an independent element,
// read whatever its name) and qualified tags (the response element, the
// envelope's own) keep the runtime's matching.
bool childTag(struct soap* soap, const char*& tag, std::string& buf) {
    if (!tag || !*tag || *tag == ':' || *tag == '-' || std::strchr(tag, ':')) return true;
    if (soap_peek_element(soap)) return false;
    if (!soap_match_tag(soap, soap->tag, "SOAP-ENV:")) {
        soap->error = SOAP_TAG_MISMATCH;
        return false;
    }
    // bridge: a child matches by local name whatever its prefix (2.8 never
    // matches a prefixed child against an unqualified tag).
    buf.reserve(std::strlen(tag) + 1);
    buf += ':';
    buf += tag;
    tag = buf.c_str();
    return true;
}

}  // namespace

// bridge: every element the generated readers look for goes through
// childTag like the text and number children (the generated structure,
// repeated and optional readers match literally), and a structure's reader
// names its XML type, so that an xsi:type naming another is refused with 4
// (2.8's readers examine no xsi:type on a structure).
int agtsvc_element_begin_in(struct soap* soap, const char* tag, int nillable, const char* type) {
    std::string buf;
    if (!childTag(soap, tag, buf)) return soap->error;
    return soap_element_begin_in(soap, tag, nillable, type);
}

namespace {

// Code point `c` as UTF-8 in `out`: its length, or 0 when it is no
// character (a surrogate, or past U+10FFFF).
size_t utf8(unsigned long c, char* out) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = n - 1; i > 0; --i, c >>= 6) out[i] = static_cast<char>(0x80 | (c & 0x3F));
    out[0] = static_cast<char>(lead[n] | c);
    return n;
}

// Collects a text: a short one in a string, a long one in the runtime's
// blocks, so that it is copied once more into its place, not once for
// every doubling of a string.
class TextOut {
public:
    explicit TextOut(struct soap* soap) : _soap(soap) {}
    ~TextOut() {
        if (_blocks) soap_end_block(_soap, _blocks);
    }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    bool append(const char* p, size_t n) {
        if (_run.size() + n < kBlock) {
            _run.append(p, n);
            return true;
        }
        return flush() && push(p, n);
    }
    bool append(char c) { return append(&c, 1); }
    size_t size() const { return _size + _run.size(); }

    // The text, NUL-terminated, in the context's memory.
    char* finish() {
        char* s;
        if (!_blocks) {
            if ((s = static_cast<char*>(soap_malloc(_soap, _run.size() + 1)))) {
                std::memcpy(s, _run.data(), _run.size());
                s[_run.size()] = '\0';
            }
        } else {
            _run += '\0';
            s = flush() ? static_cast<char*>(soap_save_block(_soap, _blocks, nullptr, 0)) : nullptr;
            _blocks = nullptr;
        }
        if (!s) _soap->error = SOAP_EOM;
        return s;
    }

private:
    static constexpr size_t kBlock = 65536;

    bool flush() {
        const bool ok = _run.empty() || push(_run.data(), _run.size());
        _run.clear();
        return ok;
    }
    bool push(const char* p, size_t n) {
        void* to = (_blocks || (_blocks = soap_alloc_block(_soap))) ? soap_push_block(_soap, _blocks, n) : nullptr;
        if (!to) {
            _soap->error = SOAP_EOM;
            return false;
        }
        std::memcpy(to, p, n);
        _size += n;
        return true;
    }

    struct soap* _soap;
    std::string _run;
    struct soap_blist* _blocks = nullptr;
    size_t _size = 0;
};

int digit(soap_wchar c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int endOfInput(struct soap* soap) { return soap->error = SOAP_EOF; }

// After '&': a character reference of any length, or one of XML's five
// entities, up to its ';', appended decoded.
int readReference(struct soap* soap, TextOut& out) {
    soap_wchar c = soap_getchar(soap);
    if (c == '#') {
        int base = 10;
        if ((c = soap_getchar(soap)) == 'x' || c == 'X') {
            base = 16;
            c = soap_getchar(soap);
        }
        unsigned long code = 0;
        bool digits = false;
        for (int d; (d = digit(c, base)) >= 0; c = soap_getchar(soap)) {
            digits = true;
            if (code <= 0x10FFFF) code = code * base + d;  // once past the last character, it stays past
        }
        if (c == EOF) return endOfInput(soap);
        char bytes[4];
        const size_t n = c == ';' && digits ? utf8(code, bytes) : 0;
        if (!n) return soap->error = SOAP_SYNTAX_ERROR;
        return out.append(bytes, n) ? SOAP_OK : soap->error;
    }
    char name[5];
    size_t n = 0;
    for (; c != ';'; c = soap_getchar(soap)) {
        if (c == EOF) return endOfInput(soap);
        if (n == sizeof name - 1) return soap->error = SOAP_SYNTAX_ERROR;
        name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
    static const struct {
        const char* name;
        char c;
    } entities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : entities)
        if (!std::strcmp(name, e.name)) return out.append(e.c) ? SOAP_OK : soap->error;
    return soap->error = SOAP_SYNTAX_ERROR;
}

// Consumes input up to and with `end`, appending it (without `end`) to `out`
// when that is given.
int readUntil(struct soap* soap, const char* end, TextOut* out) {
    const size_t n = std::strlen(end);
    std::string seen;
    for (;;) {
        const soap_wchar c = soap_getchar(soap);
        if (c == EOF) return endOfInput(soap);
        seen += static_cast<char>(c);
        if (seen.size() >= n && !seen.compare(seen.size() - n, n, end)) break;
        if (seen.size() > 2 * n) {
            if (out && !out->append(seen.data(), seen.size() - n)) return soap->error;
            seen.erase(0, seen.size() - n);
        }
    }
    return !out || out->append(seen.data(), seen.size() - n) ? SOAP_OK : soap->error;
}

// After "<!": a comment is left out, a CDATA section kept as written;
// anything else (a document type) has no place in a reply.
int readDeclaration(struct soap* soap, TextOut& out) {
    soap_wchar c = soap_getchar(soap);
    if (c == '-' && (c = soap_getchar(soap)) == '-') return readUntil(soap, "-->", nullptr);
    for (const char* p = "[CDATA["; *p && c == *p; ++p) {
        if (!p[1]) return readUntil(soap, "]]>", &out);
        c = soap_getchar(soap);
    }
    return c == EOF ? endOfInput(soap) : (soap->error = SOAP_SYNTAX_ERROR);
}

// The text of the element just begun, up to its end tag, which is left for
// soap_element_end_in. Null with soap->error set when it is malformed or
// holds an element.
char* readText(struct soap* soap) {
    TextOut out(soap);
    for (;;) {
        if (!soap->ahead) {
            // The run of plain bytes the runtime already holds, in one go.
            const char* p = soap->buf + soap->bufidx;
            const char* q = p;
            for (const char* end = soap->buf + soap->buflen; q < end && *q != '<' && *q != '&';) ++q;
            if (!out.append(p, static_cast<size_t>(q - p))) return nullptr;
            soap->bufidx += static_cast<size_t>(q - p);
        }
        soap_wchar c = soap_getchar(soap);
        if (c == EOF) {
            endOfInput(soap);
            return nullptr;
        }
        if (c == '&') {
            if (readReference(soap, out)) return nullptr;
        } else if (c != '<') {
            if (!out.append(static_cast<char>(c))) return nullptr;
        } else if ((c = soap_get0(soap)) == '/') {
            soap_unget(soap, '<');
            break;
        } else if (c == '!' || c == '?') {
            soap_getchar(soap);
            if (c == '!' ? readDeclaration(soap, out) : readUntil(soap, "?>", nullptr)) return nullptr;
        } else {
            soap->error = c == EOF ? SOAP_EOF : SOAP_TYPE;  // an element where text belongs
            return nullptr;
        }
        if (soap->maxlength > 0 && out.size() > static_cast<size_t>(soap->maxlength)) {
            soap->error = SOAP_LENGTH;
            return nullptr;
        }
    }
    return out.finish();
}

}  // namespace

// bridge: text is read here, not by the runtime's string reader, which cuts
// a character reference after seven characters (&#128512; came back with a
// stray ';', &#x10FFFF; as another character), turns bytes that are not
// UTF-8 into other characters, maps unknown entities to 0x7F and takes an
// element inside the text for text.
char** soap_in_xsd__string(struct soap* soap, const char* tag, char** a, const char*) {
    std::string buf;
    if (!childTag(soap, tag, buf) || soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
    if (!a && !(a = static_cast<char**>(soap_malloc(soap, sizeof(char*))))) return nullptr;
    if (soap->null) {
        *a = nullptr;
    } else if (!soap->body) {
        *a = soap_strdup(soap, "");
    } else if (!(*a = readText(soap))) {
        return nullptr;
    }
    if (soap->body && soap_element_end_in(soap, tag)) return nullptr;
    return a;
}

// ---- number serializers ---------------------------------------------------------
// The runtime's own readers and writers, reached through childTag.

#define AGTSVC_NUMBER(xtype, ctype, in, out)                                                             \
    void soap_default_##xtype(struct soap*, ctype* a) { *a = 0; }                                        \
    int soap_out_##xtype(struct soap* soap, const char* tag, int id, const ctype* a, const char* type) { \
        return out(soap, tag, id, a, type, SOAP_TYPE_##xtype);                                           \
    }                                                                                                    \
    ctype* soap_in_##xtype(struct soap* soap, const char* tag, ctype* a, const char* type) {             \
        std::string buf;                                                                                 \
        if (!childTag(soap, tag, buf)) return nullptr;                                                   \
        return in(soap, tag, a, type, SOAP_TYPE_##xtype);                                                \
    }

AGTSVC_NUMBER(xsd__short, short, soap_inshort, soap_outshort)
AGTSVC_NUMBER(xsd__int, int, soap_inint, soap_outint)
AGTSVC_NUMBER(xsd__long, LONG64, soap_inLONG64, soap_outLONG64)
AGTSVC_NUMBER(xsd__long_, long, soap_inlong, soap_outlong)

#undef AGTSVC_NUMBER

// ---- one exchange -------------------------------------------------------------

namespace {

std::atomic<size_t> g_replyLimit{agtsvc::kDefaultReplyLimit};
std::atomic<size_t> g_maxRepeated{0};

}  // namespace

size_t agtsvc::replyLimit() { return g_replyLimit.load(std::memory_order_relaxed); }

void agtsvc::setReplyLimit(size_t bytes) { g_replyLimit.store(bytes, std::memory_order_relaxed); }

size_t agtsvc::maxRepeated() { return g_maxRepeated.load(std::memory_order_relaxed); }

void agtsvc::setMaxRepeated(size_t items) { g_maxRepeated.store(items, std::memory_order_relaxed); }

namespace {

// One call's bridging hooks and what it has read so far. The hooks are put
// on the context for the call and taken off again whatever way it ends; the
// call runs on one thread, so they find it (and the runtime's own hooks)
// through t_call.
class Call {
public:
    explicit Call(struct soap* soap)
        : _soap(soap),
          _post(soap->fposthdr),
          _parse(soap->fparsehdr),
          _recv(soap->frecv),
          _prepare(soap->fpreparerecv),
          _previous(t_call),
          _limit(agtsvc::replyLimit()) {
        t_call = this;
        soap->fposthdr = postHeader;
        soap->fparsehdr = parseHeader;
        soap->frecv = recvBounded;
        soap->fpreparerecv = prepareRecv;
    }
    ~Call() {
        _soap->fposthdr = _post;
        _soap->fparsehdr = _parse;
        _soap->frecv = _recv;
        _soap->fpreparerecv = _prepare;
        t_call = _previous;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // bridge: the markup is watched from the first byte of the body the
    // runtime has not parsed, before it parses any (2.8's parser takes time
    // with the square of the attribute names, and reads some malformed tags
    // otherwise than XML). What it holds already is looked at here, what
    // arrives later in prepareRecv.
    int watchBody() {
        _markup.emplace(_soap->maxlevel);
        int err = _soap->ahead == '<' ? _markup->feed("<", 1) : SOAP_OK;
        if (!err) err = _markup->feed(_soap->buf + _soap->bufidx, _soap->buflen - _soap->bufidx);
        return err ? _soap->error = _verdict = err : SOAP_OK;
    }

    // The call's result: a bound passed is the result, whatever the runtime
    // made of the input it no longer got.
    int settle(int rc) { return _verdict ? _soap->error = _verdict : rc; }

private:
    static int postHeader(struct soap* soap, const char* key, const char* val) {
        const auto post = t_call->_post;
        if (key) {
            // bridge: the agent was written against "gSOAP/2.7" (2.8 says 2.8).
            if (!soap_tag_cmp(key, "User-Agent")) return post(soap, key, "gSOAP/2.7");
            // bridge: offer no compression (2.8 sends Accept-Encoding: gzip,deflate).
            if (!soap_tag_cmp(key, "Accept-Encoding")) return SOAP_OK;
        } else if (!soap->action) {
            // bridge: a null action is still announced as SOAPAction: "" (2.8 leaves the header out).
            if (int err = post(soap, "SOAPAction", "\"\"")) return err;
        }
        return post(soap, key, val);
    }

    static int parseHeader(struct soap* soap, const char* key, const char* val) {
        // bridge: a compressed body is refused with SOAP_ZLIB_ERROR (Debian's 2.8
        // inflates it); the status is cleared or the runtime reports it instead.
        if (key && val && !soap_tag_cmp(key, "Content-Encoding") &&
            (!soap_tag_cmp(val, "gzip") || !soap_tag_cmp(val, "x-gzip") || !soap_tag_cmp(val, "deflate"))) {
            soap->status = 0;
            return soap->error = SOAP_ZLIB_ERROR;
        }
        return t_call->_parse(soap, key, val);
    }

    // bridge: a reply is read up to the limit and one byte more, which ends
    // it with SOAP_LENGTH (2.8 reads a reply of any size).
    static size_t recvBounded(struct soap* soap, char* buf, size_t len) {
        Call& c = *t_call;
        if (c._received > c._limit) return 0;
        const size_t left = c._limit - c._received;
        if (left < len) len = left + 1;
        const size_t n = c._recv(soap, buf, len);
        c._received += n;
        if (c._received <= c._limit) return n;
        c._verdict = SOAP_LENGTH;
        return 0;
    }

    static int prepareRecv(struct soap* soap, const char* buf, size_t len) {
        Call& c = *t_call;
        if (c._markup)
            if (int err = c._markup->feed(buf, len)) return c._verdict = err;
        return c._prepare ? c._prepare(soap, buf, len) : SOAP_OK;
    }

    static thread_local Call* t_call;

    struct soap* _soap;
    int (*_post)(struct soap*, const char*, const char*);
    int (*_parse)(struct soap*, const char*, const char*);
    size_t (*_recv)(struct soap*, char*, size_t);
    int (*_prepare)(struct soap*, const char*, size_t);
    Call* _previous;
    size_t _limit;
    size_t _received = 0;
    std::optional<agtsvc::MarkupBounds> _markup;
    int _verdict = SOAP_OK;
};

thread_local Call* Call::t_call = nullptr;

int envelopeEndOut(struct soap* soap) {
    // bridge: nothing follows </SOAP-ENV:Envelope> (2.8 appends CR LF).
    if (soap_element_end_out(soap, "SOAP-ENV:Envelope")) return soap->error;
    soap->part = SOAP_END_ENVELOPE;
    return SOAP_OK;
}

int envelopeBeginIn(struct soap* soap) {
    // bridge: a body that is not a SOAP envelope is result 3, an early end
    // the read error (2.8 accepts any XML as a REST reply and returns 200).
    if (soap_peek_element(soap)) return soap->error == SOAP_NO_TAG ? (soap->error = SOAP_TAG_MISMATCH) : soap->error;
    if (soap_match_tag(soap, soap->tag, "SOAP-ENV:Envelope")) return soap->error = SOAP_TAG_MISMATCH;
    return soap_envelope_begin_in(soap);
}

// True when `code`'s prefix is bound to the envelope namespace (SOAP 1.1 or
// 1.2), either as written in the document or as the runtime rewrote it.
bool inEnvelopeNamespace(struct soap* soap, const char* code, size_t prefixLen) {
    if (const struct soap_nlist* np = soap_lookup_ns(soap, code, prefixLen)) return np->index == 0;
    return prefixLen == 8 && !std::strncmp(code, "SOAP-ENV", 8);
}

int faultResult(struct soap* soap, const struct SOAP_ENV__Fault* f) {
    const char* code = f->faultcode;
    if (!code && f->SOAP_ENV__Code) code = f->SOAP_ENV__Code->SOAP_ENV__Value;
    if (!code) return SOAP_FAULT;
    const char* colon = std::strrchr(code, ':');
    // bridge: any prefix bound to the envelope namespace names the standard
    // codes (2.8 recognises only the literal SOAP-ENV prefix).
    if (!colon || !inEnvelopeNamespace(soap, code, static_cast<size_t>(colon - code))) return SOAP_FAULT;
    const char* local = colon + 1;
    if (!std::strcmp(local, "Client") || !std::strcmp(local, "Sender")) return SOAP_CLI_FAULT;
    if (!std::strcmp(local, "Server") || !std::strcmp(local, "Receiver")) return SOAP_SVR_FAULT;
    if (!std::strcmp(local, "MustUnderstand")) return SOAP_MUSTUNDERSTAND;
    if (!std::strcmp(local, "VersionMismatch")) return SOAP_VERSIONMISMATCH;
    return SOAP_FAULT;
}

// Reads the SOAP-ENV:Fault the Body holds and maps its code to the result.
int faultIn(struct soap* soap) {
    soap->fault = soap_get_SOAP_ENV__Fault(soap, nullptr, "SOAP-ENV:Fault", nullptr);
    if (soap->fault) soap->error = faultResult(soap, soap->fault);
    return soap_closesock(soap);
}

template <class Wrap>
int sendRequest(struct soap* soap, const char* endpoint, const char* action, const Wrap* wrap, const char* tag,
                void (*serialize)(struct soap*, const Wrap*),
                int (*put)(struct soap*, const Wrap*, const char*, const char*)) {
    if (!endpoint) endpoint = agtsvc::agentUrl();
    soap_begin(soap);
    soap_set_version(soap, 1);
    soap->encodingStyle = nullptr;
    // bridge: gather every repeated element (2.8 caps them at 100000), up to
    // a program's own cap if it set one.
    const size_t maxRepeated = agtsvc::maxRepeated();
    soap->maxoccurs = maxRepeated ? maxRepeated : static_cast<size_t>(-1);
    // bridge: socket buffers of the agent's runtime build, 2 MiB (Debian's follows its 64 KiB SOAP_BUFLEN).
    soap->sndbuf = soap->rcvbuf = 2 * 1024 * 1024;
    soap_serializeheader(soap);
    serialize(soap, wrap);
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         put(soap, wrap, tag, "") || soap_body_end_out(soap) || envelopeEndOut(soap)))
        return soap->error;
    if (soap_end_count(soap)) return soap->error;
    if (soap_connect(soap, endpoint, action) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || put(soap, wrap, tag, "") || soap_body_end_out(soap) || envelopeEndOut(soap) ||
        soap_end_send(soap))
        return soap_closesock(soap);
    return SOAP_OK;
}

// `read` reads the response element and returns false when it was not there.
template <class Read>
int receiveResponse(struct soap* soap, Call& call, Read read) {
    if (soap_begin_recv(soap) || call.watchBody() || envelopeBeginIn(soap) || soap_recv_header(soap) ||
        soap_body_begin_in(soap))
        return soap_closesock(soap);
    // bridge: another element, a wrong namespace, an empty Body or a 500
    // without a fault is result 3 (2.8 returns the HTTP status); a fault is
    // looked for only where the response element belongs.
    if (soap_peek_element(soap)) {
        if (soap->error == SOAP_NO_TAG) soap->error = SOAP_TAG_MISMATCH;
        return soap_closesock(soap);
    }
    if (!soap_match_tag(soap, soap->tag, "SOAP-ENV:Fault")) return faultIn(soap);
    if (!read() || soap->error) {
        if (soap->error == SOAP_NO_TAG || soap->error == SOAP_OK) soap->error = SOAP_TAG_MISMATCH;
        // bridge: an empty number is a number that does not convert, 4 (2.8 says SOAP_EMPTY).
        if (soap->error == SOAP_EMPTY) soap->error = SOAP_TYPE;
        return soap_closesock(soap);
    }
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap)) return soap_closesock(soap);
    return soap_closesock(soap);
}

// One exchange whose response is a structure of type Rep, read into *rep.
template <class Wrap, class Rep>
int exchange(struct soap* soap, const char* endpoint, const char* action, const Wrap& wrap, const char* wrapTag,
             void (*serialize)(struct soap*, const Wrap*),
             int (*put)(struct soap*, const Wrap*, const char*, const char*), Rep* rep, const char* repTag,
             void (*reset)(struct soap*, Rep*), Rep* (*get)(struct soap*, Rep*, const char*, const char*)) {
    Call call(soap);
    if (sendRequest(soap, endpoint, action, &wrap, wrapTag, serialize, put)) return soap->error;
    if (!rep) return soap_closesock(soap);
    reset(soap, rep);
    return call.settle(receiveResponse(soap, call, [&] { return get(soap, rep, repTag, nullptr) != nullptr; }));
}

// One exchange whose response is <agtsvc:<op>Response> holding an optional "done".
template <class Wrap, class Resp>
int exchangeDone(struct soap* soap, const char* endpoint, const char* action, const Wrap& wrap, const char* wrapTag,
                 void (*serialize)(struct soap*, const Wrap*),
                 int (*put)(struct soap*, const Wrap*, const char*, const char*), short* done, const char* respTag,
                 Resp* (*get)(struct soap*, Resp*, const char*, const char*)) {
    Call call(soap);
    if (sendRequest(soap, endpoint, action, &wrap, wrapTag, serialize, put)) return soap->error;
    if (!done) return soap_closesock(soap);
    *done = 0;
    Resp* resp = nullptr;
    int err = call.settle(
        receiveResponse(soap, call, [&] { return (resp = get(soap, nullptr, respTag, nullptr)) != nullptr; }));
    if (!err && resp && resp->done) *done = *resp->done;
    return err;
}

}  // namespace

// ---- the call functions -------------------------------------------------------

// Request structure under "q", response structure agtsvc:<rep>.
#define AGTSVC_Q_CALL(op, req, rep)                                                                                  \
    int soap_call_agtsvc__##op(struct soap* soap, const char* endpoint, const char* action, struct agtsvc__##req* q, \
                               struct agtsvc__##rep* out) {                                                          \
        struct agtsvc__##op wrap;                                                                                    \
        soap_default_agtsvc__##op(soap, &wrap);                                                                      \
        wrap.q = q;                                                                                                  \
        return exchange(soap, endpoint, action, wrap, "agtsvc:" #op, soap_serialize_agtsvc__##op,                    \
                        soap_put_agtsvc__##op, out, "agtsvc:" #rep, soap_default_agtsvc__##rep,                      \
                        soap_get_agtsvc__##rep);                                                                     \
    }

AGTSVC_Q_CALL(fastservicecall, fscreq, fscrep)
AGTSVC_Q_CALL(createRestoreCtxWAuth2, createctxWAuthREQ2, createctxWAuthREP2)
AGTSVC_Q_CALL(getProtectionStatus2, protectionStatusREQ2, protectionStatusREP2)
AGTSVC_Q_CALL(getValidRange2, validRangeREQ2, validRangeREP2)
AGTSVC_Q_CALL(browseAtPit2, browseAtPitREQ2, browseAtPitREP2)
AGTSVC_Q_CALL(listVersion2, listVersREQ2, listVersREP2)
AGTSVC_Q_CALL(getCategs2, getCategsREQ2, getCategsREP2)
AGTSVC_Q_CALL(search2, searchREQ2, searchREP2)
AGTSVC_Q_CALL(agtbrowse2, agtbrowseREQ2, agtbrowseREP2)
AGTSVC_Q_CALL(advrestore2, restoreREQ2, restoreREP2)
AGTSVC_Q_CALL(BMRRestore, BMRRestoreREQ, BMRRestoreREP)
AGTSVC_Q_CALL(fastservicecall2, fscREQ2, fscREP2)

#undef AGTSVC_Q_CALL

// Single values as the wrapper's children; `fill` copies them into `wrap`.
#define AGTSVC_V_CALL(op, rep, params, fill)                                                                       \
    int soap_call_agtsvc__##op(struct soap* soap, const char* endpoint, const char* action, AGTSVC_UNPAREN params, \
                               struct agtsvc__##rep* out) {                                                        \
        struct agtsvc__##op wrap;                                                                                  \
        soap_default_agtsvc__##op(soap, &wrap);                                                                    \
        AGTSVC_UNPAREN fill;                                                                                       \
        return exchange(soap, endpoint, action, wrap, "agtsvc:" #op, soap_serialize_agtsvc__##op,                  \
                        soap_put_agtsvc__##op, out, "agtsvc:" #rep, soap_default_agtsvc__##rep,                    \
                        soap_get_agtsvc__##rep);                                                                   \
    }
#define AGTSVC_UNPAREN(...) __VA_ARGS__

AGTSVC_V_CALL(getRestoreStatus2, RestoreStatusREP2, (LONG64 restjobid, long stpctx),
              (wrap.restjobid = restjobid, wrap.stpctx = stpctx))
AGTSVC_V_CALL(getRestoreModule, restoreModule, (int v), (wrap.v = v))
AGTSVC_V_CALL(getClientStatsEx, clientStatsEx, (int fullstats), (wrap.fullstats = fullstats))
AGTSVC_V_CALL(getFileTypes, StdFileTypeList, (char* extension), (wrap.extension = extension))
AGTSVC_V_CALL(chkremote, remoteinfo, (char* login, char* passwd), (wrap.login = login, wrap.passwd = passwd))
AGTSVC_V_CALL(chkconnvers, cnxinfo, (int flags, char* serverspec), (wrap.flags = flags, wrap.serverspec = serverspec))
AGTSVC_V_CALL(getcrossclient, crossid,
              (char* serverspec, char* client_pkey, char* srvenc_login, char* srvenc_passwd, char* adminname),
              (wrap.serverspec = serverspec, wrap.client_pkey = client_pkey, wrap.srvenc_login = srvenc_login,
               wrap.srvenc_passwd = srvenc_passwd, wrap.adminname = adminname))
AGTSVC_V_CALL(listcrossclients, crossclientlist,
              (char* serverspec, char* client_pkey, char* srvenc_login, char* srvenc_password),
              (wrap.serverspec = serverspec, wrap.client_pkey = client_pkey, wrap.srvenc_login = srvenc_login,
               wrap.srvenc_password = srvenc_password))

#undef AGTSVC_V_CALL
#undef AGTSVC_UNPAREN

int soap_call_agtsvc__abortRestore(struct soap* soap, const char* endpoint, const char* action, LONG64 restjobid,
                                   short* done) {
    struct agtsvc__abortRestore wrap;
    soap_default_agtsvc__abortRestore(soap, &wrap);
    wrap.restjobid = restjobid;
    return exchangeDone(soap, endpoint, action, wrap, "agtsvc:abortRestore", soap_serialize_agtsvc__abortRestore,
                        soap_put_agtsvc__abortRestore, done, "agtsvc:abortRestoreResponse",
                        soap_get_agtsvc__abortRestoreResponse);
}

int soap_call_agtsvc__dumpAggregator(struct soap* soap, const char* endpoint, const char* action, char* path,
                                     short* done) {
    struct agtsvc__dumpAggregator wrap;
    soap_default_agtsvc__dumpAggregator(soap, &wrap);
    wrap.path = path;
    return exchangeDone(soap, endpoint, action, wrap, "agtsvc:dumpAggregator", soap_serialize_agtsvc__dumpAggregator,
                        soap_put_agtsvc__dumpAggregator, done, "agtsvc:dumpAggregatorResponse",
                        soap_get_agtsvc__dumpAggregatorResponse);
}
