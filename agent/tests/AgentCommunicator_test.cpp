// The command channel: what counts as an answer, the back-off window, and
// the time-outs against a peer that is absent or stalls.
#include "FakeClockTest.h"
#include "raw_server.h"
#include "agtsvc_client.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// The inner text is pasted in as raw XML, so a caller escapes markup itself and can also pass
// nothing, to get a reply element with no rep in it.
std::string fscrep(const std::string& inner) {
    return httpOk(envelope("<agtsvc:fscrep>" + inner + "</agtsvc:fscrep>"));
}

class Channel : public FakeClockTest {
protected:
    // A default-constructed AgentCommunicator is aimed through this port, so call it before the
    // first request. Tests that set an endpoint on a channel of their own can do without it.
    void useServer(const RawServer& s) { agent_testing::setAgentPort(s.port()); }
};

TEST_F(Channel, ReplyTextComesBack) {
    RawServer server(fscrep("<rep>ok &lt;1&gt; caf&#233;</rep>"));
    useServer(server);
    // A marker value: a call that fails must leave it in place, which an empty string could not
    // show.
    std::string reply = "old";
    ASSERT_TRUE(AgentCommunicator().call("getVers", reply));
    // The entities are decoded and the text arrives as UTF-8: &#233; is U+00E9, which becomes the
    // two bytes C3 A9.
    EXPECT_EQ("ok <1> caf\xC3\xA9", reply);
    EXPECT_NE(std::string::npos, server.lastRequest().find("<req>getVers</req>"));
    EXPECT_EQ(0u, AgentCommunicator::_lastFailedMs.load());
}

TEST_F(Channel, RepCases) {
    struct Case {
        const char* name;
        std::string response;
        bool ok;
        std::string reply;  // expected reply ("old" = untouched)
    } cases[] = {
        {"empty rep is an empty answer", fscrep("<rep></rep>"), true, ""},
        {"NUL cuts the reply", fscrep(std::string("<rep>ab\0cd</rep>", 17)), true, "ab"},
        {"missing rep fails", fscrep(""), false, "old"},
        {"nil rep fails", fscrep("<rep xsi:nil=\"true\"/>"), false, "old"},
        {"fault fails",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" +
             envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                      "<faultstring>x</faultstring></SOAP-ENV:Fault>"),
         false, "old"},
        {"404 fails", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "old"},
    };
    for (const auto& c : cases) {
        RawServer server(c.response);
        useServer(server);
        // Failing rows start a back-off, which would make the next row's call fail without being
        // sent. Clearing the failure time keeps the rows independent.
        AgentCommunicator::_lastFailedMs = 0;
        // Moving the clock gives each row its own time, so the failure time checked below can't be
        // one left by an earlier row.
        fakeNow += 10'000;
        std::string reply = "old";
        EXPECT_EQ(c.ok, AgentCommunicator().call("cmd", reply)) << c.name;
        EXPECT_EQ(c.reply, reply) << c.name;
        // A failure stores the clock's reading at the call; an answer leaves the 0 set above.
        EXPECT_EQ(c.ok ? 0u : fakeNow.load(), AgentCommunicator::_lastFailedMs.load()) << c.name;
    }
}

TEST_F(Channel, CommandWithNulIsSentUpToIt) {
    RawServer server(fscrep("<rep>x</rep>"));
    useServer(server);
    std::string reply;
    // The explicit length 5 keeps the bytes after the NUL in the string. Built from the literal
    // alone, it would already end at "ab" and the test would prove nothing.
    ASSERT_TRUE(AgentCommunicator().call(std::string("ab\0cd", 5), reply));
    EXPECT_NE(std::string::npos, server.lastRequest().find("<req>ab</req>"));
}

