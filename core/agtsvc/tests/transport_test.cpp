// The socket transport (agtsvc_transport.h) beside the runtime's own: the
// same bytes and the same results, and each time-out kept by the socket.
#include "agtsvc_transport.h"
#include "client_fixture.h"
#include "fastest_of.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

struct Exchange {
    int result;
    std::string rep;
    std::string request;
};

Exchange fsc(const std::string& response, bool socketTimeouts) {
    RawServer server(response);
    Ctx ctx;
    if (socketTimeouts) agtsvc::useSocketTimeouts(ctx);
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("chkpathprot /Users/a b/x&y.txt");
    struct agtsvc__fscrep rep;
    const int r = soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep);
    // The Host line names the port, which differs from one server to the next.
    std::string request = server.lastRequest();
    const auto host = request.find("127.0.0.1:");
    if (host != std::string::npos) request.erase(host, request.find("\r\n", host) - host);
    return {r, rep.rep ? rep.rep : "<null>", request};
}

TEST(Transport, SameBytesAndResultsAsTheRuntimes) {
    const std::string body = envelope("<agtsvc:fscrep><rep>7 &#128512;</rep></agtsvc:fscrep>");
    const std::string responses[] = {
        httpOk(body),
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + body.substr(0, 16) +
            "\r\n" +
            [&] {
                char len[16];
                std::snprintf(len, sizeof len, "%zx\r\n", body.size() - 16);
                return std::string(len);
            }() +
            body.substr(16) + "\r\n0\r\n\r\n",
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" +
            envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode></SOAP-ENV:Fault>"),
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body.substr(0, body.size() / 2),
        "",
        httpOk(envelope("<agtsvc:fscrep><rep>" + std::string(300000, 'x') + "</rep></agtsvc:fscrep>")),
    };
    for (const auto& response : responses) {
        const Exchange runtime = fsc(response, false);
        const Exchange socket = fsc(response, true);
        EXPECT_EQ(runtime.result, socket.result) << response.substr(0, 40);
        EXPECT_EQ(runtime.rep, socket.rep) << response.substr(0, 40);
        EXPECT_EQ(runtime.request, socket.request) << response.substr(0, 40);
        EXPECT_FALSE(socket.request.empty());
    }
}

// A call on the transport with the channel's time-outs, or shorter ones.
int call(const std::string& url, int sendTimeout = 2, int recvTimeout = 3, const char* command = "c") {
    Ctx ctx;
    ctx->send_timeout = sendTimeout;
    ctx->recv_timeout = recvTimeout;
    agtsvc::useSocketTimeouts(ctx);
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>(command);
    struct agtsvc__fscrep rep;
    return soap_call_agtsvc__fastservicecall(ctx, url.c_str(), nullptr, &q, &rep);
}

TEST(Transport, ClosedPortFailsAtOnce) {
    std::string url;
    {
        RawServer closed;
        url = closed.url();
    }
    EXPECT_LT(fastestOf(5, [&] { EXPECT_EQ(SOAP_TCP_ERROR, call(url)); }), std::chrono::milliseconds(150));
}

TEST(Transport, FullListenQueueEndsAtTheConnectBound) {
    loopback::FullListener full;
    const auto took = fastestOf(3, [&] { EXPECT_EQ(SOAP_TCP_ERROR, call(full.url())); });
    // 200 ms, well before the first retransmission of the connection request (1 s).
    EXPECT_GE(took, std::chrono::milliseconds(195));
    EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST(Transport, StalledPeerEndsAtTheReceiveTimeOut) {
    RawServer stalled({}, RawServer::Mode::Stall);
    const auto took = fastestOf(3, [&] { EXPECT_EQ(SOAP_EOF, call(stalled.url(), 2, -300000)); });
    EXPECT_GE(took, std::chrono::milliseconds(295));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

// A listener that never accepts: connections complete in the kernel and
// wait there, so whatever a client sends only fills the buffers.
class NeverReads {
public:
    NeverReads() : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a = loopback::address(0);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 8) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/VOKAGTSVC/req.cgi";
    }
    ~NeverReads() { ::close(_fd); }
    NeverReads(const NeverReads&) = delete;
    NeverReads& operator=(const NeverReads&) = delete;
    const std::string& url() const { return _url; }

private:
    int _fd;
    std::string _url;
};

// The longest single fsend of a call: the one in which the stall began and
// that ended it (the bytes that still fit go in microseconds).
thread_local std::chrono::steady_clock::duration longestSend;
thread_local int (*innerSend)(struct soap*, const char*, size_t);

