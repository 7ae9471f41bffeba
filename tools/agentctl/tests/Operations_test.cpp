// vok-agentctl op, run in-process against the generated server of the
// service answering a script (agtsvc's scripted service): every operation's
// request as the server saw it and its reply as JSON, the readable form,
// failures told apart by the exit status, and usage errors before anything
// is sent.
#include "AgentCtl.h"
#include "Operations.h"
#include "FakeClockTest.h"
#include "gen_server.h"
#include "raw_server.h"
#include "scripted_service.h"
#include "vok/testing/Files.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Runs the agent tool's command line and checks its exit status, standard output and standard
// error. Most tests call it in-process through ctl, either against one scripted server shared by
// the whole fixture or against a raw server that sends fixed bytes, which allows answers the
// scripted one would not give. Each outcome comes back as a Result. A second group needs no
// server: it fills reply structures with varied values and compares the streaming writers with a
// tree built whole. The last group starts the real executable in a child process, because a heap
// limit applies to a whole process.
struct Result {
    // 0 for an answered call, 2 for a usage error, 4 when no usable answer came. boundedTool adds
    // 126 and 127 for a child that could not start the tool, and 128 plus the signal number for
    // one that was killed.
    int rc;
    std::string out, err;
};

// The argument list is completed before pointers into it are taken, since inserting moves the
// strings and would leave argv dangling. `terminal` stands in for a real terminal check, so both
// output forms can be tested from string streams.
Result ctl(std::vector<std::string> args, unsigned short port, bool terminal = false,
           const AgentCommunicator::Channel& channel = vok::agent::toolChannel()) {
    // The port goes in front of the caller's arguments, so an option such as --json in `args` is
    // parsed after it.
    args.insert(args.begin(), {"vok-agentctl", "--port", std::to_string(port)});
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int rc = agentctl::run(static_cast<int>(argv.size()), argv.data(), out, err, terminal, channel);
    return {rc, out.str(), err.str()};
}

