// The 22 operations called with the same requests whatever server answers
// them, the generated one (roundtrip_test.cpp) or another stack
// (independent_stack_test.cpp): what the server saw of each request, and
// what the client read of each answer. A server type gives url() and
// lastSeen(), the record of the request it received last; its operations
// answer as the scripted service's do (testing/scripted_service.cpp).
#pragma once

#include "client_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace every_operation {

// Request fields are plain char* while string literals are const, hence the cast. It changes the
// type alone: whoever gets the pointer must not write through it.
inline char* C(const char* s) { return const_cast<char*>(s); }

// Spells a number the way the expected records do. Taking long long lets int counts and LONG_MIN
// go through one helper without narrowing.
inline std::string N(long long v) { return std::to_string(v); }

// Server needs a default constructor that starts it, and a destructor that stops it. Which calls
// are made and what is expected stays here, so a new server type adds no test code of its own.
template <class Server>
class EveryOperation : public ::testing::Test {
protected:
    // One server serves all the tests of a server type, as starting one can be slow. They
    // therefore share its record of the last request, and a test has to read lastSeen() after its
    // own call and before the next one.
    static void SetUpTestSuite() { server = new Server; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so a server that did not start
    // gives this message and not a row of failed calls. An empty url is how the server type
    // reports it.
    void SetUp() override {
        url = server->url();
        ASSERT_FALSE(url.empty()) << "the server did not start";
    }

    // Points into url, so it holds as long as the fixture lives and url is not assigned again.
    const char* ep() const { return url.c_str(); }
    // A server type may have to make a call of its own to fetch the record, as SpyneServer does.
    // It uses a separate context for that, so the reply a test is still reading from ctx is left
    // alone.
    std::string lastSeen() { return server->lastSeen(); }

    // Being a member of a template, this is a separate pointer for each server type; inline lets
    // the header define it for several source files.
    static inline Server* server = nullptr;
    std::string url;
    // gtest builds a new fixture for each test, so a context is reused by the calls within one
    // test but never carried over to another.
    Ctx ctx;
};

// The suite is only declared for a type to come: a source file includes this header and
// instantiates it with its own server type.
TYPED_TEST_SUITE_P(EveryOperation);

TYPED_TEST_P(EveryOperation, FastServiceCalls) {
    struct agtsvc__fscreq q;
    // Text that must be escaped or encoded to survive XML: a two-byte UTF-8 character, the
    // ampersand and angle brackets, and a carriage return, which an XML parser turns into a plain
    // line feed unless it is written as a character reference.
    q.req = C("getVers \xC3\xA9 & <x>\r\n\t");
    struct agtsvc__fscrep rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(this->ctx, this->ep(), nullptr, &q, &rep));
    // The record puts text in single quotes and writes a missing value as a bare null, so empty
    // and missing text can be told apart.
    EXPECT_EQ("'getVers \xC3\xA9 & <x>\r\n\t'", this->lastSeen());
    EXPECT_STREQ("echo:getVers \xC3\xA9 & <x>\r\n\t", rep.rep);

    q.req = C("");
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(this->ctx, this->ep(), nullptr, &q, &rep));
    EXPECT_STREQ("echo:", rep.rep);
    // Null has to stay distinct from the empty string just sent, in both directions. The same rep
    // is used again and held "echo:" before, so the null read below must come from this call.
    q.req = nullptr;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(this->ctx, this->ep(), nullptr, &q, &rep));
    EXPECT_EQ("null", this->lastSeen());
    EXPECT_EQ(nullptr, rep.rep);

    struct agtsvc__fscREQ2 q2;
    q2.ctxid = C("c1");
    q2.req = C("cmd");
    struct agtsvc__fscREP2 rep2;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall2(this->ctx, this->ep(), nullptr, &q2, &rep2));
    EXPECT_EQ("'c1' 'cmd'", this->lastSeen());
    // The two ends of the 64-bit range. The lowest is the harder one: its magnitude,
    // 9223372036854775808, does not fit a positive long long, so reading the digits first and
    // negating afterwards would overflow.
    EXPECT_EQ(LLONG_MIN, rep2.status);
    EXPECT_EQ(LLONG_MAX, rep2.authstatus);
    // A four-byte UTF-8 sequence, for a character that does not fit in 16 bits.
    EXPECT_STREQ("r2 \xF0\x9F\x98\x80", rep2.rep);
}

