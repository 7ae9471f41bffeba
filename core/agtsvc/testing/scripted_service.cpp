// The generated server's operations answering a fixed script, for the
// tests that call every operation: each records the request as the server
// read it (texts quoted or null, numbers, text lists in brackets) and
// answers what the tests of every operation expect.
#include "scripted_service.h"

#include "agtsvc_client.h"

#include <climits>
#include <mutex>
#include <new>
#include <string>

namespace {

// Answers each operation from a fixed script, so that a client test can check both directions of a
// call. A handler records the request through seen(), fills the reply with constants or values
// worked out from the request, and returns SOAP_OK. Several take a request number as the count of
// items to send back, which lets the test choose a list's length. Handlers run on the server's
// thread while the test calls lastSeen() from its own, hence the mutex around the one shared
// string.
std::mutex g_mutex;
std::string g_seen;  // the server's view of the last request

void seen(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen = s;
}

// Quotes keep an empty text ('') apart from a null one (null) in the record; nothing inside the
// text is escaped.
std::string S(const char* s) { return s ? std::string("'") + s + "'" : "null"; }

std::string N(long long v) { return std::to_string(v); }

// Two entries, a and a null, give ['a',null]; a size of zero gives [] and leaves tabstr alone, so
// it may then be null.
std::string list(const agtsvc__strlist& l) {
    std::string out = "[";
    for (int i = 0; i < l.__sizetabstr; ++i) out += (i ? "," : "") + S(l.tabstr[i].str);
    return out + "]";
}

// The copy belongs to the context, because the reply is written after the handler has returned and
// its std::string is gone; soap_end frees it.
char* dup(struct soap* soap, const std::string& s) { return soap_strdup(soap, s.c_str()); }

// Array of n items in context memory, released with it and without destructors being run. n must
// not be negative; for zero, room for one item is still asked for.
template <class T>
T* items(struct soap* soap, int n) {
    T* p = static_cast<T*>(soap_malloc(soap, sizeof(T) * static_cast<size_t>(n ? n : 1)));
    // soap_malloc returns raw memory, so each item is constructed in place. The scripts leave
    // fields unset, such as the list size of the first category, and count on the starting values.
    for (int i = 0; i < n; ++i) new (&p[i]) T();
    return p;
}

}  // namespace

std::string scripted_service::lastSeen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

// Allows for a null request as well as a null text: either is recorded as null and answered with a
// null text. The text a comes back as echo:a.
int agtsvc__fastservicecall(struct soap* soap, struct agtsvc__fscreq* q, struct agtsvc__fscrep* rep) {
    seen(S(q ? q->req : nullptr));
    rep->rep = q && q->req ? dup(soap, std::string("echo:") + q->req) : nullptr;
    return SOAP_OK;
}

int agtsvc__fastservicecall2(struct soap* soap, struct agtsvc__fscREQ2* q, struct agtsvc__fscREP2* rep) {
    seen(S(q->ctxid) + " " + S(q->req));
    rep->status = LLONG_MIN;
    rep->authstatus = LLONG_MAX;
    // The last four bytes are one UTF-8 character outside the basic plane, so a reply cut to
    // 16-bit characters would differ.
    rep->rep = dup(soap, "r2 \xF0\x9F\x98\x80");
    return SOAP_OK;
}

int agtsvc__createRestoreCtxWAuth2(struct soap* soap, struct agtsvc__createctxWAuthREQ2* q,
                                   struct agtsvc__createctxWAuthREP2* rep) {
    seen(S(q->enclogin) + " " + S(q->encpasswd) + " " + S(q->serverspec) + " " + S(q->crossid) + " " +
         S(q->enccrossacc));
    rep->status = -1;
    // Bit 40 lies beyond a 32-bit integer, so the field must travel at full width.
    rep->capabilities = 1LL << 40;
    rep->ctxid = dup(soap, "ctx-1");
    rep->leasetime = LONG_MAX;
    rep->pathencoding = INT_MIN;
    return SOAP_OK;
}

int agtsvc__getProtectionStatus2(struct soap*, struct agtsvc__protectionStatusREQ2* q,
                                 struct agtsvc__protectionStatusREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid));
    rep->status = 1;
    rep->lastSync = 1700000000000LL;
    rep->lastSess = -5;
    return SOAP_OK;
}

int agtsvc__getValidRange2(struct soap*, struct agtsvc__validRangeREQ2* q, struct agtsvc__validRangeREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid) + " " + S(q->path));
    rep->status = 0;
    rep->minPIT = 10;
    rep->maxPIT = 20;
    return SOAP_OK;
}