TEST_F(Channel, BackOffWindow) {
    RawServer server(fscrep("<rep>r</rep>"));
    useServer(server);
    const std::uint64_t T = 1'000'000;
    // The rows fit a test of now minus lastFailed in unsigned 64-bit arithmetic against 5,000. T +
    // 4999 gives 4,999 and refuses; T - 1 wraps round to a huge number and proceeds. With both at
    // 0 the difference is 0, which refuses even though nothing has failed.
    struct Step {
        const char* name;
        std::uint64_t lastFailed;
        std::uint64_t now;
        bool sent;
    } steps[] = {
        {"4,999 ms after a failure refuses", T, T + 4999, false},
        {"5,000 ms after a failure proceeds", T, T + 5000, true},
        {"clock set backwards proceeds", T, T - 1, true},
        {"first command after load proceeds", 0, 5000, true},
        {"clock reading 0 with no failure refuses", 0, 0, false},
        {"clock reading 0 after a failure proceeds", T, 0, true},
    };
    for (const auto& s : steps) {
        AgentCommunicator::_lastFailedMs = s.lastFailed;
        fakeNow = s.now;
        // The server is shared by the rows, so its request count is compared with the count before
        // the call, not with a fixed number.
        const size_t before = server.requests().size();
        std::string reply = "old";
        EXPECT_EQ(s.sent, AgentCommunicator().call("c", reply)) << s.name;
        if (s.sent) server.lastRequest();
        EXPECT_EQ(before + (s.sent ? 1 : 0), server.requests().size()) << s.name;
        EXPECT_EQ(s.sent ? "r" : "old", reply) << s.name;
        // Neither a refusal nor an answer writes the failure time. After the 5,000 ms row it is
        // still T, not 0.
        EXPECT_EQ(s.lastFailed, AgentCommunicator::_lastFailedMs.load()) << s.name;
    }
}

// The channel's context goes to the call function fresh from soap_init,
// without the runtime's reset; a second call on it is reset as usual. Both
// send what the call function sends on any context.
TEST_F(Channel, SendsWhatTheCallFunctionSends) {
    // Makes the generated call directly and turns each result into text: "error" with the code,
    // the answer, or "null" when the reply has no rep. The text is copied into a std::string, so
    // it outlives the context's memory.
    const auto fsc = [](struct soap* soap, const char* url, const char* command, std::string& reply) {
        struct agtsvc__fscreq req;
        soap_default_agtsvc__fscreq(soap, &req);
        // The generated field is a plain char pointer, while the commands here are const; the cast
        // bridges the two.
        req.req = const_cast<char*>(command);
        struct agtsvc__fscrep rep;
        const int rc = soap_call_agtsvc__fastservicecall(soap, url, nullptr, &req, &rep);
        reply = rc ? "error " + std::to_string(rc) : rep.rep ? rep.rep : "null";
        return rc;
    };
    // An ordinary command, an empty one, and one with characters that XML must escape, line
    // breaks, a tab and UTF-8 bytes, where two ways of sending would most likely differ.
    for (const char* command : {"getVers", "", "chkpathprot /a b/x&y<z>\r\n\tcaf\xC3\xA9"}) {
        RawServer server(fscrep("<rep>r</rep>"));
        useServer(server);
        std::string reply, first, second, plain;
        ASSERT_TRUE(AgentCommunicator().call(command, reply));
        AgentCommunicator::CallOutcome_T outcome;
        ASSERT_TRUE(AgentCommunicator().callOperation(
            [&](struct soap* soap, const char* url) {
                // Two calls on one context. If the first fails the second is skipped and its error
                // is returned, so the assertion around callOperation fails.
                return fsc(soap, url, command, first) ? soap->error : fsc(soap, url, command, second);
            },
            outcome));
        struct soap* soap = soap_new();
        // The context made by hand needs the UTF-8 string flag, or the runtime would not treat the
        // command's bytes as UTF-8 and the accented letter could be sent differently.
        soap->imode = soap->omode = soap->mode = SOAP_C_UTFSTRING;
        fsc(soap, server.url().c_str(), command, plain);
        // The order matters: first the runtime's C++ objects, then its other allocations, and last
        // the context that keeps track of both.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
        EXPECT_EQ("r", reply);
        EXPECT_EQ("r", first);
        EXPECT_EQ("r", second);
        EXPECT_EQ("r", plain);
        const auto requests = server.requests();
        ASSERT_EQ(4u, requests.size());
        // Requests are recorded in the order made: 0 from call, 1 and 2 from the two calls in
        // callOperation, 3 from the hand-made context. The last is the yardstick for the other
        // three.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[3], requests[i]) << command << ", request " << i;
    }
}

