// Every operation against the agent service written on another SOAP stack
// (spyne_agent.py), which qualifies every child of its responses: what that
// server received of each request, and what the client read of each answer.
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>

extern char** environ;

namespace {

char* C(const char* s) { return const_cast<char*>(s); }

// The spyne server as a child process, on the port it reports.
class SpyneAgent {
public:
    SpyneAgent() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {C(VOK_SYSTEM_PYTHON3), C(SPYNE_AGENT), nullptr};
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv, environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Its first line is the port; starting Python and spyne takes a while
        // on a busy machine, so wait for the line, not for a time.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (_pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            char buf[64];
            ssize_t n;
            if (::poll(&p, 1, 100) > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) line.append(buf, n);
            if (n == 0) break;
        }
        ::close(out[0]);
        _port = static_cast<unsigned short>(std::atoi(line.c_str()));
    }
    ~SpyneAgent() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }
    SpyneAgent(const SpyneAgent&) = delete;
    SpyneAgent& operator=(const SpyneAgent&) = delete;

    unsigned short port() const { return _port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/VOKAGTSVC/req.cgi"; }

private:
    pid_t _pid = -1;
    unsigned short _port = 0;
};

class IndependentStack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { agent = new SpyneAgent; }
    static void TearDownTestSuite() {
        delete agent;
        agent = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(0, agent->port()) << "spyne_agent.py did not start (python3-spyne installed?)";
        url = agent->url();
    }

    const char* ep() const { return url.c_str(); }

    // What the server received of the call before.
    std::string lastSeen() {
        Ctx c;
        struct agtsvc__fscreq q;
        q.req = C("seen");
        struct agtsvc__fscrep rep;
        const int rc = soap_call_agtsvc__fastservicecall(c, ep(), nullptr, &q, &rep);
        return rc ? "error " + std::to_string(rc) : rep.rep ? rep.rep : "null";
    }

    static SpyneAgent* agent;
    std::string url;
    Ctx ctx;
};

SpyneAgent* IndependentStack::agent = nullptr;

TEST_F(IndependentStack, WritesQualifiedChildren) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>"
        "<agtsvc:fastservicecall><q><req>x</req></q></agtsvc:fastservicecall></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string request =
        "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
        "charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n" + body;
    std::string reply;
    ASSERT_TRUE(loopback::exchange(loopback::address(agent->port()), request, reply));
    EXPECT_NE(std::string::npos, reply.find("<tns:fscrep><tns:rep>echo:x</tns:rep></tns:fscrep>")) << reply;
}

TEST_F(IndependentStack, CommandCalls) {
    struct agtsvc__fscreq q;
    q.req = C("getVers \xC3\xA9 & <x>\t\"");
    struct agtsvc__fscrep rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, ep(), nullptr, &q, &rep));
    EXPECT_STREQ("echo:getVers \xC3\xA9 & <x>\t\"", rep.rep);
    EXPECT_EQ("'getVers \xC3\xA9 & <x>\t\"'", lastSeen());

    struct agtsvc__fscREQ2 q2;
    q2.ctxid = nullptr;
    q2.req = C("cmd");
    struct agtsvc__fscREP2 rep2;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall2(ctx, ep(), nullptr, &q2, &rep2));
    EXPECT_EQ("null 'cmd'", lastSeen());
    EXPECT_EQ(LLONG_MIN, rep2.status);
    EXPECT_EQ(LLONG_MAX, rep2.authstatus);
    EXPECT_STREQ("r2 \xF0\x9F\x98\x80", rep2.rep);
}