TYPED_TEST_P(EveryOperation, RestoreContextStatusAndRange) {
    struct agtsvc__createctxWAuthREQ2 q;
    q.enclogin = C("l");
    q.encpasswd = C("p");
    q.serverspec = C("s");
    // A null next to an empty string: the record must end in null '' and neither may turn into the
    // other or drop out and shift its neighbour.
    q.crossid = nullptr;
    q.enccrossacc = C("");
    struct agtsvc__createctxWAuthREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__createRestoreCtxWAuth2(this->ctx, this->ep(), nullptr, &q, &rep));
    EXPECT_EQ("'l' 'p' 's' null ''", this->lastSeen());
    EXPECT_EQ(-1, rep.status);
    // 1LL << 40 is 1099511627776, which would be cut to 0 if it went through 32 bits anywhere on
    // the way.
    EXPECT_EQ(1LL << 40, rep.capabilities);
    EXPECT_STREQ("ctx-1", rep.ctxid);
    // LONG_MAX is that of the platform the test is built on, so the server has to answer with the
    // same width of long.
    EXPECT_EQ(LONG_MAX, rep.leasetime);
    EXPECT_EQ(INT_MIN, rep.pathencoding);

    struct agtsvc__protectionStatusREQ2 pq;
    pq.serverspec = C("s");
    pq.ctxid = nullptr;
    struct agtsvc__protectionStatusREP2 prep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getProtectionStatus2(this->ctx, this->ep(), nullptr, &pq, &prep));
    EXPECT_EQ("'s' null", this->lastSeen());
    EXPECT_EQ(1, prep.status);
    EXPECT_EQ(1700000000000LL, prep.lastSync);
    EXPECT_EQ(-5, prep.lastSess);

    struct agtsvc__validRangeREQ2 vq;
    vq.serverspec = C("s");
    vq.ctxid = C("c");
    vq.path = C("/a b");
    struct agtsvc__validRangeREP2 vrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getValidRange2(this->ctx, this->ep(), nullptr, &vq, &vrep));
    EXPECT_EQ("'s' 'c' '/a b'", this->lastSeen());
    EXPECT_EQ(0, vrep.status);
    EXPECT_EQ(10, vrep.minPIT);
    EXPECT_EQ(20, vrep.maxPIT);
}

