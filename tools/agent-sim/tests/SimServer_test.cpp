// The simulated agent on a loopback port, as clients meet it: each injected
// fault is a failed exchange, requests are read the way peers write them,
// and no peer (slow, stalled, too large, too many) holds up the others or
// a stop.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "FakeClockTest.h"
#include "SimServerThread.h"
#include "SimSys.h"
#include "agtsvc_client.h"
#include "raw_server.h"
#include "vok/testing/Files.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// `inner` is the whole operation element here, not just the command, so that cases can choose the
// operation and how its children are qualified. The prefix `a` is bound for them.
std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:a=\"urn:agtsvc\"><SOAP-ENV:Body>" +
           inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The command goes in unescaped, so a test can send character references as they are. <q> and
// <req> carry no prefix; the qualified spelling is written out where it is tested.
std::string fastCall(const std::string& command) {
    return envelope("<a:fastservicecall><q><req>" + command + "</req></q></a:fastservicecall>");
}

// Extra `headers` must each end in \r\n. The length is that of `body`, so a test that wants an
// unfinished request cuts the result short.
std::string post(const std::string& body, const std::string& headers = "") {
    return "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What is between <tag> and </tag> in `reply`, or "(none)".
std::string element(const std::string& reply, const std::string& tag) {
    // Finds only a tag without attributes. For <rep>pong</rep> the opening is at 0 and the closing
    // at 9, so the text starts at 3 + 2 = 5 and is 9 - 0 - 3 - 2 = 4 long. The text is returned
    // still escaped, an ampersand as &amp;.
    const auto b = reply.find("<" + tag + ">"), e = reply.find("</" + tag + ">");
    return b == std::string::npos || e == std::string::npos ? "(none)"
                                                            : reply.substr(b + tag.size() + 2, e - b - tag.size() - 2);
}

// A reply without a line end is returned whole, and an empty one stays empty, so a comparison with
// a status then fails visibly.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// One agent with a server in front of it that tests may replace. The agent keeps its faults,
// delays and event log when start() puts another server before it; tests that need a clean agent
// send "simctl reset".
class Server : public SteppingClockTest {
protected:
    void SetUp() override {
        SteppingClockTest::SetUp();
        // Every request handled is logged: the tests wait for that.
        agentOptions.eventFile = tmp / "events";
        // waitHandled() reads this log. It is the only way for a test to know that a request was
        // taken up before its answer is sent.
        agentOptions.logQueries = true;
        agent = std::make_unique<sim::SimAgent>(agentOptions);
        start(SimServerThread::withAnyPort());
    }
    // A test may have stopped the server already, so stop() has to give 0 again when repeated. The
    // system calls are put back only after that, as the server's thread uses them while it runs.
    void TearDown() override {
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        sim::simSys = sim::simSysDefaults();
        SteppingClockTest::TearDown();
    }

    // Stops the old server before making the new one, then points AgentCommunicator at the new
    // port. Any port noted earlier is stale afterwards.
    void start(const sim::ServerOptions& options) {
        if (server) server->stop();
        server = std::make_unique<SimServerThread>(*agent, options);
        port = server->port();
        // A port of 0 means that the server did not come up; error() says why.
        ASSERT_NE(0, port) << server->error();
        agent_testing::setAgentPort(port);
    }

    // A new AgentCommunicator for each call, so no test depends on what an earlier call left in
    // one. The fault cases rely on `reply` staying untouched when this returns false.
    bool call(const std::string& command, std::string& reply) { return AgentCommunicator().call(command, reply); }

    // A connection to the server, with `bytes` sent on it.
    int connectAndSend(const std::string& bytes) {
        const int fd = loopback::clientSocket();
        const sockaddr_in a = loopback::address(port);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a));
        // With no bytes the connection is simply left open and silent, which is what the tests of
        // idle and slow peers need. The caller owns the descriptor and closes it.
        if (!bytes.empty()) {
            // MSG_NOSIGNAL because the server may already have closed its end: the send then fails
            // with an error, where SIGPIPE would end the whole test program.
            EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        }
        return fd;
    }

    // Everything the server sends on `fd` until it closes; "(open)" at the end
    // when it had not closed within `wait`.
    static std::string readToClose(int fd, milliseconds wait = seconds(10)) {
        std::string got;
        // One deadline for the whole reply, not for each read, so a server that trickles bytes
        // cannot stretch the wait.
        const auto until = steady_clock::now() + wait;
        char buf[65536];
        for (;;) {
            const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            // Whatever had arrived is kept in front of the mark, so a failure message shows how
            // far the reply got.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got + "(open)";
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A reset counts as a close as well: what matters to the tests is that the connection
            // ended and what came before.
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits until `n` requests of `command` have been handled.
    void waitHandled(const std::string& command, int n) {
        // Must match the way the log writes the command, name only: `"command":"ping"`.
        const std::string logged = "\"command\":\"" + command + "\"";
        // Real time, since it is the server's thread that is waited for.
        const auto until = steady_clock::now() + seconds(10);
        for (;;) {
            const std::string events = vok::testing::readText(tmp / "events");
            int seen = 0;
            // Counts from the beginning of the log each time, so `n` is the total since SetUp()
            // and not since the last call. Going on behind each match keeps the search from
            // finding the same one again.
            for (size_t at = 0; (at = events.find(logged, at)) != std::string::npos; at += logged.size()) ++seen;
            if (seen >= n) return;
            // Ends only this function, but the failure is recorded with the number seen so far.
            ASSERT_LT(steady_clock::now(), until) << seen << " of " << n << " " << command << " handled";
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    // Relies on the server closing after its answer. If it kept the connection open, the result
    // would end in "(open)" after ten seconds.
    std::string exchange(const std::string& bytes) {
        const int fd = connectAndSend(bytes);
        std::string got = readToClose(fd);
        ::close(fd);
        return got;
    }

    vok::testing::TempDir tmp{"vok-sim-server"};
    sim::Options agentOptions;
    std::unique_ptr<sim::SimAgent> agent;
    // Declared after `agent`, which it refers to, and therefore destroyed before it.
    std::unique_ptr<SimServerThread> server;
    unsigned short port = 0;
};

// The default big reply is 10 MiB against the client's 3 s receive time-out:
// that measures the transfer only in a normal build. Under a sanitizer the
// threads are what is checked, with a reply of a few transport buffers.
#ifdef VOK_SANITIZED
const std::string kBigFault = "simctl fault big=262144";
// Must agree with the number in kBigFault, as the expected reply is built from it.
constexpr int kBigBytes = 262144;
#else
// Without a number the agent picks the size itself, hence the shared constant below.
const std::string kBigFault = "simctl fault big";
constexpr int kBigBytes = sim::kBigReplyBytes;
#endif

// Each case resets the agent, sets one fault and asks for a ping. The control command itself must
// be answered, so the fault may strike only what follows it. Sizes count the whole reply: for
// big=1000, "pong" and a line feed are 5 bytes and 995 x fill it up.
TEST_F(Server, EveryFaultIsAFailedExchange) {
    struct Case {
        std::string control;
        bool ok;
        std::string reply;
    } cases[] = {
        {"simctl fault none", true, "pong"},
        {"simctl fault no-rep", false, "old"},
        {"simctl fault soap-fault", false, "old"},
        {"simctl fault http", false, "old"},
        {"simctl fault http=404", false, "old"},
        {"simctl fault garbage", false, "old"},
        {"simctl fault close", false, "old"},
        {"simctl fault big=1000", true, "pong\n" + std::string(995, 'x')},
        {kBigFault, true, "pong\n" + std::string(kBigBytes - 5, 'x')},
        {"simctl fault huge=70000", true, "pong\n" + std::string(69995, 'x')},
        {"simctl fault attrs=3", true, "pong"},
        {"simctl delay 100", true, "pong"},  // a delay alone still answers
    };
    for (const auto& c : cases) {
        std::string reply;
        ASSERT_TRUE(call("simctl reset", reply));
        ASSERT_TRUE(call(c.control, reply)) << c.control;
        // Set after the control command, which has just written its own answer there. If "old" is
        // still in place after a failed ping, the client did not touch the caller's string.
        reply = "old";
        EXPECT_EQ(c.ok, call("ping", reply)) << c.control;
        EXPECT_EQ(c.reply, reply) << c.control;
    }
    std::string reply;
    EXPECT_TRUE(call("getVers", reply));
    EXPECT_EQ("vok-agent-sim 1.0\nsimulated agent, agtsvc", reply);
    EXPECT_FALSE(call("no such command", reply));

    // The attributes are on the reply element, whole.
    ASSERT_TRUE(call("simctl fault attrs=2", reply));
    // Read from the raw bytes, because the client passes on only the text of the reply and not the
    // attributes around it.
    const std::string raw = exchange(post(fastCall("ping")));
    EXPECT_NE(std::string::npos, raw.find("<rep a0=\"\" a1=\"\">pong</rep>")) << raw;
}

// Calls the generated gSOAP stubs directly, as AgentCommunicator::call() takes only a command
// string. An operation the agent lacks must come back as a fault that names it, not as a broken
// connection.
TEST_F(Server, OtherOperations) {
    struct soap* s = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(s, namespaces);
    const std::string url = agtsvc::agentUrl(port);

    struct agtsvc__clientStatsEx stats;
    EXPECT_EQ(SOAP_SVR_FAULT, soap_call_agtsvc__getClientStatsEx(s, url.c_str(), nullptr, 1, &stats));
    EXPECT_STREQ("vok-agent-sim does not implement getClientStatsEx", *soap_faultstring(s));
    // Frees what the call deserialized, the fault text included, so the text has to be compared
    // before this.
    soap_end(s);

    short done = 9;
    EXPECT_EQ(SOAP_SVR_FAULT, soap_call_agtsvc__abortRestore(s, url.c_str(), nullptr, 7, &done));
    EXPECT_STREQ("vok-agent-sim does not implement abortRestore", *soap_faultstring(s));
    soap_end(s);

    // The second form of the command call answers the same commands.
    struct agtsvc__fscREQ2 req;
    // Gives the fields not set below their defaults; the struct is on the stack and would
    // otherwise send whatever was there.
    soap_default_agtsvc__fscREQ2(s, &req);
    // The generated field is a plain char*, but sending a request only reads it, so the literal is
    // not written to.
    req.req = const_cast<char*>("ping");
    struct agtsvc__fscREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall2(s, url.c_str(), nullptr, &req, &rep));
    ASSERT_NE(nullptr, rep.rep);
    EXPECT_STREQ("pong", rep.rep);
    // soap_destroy() and soap_end() release what the context manages, `rep.rep` included, and must
    // come before soap_free(), which frees the context itself.
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
}

TEST_F(Server, ReadsRequestsTheWayPeersWriteThem) {
    const std::string body = fastCall("ping");
    std::string chunkedBody;
    for (size_t i = 0; i < body.size(); i += 50) {
        char size[16];
        // The size line in hexadecimal with its line end: a full piece of 50 bytes is announced as
        // 32.
        std::snprintf(size, sizeof size, "%zx\r\n", body.substr(i, 50).size());
        chunkedBody += size + body.substr(i, 50) + "\r\n";
    }
    // The same ping in each spelling, so any difference in the answer comes from the way it was
    // written.
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"children unqualified", post(body)},
        {"children qualified", post(envelope("<a:fastservicecall><a:q><a:req>ping</a:req></a:q></a:fastservicecall>"))},
        {"the second call, qualified",
         post(envelope("<a:fastservicecall2><a:q><a:ctxid>c</a:ctxid><a:req>ping</a:req></a:q></a:fastservicecall2>"))},
        {"chunked",
         "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody + "0\r\n\r\n"},
        {"bare line feeds",
         "POST /VOKAGTSVC/req.cgi HTTP/1.1\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(c.request);
        EXPECT_EQ("HTTP/1.1 200 OK", statusLine(reply)) << c.what;
        EXPECT_EQ("pong", element(reply, "rep")) << c.what;
    }

    // "100 Continue" as soon as the head is in, and only once.
    const std::string request = post(body, "Expect: 100-continue\r\n");
    // The 4 takes in the empty line, so the server has the complete head and none of the body.
    const size_t headEnd = request.find("\r\n\r\n") + 4;
    const int fd = connectAndSend(request.substr(0, headEnd));
    pollfd p{fd, POLLIN, 0};
    // The body is held back until this succeeds. A server that waited for the body first would
    // leave both sides waiting, and the poll would run out.
    ASSERT_EQ(1, ::poll(&p, 1, 10000));
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A failed recv() gives -1, which as a size would be enormous; the max turns it into an empty
    // string and an ordinary failure.
    EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))));
    ::send(fd, request.data() + headEnd, request.size() - headEnd, MSG_NOSIGNAL);
    const std::string rest = readToClose(fd);
    ::close(fd);
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(rest));
    // Everything after the interim answer is in `rest`, so a second one would show up here.
    EXPECT_EQ(std::string::npos, rest.find("100 Continue"));
    EXPECT_EQ("pong", element(rest, "rep"));
}