TEST_F(Channel, AChannelOfItsOwnTakesItsValues) {
    RawServer product(fscrep("<rep>product</rep>")), own(fscrep("<rep>own</rep>"));
    useServer(product);
    // Static storage lets the clock lambda read it without a capture. It is separate from fakeNow,
    // so the steps show which clock the channel uses.
    static std::atomic<std::uint64_t> ownNow{0};
    AgentCommunicator::Channel channel;
    channel.endpoint = own.url();
    channel.clock = [] { return ownNow.load(); };
    channel.backoffMs = 1000;
    const std::uint64_t T = 7'000'000;
    struct Step {
        const char* name;
        std::uint64_t ownNow;
        bool sent;
    } steps[] = {
        {"999 ms after a failure, by its clock, refuses", T + 999, false},
        {"1,000 ms after proceeds, to its endpoint", T + 1000, true},
    };
    for (const auto& s : steps) {
        // The failure time is a static member that this channel shares with the product's; its
        // clock and window length are its own. At 7,000,999 the difference is 999 and the call is
        // refused; at 7,001,000 it is 1,000 and the call goes out.
        AgentCommunicator::_lastFailedMs = T;
        ownNow = s.ownNow;
        std::string reply = "old";
        EXPECT_EQ(s.sent, AgentCommunicator(channel).call("c", reply)) << s.name;
        EXPECT_EQ(s.sent ? "own" : "old", reply) << s.name;
    }
    // Without a back-off it asks whatever the last failure; the product's
    // channel still keeps its window.
    channel.backoffMs = 0;
    // By the product's clock the failure is 0 ms old, so the default channel must refuse while the
    // one with no back-off asks.
    AgentCommunicator::_lastFailedMs = fakeNow.load();
    std::string reply;
    EXPECT_TRUE(AgentCommunicator(channel).call("c", reply));
    EXPECT_FALSE(AgentCommunicator().call("c", reply));
    // Covers the whole test: no call on the separate channel strayed to the product's port, and
    // the product's own call was refused before sending.
    EXPECT_TRUE(product.requests().empty());
}

TEST_F(Channel, NothingListeningFailsAtOnceAndStartsTheBackOff) {
    unsigned short port;
    {
        RawServer closed;
        // The port is kept after the server goes out of scope, which leaves a port number that was
        // valid a moment ago and now has no listener.
        port = closed.port();
    }
    agent_testing::setAgentPort(port);
    std::string reply = "old";
    AgentCommunicator::CallOutcome_T outcome;
    // Refused, not given up at the 200 ms connect bound.
    const auto took = fastestOutsideTheWindow(5, [&] { EXPECT_FALSE(AgentCommunicator().call("c", reply, outcome)); });
    EXPECT_EQ(AgentCommunicator::CALL_CANNOT_CONNECT, outcome.reason);
    // The limit lies below the 200 ms connect bound, so a call that waited for the bound would
    // fail here even though its reason is the same.
    EXPECT_LT(took, std::chrono::milliseconds(150));
    EXPECT_EQ("old", reply);
    EXPECT_EQ(fakeNow.load(), AgentCommunicator::_lastFailedMs.load());

    // A command inside the window does not move it.
    fakeNow += 4000;
    EXPECT_FALSE(AgentCommunicator().call("c", reply));
    EXPECT_EQ(fakeNow.load() - 4000, AgentCommunicator::_lastFailedMs.load());
}

TEST_F(Channel, FullListenQueueGivesUpAtTheConnectBound) {
    loopback::FullListener full;
    agent_testing::setAgentPort(full.port());
    std::string reply = "old";
    AgentCommunicator::CallOutcome_T outcome;
    const auto took = fastestOutsideTheWindow(3, [&] { EXPECT_FALSE(AgentCommunicator().call("c", reply, outcome)); });
    EXPECT_EQ(AgentCommunicator::CALL_CANNOT_CONNECT, outcome.reason);
    // 200 ms, well before the first retransmission of the connection request (1 s).
    EXPECT_GE(took, std::chrono::milliseconds(195));
    EXPECT_LT(took, std::chrono::milliseconds(900));
    EXPECT_EQ("old", reply);
    EXPECT_EQ(fakeNow.load(), AgentCommunicator::_lastFailedMs.load());
}