TEST_F(IndependentStack, RestoreAndBrowse) {
    struct agtsvc__createctxWAuthREQ2 cq;
    cq.enclogin = C("l");
    cq.encpasswd = C("p");
    cq.serverspec = C("s");
    cq.crossid = nullptr;
    cq.enccrossacc = C("");
    struct agtsvc__createctxWAuthREP2 crep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__createRestoreCtxWAuth2(ctx, ep(), nullptr, &cq, &crep));
    EXPECT_EQ("'l' 'p' 's' null ''", lastSeen());
    EXPECT_EQ(-1, crep.status);
    EXPECT_EQ(1LL << 40, crep.capabilities);
    EXPECT_STREQ("ctx-1", crep.ctxid);
    EXPECT_EQ(LONG_MAX, crep.leasetime);
    EXPECT_EQ(INT_MIN, crep.pathencoding);

    struct agtsvc__protectionStatusREQ2 pq;
    pq.serverspec = C("s");
    pq.ctxid = C("c");
    struct agtsvc__protectionStatusREP2 prep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getProtectionStatus2(ctx, ep(), nullptr, &pq, &prep));
    EXPECT_EQ("'s' 'c'", lastSeen());
    EXPECT_EQ(1700000000000LL, prep.lastSync);
    EXPECT_EQ(-5, prep.lastSess);

    struct agtsvc__validRangeREQ2 vq;
    vq.serverspec = C("s");
    vq.ctxid = C("c");
    vq.path = C("/a b");
    struct agtsvc__validRangeREP2 vrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getValidRange2(ctx, ep(), nullptr, &vq, &vrep));
    EXPECT_EQ("'s' 'c' '/a b'", lastSeen());
    EXPECT_EQ(10, vrep.minPIT);
    EXPECT_EQ(20, vrep.maxPIT);

    struct agtsvc__browseAtPitREQ2 bq;
    bq.serverspec = C("s");
    bq.ctxid = C("c");
    bq.maxrep = 2;
    bq.path = C("/p");
    bq.pit = 123456789012LL;
    bq.recurse = 1;
    bq.showdeleted = 0;
    bq.getFolders = 1;
    bq.getFiles = -1;
    bq.compPit = -7;
    struct agtsvc__browseAtPitREP2 brep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__browseAtPit2(ctx, ep(), nullptr, &bq, &brep));
    EXPECT_EQ("'s' 'c' 2 '/p' 123456789012 1 0 1 -1 -7", lastSeen());
    EXPECT_EQ(7, brep.status);
    EXPECT_EQ(1, brep.hasmore);
    ASSERT_EQ(2, brep.__sizelist);
    EXPECT_STREQ("n1", brep.list[1].name);
    EXPECT_EQ(10, brep.list[1].mirrAt);
    EXPECT_EQ(1LL << 33, brep.list[1].size);
    EXPECT_EQ(-1, brep.list[1].compstatus);
    EXPECT_STREQ("st", brep.list[0].storage);
    EXPECT_EQ(nullptr, brep.list[1].storage);

    struct agtsvc__listVersREQ2 lq;
    lq.serverspec = C("s");
    lq.ctxid = nullptr;
    lq.path = C("/f");
    lq.maxrep = 3;
    struct agtsvc__listVersREP2 lrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__listVersion2(ctx, ep(), nullptr, &lq, &lrep));
    EXPECT_EQ("'s' null '/f' 3", lastSeen());
    ASSERT_EQ(3, lrep.__sizelist);
    EXPECT_EQ(102, lrep.list[2].mirrAt);
    EXPECT_STREQ("v2", lrep.list[2].storage);

    struct agtsvc__getCategsREQ2 gq;
    gq.serverspec = C("s");
    gq.ctxid = C("c");
    struct agtsvc__getCategsREP2 grep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getCategs2(ctx, ep(), nullptr, &gq, &grep));
    EXPECT_EQ("'s' 'c'", lastSeen());
    ASSERT_EQ(2, grep.__sizelist);
    EXPECT_EQ(0, grep.list[0].__sizelist);
    ASSERT_EQ(3, grep.list[1].__sizelist);
    EXPECT_STREQ("*.txt", grep.list[1].list[2].pattern);

    agtsvc__stdstr two[2];
    two[0].str = C("/a");
    two[1].str = C("/b&c");
    struct agtsvc__searchREQ2 sq;
    sq.serverspec = C("s");
    sq.ctxid = C("c");
    sq.maxrep = 1;
    sq.timeout = 30;
    sq.getFiles = 1;
    sq.modifiedSince = 1LL << 41;
    sq.deltaModified = -1;
    sq.tabpaths.__sizetabstr = 2;
    sq.tabpaths.tabstr = two;
    struct agtsvc__searchREP2 srep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__search2(ctx, ep(), nullptr, &sq, &srep));
    EXPECT_EQ("'s' 'c' 1 30 0 1 0 2199023255552 -1 0 ['/a','/b&c'] []", lastSeen());
    ASSERT_EQ(1, srep.__sizelist);
    EXPECT_STREQ("found", srep.list[0].name);

    struct agtsvc__agtbrowseREQ2 aq;
    aq.ctxid = C("c");
    aq.path = C("/");
    aq.mode = 2;
    struct agtsvc__agtbrowseREP2 arep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__agtbrowse2(ctx, ep(), nullptr, &aq, &arep));
    EXPECT_EQ("'c' '/' 2", lastSeen());
    ASSERT_EQ(2, arep.__sizelist);
    EXPECT_EQ(1, arep.list[0].isparent);
    EXPECT_STREQ("/d1", arep.list[1].path);

    agtsvc__stdstr one[1];
    one[0].str = nullptr;
    struct agtsvc__restoreREQ2 rq;
    rq.serverspec = C("s");
    rq.login = C("u");
    rq.pit = 9;
    rq.restoreType = 2;
    rq.destpath = C("/dst");
    rq.rstopts = 4;
    rq.exclpaths.__sizetabstr = 1;
    rq.exclpaths.tabstr = one;
    struct agtsvc__restoreREP2 rrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__advrestore2(ctx, ep(), nullptr, &rq, &rrep));
    EXPECT_EQ("'s' null 'u' null 9 2 0 0 '/dst' 4 [] [null] []", lastSeen());
    EXPECT_EQ(77, rrep.jobid);

    struct agtsvc__RestoreStatusREP2 strep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreStatus2(ctx, ep(), nullptr, 3, LONG_MIN, &strep));
    EXPECT_EQ("3 " + std::to_string(LONG_MIN), lastSeen());
    ASSERT_EQ(3, strep.__sizetabFileRestoreStatus);
    EXPECT_STREQ("/r2", strep.tabFileRestoreStatus[2].dstpath);
    EXPECT_EQ(-2, strep.tabFileRestoreStatus[2].zqtype);
    EXPECT_STREQ("/cur", strep.currentfile.dstpath);
    EXPECT_EQ(SHRT_MAX, strep.currentfile.zqtype);
    EXPECT_EQ(5, strep.fileprgstot);
    EXPECT_EQ(8, strep.rststatus);

    short done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__abortRestore(ctx, ep(), nullptr, -3, &done));
    EXPECT_EQ("-3", lastSeen());
    EXPECT_EQ(-3, done);

    struct agtsvc__BMRRestoreREQ mq;
    mq.serverspec = C("s");
    mq.accessid = C("a");
    mq.pit = 3;
    struct agtsvc__BMRRestoreREP mrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__BMRRestore(ctx, ep(), nullptr, &mq, &mrep));
    EXPECT_EQ("'s' 'a' 3", lastSeen());
    ASSERT_EQ(3, mrep.__sizejobid);
    EXPECT_EQ(1002, mrep.jobid[2]);

    struct agtsvc__restoreModule mod;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreModule(ctx, ep(), nullptr, 7, &mod));
    EXPECT_EQ("7", lastSeen());
    EXPECT_STREQ("mod7", mod.modulePath);
}

