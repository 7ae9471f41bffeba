// Arbitrary bytes as the agent's answer to any operation of the service,
// delivered through the runtime's receive hook (no socket). Byte 0 picks the
// operation, bit 0 of byte 1 puts a plain 200 head before the rest, bit 1
// makes the call on a context marked fresh, as the agent channel does.
#include "agtsvc_client.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The read position in the answer and the bytes still to come. LLVMFuzzerTestOneInput sets both
// before each call and feed moves them on, so only one call can run at a time in the process.
const uint8_t* g_data;
size_t g_left;

// Hands out at most len bytes per read. With 100 bytes left and a larger buffer it returns 100,
// then 0, which the runtime takes as end of file, so a truncated answer ends the call instead of
// waiting for more.
size_t feed(struct soap*, char* buf, size_t len) {
    size_t n = len < g_left ? len : g_left;
    std::memcpy(buf, g_data, n);
    g_data += n;
    g_left -= n;
    return n;
}

// Any descriptor that looks valid will do, as the runtime takes it for a completed connection and
// goes on to send.
SOAP_SOCKET fakeOpen(struct soap*, const char*, const char*, int) {
    return 3;  // never used as a descriptor: every I/O hook is replaced
}

// Reporting success lets the call get past sending the request and on to reading the answer.
int discard(struct soap*, const char*, size_t) { return SOAP_OK; }

// Descriptor 3 was made up by fakeOpen and may belong to something else in the process, so it must
// not really be closed.
int noClose(struct soap*) { return SOAP_OK; }

// The cast copies nothing: the literals passed through here must only be read.
char* C(const char* s) { return const_cast<char*>(s); }

