// The runtime serves from memory here: its receive hook reads the request
// the event loop gathered, its send hook appends to the answer. Where the
// runtime needs help to do so, or to read requests the way peers write them,
// the place is marked "bridge:" with its reason.
#include "SimSoap.h"

#include "agtsvc_client.h"
#include "agtsvc_serving.h"

#include <climits>
#include <cstring>

namespace sim {

namespace {

// Put in the reply text where a padding or the attributes of the Big, Huge
// and Attrs faults go once the runtime has written the answer around it.
const char kSplice[] = "\x01vok-agent-sim splice\x01";
const size_t kSpliceLen = sizeof kSplice - 1;

using HeaderHook = int (*)(struct soap*, const char*, const char*);

struct Exchange {
    SimAgent* agent = nullptr;
    const std::string* request = nullptr;
    size_t readAt = 0;
    std::string out;
    Reply reply;
    bool rawReply = false;  // reply.head is the whole answer, the runtime's output is dropped
    bool continueSent = false, skipHeadEnd = false;
    // What takes the splice's place, and how much longer the body gets.
    std::uint64_t fill = 0;
    std::string attributes;
    long long lengthChange = 0;
    HeaderHook runtimePostHeader = nullptr;
};

Exchange& exchange(struct soap* soap) { return *static_cast<Exchange*>(soap->user); }

size_t receive(struct soap* soap, char* buf, size_t len) {
    Exchange& ex = exchange(soap);
    if (!ex.request) return 0;
    const size_t n = std::min(len, ex.request->size() - ex.readAt);
    std::memcpy(buf, ex.request->data() + ex.readAt, n);
    ex.readAt += n;
    return n;
}

int send(struct soap* soap, const char* data, size_t n) {
    exchange(soap).out.append(data, n);
    return SOAP_OK;
}

// bridge: the answer goes to memory, so the peer is always there to take it
// (the runtime would poll the socket before sending a fault).
int alwaysReady(struct soap*) { return SOAP_OK; }

int keepOpen(struct soap*) { return SOAP_OK; }

int postHeader(struct soap* soap, const char* key, const char* val) {
    Exchange& ex = exchange(soap);
    // bridge: the loop sent "100 Continue" as soon as the head arrived; the
    // runtime, given the request only once whole, would send it again.
    if (ex.continueSent && key && !val && !std::strncmp(key, "HTTP/1.1 100", 12)) {
        ex.skipHeadEnd = true;
        return SOAP_OK;
    }
    if (ex.skipHeadEnd && !key) {
        ex.skipHeadEnd = false;
        return SOAP_OK;
    }
    // bridge: the padding or the attributes replace the splice after the
    // runtime counted the body.
    if (ex.lengthChange && key && val && !soap_tag_cmp(key, "Content-Length")) {
        const std::string n = std::to_string(static_cast<long long>(std::strtoull(val, nullptr, 10)) + ex.lengthChange);
        return ex.runtimePostHeader(soap, key, n.c_str());
    }
    return ex.runtimePostHeader(soap, key, val);
}

const char* statusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

std::string httpAnswer(int status, const std::string& contentType, const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
    if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void rawAnswer(Exchange& ex, std::string bytes) {
    ex.rawReply = true;
    ex.reply.head = std::move(bytes);
}

// The faults that take the place of any answer. True, with the call's
// result in `rc` (SOAP_STOP: decided here, the runtime sends nothing), when
// one does.
bool transportFault(struct soap* soap, const Response& r, int& rc) {
    Exchange& ex = exchange(soap);
    ex.reply.delayMs = r.delayMs;
    rc = SOAP_STOP;
    switch (r.fault) {
        case FaultKind::Stall: ex.reply.kind = Reply::Stall; return true;
        case FaultKind::Close: ex.reply.kind = Reply::Close; return true;
        case FaultKind::Http: rawAnswer(ex, httpAnswer(r.value, "", "")); return true;
        case FaultKind::SoapFault:
            rc = soap_receiver_fault(soap, "vok-agent-sim: injected fault", nullptr);
            return true;
        case FaultKind::Garbage:
            rawAnswer(ex, httpAnswer(200, "text/xml; charset=utf-8",
                                     "<<< vok-agent-sim: this is not a SOAP envelope \x01\x02 >>>"));
            return true;
        default: return false;
    }
}

// The agent's refusal of a request as a SOAP fault; SOAP_OK when it answered.
int agentFault(struct soap* soap, const Response& r) {
    switch (r.kind) {
        case Response::ClientFault: return soap_sender_fault(soap, soap_strdup(soap, r.text.c_str()), nullptr);
        case Response::ServerFault: return soap_receiver_fault(soap, soap_strdup(soap, r.text.c_str()), nullptr);
        case Response::Reply: break;
    }
    return SOAP_OK;
}

// Turns the agent's answer to a fast service call into what goes on the
// wire. SOAP_STOP means the answer is decided here and the runtime must send
// nothing.
int carryOut(struct soap* soap, const Response& r, char** repText) {
    Exchange& ex = exchange(soap);
    if (int rc; transportFault(soap, r, rc)) return rc;
    switch (r.fault) {
        case FaultKind::NoRep: *repText = nullptr; return SOAP_OK;
        case FaultKind::Big:
        case FaultKind::Huge:
            if (r.kind != Response::Reply) break;
            {
                // The answer first, so that a client reading a leading number still can.
                const std::string text = r.text + "\n";
                const auto size = static_cast<std::uint64_t>(r.value);
                ex.fill = size > text.size() ? size - text.size() : 0;
                if (!ex.fill) {
                    *repText = soap_strdup(soap, text.c_str());
                    return SOAP_OK;
                }
                ex.lengthChange = static_cast<long long>(ex.fill) - static_cast<long long>(kSpliceLen);
                *repText = soap_strdup(soap, (text + kSplice).c_str());
                return SOAP_OK;
            }
        case FaultKind::Attrs:
            if (r.kind != Response::Reply) break;
            for (int i = 0; i < r.value; ++i) ex.attributes += " a" + std::to_string(i) + "=\"\"";
            ex.lengthChange = static_cast<long long>(ex.attributes.size()) - static_cast<long long>(kSpliceLen);
            *repText = soap_strdup(soap, (kSplice + r.text).c_str());
            return SOAP_OK;
        default: break;
    }
    if (int rc = agentFault(soap, r)) return rc;
    *repText = soap_strdup(soap, r.text.c_str());
    return SOAP_OK;
}

// The runtime's answer with the splice replaced: the padding is left for the
// loop to make while sending; the attributes go into the tag just before it.
Reply finishReply(Exchange& ex) {
    Reply reply = std::move(ex.reply);
    if (ex.rawReply || reply.kind != Reply::Send) return reply;
    const size_t at = ex.lengthChange ? ex.out.find(kSplice) : std::string::npos;
    if (at == std::string::npos) {
        reply.head = std::move(ex.out);
    } else if (ex.fill) {
        reply.head = ex.out.substr(0, at);
        reply.fill = ex.fill;
        reply.tail = ex.out.substr(at + kSpliceLen);
    } else {
        // `at - 1` is the '>' of the reply element's start tag.
        reply.head = ex.out.substr(0, at - 1) + ex.attributes + ">" + ex.out.substr(at + kSpliceLen);
    }
    return reply;
}

// One request, as the generated soap_serve would serve it. Its readers match
// every child by its local name (agtsvc::matchChildrenByLocalName), so a peer
// that qualifies the children (<a:q><a:req>) is read like one that does not.
void serveOne(struct soap* soap) {
    if (soap_begin_serve(soap)) return;  // its fault is answered already
    if (soap_serve_request(soap) && soap->error && soap->error < SOAP_STOP) soap_send_fault(soap);
}

int answer(struct soap* soap, const char* command, char** repText) {
    const Response r = exchange(soap).agent->handle(command ? command : "", nowMicros());
    return carryOut(soap, r, repText);
}

SimAgent& agentOf(struct soap* soap) { return *exchange(soap).agent; }

// The answer to an operation other than the fast service calls; `whole`:
// its reply could be made.
int answerOperation(struct soap* soap, const Response& r, bool whole = true) {
    if (int rc; transportFault(soap, r, rc)) return rc;
    if (int rc = agentFault(soap, r)) return rc;
    return whole ? SOAP_OK : soap_receiver_fault(soap, "vok-agent-sim: out of memory", nullptr);
}

// A listing's items in the context's memory (`make` is the generated
// allocator), with what versions and folder entries share; `more` adds the
// rest. Null when there are none or no memory.
template <class El, class F>
El* items(struct soap* soap, El* (*make)(struct soap*, int), const Listing& l, int& size, F more) {
    El* list = l.items.empty() ? nullptr : make(soap, static_cast<int>(l.items.size()));
    size = list ? static_cast<int>(l.items.size()) : 0;
    for (int k = 0; k < size; ++k) {
        const Item& i = l.items[static_cast<size_t>(k)];
        El& e = list[k];
        e.mirrAt = i.mirrAt;
        e.expiredAt = i.expiredAt;
        e.parent = i.parent;
        e.type = i.type;
        e.size = i.size;
        e.storage = soap_strdup(soap, "vok-agent-sim");
        more(e, i);
    }
    return list;
}

int notImplemented(struct soap* soap, const char* operation) {
    const std::string text = std::string("vok-agent-sim does not implement ") + operation;
    return soap_receiver_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
}

}  // namespace

Reply httpRefusal(int status, const std::string& reason) {
    Reply r;
    r.head = httpAnswer(status, "text/plain; charset=utf-8", "vok-agent-sim: " + reason + "\n");
    return r;
}

SoapResponder::SoapResponder() : _soap(soap_new1(SOAP_C_UTFSTRING)) {
    if (!_soap) throw std::bad_alloc();
    soap_set_namespaces(_soap, namespaces);
    agtsvc::matchChildrenByLocalName(_soap);
    _soap->frecv = receive;
    _soap->fsend = send;
    _soap->fpoll = alwaysReady;
    _soap->fclose = keepOpen;
    // bridge: the runtime answers with an HTTP status line only when it
    // believes it serves a socket (a CGI "Status:" line otherwise). No
    // descriptor has this number, and every I/O hook is replaced anyway.
    _soap->master = INT_MAX;
}

SoapResponder::~SoapResponder() {
    _soap->master = SOAP_INVALID_SOCKET;  // not ours to close
    soap_destroy(_soap);
    soap_end(_soap);
    soap_free(_soap);
}

Reply SoapResponder::answer(SimAgent& agent, const std::string& request, bool continueSent) {
    Exchange ex;
    ex.agent = &agent;
    ex.request = &request;
    ex.continueSent = continueSent;
    ex.runtimePostHeader = _soap->fposthdr;
    _soap->user = &ex;
    _soap->fposthdr = postHeader;
    serveOne(_soap);
    _soap->fposthdr = ex.runtimePostHeader;
    _soap->user = nullptr;
    soap_destroy(_soap);
    soap_end(_soap);
    return finishReply(ex);
}

Reply SoapResponder::clientFault(const std::string& reason) {
    Exchange ex;
    _soap->user = &ex;
    soap_begin(_soap);
    soap_set_version(_soap, 1);
    soap_sender_fault(_soap, soap_strdup(_soap, ("vok-agent-sim: " + reason).c_str()), nullptr);
    soap_send_fault(_soap);
    _soap->user = nullptr;
    soap_destroy(_soap);
    soap_end(_soap);
    return finishReply(ex);
}

}  // namespace sim

// ---- the service's operations -----------------------------------------------

using sim::agentOf;
using sim::answer;
using sim::answerOperation;
using sim::notImplemented;
using sim::nowMicros;

int agtsvc__fastservicecall(struct soap* soap, struct agtsvc__fscreq* q, struct agtsvc__fscrep* rep) {
    return answer(soap, q ? q->req : nullptr, &rep->rep);
}

int agtsvc__fastservicecall2(struct soap* soap, struct agtsvc__fscREQ2* q, struct agtsvc__fscREP2* rep) {
    rep->status = 0;
    rep->authstatus = 0;
    return answer(soap, q ? q->req : nullptr, &rep->rep);
}

int agtsvc__createRestoreCtxWAuth2(struct soap* soap, struct agtsvc__createctxWAuthREQ2*,
                                   struct agtsvc__createctxWAuthREP2*) {
    return notImplemented(soap, "createRestoreCtxWAuth2");
}
int agtsvc__getProtectionStatus2(struct soap* soap, struct agtsvc__protectionStatusREQ2*,
                                 struct agtsvc__protectionStatusREP2* rep) {
    sim::ProtectionStatus s;
    const sim::Response r = agentOf(soap).protectionStatus(nowMicros(), s);
    rep->status = s.status;
    rep->lastSync = s.lastSync;
    rep->lastSess = s.lastSess;
    return answerOperation(soap, r);
}
int agtsvc__getValidRange2(struct soap* soap, struct agtsvc__validRangeREQ2*, struct agtsvc__validRangeREP2*) {
    return notImplemented(soap, "getValidRange2");
}
int agtsvc__browseAtPit2(struct soap* soap, struct agtsvc__browseAtPitREQ2* q, struct agtsvc__browseAtPitREP2* rep) {
    sim::BrowseQuery b;
    if (q) {
        b.path = q->path ? q->path : "";
        b.pit = q->pit;
        b.recurse = q->recurse != 0;
        b.showDeleted = q->showdeleted != 0;
        b.folders = q->getFolders != 0;
        b.files = q->getFiles != 0;
        b.maxrep = q->maxrep;
        b.compPit = q->compPit;
    }
    sim::Listing l;
    const sim::Response r = agentOf(soap).browseAtPit(b, nowMicros(), l);
    rep->status = l.status;
    rep->hasmore = l.hasMore;
    rep->list = sim::items(soap, soap_new_agtsvc__folderListElREP2, l, rep->__sizelist,
                           [&](agtsvc__folderListElREP2& e, const sim::Item& i) {
                               e.name = soap_strdup(soap, i.name.c_str());
                               e.compstatus = i.compstatus;
                           });
    return answerOperation(soap, r, rep->__sizelist == static_cast<int>(l.items.size()));
}
int agtsvc__listVersion2(struct soap* soap, struct agtsvc__listVersREQ2* q, struct agtsvc__listVersREP2* rep) {
    sim::Listing l;
    const sim::Response r = agentOf(soap).listVersions(q && q->path ? q->path : "", q ? q->maxrep : 0, nowMicros(), l);
    rep->status = l.status;
    rep->hasmore = l.hasMore;
    rep->list = sim::items(soap, soap_new_agtsvc__versionElREP2, l, rep->__sizelist,
                           [](agtsvc__versionElREP2&, const sim::Item&) {});
    return answerOperation(soap, r, rep->__sizelist == static_cast<int>(l.items.size()));
}
int agtsvc__getCategs2(struct soap* soap, struct agtsvc__getCategsREQ2*, struct agtsvc__getCategsREP2*) {
    return notImplemented(soap, "getCategs2");
}
int agtsvc__search2(struct soap* soap, struct agtsvc__searchREQ2*, struct agtsvc__searchREP2*) {
    return notImplemented(soap, "search2");
}
int agtsvc__agtbrowse2(struct soap* soap, struct agtsvc__agtbrowseREQ2*, struct agtsvc__agtbrowseREP2*) {
    return notImplemented(soap, "agtbrowse2");
}
int agtsvc__advrestore2(struct soap* soap, struct agtsvc__restoreREQ2*, struct agtsvc__restoreREP2*) {
    return notImplemented(soap, "advrestore2");
}
int agtsvc__getRestoreStatus2(struct soap* soap, LONG64, long, struct agtsvc__RestoreStatusREP2*) {
    return notImplemented(soap, "getRestoreStatus2");
}
int agtsvc__abortRestore(struct soap* soap, LONG64, short*) { return notImplemented(soap, "abortRestore"); }
int agtsvc__BMRRestore(struct soap* soap, struct agtsvc__BMRRestoreREQ*, struct agtsvc__BMRRestoreREP*) {
    return notImplemented(soap, "BMRRestore");
}
int agtsvc__getRestoreModule(struct soap* soap, int, struct agtsvc__restoreModule*) {
    return notImplemented(soap, "getRestoreModule");
}
int agtsvc__getClientStatsEx(struct soap* soap, int, struct agtsvc__clientStatsEx*) {
    return notImplemented(soap, "getClientStatsEx");
}
int agtsvc__getFileTypes(struct soap* soap, char*, struct agtsvc__StdFileTypeList*) {
    return notImplemented(soap, "getFileTypes");
}
int agtsvc__dumpAggregator(struct soap* soap, char*, short*) { return notImplemented(soap, "dumpAggregator"); }
int agtsvc__chkremote(struct soap* soap, char*, char*, struct agtsvc__remoteinfo*) {
    return notImplemented(soap, "chkremote");
}
int agtsvc__chkconnvers(struct soap* soap, int, char*, struct agtsvc__cnxinfo*) {
    return notImplemented(soap, "chkconnvers");
}
int agtsvc__getcrossclient(struct soap* soap, char*, char*, char*, char*, char*, struct agtsvc__crossid*) {
    return notImplemented(soap, "getcrossclient");
}
int agtsvc__listcrossclients(struct soap* soap, char*, char*, char*, char*, struct agtsvc__crossclientlist*) {
    return notImplemented(soap, "listcrossclients");
}
