// The command channel called from several threads at once, as host calls and
// timers may: every caller gets the answer to its own command, and failures
// on many threads leave one back-off window that all of them respect. Run
// under ThreadSanitizer too (scripts/tsan.sh).
#include "FakeClockTest.h"
#include "agent/AgentCommandNames.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers each request with its own command text as the reply, one
// connection at a time per worker, several workers on one listening socket.
class EchoServer {
public:
    explicit EchoServer(int workers) : _listener([this](int c) { serve(c); }, workers) {}
    unsigned short port() const { return _listener.port(); }
    int served() const { return _served.load(); }

private:
    void serve(int c) {
        const std::string in = loopback::readRequest(c, _listener.stopping());
        const auto begin = in.find("<req>"), end = in.find("</req>");
        if (begin == std::string::npos || end == std::string::npos || end < begin) return;
        ++_served;  // before answering, so a caller that has its reply sees the count
        loopback::answer(c, httpOk(envelope("<agtsvc:fscrep><rep>" + in.substr(begin + 5, end - begin - 5) +
                                            "</rep></agtsvc:fscrep>")));
    }

    std::atomic<int> _served{0};
    loopback::Listener _listener;
};

using ChannelThreads = FakeClockTest;

TEST_F(ChannelThreads, EachCallerGetsTheAnswerToItsOwnCommand) {
    constexpr int kThreads = 8, kCalls = 40;
    EchoServer server(4);
    agent_testing::setAgentPort(server.port());
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([t, &wrong, &failed] {
            for (int i = 0; i < kCalls; ++i) {
                const std::string command = agent_commands::withArgument(
                    agent_commands::kChkPathProt, "/thread" + std::to_string(t) + "/item" + std::to_string(i));
                std::string reply;
                if (!AgentCommunicator().call(command, reply))  // one per request, as the bridge does
                    ++failed;
                else if (reply != command)
                    ++wrong;
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kThreads * kCalls, server.served());
    EXPECT_EQ(0u, AgentCommunicator::_lastFailedMs.load());
}

TEST_F(ChannelThreads, FailuresOnManyThreadsLeaveOneWindowForAll) {
    unsigned short port;
    {
        RawServer closed;
        port = closed.port();
    }
    agent_testing::setAgentPort(port);
    constexpr int kThreads = 8;
    std::atomic<int> sent{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([] {
            std::string reply = "old";
            EXPECT_FALSE(AgentCommunicator().call("c", reply));
            EXPECT_EQ("old", reply);
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(fakeNow.load(), AgentCommunicator::_lastFailedMs.load());

    // Now an agent answers, but the window holds on every thread until it ends.
    EchoServer server(2);
    agent_testing::setAgentPort(server.port());
    fakeNow += AgentCommunicator::kBackoffMs - 1;
    callers.clear();
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&sent] {
            std::string reply;
            if (AgentCommunicator().call("c", reply)) ++sent;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(0, sent.load());
    EXPECT_EQ(0, server.served());

    fakeNow += 1;
    callers.clear();
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&sent] {
            std::string reply;
            if (AgentCommunicator().call("c", reply) && reply == "c") ++sent;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(kThreads, sent.load());
}

}  // namespace