// A well-formed HTTP answer with `inner` as the Body's content.
std::string answer(const std::string& status, const std::string& inner) {
    // Content-Length has to count the whole envelope and not just `inner`, so the envelope is
    // built first.
    const std::string body = envelope(inner);
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The server is started once for the suite and shared through a static pointer, while the
// temporary folder and the secret file are new for each test. Tests that read
// scripted_service::lastSeen() see the latest request only, so the check must follow its call
// directly.
class Op : public SteppingClockTest {
protected:
    static void SetUpTestSuite() { server = new GenServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        SteppingClockTest::SetUp();
        // The newline at the end belongs to the file and not to the password: the server is
        // expected to read 'p w', with the inner space kept and the line end gone.
        vok::testing::writeText(secret, "p w\n");
    }

    // Puts "op" in front of whatever is given, so a "--json" at the head of `args` ends up between
    // "op" and the operation's name. Other tests pass --json before "op", and both places have to
    // work.
    Result op(std::vector<std::string> args, bool terminal = false) {
        args.insert(args.begin(), "op");
        return ctl(args, server->port(), terminal);
    }

    static inline GenServer* server = nullptr;
    vok::testing::TempDir tmp{"vok-agentctl-op"};
    // Built from `tmp`, so it must stay declared after it: members are initialised in the order of
    // declaration.
    const std::string secret = tmp.str() + "/secret";
};

// Each row is one operation with the request the server should read and the reply that should be
// printed. The rows also carry the edge cases: extreme 64-bit numbers, markup characters that need
// escaping in XML, a character outside the 16-bit range, empty lists and absent texts.
TEST_F(Op, EveryOperationSendsItsFieldsAndPrintsItsReply) {
    const std::string file = "@" + secret;
    struct Case {
        std::vector<std::string> args;
        // Values stand in the order of the request's fields, not of the arguments: path=/a b then
        // ctxid=c is read as null 'c' '/a b'. A text not given shows as null, one given empty as
        // '', and a number not given as 0.
        std::string seen;   // what the server read
        // Just the "reply" member, compared as text, so the order of keys counts. A text the
        // server left out has no key at all, as with "storage" in the second item of browseAtPit2.
        std::string reply;  // the JSON printed
    } cases[] = {
        {{"fastservicecall", "req=ping & <a>"}, "'ping & <a>'", R"({"rep":"echo:ping & <a>"})"},
        {{"createRestoreCtxWAuth2", "enclogin=l", "encpasswd=" + file, "serverspec="},
         "'l' 'p w' '' null null",
         R"({"status":-1,"capabilities":1099511627776,"ctxid":"ctx-1","leasetime":9223372036854775807,)"
         R"("pathencoding":-2147483648})"},
        {{"getProtectionStatus2"}, "null null", R"({"status":1,"lastSync":1700000000000,"lastSess":-5})"},
        {{"getValidRange2", "path=/a b", "ctxid=c"}, "null 'c' '/a b'", R"({"status":0,"minPIT":10,"maxPIT":20})"},
        {{"browseAtPit2", "path=/p", "maxrep=2", "pit=123456789012", "recurse=1", "getFiles=-1", "compPit=-7"},
         "null null 2 '/p' 123456789012 1 0 0 -1 -7",
         R"({"status":0,"hasmore":2,"list":[)"
         R"({"name":"n0","mirrAt":0,"expiredAt":1,"parent":0,"type":2,"size":8589934592,"compstatus":0,"storage":"st"},)"
         R"({"name":"n1","mirrAt":10,"expiredAt":11,"parent":1,"type":2,"size":8589934592,"compstatus":-1}]})"},
        {{"listVersion2", "path=/f"}, "null null '/f' 0", R"({"status":0,"hasmore":0,"list":[]})"},
        {{"getCategs2", "serverspec=s", "ctxid=c"},
         "'s' 'c'",
         R"({"status":0,"hasmore":0,"list":[{"name":"empty","list":[]},)"
         R"({"name":"docs","list":[{"pattern":"*.doc"},{"pattern":"*.odt"},{"pattern":"*.txt"}]}]})"},
        // A list given by repeating the structure that holds one field, or by the path to that field.
        {{"search2", "tabpaths=/a", "tabpaths.tabstr.str=/b&c", "tabpatts=*.txt", "maxrep=1", "deltaModified=-1"},
         "null null 1 0 0 0 0 0 -1 0 ['/a','/b&c'] ['*.txt']",
         R"({"status":0,"hasmore":0,"list":[{"name":"found","mirrAt":0,"expiredAt":0,"parent":0,"type":0,)"
         R"("size":0,"compstatus":0}]})"},
        {{"agtbrowse2", "path=/", "mode=2"},
         "null '/' 2",
         R"({"status":0,"hasmore":0,"list":[{"isparent":1,"type":0,"path":"/d0"},{"isparent":0,"type":0,"path":"/d1"}]})"},
        {{"advrestore2", "login=u", "passwd=" + file, "pit=9", "destpath=/dst", "inclpaths=/x", "exclpaths=/y",
          "exclpaths=/z"},
         "null null 'u' 'p w' 9 0 0 0 '/dst' 0 ['/x'] ['/y','/z'] []",
         R"({"status":0,"jobid":77})"},
        {{"getRestoreStatus2", "restjobid=2", "stpctx=-1"},
         "2 -1",
         R"({"tabFileRestoreStatus":[{"dstpath":"/r0","zqtype":0,"size":0,"rststatus":0},)"
         R"({"dstpath":"/r1","zqtype":-1,"size":0,"rststatus":0}],"fileprgstot":5,"fileprgscur":0,)"
         R"("currentfile":{"dstpath":"/cur","zqtype":32767,"size":0,"rststatus":0},"gblprgstot":0,)"
         R"("gblprgscur":0,"gblstsctx":0,"rststatus":8})"},
        {{"abortRestore", "restjobid=-3"}, "-3", R"({"done":-3})"},
        {{"BMRRestore", "accessid=a", "pit=2"}, "null 'a' 2", R"({"status":0,"jobid":[1000,1001]})"},
        {{"getRestoreModule", "v=7"}, "7", R"({"modulePath":"mod7"})"},
        {{"fastservicecall2", "ctxid=c1", "req=cmd"},
         "'c1' 'cmd'",
         R"({"status":-9223372036854775808,"authstatus":9223372036854775807,"rep":"r2 😀"})"},
        {{"getClientStatsEx", "fullstats=1"},
         "1",
         R"({"agentVersion":"7.1","osInformation":"linux","clientState":3,"serverStatus":0,)"
         R"("lastconsistencypoint":0,"lastcommitedpoint":4398046511104,"QoS":0,"lastclientconfig":0,)"
         R"("lastserverconfig":0,"cachemode":0,"cachecurconf":0,"cachemaxsize":9223372036854775807,)"
         R"("cachecurvers":0,"cachecursize":0,"networklastconnection":0,"networkinterf":"eth0",)"
         R"("networkencryption":0,"networkclibwlimit":0,"networksrvbwlimit":0,"serverthroughputin":0,)"
         R"("serverthroughputout":0,"servercurprogp10000":-9,"processthroughput":0,"processcurprogp10000":0,)"
         R"("processlastfile":"last"})"},
        {{"getFileTypes"}, "null", R"({"ft":[{"extension":".doc","description":"Word"},{"extension":".x"}]})"},
        {{"dumpAggregator", "path=/agg"}, "'/agg'", R"({"done":4})"},
        {{"chkremote", "login=u", "passwd=" + file}, "'u' 'p w'", R"({"retcod":1,"ok":2,"pathencoding":3})"},
        {{"chkconnvers", "serverspec=srv"},
         "0 'srv'",
         R"({"ptclvers":5,"disconntime":-100,"server-pkey":"spk","agent-pkey":"apk"})"},
        {{"getcrossclient", "serverspec=s", "client-pkey=k", "srvenc-login=l", "srvenc-passwd=" + file,
          "adminname=adm"},
         "'s' 'k' 'l' 'p w' 'adm'",
         R"({"retcod":0,"clienc-crossid":"x-1","pathencoding":1})"},
        {{"listcrossclients", "srvenc-password=" + file},
         "null null null 'p w'",
         R"({"retcod":0,"cc":[{"flags":1,"computername":"mac1"},{"flags":2,"system":"macOS"}]})"},
    };
    // Names are gathered in a set, so an operation listed twice counts once and cannot hide one
    // that is missing.
    std::set<std::string> called;
    for (const auto& c : cases) {
        const std::string name = c.args[0];
        called.insert(name);
        const Result r = op(c.args);
        // Stops the test here on failure, because parsing the output of a failed call would only
        // throw and bury the message.
        ASSERT_EQ(0, r.rc) << name << ": " << r.err;
        EXPECT_EQ("", r.err) << name;
        EXPECT_EQ(c.seen, scripted_service::lastSeen()) << name;
        // The ordered type keeps keys as they were printed. Plain nlohmann::json sorts them by
        // name, and dump() would then no longer match the expected text.
        const auto j = nlohmann::ordered_json::parse(r.out);
        EXPECT_EQ(name, j["operation"]);
        EXPECT_EQ(true, j["answered"]);
        EXPECT_EQ(c.reply, j["reply"].dump()) << name;
        // --json prints the same, whatever the terminal.
        auto args = c.args;
        // The first run had no terminal and printed JSON by default. This one pretends to have a
        // terminal, where the readable form is the default, so equal output shows that --json
        // wins.
        args.insert(args.begin(), "--json");
        EXPECT_EQ(r.out, op(args, true).out) << name;
    }
    // The same number is expected of op --list in ListAndHelpComeFromTheTable. An operation added
    // to the table needs a row here and a new count in both tests.
    EXPECT_EQ(22u, called.size());
}

// Covers the layout rules of the readable form: two spaces for each level, "- " before a list
// item, and an empty list kept on its field's line as [].
TEST_F(Op, ReadableFormOnATerminal) {
    EXPECT_EQ(
        "status: 0\n"
        "hasmore: 0\n"
        "list:\n"
        "  - name: empty\n"
        "    list: []\n"
        "  - name: docs\n"
        "    list:\n"
        "      - pattern: *.doc\n"
        "      - pattern: *.odt\n"
        "      - pattern: *.txt\n",
        op({"getCategs2"}, true).out);
    // restjobid=0 makes the script return no files, where restjobid=2 gave two in the JSON test.
    // It shows an empty list beside a nested structure, whose fields are indented under its name.
    EXPECT_EQ(
        "tabFileRestoreStatus: []\n"
        "fileprgstot: 5\n"
        "fileprgscur: 0\n"
        "currentfile:\n"
        "  dstpath: /cur\n"
        "  zqtype: 32767\n"
        "  size: 0\n"
        "  rststatus: 0\n"
        "gblprgstot: 0\n"
        "gblprgscur: 0\n"
        "gblstsctx: 0\n"
        "rststatus: 8\n",
        op({"getRestoreStatus2", "restjobid=0"}, true).out);
    // A list of plain numbers has no field names, so each value follows its dash directly. pit=1
    // gives one job, as pit=2 gave 1000 and 1001.
    EXPECT_EQ("status: 0\njobid:\n  - 1000\n", op({"BMRRestore", "pit=1"}, true).out);
    // Texts cannot forge lines or send escapes to the terminal.
    EXPECT_EQ("rep: echo:a\\nb\\x1B[31m\n", op({"fastservicecall", "req=a\nb\x1b[31m"}, true).out);
    // An empty text and an absent one must look different to a reader: the first prints as ""
    // after its name, the second leaves the field out. With no field left at all, the reply prints
    // as {}.
    RawServer empty(answer("200 OK", "<agtsvc:fscrep><rep></rep></agtsvc:fscrep>"));
    EXPECT_EQ("rep: \"\"\n", ctl({"op", "fastservicecall", "req=x"}, empty.port(), true).out);
    RawServer none(answer("200 OK", "<agtsvc:fscrep></agtsvc:fscrep>"));
    EXPECT_EQ("{}\n", ctl({"op", "fastservicecall", "req=x"}, none.port(), true).out);
}

// The password is still sent and the call still succeeds. The warning goes to standard error, so
// standard output stays parseable, and reading the secret from a file gives no warning.
TEST_F(Op, PasswordsOnTheCommandLineAreWarnedOf) {
    const Result inline_ = op({"chkremote", "login=u", "passwd=p w"});
    EXPECT_EQ(0, inline_.rc);
    EXPECT_EQ("'u' 'p w'", scripted_service::lastSeen());
    EXPECT_EQ(
        "vok-agentctl: warning: passwd given on the command line can be read by other users of this machine; give "
        "passwd=@FILE or passwd=@- (standard input) instead\n",
        inline_.err);
    EXPECT_EQ("", op({"chkremote", "passwd=@" + secret}).err);
}

// One exit status for whatever the agent did not do (4); the reason, its key
// and the code tell a fault from a failure.
TEST_F(Op, FaultsAndFailuresAreToldApart) {
    // The fault travels with HTTP status 500, yet the tool has to report the fault and not the
    // status. Only an error answer without a fault in it, like the 503 row with its empty body, is
    // reported by its HTTP status.
    const auto fault = [](const char* code, const char* text) {
        return answer("500 Internal Server Error", std::string("<SOAP-ENV:Fault><faultcode>") + code +
                                                       "</faultcode><faultstring>" + text +
                                                       "</faultstring></SOAP-ENV:Fault>");
    };
    unsigned short closed;
    {
        // Binds a port just to learn its number, then gives it up at the end of the block, so a
        // later connection to it finds nobody listening.
        RawServer gone;
        closed = gone.port();
    }
    struct Case {
        std::string response;  // empty: nothing listens
        int rc;
        // `reason` is the sentence for people and `key` the stable word for scripts. The sentence
        // may carry details from the server, such as "disk on fire", while the key stays
        // "soap-fault".
        std::string reason, key;
        // Has a meaning only together with `key`: the HTTP status for "http-status", the fault's
        // number for "soap-fault", a gSOAP error otherwise.
        int code;
    } cases[] = {
        {fault("SOAP-ENV:Server", "disk on fire"), 4, "SOAP fault 2: disk on fire", "soap-fault", 2},
        {fault("SOAP-ENV:Client", "no such job"), 4, "SOAP fault 1: no such job", "soap-fault", 1},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 4, "HTTP status 503",
         "http-status", 503},
        // The answer of another operation.
        {answer("200 OK", "<agtsvc:fscrep><rep>x</rep></agtsvc:fscrep>"), 4, "unreadable answer (gSOAP error 3)",
         "unreadable", 3},
        {answer("200 OK", "<agtsvc:abortRestoreResponse><done>x</done></agtsvc:abortRestoreResponse>"), 4,
         "unreadable answer (gSOAP error 4)", "unreadable", 4},
        {"", 4, "cannot connect to the agent (not running?)", "cannot-connect", 28},
    };
    for (const auto& c : cases) {
        // Held outside the `if` so that the server outlives both calls below. It stays null for
        // the row without a response, and the port then remains the closed one.
        std::unique_ptr<RawServer> peer;
        unsigned short port = closed;
        if (!c.response.empty()) {
            peer = std::make_unique<RawServer>(c.response);
            port = peer->port();
        }
        const std::string where = " (127.0.0.1:" + std::to_string(port) + ")\n";
        // In the plain form a failure leaves standard output empty and the sentence, with the
        // address tried, goes to standard error.
        Result r = ctl({"op", "abortRestore", "restjobid=1"}, port);
        EXPECT_EQ(c.rc, r.rc) << c.reason;
        EXPECT_EQ("", r.out) << c.reason;
        EXPECT_EQ("vok-agentctl: " + c.reason + where, r.err);
        // With --json the failure is also described on standard output, so a script gets a
        // document to parse either way. The exit status does not change with the form.
        r = ctl({"--json", "op", "abortRestore", "restjobid=1"}, port);
        EXPECT_EQ(c.rc, r.rc) << c.reason;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ("abortRestore", j["operation"]);
        EXPECT_EQ(false, j["answered"]);
        EXPECT_EQ(c.reason, j["reason"]);
        EXPECT_EQ(c.key, j["reasonKey"]);
        EXPECT_EQ(c.code, j["code"]);
        // No "reply" key at all, not even a null one, so its presence alone tells that the agent
        // answered.
        EXPECT_FALSE(j.contains("reply"));
    }
}