int timedSend(struct soap* soap, const char* s, size_t n) {
    const auto t0 = Clock::now();
    const int rc = innerSend(soap, s, n);
    longestSend = std::max(longestSend, Clock::now() - t0);
    return rc;
}

TEST(Transport, StalledSendFailsTwoSecondsAfterTheStallBegins) {
    // A send that moves a few KB now and then after the buffers are full is
    // still stalled: the time-out runs from the stall, not from each send.
    // Sizes in parallel, each against a peer of its own, all more than the
    // buffers hold (2 MiB asked for, which the kernel doubles).
    const size_t sizes[] = {8u << 20, 16u << 20, 30u << 20};
    struct Seen {
        int result = 0;
        long long stallMs = 0;
    } seen[3];
    std::vector<std::thread> calls;
    for (int i = 0; i < 3; ++i)
        calls.emplace_back([&, i] {
            NeverReads peer;
            const std::string command(sizes[i], 'c');
            Ctx ctx;
            agtsvc::useSocketTimeouts(ctx);
            innerSend = ctx->fsend;
            ctx->fsend = timedSend;
            longestSend = {};
            struct agtsvc__fscreq q;
            q.req = const_cast<char*>(command.c_str());
            struct agtsvc__fscrep rep;
            seen[i].result = soap_call_agtsvc__fastservicecall(ctx, peer.url().c_str(), nullptr, &q, &rep);
            seen[i].stallMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestSend).count();
        });
    for (auto& t : calls) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SOAP_EOF, seen[i].result) << sizes[i];
        EXPECT_GE(seen[i].stallMs, 1990) << sizes[i];
        // About 2.1 s; a loaded machine may add a little, never another 2 s.
        EXPECT_LT(seen[i].stallMs, 3000) << sizes[i];
    }
}

TEST(Transport, DeadlineBoundsTheWholeExchange) {
    // transfer_timeout of 600 ms against peers whose every wait is within
    // the time-outs: a reply a byte every 100 ms, a peer that never reads a
    // request larger than the buffers (send time-out 2 s). An answer that is
    // whole before the deadline is taken.
    const std::string answer = httpOk(envelope("<agtsvc:fscrep><rep>late but whole</rep></agtsvc:fscrep>"));
    struct Case {
        const char* name;
        size_t bytes;  // trickled so many at a time, every 100 ms; 0: a peer that never reads
        size_t requestBytes;
        int result;
        std::string rep;
    } cases[] = {
        {"a byte every 100 ms", 1, 1, SOAP_EOF, "<null>"},
        {"never read", 0, 30u << 20, SOAP_EOF, "<null>"},
        {"whole within the deadline", answer.size() / 3 + 1, 1, SOAP_OK, "late but whole"},
    };
    for (const auto& c : cases) {
        RawServer trickler(answer, RawServer::Mode::Trickle);
        trickler.setTrickle(c.bytes, std::chrono::milliseconds(100));
        NeverReads deaf;
        const std::string command(c.requestBytes, 'c');
        Ctx ctx;
        ctx->transfer_timeout = -600000;
        agtsvc::useSocketTimeouts(ctx);
        innerSend = ctx->fsend;
        ctx->fsend = timedSend;
        struct agtsvc__fscreq q;
        q.req = const_cast<char*>(command.c_str());
        struct agtsvc__fscrep rep;
        const auto t0 = Clock::now();
        const int result =
            soap_call_agtsvc__fastservicecall(ctx, (c.bytes ? trickler.url() : deaf.url()).c_str(), nullptr, &q, &rep);
        const auto took = since(t0);
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.rep, rep.rep ? rep.rep : "<null>") << c.name;
        if (c.result == SOAP_EOF) {
            // Counted from the connection; writing 30 MiB twice comes first.
            EXPECT_GE(took, std::chrono::milliseconds(590)) << c.name;
            EXPECT_LT(took, std::chrono::milliseconds(2500)) << c.name;
        }
    }
}

TEST(Transport, PeerNotReadingEndsAtTheSendTimeOut) {
    // Connections complete in the kernel and wait there to be accepted,
    // which never happens: a request larger than the socket buffers stalls.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback::address(0);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(fd, 8));
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string command(32 << 20, 'c');
    const auto t0 = Clock::now();
    EXPECT_EQ(SOAP_EOF, call("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/VOKAGTSVC/req.cgi", -300000, 3,
                             command.c_str()));
    // Writing 32 MiB twice (counted, then sent) takes its own time first.
    EXPECT_GE(since(t0), std::chrono::milliseconds(295));
    EXPECT_LT(since(t0), std::chrono::seconds(20));
    ::close(fd);
}

}  // namespace
