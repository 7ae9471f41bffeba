// Client call functions of the agent service, written on the generated
// serializers. The agent's wire form was fixed against gSOAP 2.7; every
// place where the 2.8 runtime behaves differently is bridged in this file
// and nowhere else (each bridge is marked "bridge:").
#include "agtsvc_client.h"

#include "agtsvc.nsmap"
#include "agtsvc_markup.h"
#include "agtsvc_serving.h"

#include <algorithm>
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
// element inside the text for text. Multi-reference encoding as the
// runtime's reader has it: a text with an id is entered for the references
// that name it, and a reference ("#id") is the text it names, now or once
// that is read.
char** soap_in_xsd__string(struct soap* soap, const char* tag, char** a, const char*) {
    if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
    if (!a && !(a = static_cast<char**>(soap_malloc(soap, sizeof(char*))))) return nullptr;
    const bool reference = *soap->href == '#';
    if (soap->null) {
        *a = nullptr;
    } else if (soap->body || !reference) {
        // An empty element is the empty text, also when a reference names it.
        if (!(*a = soap->body ? readText(soap) : soap_strdup(soap, "")) ||
            !soap_id_enter(soap, soap->id, *a, SOAP_TYPE_xsd__string, sizeof(char*), nullptr, nullptr, nullptr,
                           nullptr))
            return nullptr;
    }
    if (reference && !(a = static_cast<char**>(soap_id_lookup(soap, soap->href, reinterpret_cast<void**>(a),
                                                              SOAP_TYPE_xsd__string, sizeof(char**), 0, nullptr))))
        return nullptr;
    if (soap->body && soap_element_end_in(soap, tag)) return nullptr;
    return a;
}

// ---- children by local name ----------------------------------------------------

namespace {

// bridge: a child is matched by its local name whatever its prefix (2.8 never
// matches a prefixed child against an unqualified name): the runtime calls
// the feltbegin hook for each element once its attributes are read, and the
// hook cuts the element's name to its local part. One in the envelope
// namespace keeps its prefix: it is no child the readers look for, and
// passing it over ends the exchange with result 3.
void toLocalName(struct soap* soap) {
    char* colon = std::strchr(soap->tag, ':');
    if (colon && soap_match_tag(soap, soap->tag, "SOAP-ENV:"))
        std::memmove(soap->tag, colon + 1, std::strlen(colon + 1) + 1);
}

// At the hook an element's level counts the elements around it: the
// Envelope's is 0, the Body's 1, the request's 2; its children lie deeper.
int requestChildrenByLocalName(struct soap* soap, const char*) {
    if (soap->part == SOAP_IN_BODY && soap->level > 2) toLocalName(soap);
    return SOAP_OK;
}

}  // namespace