TEST_F(Channel, StalledServerGivesUpAfterTheReceiveTimeOut) {
    RawServer server({}, RawServer::Mode::Stall);
    useServer(server);
    std::string reply = "old";
    // Elapsed time is taken from the real steady clock, because the fake clock moves when a test
    // moves it and can't measure a wait.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(AgentCommunicator().call("c", reply));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_EQ("old", reply);
    // The failure time is the start of the exchange, not its end.
    EXPECT_EQ(fakeNow.load(), AgentCommunicator::_lastFailedMs.load());
}

// What the kernel makes of a buffer size asked for (it doubles it, and caps
// it at the system's maximum).
int bufferFor(int option, int bytes) {
    // A throwaway socket that is never connected; it exists to put the question to the kernel of
    // the machine running the test.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, option, &got, &len);
    ::close(fd);
    return got;
}

// The send hook is a plain function and can't capture, so it passes its findings through these.
// Being thread-local, they reach the test because the hook runs on the test's own thread.
thread_local int sendBuffer, receiveBuffer;
thread_local int (*channelSend)(struct soap*, const char*, size_t);

// Stands in for the context's send function: at that point the socket is open and its options can
// be read. It then forwards the data and returns the real result, so the exchange goes on
// unchanged.
int sendNoting(struct soap* soap, const char* s, size_t n) {
    socklen_t len = sizeof sendBuffer;
    ::getsockopt(soap->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &len);
    // getsockopt writes the length back, so it is set again before the second query.
    len = sizeof receiveBuffer;
    ::getsockopt(soap->socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &len);
    return channelSend(soap, s, n);
}

TEST_F(Channel, SocketBuffersOfTwoMebibytes) {
    RawServer server(fscrep("<rep>r</rep>"));
    useServer(server);
    AgentCommunicator::CallOutcome_T outcome;
    // If the hook never ran, these would stay 0 and the comparisons below would fail.
    sendBuffer = receiveBuffer = 0;
    ASSERT_TRUE(AgentCommunicator().callOperation(
        [](struct soap* soap, const char* url) {
            // Save the original before replacing it; the other way round, sendNoting would call
            // itself without end.
            channelSend = soap->fsend;
            soap->fsend = sendNoting;
            struct agtsvc__fscreq req;
            soap_default_agtsvc__fscreq(soap, &req);
            req.req = const_cast<char*>("c");
            struct agtsvc__fscrep rep;
            return soap_call_agtsvc__fastservicecall(soap, url, nullptr, &req, &rep);
        },
        outcome));
    // Compared with what the kernel grants for the same request, not with 2,097,152 itself, so the
    // test holds on systems with different maximums.
    EXPECT_EQ(bufferFor(SO_SNDBUF, 2 << 20), sendBuffer);
    EXPECT_EQ(bufferFor(SO_RCVBUF, 2 << 20), receiveBuffer);
}