TYPED_TEST_P(EveryOperation, ListingsWithZeroOneAndThreeEntries) {
    // The count travels in a request field and the server answers with that many entries: none, a
    // single one, and several. The structs are declared inside the loop so that no round sees the
    // values of the one before.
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
        // The flags are not all 0 or 1, so that fields sent in the wrong order show in the record:
        // recurse to compPit must read 1 0 1 -1 -7.
        bq.getFiles = -1;
        bq.compPit = -7;
        struct agtsvc__browseAtPitREP2 brep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__browseAtPit2(this->ctx, this->ep(), nullptr, &bq, &brep)) << n;
        EXPECT_EQ("'s' 'c' " + N(n) + " '/p' 123456789012 1 0 1 -1 -7", this->lastSeen());
        EXPECT_EQ(n, brep.hasmore);
        // This has to be an ASSERT: the loop below indexes up to n, and a shorter list would be
        // read past its end.
        ASSERT_EQ(n, brep.__sizelist);
        // An empty list must come back as a null pointer too, not just as a count of zero.
        if (n == 0) {
            EXPECT_EQ(nullptr, brep.list);
        }
        for (int i = 0; i < n; ++i) {
            const auto& e = brep.list[i];
            // The std::string on the left makes this a comparison of the text and not of two
            // pointers.
            EXPECT_EQ("n" + N(i), e.name);
            // Values derived from the index give every entry its own: entry 2 has mirrAt 20,
            // expiredAt 21, parent 2 and compstatus -2. Swapped entries or fields would not match.
            EXPECT_EQ(i * 10, e.mirrAt);
            EXPECT_EQ(i * 10 + 1, e.expiredAt);
            EXPECT_EQ(i, e.parent);
            EXPECT_EQ(2, e.type);
            EXPECT_EQ(1LL << 33, e.size);
            EXPECT_EQ(-i, e.compstatus);
            // Odd entries have no storage, so three entries read "st", null, "st": a missing text
            // must not take over its neighbour's. EXPECT_STREQ takes two nulls as equal and a null
            // as different from any string.
            EXPECT_STREQ(i % 2 ? nullptr : "st", e.storage);
        }

        struct agtsvc__listVersREQ2 lq;
        lq.serverspec = C("s");
        lq.ctxid = nullptr;
        lq.path = C("/f");
        lq.maxrep = n;
        struct agtsvc__listVersREP2 lrep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__listVersion2(this->ctx, this->ep(), nullptr, &lq, &lrep));
        EXPECT_EQ("'s' null '/f' " + N(n), this->lastSeen());
        ASSERT_EQ(n, lrep.__sizelist);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(i + 100, lrep.list[i].mirrAt);
            EXPECT_EQ(i, lrep.list[i].parent);
            EXPECT_STREQ(("v" + N(i)).c_str(), lrep.list[i].storage);
        }

        struct agtsvc__agtbrowseREQ2 aq;
        aq.ctxid = C("c");
        aq.path = C("/");
        // This request has no count set, so mode carries it; pit does the same for BMRRestore
        // below.
        aq.mode = n;
        struct agtsvc__agtbrowseREP2 arep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__agtbrowse2(this->ctx, this->ep(), nullptr, &aq, &arep));
        EXPECT_EQ("'c' '/' " + N(n), this->lastSeen());
        ASSERT_EQ(n, arep.__sizelist);
        for (int i = 0; i < n; ++i) {
            // Only the first entry is marked as parent; the comparison yields 1 or 0 to check the
            // field against.
            EXPECT_EQ(i == 0, arep.list[i].isparent);
            EXPECT_STREQ(("/d" + N(i)).c_str(), arep.list[i].path);
        }

        struct agtsvc__BMRRestoreREQ mq;
        mq.serverspec = C("s");
        mq.accessid = C("a");
        mq.pit = n;
        struct agtsvc__BMRRestoreREP mrep;
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__BMRRestore(this->ctx, this->ep(), nullptr, &mq, &mrep));
        EXPECT_EQ("'s' 'a' " + N(n), this->lastSeen());
        ASSERT_EQ(n, mrep.__sizejobid);
        // The array holds plain numbers and not structs: 1000, 1001 and 1002 for three entries.
        for (int i = 0; i < n; ++i) EXPECT_EQ(1000 + i, mrep.jobid[i]);

        struct agtsvc__RestoreStatusREP2 srep;
        // The arguments are passed directly, without a request struct. The first is the wanted
        // count; the second sends the lowest long, sign and all digits, to the server.
        ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreStatus2(this->ctx, this->ep(), nullptr, n, LONG_MIN, &srep));
        EXPECT_EQ(N(n) + " " + N(LONG_MIN), this->lastSeen());
        ASSERT_EQ(n, srep.__sizetabFileRestoreStatus);
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(("/r" + N(i)).c_str(), srep.tabFileRestoreStatus[i].dstpath);
            EXPECT_EQ(-i, srep.tabFileRestoreStatus[i].zqtype);
        }
        // A single struct with the same members as the list's entries. It must be filled even when
        // the list is empty, and must not be counted as one of its entries.
        EXPECT_EQ(SHRT_MAX, srep.currentfile.zqtype);
        EXPECT_STREQ("/cur", srep.currentfile.dstpath);
        EXPECT_EQ(5, srep.fileprgstot);
        EXPECT_EQ(8, srep.rststatus);
    }
}