void agtsvc::matchChildrenByLocalName(struct soap* soap) { soap->feltbegin = requestChildrenByLocalName; }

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
          _eltBegin(soap->feltbegin),
          _previous(t_call),
          _limit(agtsvc::replyLimit()) {
        t_call = this;
        soap->fposthdr = postHeader;
        soap->fparsehdr = parseHeader;
        soap->frecv = recvBounded;
        soap->fpreparerecv = prepareRecv;
        soap->feltbegin = elementBegin;
    }
    ~Call() {
        _soap->fposthdr = _post;
        _soap->fparsehdr = _parse;
        _soap->frecv = _recv;
        _soap->fpreparerecv = _prepare;
        _soap->feltbegin = _eltBegin;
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

    // The response is about to be read: from here on the children of the
    // Body's elements are matched by their local names.
    void responseBegins() { _childrenBelow = _soap->level; }

    // Reads the elements after the response, up to the end of the Body.
    int independentsIn();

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
        if (c._replay) return SOAP_OK;  // watched and kept as it first arrived
        if (c._tail) c._tail->arrived(buf, len);
        if (c._markup)
            if (int err = c._markup->feed(buf, len)) return c._verdict = err;
        return c._prepare ? c._prepare(soap, buf, len) : SOAP_OK;
    }

    // bridge: the runtime keeps every attribute name it has met in the reply
    // in one list and walks it for each attribute it reads, so that distinct
    // names on many elements cost their square (20,000 took 2.2 s). By the
    // time an element begins its attributes are read into the context (id,
    // href, xsi:type, xsi:nil); the names past the first few are let go.
    static int elementBegin(struct soap* soap, const char* tag) {
        struct soap_attribute** link = &soap->attributes;
        for (int kept = 0; *link && kept < kKeptAttributeNames; ++kept) link = &(*link)->next;
        for (struct soap_attribute* a = *link; a;) {
            struct soap_attribute* next = a->next;
            if (a->value) SOAP_FREE(soap, a->value);
            SOAP_FREE(soap, a);
            a = next;
        }
        *link = nullptr;
        Call& c = *t_call;
        // In the response and the elements after it; a fault's children are
        // matched as the runtime does.
        if (c._childrenBelow && soap->level > c._childrenBelow) toLocalName(soap);
        return c._eltBegin ? c._eltBegin(soap, tag) : SOAP_OK;
    }

    // The names a reply uses again and again (its namespace declarations,
    // xsi:type, xsi:nil) stay, so that they are not made anew for each element.
    static constexpr int kKeptAttributeNames = 16;

    // The input after the response, from the first element put off on: an
    // element is read again from here once a reference names it.
    class Tail {
    public:
        // From the input's current position, which lies between elements.
        explicit Tail(struct soap* soap) : _soap(soap), _bytes(soap->buf + soap->bufidx, soap->buflen - soap->bufidx) {}

        void arrived(const char* p, size_t n) {
            if (!_kept) {
                _bytes.erase(0, _from);
                _from = 0;
            }
            _bytes.append(p, n);
        }
        // The next element begins here, unless one has been put off. Where
        // the input stands is known only with nothing looked ahead.
        void mark() {
            if (_kept) return;
            if (_soap->ahead) _lost = true;
            _from = _bytes.size() - (_soap->buflen - _soap->bufidx);
        }
        void keep() { _kept = true; }
        bool kept() const { return _kept && !_lost; }
        const char* data() const { return _bytes.data() + _from; }
        size_t size() const { return _bytes.size() - _from; }

    private:
        struct soap* _soap;
        std::string _bytes;
        size_t _from = 0;
        bool _kept = false;
        bool _lost = false;
    };

    static constexpr int kReplayRounds = 8;

    int independents(bool live, int& read, int& putOff);
    int replay(int& read, int& putOff);
    static size_t recvReplay(struct soap* soap, char* buf, size_t len);

    static thread_local Call* t_call;

    struct soap* _soap;
    int (*_post)(struct soap*, const char*, const char*);
    int (*_parse)(struct soap*, const char*, const char*);
    size_t (*_recv)(struct soap*, char*, size_t);
    int (*_prepare)(struct soap*, const char*, size_t);
    int (*_eltBegin)(struct soap*, const char*);
    Call* _previous;
    size_t _limit;
    size_t _received = 0;
    std::optional<agtsvc::MarkupBounds> _markup;
    int _verdict = SOAP_OK;
    std::optional<Tail> _tail;
    unsigned _childrenBelow = 0;    // the level of the Body's own children, once the response is read
    const char* _replay = nullptr;  // what is left of the input read again
    size_t _replayLeft = 0;
};

thread_local Call* Call::t_call = nullptr;

