// Every operation through the generated server: what the server sees of the
// request and what the client reads of the response.
#include "client_fixture.h"
#include "gen_server.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_seen;  // the server's view of the last request

void seen(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen = s;
}

std::string lastSeen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

std::string S(const char* s) { return s ? std::string("'") + s + "'" : "null"; }

std::string N(long long v) { return std::to_string(v); }

std::string list(const agtsvc__strlist& l) {
    std::string out = "[";
    for (int i = 0; i < l.__sizetabstr; ++i) out += (i ? "," : "") + S(l.tabstr[i].str);
    return out + "]";
}

char* dup(struct soap* soap, const std::string& s) { return soap_strdup(soap, s.c_str()); }

template <class T>
T* items(struct soap* soap, int n) {
    T* p = static_cast<T*>(soap_malloc(soap, sizeof(T) * (n ? n : 1)));
    for (int i = 0; i < n; ++i) new (&p[i]) T();
    return p;
}

class RoundTrip : public ::testing::Test {
protected:
    GenServer server;
    Ctx ctx;
    std::string url = server.url();
    const char* ep() const { return url.c_str(); }
};

char* C(const char* s) { return const_cast<char*>(s); }

TEST_F(RoundTrip, FastServiceCalls) {
    struct agtsvc__fscreq q;
    q.req = C("getVers \xC3\xA9 & <x>\r\n\t");
    struct agtsvc__fscrep rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, ep(), nullptr, &q, &rep));
    EXPECT_EQ("'getVers \xC3\xA9 & <x>\r\n\t'", lastSeen());
    EXPECT_STREQ("echo:getVers \xC3\xA9 & <x>\r\n\t", rep.rep);

    q.req = C("");
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, ep(), nullptr, &q, &rep));
    EXPECT_STREQ("echo:", rep.rep);
    q.req = nullptr;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, ep(), nullptr, &q, &rep));
    EXPECT_EQ("null", lastSeen());
    EXPECT_EQ(nullptr, rep.rep);

    struct agtsvc__fscREQ2 q2;
    q2.ctxid = C("c1");
    q2.req = C("cmd");
    struct agtsvc__fscREP2 rep2;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall2(ctx, ep(), nullptr, &q2, &rep2));
    EXPECT_EQ("'c1' 'cmd'", lastSeen());
    EXPECT_EQ(LLONG_MIN, rep2.status);
    EXPECT_EQ(LLONG_MAX, rep2.authstatus);
    EXPECT_STREQ("r2", rep2.rep);
}

TEST_F(RoundTrip, RestoreContextStatusAndRange) {
    struct agtsvc__createctxWAuthREQ2 q;
    q.enclogin = C("l");
    q.encpasswd = C("p");
    q.serverspec = C("s");
    q.crossid = nullptr;
    q.enccrossacc = C("");
    struct agtsvc__createctxWAuthREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__createRestoreCtxWAuth2(ctx, ep(), nullptr, &q, &rep));
    EXPECT_EQ("'l' 'p' 's' null ''", lastSeen());
    EXPECT_EQ(-1, rep.status);
    EXPECT_EQ(1LL << 40, rep.capabilities);
    EXPECT_STREQ("ctx-1", rep.ctxid);
    EXPECT_EQ(LONG_MAX, rep.leasetime);
    EXPECT_EQ(INT_MIN, rep.pathencoding);

    struct agtsvc__protectionStatusREQ2 pq;
    pq.serverspec = C("s");
    pq.ctxid = nullptr;
    struct agtsvc__protectionStatusREP2 prep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getProtectionStatus2(ctx, ep(), nullptr, &pq, &prep));
    EXPECT_EQ("'s' null", lastSeen());
    EXPECT_EQ(1, prep.status);
    EXPECT_EQ(1700000000000LL, prep.lastSync);
    EXPECT_EQ(-5, prep.lastSess);

    struct agtsvc__validRangeREQ2 vq;
    vq.serverspec = C("s");
    vq.ctxid = C("c");
    vq.path = C("/a b");
    struct agtsvc__validRangeREP2 vrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getValidRange2(ctx, ep(), nullptr, &vq, &vrep));
    EXPECT_EQ("'s' 'c' '/a b'", lastSeen());
    EXPECT_EQ(0, vrep.status);
    EXPECT_EQ(10, vrep.minPIT);
    EXPECT_EQ(20, vrep.maxPIT);
}