TEST_F(Channel, TrickledReplyEndsAtTheDeadlineAndStartsTheBackOff) {
    // One byte a second, each well within the receive time-out: the whole
    // exchange ends at the channel's deadline (1.5 s here), as a receive
    // time-out does.
    RawServer trickler(fscrep("<rep>r</rep>"), RawServer::Mode::Trickle);
    AgentCommunicator::Channel channel;
    channel.endpoint = trickler.url();
    // Uses the fixture's clock, so the failure time can be compared with fakeNow below.
    channel.clock = [] { return fakeNow.load(); };
    channel.commandDeadlineMs = 1500;
    // Both deadlines are set to the same value because the cases below go through call and through
    // callOperation, and the same time limits are checked for both.
    channel.operationDeadlineMs = 1500;
    struct Case {
        const char* name;
        std::function<bool(AgentCommunicator::CallOutcome_T&)> ask;
    } cases[] = {
        {"command",
         [&](AgentCommunicator::CallOutcome_T& o) {
             std::string reply = "old";
             const bool ok = AgentCommunicator(channel).call("c", reply, o);
             EXPECT_EQ("old", reply);
             return ok;
         }},
        {"operation",
         [&](AgentCommunicator::CallOutcome_T& o) {
             return AgentCommunicator(channel).callOperation(
                 [](struct soap* soap, const char* url) {
                     struct agtsvc__fscreq req;
                     soap_default_agtsvc__fscreq(soap, &req);
                     struct agtsvc__fscrep rep;
                     return soap_call_agtsvc__fastservicecall(soap, url, nullptr, &req, &rep);
                 },
                 o);
         }},
    };
    for (const auto& c : cases) {
        fakeNow += 10'000;
        AgentCommunicator::_lastFailedMs = 0;
        AgentCommunicator::CallOutcome_T outcome;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.ask(outcome)) << c.name;
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(AgentCommunicator::CALL_CLOSED_OR_TIMED_OUT, outcome.reason) << c.name;
        // -1 is the runtime's end-of-file code, the same one a stalled or closed connection gives
        // in FailureReasons.
        EXPECT_EQ(-1, outcome.code) << c.name;
        EXPECT_GE(took, std::chrono::milliseconds(1490)) << c.name;
        // The upper limit stays under the 2,900 ms that is the least a stalled server takes, so a
        // receive time-out can't pass for the deadline.
        EXPECT_LT(took, std::chrono::milliseconds(2900)) << c.name;
        EXPECT_EQ(fakeNow.load(), AgentCommunicator::_lastFailedMs.load()) << c.name;
    }
    // An answer that is whole before the deadline is taken, however it came.
    trickler.setTrickle(200, std::chrono::milliseconds(300));
    // The case before ended in a failure at the current fake time. Without this step the call
    // would be refused by the back-off and never reach the server.
    fakeNow += 10'000;
    std::string reply;
    EXPECT_TRUE(AgentCommunicator(channel).call("c", reply));
    EXPECT_EQ("r", reply);
}