// The elements after the response in the Body: in SOAP 1.1 the independent
// elements of multi-reference encoding, each carrying the id that a
// reference names, which the runtime reads. Others are passed over unread.
int Call::independentsIn() {
    if (_soap->version != 1) return SOAP_OK;
    // Where the input stands is known only between elements, with nothing
    // looked ahead; otherwise no element is put off to be read again.
    if (!_soap->ahead) _tail.emplace(_soap);
    int read = 0;
    int putOff = 0;
    int err = independents(true, read, putOff);
    // bridge: an element whose id only a later element names (a category's
    // pattern written before the category) is read again once named (2.8
    // passes it over for good unless its xsi:type or name tells its type,
    // and the reference ends the call with SOAP_MISSING_ID). Each round reads
    // a level deeper into the response, whose structures nest three deep.
    for (int round = 0; !err && read && putOff && _tail && _tail->kept() && round < kReplayRounds; ++round) {
        read = putOff = 0;
        err = replay(read, putOff);
    }
    _tail.reset();
    return err;
}

// One pass up to the end of the Body: reads each element a reference
// awaits, passes over the others, and counts those whose id nothing names
// yet. `live` is the first pass, on the input as it arrives.
int Call::independents(bool live, int& read, int& putOff) {
    struct soap* soap = _soap;
    for (;;) {
        if (live && _tail) _tail->mark();
        if (soap_peek_element(soap)) return soap->error == SOAP_NO_TAG ? (soap->error = SOAP_OK) : soap->error;
        if (!soap_match_tag(soap, soap->tag, "SOAP-ENV:")) return soap->error = SOAP_TAG_MISMATCH;
        // bridge: an element is read only when a reference awaits it, and
        // what its reader refuses ends the call (2.8 reads any element named
        // like one of the service's types, and passes over the rest of one
        // whose reader failed as if it were the next element). The reference
        // tells its type. One the runtime read, nil or not, is no longer the
        // element peeked; one still peeked is passed over.
        if (*soap->id) {
            const struct soap_ilist* id = soap_lookup(soap, soap->id);
            if (id && !id->ptr) {
                int type;
                if (!soap_getelement(soap, nullptr, &type) && soap->error) return soap->error;
                if (!soap->peeked) {
                    ++read;
                    continue;
                }
            } else if (!id) {
                ++putOff;
                if (live && _tail) _tail->keep();
            }
        }
        soap->error = SOAP_OK;
        soap->peeked = 0;
        if (soap->body && soap_ignore(soap)) return soap->error;
    }
}

// Another pass over the input kept since the first element put off, which
// reaches the end of the Body as the first did; then the input is where
// the first pass left it.
int Call::replay(int& read, int& putOff) {
    struct soap* soap = _soap;
    const std::string rest(soap->buf + soap->bufidx, soap->buflen - soap->bufidx);
    const size_t bufidx = soap->bufidx;
    const size_t buflen = soap->buflen;
    const soap_wchar ahead = soap->ahead;
    const short peeked = soap->peeked;
    const short body = soap->body;
    const short cdata = soap->cdata;
    const unsigned level = soap->level;
    const soap_mode mode = soap->mode;
    const size_t chunksize = soap->chunksize;
    const size_t chunkbuflen = soap->chunkbuflen;
    const ULONG64 count = soap->count;
    const ULONG64 length = soap->length;
    const auto recv = soap->frecv;
    const std::string tag = soap->tag;

    // The kept bytes come as plain input: no chunks, no length to stop at.
    soap->bufidx = soap->buflen = 0;
    soap->ahead = 0;
    soap->peeked = 0;
    soap->mode = (soap->mode & ~SOAP_IO) | SOAP_IO_BUFFER;
    soap->chunksize = soap->chunkbuflen = 0;
    soap->length = 0;
    soap->frecv = recvReplay;
    _replay = _tail->data();
    _replayLeft = _tail->size();
    const int err = independents(false, read, putOff);
    _replay = nullptr;

    std::memcpy(soap->buf + bufidx, rest.data(), rest.size());
    soap->bufidx = bufidx;
    soap->buflen = buflen;
    soap->ahead = ahead;
    soap->peeked = peeked;
    soap->body = body;
    soap->cdata = cdata;
    soap->level = level;
    soap->mode = mode;
    soap->chunksize = chunksize;
    soap->chunkbuflen = chunkbuflen;
    soap->count = count;
    soap->length = length;
    soap->frecv = recv;
    std::strncpy(soap->tag, tag.c_str(), sizeof soap->tag - 1);
    return err;
}