TEST_F(RoundTrip, ListingsWithZeroOneAndThreeEntries) {
    for (int n : {0, 1, 3}) {
        struct agtsvc__browseAtPitREQ2 bq;
        bq.serverspec = C("s");
        bq.ctxid = C("c");
        bq.maxrep = n;
        bq.path = C("/p");
        bq.pit = 123456789012LL;
        bq.recurse = 1;
        bq.showdeleted = 0;
        bq.getFolders = 1;
        bq.getFiles = -1;
        bq.compPit = -7;
        struct agtsvc__browseAtPitREP2 brep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__browseAtPit2(ctx, ep(), nullptr, &bq, &brep)) << n;
        EXPECT_EQ("'s' 'c' " + N(n) + " '/p' 123456789012 1 0 1 -1 -7", lastSeen());
        EXPECT_EQ(n, brep.hasmore);
        ASSERT_EQ(n, brep.__sizelist);
        if (n == 0) {
            EXPECT_EQ(nullptr, brep.list);
        }
        for (int i = 0; i < n; ++i) {
            const auto& e = brep.list[i];
            EXPECT_EQ("n" + N(i), e.name);
            EXPECT_EQ(i * 10, e.mirrAt);
            EXPECT_EQ(i * 10 + 1, e.expiredAt);
            EXPECT_EQ(i, e.parent);
            EXPECT_EQ(2, e.type);
            EXPECT_EQ(1LL << 33, e.size);
            EXPECT_EQ(-i, e.compstatus);
            EXPECT_STREQ(i % 2 ? nullptr : "st", e.storage);
        }

        struct agtsvc__listVersREQ2 lq;
        lq.serverspec = C("s");
        lq.ctxid = nullptr;
        lq.path = C("/f");
        lq.maxrep = n;
        struct agtsvc__listVersREP2 lrep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__listVersion2(ctx, ep(), nullptr, &lq, &lrep));
        EXPECT_EQ("'s' null '/f' " + N(n), lastSeen());
        ASSERT_EQ(n, lrep.__sizelist);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(i + 100, lrep.list[i].mirrAt);
            EXPECT_EQ(i, lrep.list[i].parent);
            EXPECT_STREQ(("v" + N(i)).c_str(), lrep.list[i].storage);
        }

        struct agtsvc__agtbrowseREQ2 aq;
        aq.ctxid = C("c");
        aq.path = C("/");
        aq.mode = n;
        struct agtsvc__agtbrowseREP2 arep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__agtbrowse2(ctx, ep(), nullptr, &aq, &arep));
        EXPECT_EQ("'c' '/' " + N(n), lastSeen());
        ASSERT_EQ(n, arep.__sizelist);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(i == 0, arep.list[i].isparent);
            EXPECT_STREQ(("/d" + N(i)).c_str(), arep.list[i].path);
        }

        struct agtsvc__BMRRestoreREQ mq;
        mq.serverspec = C("s");
        mq.accessid = C("a");
        mq.pit = n;
        struct agtsvc__BMRRestoreREP mrep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__BMRRestore(ctx, ep(), nullptr, &mq, &mrep));
        EXPECT_EQ("'s' 'a' " + N(n), lastSeen());
        ASSERT_EQ(n, mrep.__sizejobid);
        for (int i = 0; i < n; ++i) EXPECT_EQ(1000 + i, mrep.jobid[i]);

        struct agtsvc__RestoreStatusREP2 srep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreStatus2(ctx, ep(), nullptr, n, LONG_MIN, &srep));
        EXPECT_EQ(N(n) + " " + N(LONG_MIN), lastSeen());
        ASSERT_EQ(n, srep.__sizetabFileRestoreStatus);
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(("/r" + N(i)).c_str(), srep.tabFileRestoreStatus[i].dstpath);
            EXPECT_EQ(-i, srep.tabFileRestoreStatus[i].zqtype);
        }
        EXPECT_EQ(SHRT_MAX, srep.currentfile.zqtype);
        EXPECT_STREQ("/cur", srep.currentfile.dstpath);
        EXPECT_EQ(5, srep.fileprgstot);
        EXPECT_EQ(8, srep.rststatus);
    }
}