// Bad XML is answered with a SOAP fault under status 500, an oversized request with a bare 413 and
// no fault element. The expected texts contain &amp; because element() does not unescape the
// reply. The 413 must also reach a client that has already sent 64 KiB of its body.
TEST_F(Server, RefusesWhatItWouldMisreadOrCannotHold) {
    std::string many;
    for (int i = 0; i < 80000; ++i) many += " a" + std::to_string(i) + "=\"\"";
    struct Case {
        const char* what;
        std::string request, status, fault;
    } cases[] = {
        // "/a&#0;b" would be recorded as "/a", and "/&#0;x" would cover every path.
        {"a NUL character reference", post(fastCall("addOnDemandBackup /a&#0;b")), "HTTP/1.1 500 Internal Server Error",
         "vok-agent-sim: character reference to NUL: &amp;#0;"},
        {"a reference the runtime would cut", post(fastCall("addOnDemandBackup /a&#x10000;")),
         "HTTP/1.1 500 Internal Server Error",
         "vok-agent-sim: character reference too long to be read faithfully: &amp;#x10000;"},
        {"an element with 80,000 attributes",
         post(envelope("<a:fastservicecall" + many + "><q><req>ping</req></q></a:fastservicecall>")),
         "HTTP/1.1 500 Internal Server Error", "vok-agent-sim: an element with more than 32 attributes"},
        {"a request over the size bound",
         "POST / HTTP/1.1\r\nContent-Length: 134217728\r\n\r\n" + std::string(65536, 'x'),
         "HTTP/1.1 413 Content Too Large", "(none)"},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(c.request);
        EXPECT_EQ(c.status, statusLine(reply)) << c.what;
        EXPECT_EQ(c.fault, element(reply, "faultstring")) << c.what;
    }
    std::string reply;
    // The first case, cut at the NUL, would have recorded "/a"; an answer of 0 shows that neither
    // backup command got as far as the agent.
    ASSERT_TRUE(call("chkpathprotex /a", reply));
    EXPECT_EQ("0", reply) << "nothing was recorded";
}