// maxrep sets the length of the list and is echoed in hasmore. With 2, the items are n0 (mirrAt 0,
// expiredAt 1, compstatus 0, storage st) and n1 (mirrAt 10, expiredAt 11, compstatus -1, storage
// null).
int agtsvc__browseAtPit2(struct soap* soap, struct agtsvc__browseAtPitREQ2* q, struct agtsvc__browseAtPitREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid) + " " + N(q->maxrep) + " " + S(q->path) + " " + N(q->pit) + " " +
         N(q->recurse) + " " + N(q->showdeleted) + " " + N(q->getFolders) + " " + N(q->getFiles) + " " + N(q->compPit));
    rep->hasmore = q->maxrep;
    rep->__sizelist = q->maxrep;
    rep->list = q->maxrep ? items<agtsvc__folderListElREP2>(soap, q->maxrep) : nullptr;
    for (int i = 0; i < q->maxrep; ++i) {
        auto& e = rep->list[i];
        e.name = dup(soap, "n" + N(i));
        e.mirrAt = i * 10;
        e.expiredAt = i * 10 + 1;
        e.parent = i;
        e.type = 2;
        e.size = 1LL << 33;
        e.compstatus = -i;
        e.storage = i % 2 ? nullptr : dup(soap, "st");
    }
    return SOAP_OK;
}

// Also as long as maxrep, but for zero the list pointer comes from items() instead of being null,
// and only the size says the list is empty. With 2: v0 at mirrAt 100 and v1 at 101.
int agtsvc__listVersion2(struct soap* soap, struct agtsvc__listVersREQ2* q, struct agtsvc__listVersREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid) + " " + S(q->path) + " " + N(q->maxrep));
    rep->__sizelist = q->maxrep;
    rep->list = items<agtsvc__versionElREP2>(soap, q->maxrep);
    for (int i = 0; i < q->maxrep; ++i) {
        rep->list[i].mirrAt = i + 100;
        rep->list[i].parent = i;
        rep->list[i].storage = dup(soap, "v" + N(i));
    }
    return SOAP_OK;
}

int agtsvc__getCategs2(struct soap* soap, struct agtsvc__getCategsREQ2* q, struct agtsvc__getCategsREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid));
    rep->__sizelist = 2;
    rep->list = items<agtsvc__categEl2>(soap, 2);
    // This category gets no patterns: its size and list keep their starting values, so the reply
    // holds an empty nested list beside one of three.
    rep->list[0].name = dup(soap, "empty");
    rep->list[1].name = dup(soap, "docs");
    rep->list[1].__sizelist = 3;
    rep->list[1].list = items<agtsvc__categElPatt2>(soap, 3);
    rep->list[1].list[0].pattern = dup(soap, "*.doc");
    rep->list[1].list[1].pattern = dup(soap, "*.odt");
    rep->list[1].list[2].pattern = dup(soap, "*.txt");
    return SOAP_OK;
}

int agtsvc__search2(struct soap* soap, struct agtsvc__searchREQ2* q, struct agtsvc__searchREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid) + " " + N(q->maxrep) + " " + N(q->timeout) + " " + N(q->getFolders) +
         " " + N(q->getFiles) + " " + N(q->includesubfolders) + " " + N(q->modifiedSince) + " " + N(q->deltaModified) +
         " " + N(q->ordeletedsince) + " " + list(q->tabpaths) + " " + list(q->tabpatts));
    rep->__sizelist = 1;
    rep->list = items<agtsvc__folderListElREP2>(soap, 1);
    rep->list[0].name = dup(soap, "found");
    return SOAP_OK;
}

// mode doubles as the number of entries; of these only the first, /d0, is marked as parent.
int agtsvc__agtbrowse2(struct soap* soap, struct agtsvc__agtbrowseREQ2* q, struct agtsvc__agtbrowseREP2* rep) {
    seen(S(q->ctxid) + " " + S(q->path) + " " + N(q->mode));
    rep->__sizelist = q->mode;
    rep->list = items<agtsvc__agtbrowseElREP2>(soap, q->mode);
    for (int i = 0; i < q->mode; ++i) {
        rep->list[i].isparent = i == 0;
        rep->list[i].path = dup(soap, "/d" + N(i));
    }
    return SOAP_OK;
}

int agtsvc__advrestore2(struct soap*, struct agtsvc__restoreREQ2* q, struct agtsvc__restoreREP2* rep) {
    seen(S(q->serverspec) + " " + S(q->ctxid) + " " + S(q->login) + " " + S(q->passwd) + " " + N(q->pit) + " " +
         N(q->restoreType) + " " + N(q->recurse) + " " + N(q->includeDeleted) + " " + S(q->destpath) + " " +
         N(q->rstopts) + " " + list(q->inclpaths) + " " + list(q->exclpaths) + " " + list(q->patterns));
    rep->status = 0;
    rep->jobid = 77;
    return SOAP_OK;
}