TEST_F(RoundTrip, CategoriesNestLists) {
    struct agtsvc__getCategsREQ2 q;
    q.serverspec = C("s");
    q.ctxid = C("c");
    struct agtsvc__getCategsREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getCategs2(ctx, ep(), nullptr, &q, &rep));
    EXPECT_EQ("'s' 'c'", lastSeen());
    ASSERT_EQ(2, rep.__sizelist);
    EXPECT_STREQ("empty", rep.list[0].name);
    EXPECT_EQ(0, rep.list[0].__sizelist);
    EXPECT_STREQ("docs", rep.list[1].name);
    ASSERT_EQ(3, rep.list[1].__sizelist);
    EXPECT_STREQ("*.doc", rep.list[1].list[0].pattern);
    EXPECT_STREQ("*.txt", rep.list[1].list[2].pattern);
}

TEST_F(RoundTrip, SearchAndRestoreCarryTextLists) {
    agtsvc__stdstr two[2];
    two[0].str = C("/a");
    two[1].str = C("/b&c");
    agtsvc__stdstr one[1];
    one[0].str = nullptr;

    struct agtsvc__searchREQ2 q;
    q.serverspec = C("s");
    q.ctxid = C("c");
    q.maxrep = 1;
    q.timeout = 30;
    q.getFolders = 0;
    q.getFiles = 1;
    q.includesubfolders = 1;
    q.modifiedSince = 1LL << 41;
    q.deltaModified = -1;
    q.ordeletedsince = 0;
    q.tabpaths.__sizetabstr = 2;
    q.tabpaths.tabstr = two;
    struct agtsvc__searchREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__search2(ctx, ep(), nullptr, &q, &rep));
    EXPECT_EQ("'s' 'c' 1 30 0 1 1 2199023255552 -1 0 ['/a','/b&c'] []", lastSeen());
    ASSERT_EQ(1, rep.__sizelist);
    EXPECT_STREQ("found", rep.list[0].name);

    struct agtsvc__restoreREQ2 r;
    r.serverspec = C("s");
    r.ctxid = C("c");
    r.login = C("u");
    r.passwd = nullptr;
    r.pit = 9;
    r.restoreType = 2;
    r.recurse = 1;
    r.includeDeleted = 0;
    r.destpath = C("/dst");
    r.rstopts = 4;
    r.exclpaths.__sizetabstr = 1;
    r.exclpaths.tabstr = one;
    struct agtsvc__restoreREP2 rrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__advrestore2(ctx, ep(), nullptr, &r, &rrep));
    EXPECT_EQ("'s' 'c' 'u' null 9 2 1 0 '/dst' 4 [] [null] []", lastSeen());
    EXPECT_EQ(0, rrep.status);
    EXPECT_EQ(77, rrep.jobid);
}

TEST_F(RoundTrip, SmallNumberAnswers) {
    short done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__abortRestore(ctx, ep(), nullptr, -3, &done));
    EXPECT_EQ("-3", lastSeen());
    EXPECT_EQ(-3, done);

    done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__dumpAggregator(ctx, ep(), nullptr, C("/agg"), &done));
    EXPECT_EQ("'/agg'", lastSeen());
    EXPECT_EQ(4, done);

    struct agtsvc__restoreModule m;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreModule(ctx, ep(), nullptr, 7, &m));
    EXPECT_EQ("7", lastSeen());
    EXPECT_STREQ("mod7", m.modulePath);
}