size_t Call::recvReplay(struct soap*, char* buf, size_t len) {
    Call& c = *t_call;
    const size_t n = std::min(len, c._replayLeft);
    std::memcpy(buf, c._replay, n);
    c._replay += n;
    c._replayLeft -= n;
    return n;
}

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

// The context of an agtsvc::FreshContext on this thread, until a call
// function has begun on it.
thread_local const struct soap* t_fresh = nullptr;

template <class Wrap>
int sendRequest(struct soap* soap, const char* endpoint, const char* action, const Wrap* wrap, const char* tag,
                void (*serialize)(struct soap*, const Wrap*),
                int (*put)(struct soap*, const Wrap*, const char*, const char*)) {
    if (!endpoint) endpoint = agtsvc::agentUrl();
    // A context fresh from soap_init is reset already; soap_begin would
    // clear its tables once more (about 1 us, a sixth of their clearing in
    // a command's exchange).
    if (t_fresh == soap) {
        t_fresh = nullptr;
    } else {
        soap_begin(soap);
    }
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
    call.responseBegins();
    if (!read() || soap->error || call.independentsIn()) {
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
             void (*reset)(struct soap*, Rep*), Rep* (*in)(struct soap*, const char*, Rep*, const char*)) {
    Call call(soap);
    if (sendRequest(soap, endpoint, action, &wrap, wrapTag, serialize, put)) return soap->error;
    if (!rep) return soap_closesock(soap);
    reset(soap, rep);
    return call.settle(receiveResponse(soap, call, [&] { return in(soap, repTag, rep, nullptr) != nullptr; }));
}

// One exchange whose response is <agtsvc:<op>Response> holding an optional "done".
template <class Wrap, class Resp>
int exchangeDone(struct soap* soap, const char* endpoint, const char* action, const Wrap& wrap, const char* wrapTag,
                 void (*serialize)(struct soap*, const Wrap*),
                 int (*put)(struct soap*, const Wrap*, const char*, const char*), short* done, const char* respTag,
                 Resp* (*in)(struct soap*, const char*, Resp*, const char*)) {
    Call call(soap);
    if (sendRequest(soap, endpoint, action, &wrap, wrapTag, serialize, put)) return soap->error;
    if (!done) return soap_closesock(soap);
    *done = 0;
    Resp* resp = nullptr;
    int err = call.settle(
        receiveResponse(soap, call, [&] { return (resp = in(soap, respTag, nullptr, nullptr)) != nullptr; }));
    if (!err && resp && resp->done) *done = *resp->done;
    return err;
}

}  // namespace

agtsvc::FreshContext::FreshContext(struct soap* soap) : _previous(t_fresh) { t_fresh = soap; }

agtsvc::FreshContext::~FreshContext() { t_fresh = _previous; }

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
                        soap_in_agtsvc__##rep);                                                                      \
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
                        soap_in_agtsvc__##rep);                                                                    \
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
                        soap_in_agtsvc__abortRestoreResponse);
}

int soap_call_agtsvc__dumpAggregator(struct soap* soap, const char* endpoint, const char* action, char* path,
                                     short* done) {
    struct agtsvc__dumpAggregator wrap;
    soap_default_agtsvc__dumpAggregator(soap, &wrap);
    wrap.path = path;
    return exchangeDone(soap, endpoint, action, wrap, "agtsvc:dumpAggregator", soap_serialize_agtsvc__dumpAggregator,
                        soap_put_agtsvc__dumpAggregator, done, "agtsvc:dumpAggregatorResponse",
                        soap_in_agtsvc__dumpAggregatorResponse);
}