// The bridge's -1 and a request's false come with their reason, an answer
// that does not read too.
TEST_F(Op, BridgeFailuresSayWhy) {
    struct Case {
        std::string response;
        std::vector<std::string> args;
        // What the plain form leaves on standard output: state and rule still print their -1
        // there, while gen-status prints nothing.
        std::string out, reason, key;
    } cases[] = {
        {answer("200 OK", "<agtsvc:fscrep><rep>abc</rep></agtsvc:fscrep>"),
         {"state", "/"},
         "-1\n",
         "the agent's answer does not start with a rule code or a commit time",
         "unreadable"},
        {answer("200 OK", "<agtsvc:fscrep><rep>abc</rep></agtsvc:fscrep>"),
         {"gen-status"},
         "",
         "the agent's answer does not start with a status code",
         "unreadable"},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         {"rule", "/"},
         "-1\n",
         "HTTP status 500",
         "http-status"},
    };
    for (const auto& c : cases) {
        RawServer peer(c.response);
        const std::string where = " (127.0.0.1:" + std::to_string(peer.port()) + ")\n";
        Result r = ctl(c.args, peer.port());
        EXPECT_EQ(4, r.rc) << c.reason;
        EXPECT_EQ(c.out, r.out) << c.reason;
        EXPECT_EQ("vok-agentctl: " + c.reason + where, r.err);
        auto args = c.args;
        args.insert(args.begin(), "--json");
        const auto j = nlohmann::json::parse(ctl(args, peer.port()).out);
        EXPECT_EQ(c.reason, j["reason"]);
        EXPECT_EQ(c.key, j["reasonKey"]);
    }
}