TYPED_TEST_P(EveryOperation, CategoriesNestLists) {
    struct agtsvc__getCategsREQ2 q;
    q.serverspec = C("s");
    q.ctxid = C("c");
    struct agtsvc__getCategsREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getCategs2(this->ctx, this->ep(), nullptr, &q, &rep));
    EXPECT_EQ("'s' 'c'", this->lastSeen());
    // The empty category comes first, so the three patterns must end up in the second one: mixing
    // up the inner and the outer list would change one of the counts.
    ASSERT_EQ(2, rep.__sizelist);
    EXPECT_STREQ("empty", rep.list[0].name);
    EXPECT_EQ(0, rep.list[0].__sizelist);
    EXPECT_STREQ("docs", rep.list[1].name);
    ASSERT_EQ(3, rep.list[1].__sizelist);
    EXPECT_STREQ("*.doc", rep.list[1].list[0].pattern);
    EXPECT_STREQ("*.txt", rep.list[1].list[2].pattern);
}

TYPED_TEST_P(EveryOperation, SearchAndRestoreCarryTextLists) {
    // The request only points at these arrays, so they have to outlive the call, and the count set
    // beside each pointer must match its length.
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
    // 1LL << 41 appears in the record as 2199023255552.
    q.modifiedSince = 1LL << 41;
    q.deltaModified = -1;
    q.ordeletedsince = 0;
    // Only one of the two lists in the record is filled here. The other is expected as [], which
    // relies on the request struct starting out with empty lists.
    q.tabpaths.__sizetabstr = 2;
    q.tabpaths.tabstr = two;
    struct agtsvc__searchREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__search2(this->ctx, this->ep(), nullptr, &q, &rep));
    EXPECT_EQ("'s' 'c' 1 30 0 1 1 2199023255552 -1 0 ['/a','/b&c'] []", this->lastSeen());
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
    // The middle one of three lists holds a single null text. It must arrive as [null], a list of
    // one, and not as [] like the lists on either side.
    r.exclpaths.__sizetabstr = 1;
    r.exclpaths.tabstr = one;
    struct agtsvc__restoreREP2 rrep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__advrestore2(this->ctx, this->ep(), nullptr, &r, &rrep));
    EXPECT_EQ("'s' 'c' 'u' null 9 2 1 0 '/dst' 4 [] [null] []", this->lastSeen());
    EXPECT_EQ(0, rrep.status);
    EXPECT_EQ(77, rrep.jobid);
}

TYPED_TEST_P(EveryOperation, SmallNumberAnswers) {
    // 99 is a value that neither answer has, so a call that succeeds without storing its result
    // fails the check; it is set again before the second call for the same reason.
    short done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__abortRestore(this->ctx, this->ep(), nullptr, -3, &done));
    EXPECT_EQ("-3", this->lastSeen());
    EXPECT_EQ(-3, done);

    done = 99;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__dumpAggregator(this->ctx, this->ep(), nullptr, C("/agg"), &done));
    EXPECT_EQ("'/agg'", this->lastSeen());
    EXPECT_EQ(4, done);

    struct agtsvc__restoreModule m;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getRestoreModule(this->ctx, this->ep(), nullptr, 7, &m));
    EXPECT_EQ("7", this->lastSeen());
    EXPECT_STREQ("mod7", m.modulePath);
}