TEST_F(RoundTrip, StatusConnectionAndCrossClients) {
    struct agtsvc__clientStatsEx st;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getClientStatsEx(ctx, ep(), nullptr, 1, &st));
    EXPECT_EQ("1", lastSeen());
    EXPECT_STREQ("7.1", st.agentVersion);
    EXPECT_STREQ("linux", st.osInformation);
    EXPECT_EQ(nullptr, st.serverVersion);
    EXPECT_EQ(3, st.clientState);
    EXPECT_EQ(1LL << 42, st.lastcommitedpoint);
    EXPECT_EQ(LONG_MAX, st.cachemaxsize);
    EXPECT_STREQ("eth0", st.networkinterf);
    EXPECT_EQ(-9, st.servercurprogp10000);
    EXPECT_STREQ("last", st.processlastfile);

    struct agtsvc__StdFileTypeList ft;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getFileTypes(ctx, ep(), nullptr, C("doc"), &ft));
    EXPECT_EQ("'doc'", lastSeen());
    ASSERT_EQ(2, ft.__sizeft);
    EXPECT_STREQ(".doc", ft.ft[0].extension);
    EXPECT_STREQ("Word", ft.ft[0].description);
    EXPECT_EQ(nullptr, ft.ft[1].description);
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getFileTypes(ctx, ep(), nullptr, nullptr, &ft));
    EXPECT_EQ("null", lastSeen());

    struct agtsvc__remoteinfo ri;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkremote(ctx, ep(), nullptr, C("u"), C("p w"), &ri));
    EXPECT_EQ("'u' 'p w'", lastSeen());
    EXPECT_EQ(1, ri.retcod);
    EXPECT_EQ(2, ri.ok);
    EXPECT_EQ(3, ri.pathencoding);

    struct agtsvc__cnxinfo ci;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkconnvers(ctx, ep(), nullptr, 0, C("srv"), &ci));
    EXPECT_EQ("0 'srv'", lastSeen());
    EXPECT_EQ(5, ci.ptclvers);
    EXPECT_EQ(-100, ci.disconntime);
    EXPECT_STREQ("spk", ci.server_pkey);
    EXPECT_STREQ("apk", ci.agent_pkey);

    struct agtsvc__crossid cid;
    ASSERT_EQ(SOAP_OK,
              soap_call_agtsvc__getcrossclient(ctx, ep(), nullptr, C("s"), C("k"), C("l"), C("p"), C("adm"), &cid));
    EXPECT_EQ("'s' 'k' 'l' 'p' 'adm'", lastSeen());
    EXPECT_EQ(0, cid.retcod);
    EXPECT_STREQ("x-1", cid.clienc_crossid);
    EXPECT_EQ(1, cid.pathencoding);

    struct agtsvc__crossclientlist cl;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__listcrossclients(ctx, ep(), nullptr, C("s"), nullptr, C("l"), C("p"), &cl));
    EXPECT_EQ("'s' null 'l' 'p'", lastSeen());
    ASSERT_EQ(2, cl.__sizecc);
    EXPECT_EQ(1, cl.cc[0].flags);
    EXPECT_STREQ("mac1", cl.cc[0].computername);
    EXPECT_EQ(2, cl.cc[1].flags);
    EXPECT_STREQ("macOS", cl.cc[1].system);
}

}  // namespace

// ---- the server side ----------------------------------------------------------

int agtsvc__fastservicecall(struct soap* soap, struct agtsvc__fscreq* q, struct agtsvc__fscrep* rep) {
    seen(S(q ? q->req : nullptr));
    rep->rep = q && q->req ? dup(soap, std::string("echo:") + q->req) : nullptr;
    return SOAP_OK;
}

int agtsvc__fastservicecall2(struct soap* soap, struct agtsvc__fscREQ2* q, struct agtsvc__fscREP2* rep) {
    seen(S(q->ctxid) + " " + S(q->req));
    rep->status = LLONG_MIN;
    rep->authstatus = LLONG_MAX;
    rep->rep = dup(soap, "r2");
    return SOAP_OK;
}

int agtsvc__createRestoreCtxWAuth2(struct soap* soap, struct agtsvc__createctxWAuthREQ2* q,
                                   struct agtsvc__createctxWAuthREP2* rep) {
    seen(S(q->enclogin) + " " + S(q->encpasswd) + " " + S(q->serverspec) + " " + S(q->crossid) + " " +
         S(q->enccrossacc));
    rep->status = -1;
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

int agtsvc__abortRestore(struct soap*, LONG64 restjobid, short* done) {
    seen(N(restjobid));
    *done = static_cast<short>(restjobid);
    return SOAP_OK;
}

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
    rep->cc[0].flags = 1;
    rep->cc[0].computername = dup(soap, "mac1");
    rep->cc[1].flags = 2;
    rep->cc[1].system = dup(soap, "macOS");
    return SOAP_OK;
}
