// The simulated agent on a loopback port, as the agent client sees it: each
// injected fault is a failed exchange, other operations answer a fault that
// names them, and a stalled request holds up neither others nor shutdown.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "FakeClockTest.h"
#include "SimServerThread.h"
#include "agtsvc_client.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono;

class Server : public SteppingClockTest {
protected:
    void SetUp() override {
        SteppingClockTest::SetUp();
        agent = std::make_unique<sim::SimAgent>(sim::Options{});
        server = std::make_unique<SimServerThread>(*agent);
        port = server->port();
        ASSERT_NE(0, port) << server->error();
        agent_testing::setAgentPort(port);
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        SteppingClockTest::TearDown();
    }

    bool call(const std::string& command, std::string& reply) { return AgentCommunicator().call(command, reply); }

    // Sends a fast service call on a raw connection and leaves it open.
    int sendRaw(const std::string& command) {
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>"
            "<agtsvc:fastservicecall><q><req>" +
            command + "</req></q></agtsvc:fastservicecall></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        const std::string request =
            "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        int fd = loopback::clientSocket();
        const sockaddr_in a = loopback::address(port);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a));
        EXPECT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
        return fd;
    }

    std::unique_ptr<sim::SimAgent> agent;
    std::unique_ptr<SimServerThread> server;
    unsigned short port = 0;
};

// The default big reply is 10 MiB against the client's 3 s receive time-out:
// that measures the transfer only in a normal build. Under a sanitizer the
// threads are what is checked, with a reply of a few transport buffers.
#ifdef VOK_SANITIZED
const std::string kBigFault = "simctl fault big=262144";
constexpr int kBigBytes = 262144;
#else
const std::string kBigFault = "simctl fault big";
constexpr int kBigBytes = sim::kBigReplyBytes;
#endif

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
        {"simctl delay 100", true, "pong"},  // a delay alone still answers
    };
    for (const auto& c : cases) {
        std::string reply;
        ASSERT_TRUE(call("simctl reset", reply));
        ASSERT_TRUE(call(c.control, reply)) << c.control;
        reply = "old";
        EXPECT_EQ(c.ok, call("ping", reply)) << c.control;
        EXPECT_EQ(c.reply, reply) << c.control;
    }
    std::string reply;
    EXPECT_TRUE(call("getVers", reply));
    EXPECT_EQ("vok-agent-sim 1.0\nsimulated agent, agtsvc", reply);
    EXPECT_FALSE(call("no such command", reply));
}

TEST_F(Server, OtherOperations) {
    struct soap* s = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(s, namespaces);
    const std::string url = agtsvc::agentUrl(port);

    struct agtsvc__clientStatsEx stats;
    EXPECT_EQ(SOAP_SVR_FAULT, soap_call_agtsvc__getClientStatsEx(s, url.c_str(), nullptr, 1, &stats));
    EXPECT_STREQ("vok-agent-sim does not implement getClientStatsEx", *soap_faultstring(s));
    soap_end(s);

    short done = 9;
    EXPECT_EQ(SOAP_SVR_FAULT, soap_call_agtsvc__abortRestore(s, url.c_str(), nullptr, 7, &done));
    EXPECT_STREQ("vok-agent-sim does not implement abortRestore", *soap_faultstring(s));
    soap_end(s);

    // The second form of the command call answers the same commands.
    struct agtsvc__fscREQ2 req;
    soap_default_agtsvc__fscREQ2(s, &req);
    req.req = const_cast<char*>("ping");
    struct agtsvc__fscREP2 rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall2(s, url.c_str(), nullptr, &req, &rep));
    ASSERT_NE(nullptr, rep.rep);
    EXPECT_STREQ("pong", rep.rep);
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
}

TEST_F(Server, StalledRequestHoldsUpNeitherOthersNorShutdown) {
    std::string reply;
    ASSERT_TRUE(call("simctl only showFileVersion", reply));
    ASSERT_TRUE(call("simctl fault stall", reply));
    const int stalled = sendRaw("showFileVersion u@/f");

    const auto t0 = steady_clock::now();
    EXPECT_TRUE(call("chkpathprot /", reply));
    EXPECT_EQ("0", reply);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));

    pollfd p{stalled, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&p, 1, 100)) << "the stalled request got an answer";

    // Stopping ends the stalled exchange too.
    const auto t1 = steady_clock::now();
    server->stop();
    EXPECT_LT(steady_clock::now() - t1, milliseconds(1000));
    char b;
    EXPECT_EQ(0, ::recv(stalled, &b, 1, 0));  // closed without an answer
    ::close(stalled);
}

}  // namespace