TYPED_TEST_P(EveryOperation, StatusConnectionAndCrossClients) {
    struct agtsvc__clientStatsEx st;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getClientStatsEx(this->ctx, this->ep(), nullptr, 1, &st));
    EXPECT_EQ("1", this->lastSeen());
    EXPECT_STREQ("7.1", st.agentVersion);
    EXPECT_STREQ("linux", st.osInformation);
    // A missing text among present ones has to be read as null without disturbing the fields after
    // it.
    EXPECT_EQ(nullptr, st.serverVersion);
    EXPECT_EQ(3, st.clientState);
    EXPECT_EQ(1LL << 42, st.lastcommitedpoint);
    EXPECT_EQ(LONG_MAX, st.cachemaxsize);
    EXPECT_STREQ("eth0", st.networkinterf);
    EXPECT_EQ(-9, st.servercurprogp10000);
    EXPECT_STREQ("last", st.processlastfile);

    struct agtsvc__StdFileTypeList ft;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getFileTypes(this->ctx, this->ep(), nullptr, C("doc"), &ft));
    EXPECT_EQ("'doc'", this->lastSeen());
    ASSERT_EQ(2, ft.__sizeft);
    EXPECT_STREQ(".doc", ft.ft[0].extension);
    EXPECT_STREQ("Word", ft.ft[0].description);
    EXPECT_EQ(nullptr, ft.ft[1].description);
    // Only the request counts here: a null argument must reach the server as null and not as an
    // empty text.
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getFileTypes(this->ctx, this->ep(), nullptr, nullptr, &ft));
    EXPECT_EQ("null", this->lastSeen());

    struct agtsvc__remoteinfo ri;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkremote(this->ctx, this->ep(), nullptr, C("u"), C("p w"), &ri));
    EXPECT_EQ("'u' 'p w'", this->lastSeen());
    // Three different numbers, so that fields read in the wrong order are noticed.
    EXPECT_EQ(1, ri.retcod);
    EXPECT_EQ(2, ri.ok);
    EXPECT_EQ(3, ri.pathencoding);

    struct agtsvc__cnxinfo ci;
    // The zero has to be sent like any other number; the record would show if it were left out.
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__chkconnvers(this->ctx, this->ep(), nullptr, 0, C("srv"), &ci));
    EXPECT_EQ("0 'srv'", this->lastSeen());
    EXPECT_EQ(5, ci.ptclvers);
    EXPECT_EQ(-100, ci.disconntime);
    EXPECT_STREQ("spk", ci.server_pkey);
    EXPECT_STREQ("apk", ci.agent_pkey);

    struct agtsvc__crossid cid;
    // Five texts in a row have the same type, so the compiler cannot notice two being swapped;
    // distinct values let the record show it.
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getcrossclient(this->ctx, this->ep(), nullptr, C("s"), C("k"), C("l"), C("p"),
                                                        C("adm"), &cid));
    EXPECT_EQ("'s' 'k' 'l' 'p' 'adm'", this->lastSeen());
    EXPECT_EQ(0, cid.retcod);
    EXPECT_STREQ("x-1", cid.clienc_crossid);
    EXPECT_EQ(1, cid.pathencoding);

    struct agtsvc__crossclientlist cl;
    ASSERT_EQ(SOAP_OK,
              soap_call_agtsvc__listcrossclients(this->ctx, this->ep(), nullptr, C("s"), nullptr, C("l"), C("p"), &cl));
    EXPECT_EQ("'s' null 'l' 'p'", this->lastSeen());
    ASSERT_EQ(2, cl.__sizecc);
    EXPECT_EQ(1, cl.cc[0].flags);
    EXPECT_STREQ("mac1", cl.cc[0].computername);
    EXPECT_EQ(2, cl.cc[1].flags);
    EXPECT_STREQ("macOS", cl.cc[1].system);
}

// Every TYPED_TEST_P above must be listed here, or gtest stops with an error at startup. The
// instantiation for a server type belongs in this same namespace.
REGISTER_TYPED_TEST_SUITE_P(EveryOperation, FastServiceCalls, RestoreContextStatusAndRange,
                            ListingsWithZeroOneAndThreeEntries, CategoriesNestLists, SearchAndRestoreCarryTextLists,
                            SmallNumberAnswers, StatusConnectionAndCrossClients);

}  // namespace every_operation