TEST_F(Op, AReplyThatNeverEndsEndsAtTheDeadline) {
    // One byte a second: each well within the receive time-out, the whole
    // never done. The deadlines are shortened to 1.5 s here (10 s for a
    // command, 120 s for an operation in the tool).
    RawServer trickler(answer("200 OK", "<agtsvc:fscrep><rep>x</rep></agtsvc:fscrep>"), RawServer::Mode::Trickle);
    // Both deadlines are shortened because the loop takes both routes, an operation and a plain
    // command. The answer is over a hundred bytes long, so at this pace it would need more than a
    // minute and a half, and only a limit on the whole exchange can end it in time.
    AgentCommunicator::Channel channel = vok::agent::toolChannel();
    channel.commandDeadlineMs = channel.operationDeadlineMs = 1500;
    const std::string where = " (127.0.0.1:" + std::to_string(trickler.port()) + ")\n";
    for (const auto& args : {std::vector<std::string>{"--json", "op", "fastservicecall", "req=ping"},
                             std::vector<std::string>{"--json", "send", "ping"}}) {
        // Real elapsed time is needed here, so it is taken from std::chrono's own steady clock and
        // not from the fixture's stepping one.
        const auto t0 = std::chrono::steady_clock::now();
        const Result r = ctl(args, trickler.port(), false, channel);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(4, r.rc) << args[1];
        EXPECT_EQ("vok-agentctl: the connection closed or timed out before an answer" + where, r.err) << args[1];
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(false, j["answered"]) << args[1];
        EXPECT_EQ("timed-out", j["reasonKey"]) << args[1];
        // The lower bound shows the tool waited for the deadline and did not give up at once, with
        // 10 ms allowed for rounding. The upper one shows it did not start over: two full waits
        // would take 3000 ms.
        EXPECT_GE(took, std::chrono::milliseconds(1490)) << args[1];
        EXPECT_LT(took, std::chrono::milliseconds(2900)) << args[1];
    }
}