int callOne(struct soap* s, unsigned op) {
    const char* ep = agtsvc::agentUrl();
    short done = 0;
    // The remainder makes every byte value a valid choice, for example 255 % 22 = 13,
    // getRestoreModule. An added case needs a larger divisor too, or it is never reached.
    switch (op % 22) {
        case 0: {
            struct agtsvc__fscreq q;
            q.req = C("getVers");
            struct agtsvc__fscrep r;
            return soap_call_agtsvc__fastservicecall(s, ep, nullptr, &q, &r);
        }
        case 1: {
            struct agtsvc__createctxWAuthREQ2 q;
            struct agtsvc__createctxWAuthREP2 r;
            return soap_call_agtsvc__createRestoreCtxWAuth2(s, ep, nullptr, &q, &r);
        }
        case 2: {
            struct agtsvc__protectionStatusREQ2 q;
            struct agtsvc__protectionStatusREP2 r;
            return soap_call_agtsvc__getProtectionStatus2(s, ep, nullptr, &q, &r);
        }
        case 3: {
            struct agtsvc__validRangeREQ2 q;
            struct agtsvc__validRangeREP2 r;
            return soap_call_agtsvc__getValidRange2(s, ep, nullptr, &q, &r);
        }
        case 4: {
            struct agtsvc__browseAtPitREQ2 q;
            struct agtsvc__browseAtPitREP2 r;
            return soap_call_agtsvc__browseAtPit2(s, ep, nullptr, &q, &r);
        }
        case 5: {
            struct agtsvc__listVersREQ2 q;
            struct agtsvc__listVersREP2 r;
            return soap_call_agtsvc__listVersion2(s, ep, nullptr, &q, &r);
        }
        case 6: {
            struct agtsvc__getCategsREQ2 q;
            struct agtsvc__getCategsREP2 r;
            return soap_call_agtsvc__getCategs2(s, ep, nullptr, &q, &r);
        }
        case 7: {
            struct agtsvc__searchREQ2 q;
            struct agtsvc__searchREP2 r;
            return soap_call_agtsvc__search2(s, ep, nullptr, &q, &r);
        }
        case 8: {
            struct agtsvc__agtbrowseREQ2 q;
            struct agtsvc__agtbrowseREP2 r;
            return soap_call_agtsvc__agtbrowse2(s, ep, nullptr, &q, &r);
        }
        case 9: {
            struct agtsvc__restoreREQ2 q;
            struct agtsvc__restoreREP2 r;
            return soap_call_agtsvc__advrestore2(s, ep, nullptr, &q, &r);
        }
        case 10: {
            struct agtsvc__RestoreStatusREP2 r;
            return soap_call_agtsvc__getRestoreStatus2(s, ep, nullptr, 1, 2, &r);
        }
        case 11: return soap_call_agtsvc__abortRestore(s, ep, nullptr, 1, &done);
        case 12: {
            struct agtsvc__BMRRestoreREQ q;
            struct agtsvc__BMRRestoreREP r;
            return soap_call_agtsvc__BMRRestore(s, ep, nullptr, &q, &r);
        }
        case 13: {
            struct agtsvc__restoreModule r;
            return soap_call_agtsvc__getRestoreModule(s, ep, nullptr, 1, &r);
        }
        case 14: {
            struct agtsvc__fscREQ2 q;
            struct agtsvc__fscREP2 r;
            return soap_call_agtsvc__fastservicecall2(s, ep, nullptr, &q, &r);
        }
        case 15: {
            struct agtsvc__clientStatsEx r;
            return soap_call_agtsvc__getClientStatsEx(s, ep, nullptr, 1, &r);
        }
        case 16: {
            struct agtsvc__StdFileTypeList r;
            return soap_call_agtsvc__getFileTypes(s, ep, nullptr, C("x"), &r);
        }
        case 17: return soap_call_agtsvc__dumpAggregator(s, ep, nullptr, C("/"), &done);
        case 18: {
            struct agtsvc__remoteinfo r;
            return soap_call_agtsvc__chkremote(s, ep, nullptr, C("u"), C("p"), &r);
        }
        case 19: {
            struct agtsvc__cnxinfo r;
            return soap_call_agtsvc__chkconnvers(s, ep, nullptr, 0, C("s"), &r);
        }
        case 20: {
            struct agtsvc__crossid r;
            return soap_call_agtsvc__getcrossclient(s, ep, nullptr, C("s"), C("k"), C("l"), C("p"), C("a"), &r);
        }
        // Reached only for 21, since 0 to 20 have cases of their own.
        default: {
            struct agtsvc__crossclientlist r;
            return soap_call_agtsvc__listcrossclients(s, ep, nullptr, C("s"), C("k"), C("l"), C("p"), &r);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The two control bytes must be there; an input of exactly two leaves an empty body.
    if (size < 2) return 0;
    const unsigned op = data[0];
    const bool head = data[1] & 1;
    static const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";

    // Raw storage on which no constructor runs: soap_init has to fill it before any field is set.
    // Each input gets its own context, so no context state carries over to the next.
    struct soap* s = static_cast<struct soap*>(::operator new(sizeof(struct soap)));
    soap_init(s);
    // Set after soap_init, which would reset the modes and the hooks below to its defaults.
    s->imode = s->omode = s->mode = SOAP_C_UTFSTRING;
    s->fopen = fakeOpen;
    s->fsend = discard;
    s->frecv = feed;
    s->fclose = noClose;

    // The head, when asked for, is fed first, then the fuzzer's bytes.
    static thread_local uint8_t buf[1 << 20];
    size_t n = size - 2;
    // The head is 43 bytes without its terminating zero, so up to 1,048,533 bytes fit behind it. A
    // longer input goes without the head even when the bit is set.
    if (head && n + sizeof kHead - 1 <= sizeof buf) {
        std::memcpy(buf, kHead, sizeof kHead - 1);
        std::memcpy(buf + sizeof kHead - 1, data + 2, n);
        g_data = buf;
        g_left = n + sizeof kHead - 1;
    } else {
        // Read in place, without a copy, as data stays valid until this function returns.
        g_data = data + 2;
        g_left = n;
    }
    if (data[1] & 2) {
        // The block ends the mark's lifetime right after the call, while the context still exists.
        const agtsvc::FreshContext fresh(s);
        callOne(s, op);
    } else {
        callOne(s, op);
    }

    // Objects and data held by the context are released first, then the context itself is closed
    // down, and only then is its storage freed, with the operator that matches the allocation.
    soap_destroy(s);
    soap_end(s);
    soap_done(s);
    ::operator delete(s);
    // The call's result is ignored, since an error is a normal outcome for arbitrary bytes; only a
    // crash or a sanitizer report counts.
    return 0;
}