TEST_F(IndependentStack, StatusConnectionAndCrossClients) {
    struct agtsvc__clientStatsEx st;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getClientStatsEx(ctx, ep(), nullptr, 1, &st));
    EXPECT_EQ("1", lastSeen());
    EXPECT_STREQ("7.1", st.agentVersion);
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
    EXPECT_STREQ("Word", ft.ft[0].description);
    EXPECT_STREQ(".x", ft.ft[1].extension);

    short done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__dumpAggregator(ctx, ep(), nullptr, C("/agg"), &done));
    EXPECT_EQ("'/agg'", lastSeen());
    EXPECT_EQ(4, done);

    struct agtsvc__remoteinfo ri;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkremote(ctx, ep(), nullptr, C("u"), C("p w"), &ri));
    EXPECT_EQ("'u' 'p w'", lastSeen());
    EXPECT_EQ(3, ri.pathencoding);

    struct agtsvc__cnxinfo ci;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkconnvers(ctx, ep(), nullptr, 0, C("srv"), &ci));
    EXPECT_EQ("0 'srv'", lastSeen());
    EXPECT_EQ(-100, ci.disconntime);
    EXPECT_STREQ("spk", ci.server_pkey);
    EXPECT_STREQ("apk", ci.agent_pkey);

    struct agtsvc__crossid cid;
    ASSERT_EQ(SOAP_OK,
              soap_call_agtsvc__getcrossclient(ctx, ep(), nullptr, C("s"), C("k"), C("l"), C("p"), C("adm"), &cid));
    EXPECT_EQ("'s' 'k' 'l' 'p' 'adm'", lastSeen());
    EXPECT_STREQ("x-1", cid.clienc_crossid);
    EXPECT_EQ(1, cid.pathencoding);

    struct agtsvc__crossclientlist cl;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__listcrossclients(ctx, ep(), nullptr, C("s"), nullptr, C("l"), C("p"), &cl));
    EXPECT_EQ("'s' null 'l' 'p'", lastSeen());
    ASSERT_EQ(2, cl.__sizecc);
    EXPECT_STREQ("mac1", cl.cc[0].computername);
    EXPECT_STREQ("macOS", cl.cc[1].system);
}

}  // namespace