TEST_F(Op, UsageErrorsComeBeforeAnythingIsSent) {
    // One server for every row, ready with a valid answer to listVersion2. A request let through
    // by mistake would be answered and also recorded, so it would show in the exit status and in
    // the last check.
    RawServer peer(answer("200 OK", "<agtsvc:listVersREP2/>"));
    struct Case {
        std::vector<std::string> args;
        // The text between the program's prefix and the closing hint. The number rows sit just
        // past the limits, such as 2147483648 where an int32 ends at 2147483647, or hold what a
        // lenient parser would accept: a leading space, trailing letters, a 0x prefix, nothing at
        // all.
        std::string problem;
    } cases[] = {
        {{"op"}, "usage: vok-agentctl op NAME [FIELD=VALUE]..."},
        {{"op", "frob"}, "unknown operation 'frob' (op --list names them)"},
        {{"op", "ListVersion2", "path=/a"}, "unknown operation 'ListVersion2' (op --list names them)"},
        {{"op", "listVersion2", "path=/a", "--list"}, "op NAME --list takes no fields"},
        {{"op", "--frob"}, "unknown option '--frob'"},
        {{"ping", "--list"}, "unknown option '--list'"},
        {{"op", "listVersion2", "pth=/a"},
         "listVersion2: no field 'pth' in the request (fields: serverspec, ctxid, path, maxrep)"},
        {{"op", "listVersion2", "path"}, "listVersion2: expected FIELD=VALUE, got 'path'"},
        {{"op", "listVersion2", "=/a"}, "listVersion2: expected FIELD=VALUE, got '=/a'"},
        {{"op", "listVersion2", "maxrep=3"}, "listVersion2: path is required (vok-agentctl op listVersion2 --help)"},
        {{"op", "listVersion2", "path=/a", "path=/b"}, "listVersion2: 'path' given twice"},
        {{"op", "listVersion2", "path=/a", "maxrep=12x"}, "listVersion2: maxrep: not an int32: '12x'"},
        {{"op", "listVersion2", "path=/a", "maxrep= 1"}, "listVersion2: maxrep: not an int32: ' 1'"},
        {{"op", "listVersion2", "path=/a", "maxrep=2147483648"}, "listVersion2: maxrep: not an int32: '2147483648'"},
        {{"op", "abortRestore", "restjobid="}, "abortRestore: restjobid: not an int64: ''"},
        {{"op", "abortRestore", "restjobid=9223372036854775808"},
         "abortRestore: restjobid: not an int64: '9223372036854775808'"},
        {{"op", "getRestoreStatus2", "restjobid=1", "stpctx=0x10"}, "getRestoreStatus2: stpctx: not a long: '0x10'"},
        {{"op", "search2", "tabpaths.tabstr.x=1"}, "search2: no field 'x' in 'tabpaths.tabstr' (fields: str)"},
        {{"op", "search2", "maxrep.x=1"}, "search2: 'maxrep' is int32: it has no 'x'"},
        {{"op", "search2", "tabpaths..str=1"}, "search2: no field '' in 'tabpaths' (fields: tabstr)"},
        {{"op", "chkremote", "passwd=@" + tmp.str() + "/none"},
         "chkremote: passwd: cannot read '" + tmp.str() + "/none': No such file or directory"},
        // A folder is not an empty password, and the message names the file, never what was read.
        {{"op", "chkremote", "passwd=@" + tmp.str()},
         "chkremote: passwd: cannot read '" + tmp.str() + "': Is a directory"},
    };
    for (const auto& c : cases) {
        const Result r = ctl(c.args, peer.port());
        EXPECT_EQ(2, r.rc) << c.problem;
        EXPECT_EQ("", r.out) << c.problem;
        EXPECT_EQ("vok-agentctl: " + c.problem + "\nTry 'vok-agentctl --help' for more information.\n", r.err);
    }
    // Checked once after all rows: the server must not have seen a single request, so each error
    // was found before sending.
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Op, ListAndHelpComeFromTheTable) {
    Result r = op({"--list"});
    EXPECT_EQ(0, r.rc);
    // A position of 0 ties the names to the start of the output, in the table's order and not the
    // alphabet's.
    EXPECT_EQ(0u, r.out.find("fastservicecall\ncreateRestoreCtxWAuth2\ngetProtectionStatus2\n"));
    // One name to a line and nothing else, so counting line ends counts operations.
    EXPECT_EQ(22, std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ(22u, nlohmann::json::parse(op({"--list", "--json"}).out)["operations"].size());

    // The help of one operation is compared whole, to fix the column widths and the closing notes.
    // The larger ones below are only searched for the parts that differ.
    r = op({"chkconnvers", "--help"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(
        "Usage: vok-agentctl op chkconnvers [FIELD=VALUE]...\n"
        "Calls chkconnvers of the agent service and prints its reply, agtsvc:cnxinfo.\n"
        "\n"
        "Request fields (agtsvc:chkconnvers):\n"
        "  flags                       int32\n"
        "  serverspec                  text\n"
        "\n"
        "Reply fields (agtsvc:cnxinfo):\n"
        "  ptclvers                    int32\n"
        "  disconntime                 long\n"
        "  server-pkey                 text\n"
        "  agent-pkey                  text\n"
        "\n"
        "A field is given by its element name, FIELD=VALUE.\n"
        "Texts not given are not sent; numbers not given are sent as 0.\n",
        r.out);
    // --help is accepted before the operation's name as well as after it. advrestore2 is used
    // because it has a wrapped request, secret fields and nested lists in one place.
    r = op({"--help", "advrestore2"});
    EXPECT_NE(std::string::npos, r.out.find("Request fields (agtsvc:restoreREQ2, sent under \"q\"):\n"));
    EXPECT_NE(std::string::npos, r.out.find("  passwd                      text, secret: =@FILE or =@- reads it\n"));
    EXPECT_NE(std::string::npos, r.out.find("  inclpaths                   agtsvc:strlist\n"
                                            "    tabstr                    list of agtsvc:stdstr\n"
                                            "      str                     text\n"));
    EXPECT_NE(std::string::npos, r.out.find("inclpaths.tabstr.str=VALUE, or as inclpaths=VALUE"));
    EXPECT_NE(std::string::npos,
              op({"listVersion2", "--help"}).out.find("  path                        text, required\n"));
    // The program's own help names the command and the exit status of a fault.
    r = op({"--help"});
    EXPECT_NE(std::string::npos, r.out.find("\n  op NAME [FIELD=VALUE]...  "));
    EXPECT_NE(std::string::npos, r.out.find("\n  4  the agent did not do what was asked: no usable answer (cannot "
                                            "connect,\n     timed out, HTTP status, SOAP fault, unreadable)"));

    // The fields, as they are given: a structure holding one field by its
    // own name, the others by their path.
    EXPECT_EQ("serverspec\nctxid\npath\nmaxrep\n", op({"listVersion2", "--list"}).out);
    r = op({"advrestore2", "--list"});
    // The leading line end makes sure the name stands alone on its line, as "inclpaths" and not as
    // the path down to its text.
    EXPECT_NE(std::string::npos, r.out.find("\ninclpaths\n")) << r.out;
    const auto fields = nlohmann::json::parse(op({"--json", "search2", "--list"}).out);
    EXPECT_EQ("search2", fields["operation"]);
    EXPECT_NE(fields["fields"].end(), std::find(fields["fields"].begin(), fields["fields"].end(), "tabpaths"));
}

// ---- the reply written as it is walked ----------------------------------------

// A reply of `type` with every kind of value: texts absent, empty and with
// bytes to escape, numbers at their ends, optional numbers there or not,
// lists empty, of one and of several items, structures with nothing in them.
void* filled(const agentctl::ops::Type& type, agentctl::ops::Storage& storage, unsigned seed, int depth = 0) {
    using agentctl::ops::Kind;
    // All memory of the reply comes from `storage`, which must therefore live as long as the
    // object returned.
    void* obj = storage.make(type);
    unsigned n = seed;
    for (const auto& f : type.fields) {
        // A linear congruential step, so a seed gives the same reply on each run and a failure can
        // be repeated from the trace. The choice is taken from higher bits, since the lowest bits
        // of such a generator repeat after very few steps.
        n = n * 1103515245u + 12345u;
        const unsigned pick = (n >> 16) % 4;
        if (f.repeated) {
            // pick 0 and 2 give no items, 1 gives one and 3 gives three. From depth 2 on lists are
            // left empty, which keeps nested replies small.
            const int count = depth > 1 ? 0 : static_cast<int>(pick == 3 ? 3 : pick % 2);
            // The extra byte keeps the request above zero when the list has no items.
            void* items = f.type ? storage.make(*f.type, static_cast<size_t>(count))
                                 : storage.raw(f.itemSize * static_cast<size_t>(count) + 1);
            for (int k = 0; f.type && k < count; ++k) {
                void* item = filled(*f.type, storage, n + static_cast<unsigned>(k), depth + 1);
                // A shallow copy: texts and lists inside the item are shared with the temporary
                // object, which is fine because `storage` owns both.
                std::memcpy(static_cast<char*>(items) + f.itemSize * static_cast<size_t>(k), item, f.itemSize);
            }
            for (int k = 0; !f.type && k < count; ++k) {
                void* item = static_cast<char*>(items) + f.itemSize * static_cast<size_t>(k);
                // The first text is empty and later ones hold a quote, a backslash and a control
                // byte, so escaping is tried within lists too.
                if (f.kind == Kind::Text)
                    *static_cast<char**>(item) = storage.text(k ? "b\"\\\x01" : "");
                else
                    std::memset(item, k ? 0xff : 0x01, f.itemSize);
            }
            // Yields both forms of an empty list, a null pointer and a valid pointer with a count
            // of 0. The writers must treat them as the tree does.
            f.set(obj, pick == 0 && count == 0 ? nullptr : items);
            *f.count(obj) = count;
        } else if (f.kind == Kind::Structure) {
            // An embedded structure lies inside its parent, so its bytes are copied in place and
            // no pointer is set.
            std::memcpy(f.at(obj), filled(*f.type, storage, n, depth + 1), f.type->size);
        } else if (f.kind == Kind::OptionalInt16) {
            // On an even pick the field is left as storage.make set it, which is the case of an
            // optional number not there.
            if (pick % 2) {
                void* v = storage.raw(sizeof(short));
                *static_cast<short*>(v) = -32768;
                f.set(obj, v);
            }
        } else if (f.kind == Kind::Text) {
            // The third text mixes characters JSON must escape, a valid two-byte UTF-8 letter and
            // a byte that is not UTF-8. nlohmann's plain dump() throws on such a byte, so the
            // comparison can only pass if toJson has already replaced or removed it.
            const char* texts[] = {nullptr, "", "a \"quoted\" \\ line\n\x01 \xc3\xa9 \xff", "x"};
            *static_cast<char**>(f.at(obj)) = texts[pick] ? storage.text(texts[pick]) : nullptr;
        } else {
            // Setting every byte to 0xff gives -1, and 0x7f gives a large positive number, 32639
            // for a 16-bit field. The width must match the kind exactly, or the fields after it
            // would be overwritten.
            std::memset(f.at(obj), pick % 2 ? 0xff : 0x7f,
                        f.kind == Kind::Int16   ? sizeof(short)
                        : f.kind == Kind::Int32 ? sizeof(int)
                        : f.kind == Kind::Long  ? sizeof(long)
                                                : sizeof(std::int64_t));
        }
    }
    return obj;
}

// What was printed from a tree built whole is the reference: the writers,
// which hold no more than one value of the reply, give the same bytes.
TEST(OpOutput, WrittenAsWalkedIsTheWholeTreeByteForByte) {
    using namespace agentctl::ops;
    for (const auto& k : operations()) {
        // Seed 0 stands for the reply just as storage.make returns it, with no field filled in.
        // The other eleven go through `filled`.
        for (unsigned seed = 0; seed < 12; ++seed) {
            SCOPED_TRACE(k.name + " seed " + std::to_string(seed));
            Storage storage;
            const void* reply = seed == 0 ? storage.make(*k.reply) : filled(*k.reply, storage, seed);
            // Built first and used as the reference for all four outputs below: the two bare
            // writers, then writeReply in its JSON and its readable form.
            const nlohmann::ordered_json tree = toJson(*k.reply, reply);
            std::ostringstream json, people, asJson, forPeople;
            writeJson(json, *k.reply, reply);
            writeReadable(people, *k.reply, reply);
            writeReply(asJson, k, reply, false);
            writeReply(forPeople, k, reply, true);
            EXPECT_EQ(tree.dump(), json.str());
            EXPECT_EQ(readable(tree), people.str());
            // The ordered type keeps the three members as listed here. writeReply adds a line end
            // to the JSON only, since the readable form is compared without one.
            const nlohmann::ordered_json all = {{"operation", k.name}, {"answered", true}, {"reply", tree}};
            EXPECT_EQ(all.dump() + "\n", asJson.str());
            EXPECT_EQ(readable(tree), forPeople.str());
        }
    }
}

#if !VOK_SANITIZED
// A reply of `items` list items of `item`, for listVersion2.
std::string listReply(const std::string& item, size_t items) {
    std::string inner = "<agtsvc:listVersREP2><status>0</status><hasmore>0</hasmore>";
    // Space for all items and the closing tag is set aside at once, so a text of 17 MB is not
    // copied again and again while it grows.
    inner.reserve(inner.size() + item.size() * items + 64);
    for (size_t i = 0; i < items; ++i) inner += item;
    return answer("200 OK", inner + "</agtsvc:listVersREP2>");
}

// The tool, its heap bounded, against a peer with one canned answer.
Result boundedTool(const std::string& response, rlim_t heapBytes) {
    // Started before the fork so that the child knows the port. It has to answer while the parent
    // is blocked in waitpid.
    RawServer peer(response);
    vok::testing::TempDir tmp{"vok-agentctl-big"};
    // The output goes to files and not through pipes: some 56 MB would fill a pipe while the
    // parent waits for the exit, and both sides would hang.
    const std::string out = tmp.str() + "/out", err = tmp.str() + "/err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The limit is set in the child alone and survives exec, so it binds the tool and not the
        // test holding the canned answer.
        const rlimit heap{heapBytes, heapBytes};
        ::setrlimit(RLIMIT_DATA, &heap);
        // _exit skips destructors, exit handlers and buffered output inherited from the parent, so
        // the child cannot remove the temporary folder or print the parent's text twice.
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
        const std::string port = std::to_string(peer.port());
        ::execl(VOK_AGENTCTL, VOK_AGENTCTL, "--port", port.c_str(), "op", "listVersion2", "path=/a",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as shells report it: an abort, signal 6,
    // gives 134. The files are read before `tmp` goes out of scope and takes them away.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), vok::testing::readText(out),
            vok::testing::readText(err)};
}

// A list of a million items (17 MB of reply) is printed within 256 MiB of
// heap: the runtime's own data and one item at a time. Built whole as JSON
// it took 900 MiB.
TEST(OpOutput, AMillionItemsWithinAFewTimesTheReply) {
    const Result r = boundedTool(listReply("<list><a/></list>", 1000000), rlim_t{256} << 20);
    ASSERT_EQ(0, r.rc) << r.err;
    const std::string head = R"({"operation":"listVersion2","answered":true,"reply":{"status":0,"hasmore":0,"list":[)";
    const std::string item = R"({"mirrAt":0,"expiredAt":0,"parent":0,"type":0,"size":0})";
    // Each item is 55 characters and a comma, the last has no comma, and "]}}" with the line end
    // adds 4. That makes the head plus 56,000,003 bytes. Asserting the size first also keeps the
    // substr calls below within range.
    ASSERT_EQ(head.size() + 1000000 * (item.size() + 1) - 1 + 4, r.out.size());
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(item + "]}}\n", r.out.substr(r.out.size() - item.size() - 4));
}

// One more item than the tool takes in a list: refused by the runtime's
// count, before the items it would cost are held.
TEST(OpOutput, ListsPastTheCapAreRefused) {
    // The shortest possible item keeps the answer small, so it is the number of items that is
    // refused and not the size.
    const Result r = boundedTool(listReply("<list/>", agentctl::ops::kMaxItems + 1), rlim_t{256} << 20);
    EXPECT_EQ(4, r.rc);
    // Nothing of a refused list is printed, not even the opening of the JSON, so a cut reply
    // cannot be taken for a whole one.
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("unreadable answer (gSOAP error 44)")) << r.err;
}
#endif

}  // namespace