// The request comes as plain parameters, not as a struct. restjobid is used as the number of
// files, so it must be small and not negative: 3 gives /r0, /r1 and /r2 with zqtype 0, -1 and -2.
int agtsvc__getRestoreStatus2(struct soap* soap, LONG64 restjobid, long stpctx, struct agtsvc__RestoreStatusREP2* rep) {
    seen(N(restjobid) + " " + N(stpctx));
    const int n = static_cast<int>(restjobid);
    rep->__sizetabFileRestoreStatus = n;
    rep->tabFileRestoreStatus = items<agtsvc__FileRestoreStatusREP2>(soap, n);
    for (int i = 0; i < n; ++i) {
        rep->tabFileRestoreStatus[i].dstpath = dup(soap, "/r" + N(i));
        rep->tabFileRestoreStatus[i].zqtype = static_cast<short>(-i);
    }
    rep->currentfile.dstpath = dup(soap, "/cur");
    rep->currentfile.zqtype = SHRT_MAX;
    rep->fileprgstot = 5;
    rep->rststatus = 8;
    return SOAP_OK;
}

// Hands the job id back as done, so only ids that fit a short return unchanged: 12 gives 12.
int agtsvc__abortRestore(struct soap*, LONG64 restjobid, short* done) {
    seen(N(restjobid));
    *done = static_cast<short>(restjobid);
    return SOAP_OK;
}

// pit is the number of job ids to return: 3 gives 1000, 1001 and 1002. The list holds plain 64-bit
// numbers, not structs.
int agtsvc__BMRRestore(struct soap* soap, struct agtsvc__BMRRestoreREQ* q, struct agtsvc__BMRRestoreREP* rep) {
    seen(S(q->serverspec) + " " + S(q->accessid) + " " + N(q->pit));
    const int n = static_cast<int>(q->pit);
    rep->__sizejobid = n;
    rep->jobid = items<LONG64>(soap, n);
    for (int i = 0; i < n; ++i) rep->jobid[i] = 1000 + i;
    return SOAP_OK;
}

int agtsvc__getRestoreModule(struct soap* soap, int v, struct agtsvc__restoreModule* rep) {
    seen(N(v));
    rep->modulePath = dup(soap, "mod" + N(v));
    return SOAP_OK;
}

int agtsvc__getClientStatsEx(struct soap* soap, int fullstats, struct agtsvc__clientStatsEx* rep) {
    seen(N(fullstats));
    rep->agentVersion = dup(soap, "7.1");
    rep->osInformation = dup(soap, "linux");
    rep->clientState = 3;
    rep->lastcommitedpoint = 1LL << 42;
    rep->cachemaxsize = LONG_MAX;
    rep->networkinterf = dup(soap, "eth0");
    rep->servercurprogp10000 = -9;
    rep->processlastfile = dup(soap, "last");
    return SOAP_OK;
}

int agtsvc__getFileTypes(struct soap* soap, char* extension, struct agtsvc__StdFileTypeList* rep) {
    seen(S(extension));
    rep->__sizeft = 2;
    rep->ft = items<agtsvc__FileTypeDesc>(soap, 2);
    rep->ft[0].extension = dup(soap, ".doc");
    rep->ft[0].description = dup(soap, "Word");
    rep->ft[1].extension = dup(soap, ".x");
    return SOAP_OK;
}

int agtsvc__dumpAggregator(struct soap*, char* path, short* done) {
    seen(S(path));
    *done = 4;
    return SOAP_OK;
}

int agtsvc__chkremote(struct soap*, char* login, char* passwd, struct agtsvc__remoteinfo* rep) {
    seen(S(login) + " " + S(passwd));
    rep->retcod = 1;
    rep->ok = 2;
    rep->pathencoding = 3;
    return SOAP_OK;
}

int agtsvc__chkconnvers(struct soap* soap, int flags, char* serverspec, struct agtsvc__cnxinfo* rep) {
    seen(N(flags) + " " + S(serverspec));
    rep->ptclvers = 5;
    rep->disconntime = -100;
    rep->server_pkey = dup(soap, "spk");
    rep->agent_pkey = dup(soap, "apk");
    return SOAP_OK;
}

int agtsvc__getcrossclient(struct soap* soap, char* serverspec, char* client_pkey, char* srvenc_login,
                           char* srvenc_passwd, char* adminname, struct agtsvc__crossid* rep) {
    seen(S(serverspec) + " " + S(client_pkey) + " " + S(srvenc_login) + " " + S(srvenc_passwd) + " " + S(adminname));
    rep->retcod = 0;
    rep->clienc_crossid = dup(soap, "x-1");
    rep->pathencoding = 1;
    return SOAP_OK;
}

int agtsvc__listcrossclients(struct soap* soap, char* serverspec, char* client_pkey, char* srvenc_login,
                             char* srvenc_password, struct agtsvc__crossclientlist* rep) {
    seen(S(serverspec) + " " + S(client_pkey) + " " + S(srvenc_login) + " " + S(srvenc_password));
    rep->__sizecc = 2;
    rep->cc = items<agtsvc__crossclient>(soap, 2);
    // The two clients are filled unevenly: the first has a computer name and no system, the second
    // a system and no name.
    rep->cc[0].flags = 1;
    rep->cc[0].computername = dup(soap, "mac1");
    rep->cc[1].flags = 2;
    rep->cc[1].system = dup(soap, "macOS");
    return SOAP_OK;
}