TEST_F(Channel, FailureReasons) {
    using A = AgentCommunicator;
    const auto fault = [](const char* code, const char* text) {
        // The body is built first because the Content-Length header needs its size, which changes
        // with the code and text.
        const std::string body = envelope(std::string("<SOAP-ENV:Fault><faultcode>") + code +
                                          "</faultcode><faultstring>" + text + "</faultstring></SOAP-ENV:Fault>");
        return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    unsigned short refusedPort;
    {
        RawServer closed;
        refusedPort = closed.port();
    }
    struct Case {
        const char* name;
        std::string response;
        RawServer::Mode mode;
        A::CallReason reason;
        // The meaning depends on the reason: the HTTP status for CALL_HTTP_STATUS, otherwise the
        // runtime's own error number, such as 1 for a client fault, 2 for a server fault and 28
        // for a TCP error. It is 0 when the exchange worked, even if rep was missing.
        int code;
        std::string text;
    } cases[] = {
        {"answered", fscrep("<rep>r</rep>"), RawServer::Mode::Answer, A::CALL_ANSWERED, 0, ""},
        {"no rep", fscrep(""), RawServer::Mode::Answer, A::CALL_NO_REP, 0, ""},
        {"nil rep", fscrep("<rep xsi:nil=\"true\"/>"), RawServer::Mode::Answer, A::CALL_NO_REP, 0, ""},
        {"HTTP 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", RawServer::Mode::Answer,
         A::CALL_HTTP_STATUS, 404, ""},
        {"HTTP 503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", RawServer::Mode::Answer,
         A::CALL_HTTP_STATUS, 503, ""},
        {"server fault", fault("SOAP-ENV:Server", "disk full"), RawServer::Mode::Answer, A::CALL_SOAP_FAULT, 2,
         "disk full"},
        {"client fault", fault("SOAP-ENV:Client", "unknown command: x"), RawServer::Mode::Answer, A::CALL_SOAP_FAULT, 1,
         "unknown command: x"},
        {"not an envelope", httpOk("<html>down</html>"), RawServer::Mode::Answer, A::CALL_UNREADABLE, 3, ""},
        {"closed before an answer", "", RawServer::Mode::Answer, A::CALL_CLOSED_OR_TIMED_OUT, -1, ""},
        {"stalled past the receive time-out", "", RawServer::Mode::Stall, A::CALL_CLOSED_OR_TIMED_OUT, -1, ""},
        {"nothing listening", "", RawServer::Mode::Answer, A::CALL_CANNOT_CONNECT, 28, ""},
    };
    for (const auto& c : cases) {
        RawServer server(c.response, c.mode);
        // A server is started for each row, but the row that expects no connection is sent to the
        // port with no listener instead.
        agent_testing::setAgentPort(c.reason == A::CALL_CANNOT_CONNECT ? refusedPort : server.port());
        AgentCommunicator::_lastFailedMs = 0;
        fakeNow += 10'000;
        std::string reply = "old";
        A::CallOutcome_T outcome;
        // Text left from an earlier call must be cleared: the rows that expect an empty text would
        // otherwise still find "stale".
        outcome.text = "stale";
        const bool ok = AgentCommunicator().call("cmd", reply, outcome);
        EXPECT_EQ(c.reason == A::CALL_ANSWERED, ok) << c.name;
        EXPECT_EQ(ok ? "r" : "old", reply) << c.name;
        EXPECT_EQ(c.reason, outcome.reason) << c.name;
        EXPECT_EQ(c.code, outcome.code) << c.name;
        // What the runtime says of a reply it cannot read is its own affair.
        if (c.reason != A::CALL_UNREADABLE) {
            EXPECT_EQ(c.text, outcome.text) << c.name;
        }
        // The same back-off as the plain call: a failure starts the window.
        EXPECT_EQ(ok ? 0u : fakeNow.load(), AgentCommunicator::_lastFailedMs.load()) << c.name;
    }

    // A channel that asks to be told learns why a request that gives only
    // a boolean failed, and that it was answered when it was.
    {
        RawServer refused(fault("SOAP-ENV:Server", "disk full"));
        A::Channel channel;
        channel.endpoint = refused.url();
        // The second request follows a failure with no clock movement between them; with a
        // back-off it would be refused and the reason would be CALL_BACKOFF.
        channel.backoffMs = 0;
        A::CallOutcome_T told;
        // The channel holds a pointer to told, so told has to live as long as requests are made
        // through the channel.
        channel.lastOutcome = &told;
        A::GenState_T gen;
        EXPECT_FALSE(A(channel).getGenStatus(gen));
        EXPECT_EQ(A::CALL_SOAP_FAULT, told.reason);
        EXPECT_EQ("disk full", told.text);
        RawServer letters(fscrep("<rep>abc</rep>"));
        channel.endpoint = letters.url();
        EXPECT_FALSE(A(channel).getGenStatus(gen));
        // "abc" is a whole answer to the channel but not one getGenStatus accepts. The false
        // result together with CALL_ANSWERED tells a caller that the exchange worked and the
        // content did not; it also shows that the earlier fault was overwritten.
        EXPECT_EQ(A::CALL_ANSWERED, told.reason);
    }

    // Inside the window nothing is sent, and the window stays where it was.
    RawServer server(fscrep("<rep>r</rep>"));
    useServer(server);
    // One millisecond short of the 5,000 ms window, the last moment at which a command is still
    // refused.
    AgentCommunicator::_lastFailedMs = fakeNow.load() - 4999;
    std::string reply = "old";
    A::CallOutcome_T outcome;
    EXPECT_FALSE(AgentCommunicator().call("cmd", reply, outcome));
    EXPECT_EQ(A::CALL_BACKOFF, outcome.reason);
    EXPECT_EQ("old", reply);
    EXPECT_EQ(fakeNow.load() - 4999, AgentCommunicator::_lastFailedMs.load());
    EXPECT_TRUE(server.requests().empty());
}

TEST(Clock, GetcurmsIsWallClockMilliseconds) {
    const auto sys =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Converted to a signed type so that the difference can be negative; with unsigned values, a
    // reading 1 ms below sys would wrap to a huge number.
    const auto ms = static_cast<long long>(utility::getcurms());
    // The two clocks are read one after the other, so they may differ a little; 50 ms allows for
    // that and still catches a wrong unit or a different epoch.
    EXPECT_LE(std::llabs(ms - sys), 50);
}

}  // namespace