TEST_F(Server, SlowSenderIsCutAtTheDeadline) {
    sim::ServerOptions o = SimServerThread::withAnyPort();
    // At one byte every 20 ms about 15 bytes arrive in this time, out of some hundreds. The limit
    // therefore has to run over the whole request, not from the last byte received.
    o.requestTimeoutMs = 300;
    start(o);
    // A byte every 20 ms: each read is quick, the request never whole.
    const int slow = connectAndSend("");
    // Atomic because the sending thread reads it while this one clears it.
    std::atomic<bool> dribbling{true};
    std::thread dribbler([&] {
        const std::string request = post(fastCall("ping"));
        for (size_t i = 0; i < request.size() && dribbling; ++i) {
            // The server has closed the connection once the deadline passed, and sending then
            // fails; that ends the thread early.
            if (::send(slow, request.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::string reply;
    EXPECT_TRUE(call("ping", reply)) << "others are answered meanwhile";
    const std::string got = readToClose(slow);
    dribbling = false;
    // Joined before the descriptor is closed: its number could be given to another connection, and
    // the thread would go on sending into that one.
    dribbler.join();
    ::close(slow);
    EXPECT_EQ("HTTP/1.1 408 Request Timeout", statusLine(got));
    EXPECT_NE(std::string::npos, got.find("vok-agent-sim: the request did not arrive within 300 ms")) << got;
}

TEST_F(Server, OverTheConnectionBoundTheSlowestGoes) {
    sim::ServerOptions o = SimServerThread::withAnyPort();
    // With 20 idle connections and room for 4, at least 16 have to go, and the client that comes
    // after them must still find a place.
    o.maxConnections = 4;
    start(o);
    // Twenty connections that never send a byte, then a client with a question.
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(connectAndSend(""));
    std::string reply;
    EXPECT_TRUE(call("chkpathprot /", reply));
    EXPECT_EQ("0", reply);
    int closed = 0;
    for (int fd : idle) {
        // Only a close without any bytes gives an empty string and counts. Until 16 are found each
        // may take ten seconds; after that 100 ms will do, as the rest may rightly still be open.
        closed += readToClose(fd, milliseconds(closed < 16 ? 10000 : 100)) == "";
        ::close(fd);
    }
    EXPECT_GE(closed, 16) << "the oldest waiting connections made room";

    // When every connection is being answered, a new one is refused at once.
    ASSERT_TRUE(call("simctl delay 1000", reply));
    std::vector<int> busy;
    for (int i = 0; i < 4; ++i) busy.push_back(connectAndSend(post(fastCall("ping"))));
    // Without this wait one of the four might still be sending its request, and the server could
    // close that one to make room where the test expects a refusal.
    waitHandled("ping", 4);
    const std::string refused = exchange(post(fastCall("ping")));
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", statusLine(refused));
    // The refusal must not cost the others anything: all four still get their answer.
    for (int fd : busy) {
        EXPECT_EQ("pong", element(readToClose(fd), "rep"));
        ::close(fd);
    }
}

TEST_F(Server, AcceptFailsForWantOfResources) {
    // Static, so that the lambda can use them without a capture; atomic, because the server's
    // thread changes and reads them while the test sets them.
    static std::atomic<int> failures, error;
    sim::simSys.accept4 = [](int fd, sockaddr* a, socklen_t* l, int flags) {
        // With `failures` at 1 the first call sees 1 and fails with the chosen error, the next
        // sees 0 and goes to the real accept4(). The comma sets errno and still returns -1.
        if (failures.fetch_sub(1) > 0) return errno = error, -1;
        return ::accept4(fd, a, l, flags);
    };
    struct Case {
        int error;
        bool answered;  // the client the failure met
        std::string told;
    } cases[] = {
        // No descriptor left: the waiting connection is let in on a spare
        // one and closed at once, so that its client learns now.
        {EMFILE, false, "vok-agent-sim: cannot accept a connection: Too many open files; serving the open ones"},
        // No memory: the listener rests a moment, then takes it.
        {ENOBUFS, true, "vok-agent-sim: cannot accept a connection: No buffer space available; serving the open ones"},
    };
    for (const auto& c : cases) {
        // The running server must be gone before the counter is set, or its own accept could use
        // up the one failure.
        server->stop();
        failures = 1;
        error = c.error;
        ::testing::internal::CaptureStderr();
        // Started after the capture begins, so that whatever the new server writes to stderr is
        // caught.
        start(SimServerThread::withAnyPort());
        const std::string met = exchange(post(fastCall("ping")));
        EXPECT_EQ(c.answered ? "pong" : "(none)", element(met, "rep")) << met;
        // A second client is served normally, so one failed accept does not end the listening.
        EXPECT_EQ("pong", element(exchange(post(fastCall("ping"))), "rep"));
        // Once the server has stopped, its thread writes no more and the captured text is
        // complete.
        server->stop();
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, told.find(c.told)) << told;
    }
}

TEST_F(Server, StopsWithinASecondWhateverItsConnectionsDo) {
    std::string reply;
    // Limits the fault set next to this one command, so the same agent can stall one request and
    // answer another.
    ASSERT_TRUE(call("simctl only showFileVersion", reply));
    ASSERT_TRUE(call("simctl fault stall", reply));
    const int stalled = connectAndSend(post(fastCall("showFileVersion u@/f")));
    // Only the first 100 bytes, so the server is left waiting for the rest of the body.
    const int halfSent = connectAndSend(post(fastCall("ping")).substr(0, 100));
    // Half of the body it announces: a large transfer caught in the middle.
    const int large = connectAndSend("POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(500000, 'x'));

    // The stalled request holds up nothing.
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(call("chkpathprot /", reply));
    EXPECT_EQ("0", reply);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    pollfd p{stalled, POLLIN, 0};
    // 0 means that nothing happened in 100 ms. A close would make the socket readable as well, so
    // this also shows that the connection is still there.
    EXPECT_EQ(0, ::poll(&p, 1, 100)) << "the stalled request got an answer";

    // A delayed answer is due at once when the server stops.
    ASSERT_TRUE(call("simctl reset", reply));
    // A minute, far longer than the test allows for stopping: an answer in time can only come from
    // the stop.
    ASSERT_TRUE(call("simctl delay 60000", reply));
    const int delayed = connectAndSend(post(fastCall("ping")));
    // The half-sent ping never became a whole request and is not in the log, so the one counted is
    // the delayed one. Without the wait, the stop could find it not yet taken up.
    waitHandled("ping", 1);

    const auto t1 = steady_clock::now();
    EXPECT_EQ(0, server->stop());
    // Covers all four connections at once: stalled, half sent, in mid-transfer and delayed.
    EXPECT_LT(steady_clock::now() - t1, milliseconds(1000));
    EXPECT_EQ("pong", element(readToClose(delayed), "rep"));
    // These three are owed no particular answer, only an end: each must be closed, not left
    // hanging.
    for (int fd : {stalled, halfSent, large}) EXPECT_EQ(std::string::npos, readToClose(fd).find("(open)"));
    for (int fd : {stalled, halfSent, large, delayed}) ::close(fd);
}

}  // namespace
