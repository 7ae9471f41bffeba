// The six bridge functions: one request each, results as plain integers,
// every failure as -1.
#include "FakeClockTest.h"
#include "ScriptedAgent.h"
#include "raw_server.h"
#include "agent/wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

extern "C" const int bridgeStatesSeenFromC[7];
extern "C" int (*const bridgeGetStateForFromC)(const char*);

namespace {

TEST(BridgeHeader, ACUnitSeesTheSameStatesAndFunctions) {
    // The numbers are the contract across the C boundary, whatever a compiler makes of the enum.
    const std::vector<int> expected = {-1, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(expected, std::vector<int>(bridgeStatesSeenFromC, bridgeStatesSeenFromC + 7));
    EXPECT_EQ(&getStateFor, bridgeGetStateForFromC);
}

class Bridge : public FakeClockTest {
protected:
    // Each call starts well outside any back-off window.
    static void later() { fakeNow += 10'000; }
};

TEST_F(Bridge, ResultsAndCommands) {
    // Protected by rule 2 everywhere, committed in the far future: files are state 4.
    ScriptedAgent agent([](const std::string& command) {
        if (command.rfind("chkpathprotex ", 0) == 0) return ScriptedAgent::rep("99999999999000000");
        if (command.rfind("chkpathprot ", 0) == 0)
            return ScriptedAgent::rep(command == "chkpathprot /rule" ? "-1" : "2");
        return ScriptedAgent::rep("");
    });
    agent_testing::setAgentPort(agent.port());
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::vector<std::string> commands;
    } cases[] = {
        {"protected file: two commands",
         [] { return getStateFor("/etc/passwd"); },
         4,
         {"chkpathprot /etc/passwd", "chkpathprotex /etc/passwd"}},
        {"protected folder: one command", [] { return getStateFor("/"); }, 1, {"chkpathprot /"}},
        {"empty path ends with the blank", [] { return getStateFor(""); }, 4, {"chkpathprot ", "chkpathprotex "}},
        {"rule code passed on", [] { return getProtRuleFor("/x y@z"); }, 2, {"chkpathprot /x y@z"}},
        {"rule code -1 as answered", [] { return getProtRuleFor("/rule"); }, -1, {"chkpathprot /rule"}},
        {"versions: path last", [] { return showFileVersion("/a@b c", "u"); }, 0, {"showFileVersion u@/a@b c"}},
        {"restore", [] { return restoreFolder("/d", "u"); }, 0, {"restFolder u@/d"}},
        {"wizard", [] { return runWizard("u"); }, 0, {"startWizard u"}},
        {"backup", [] { return onDemandBackupC("/f"); }, 0, {"addOnDemandBackup /f"}},
    };
    for (const auto& c : cases) {
        later();
        const size_t before = agent.commands().size();
        EXPECT_EQ(c.result, c.call()) << c.name;
        const auto sent = agent.commands();
        EXPECT_EQ(c.commands, std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end())) << c.name;
    }
}

TEST_F(Bridge, EveryFailureIsMinusOne) {
    struct Case {
        const char* name;
        ScriptedAgent::Answer answer;
    } cases[] = {
        {"no rep", ScriptedAgent::noRep()},
        {"fault", ScriptedAgent::fault()},
        {"letters", ScriptedAgent::rep("protected")},
    };
    for (const auto& c : cases) {
        ScriptedAgent agent([&](const std::string&) { return c.answer; });
        agent_testing::setAgentPort(agent.port());
        const bool readable = c.answer.kind == ScriptedAgent::Answer::Rep;
        later();
        EXPECT_EQ(-1, getStateFor("/")) << c.name;
        later();
        EXPECT_EQ(-1, getProtRuleFor("/")) << c.name;
        // Actions need only an answer, whatever its text.
        later();
        EXPECT_EQ(readable ? 0 : -1, showFileVersion("/f", "u")) << c.name;
        later();
        EXPECT_EQ(readable ? 0 : -1, restoreFolder("/d", "u")) << c.name;
        later();
        EXPECT_EQ(readable ? 0 : -1, runWizard("u")) << c.name;
        later();
        EXPECT_EQ(readable ? 0 : -1, onDemandBackupC("/f")) << c.name;
        EXPECT_EQ(6u, agent.commands().size()) << c.name;
    }
}

TEST_F(Bridge, AgentThatTricklesCostsOneDeadlinePerWindow) {
    // A reply one byte a second holds a request until the command's deadline
    // (shortened here from 10 s), then -1 and the back-off: the next
    // request is refused at once.
    RawServer trickler(httpOk(envelope("<agtsvc:fscrep><rep>2</rep></agtsvc:fscrep>")), RawServer::Mode::Trickle);
    agent_testing::setAgentPort(trickler.port());
    agent_testing::setCommandDeadline(1500);
    later();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, getStateFor("/x"));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(1490));
    EXPECT_LT(took, std::chrono::milliseconds(2900));
    fakeNow += 4999;
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, onDemandBackupC("/x"));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(100));
    EXPECT_EQ(1u, trickler.requests().size());
}

TEST_F(Bridge, AbsentAgentCostsOneAttemptPerWindow) {
    unsigned short port;
    {
        ScriptedAgent closed([](const std::string&) { return ScriptedAgent::rep(""); });
        port = closed.port();
    }
    agent_testing::setAgentPort(port);
    // Refused, not given up at the 200 ms connect bound.
    EXPECT_LT(fastestOutsideTheWindow(5, [] { EXPECT_EQ(-1, getStateFor("/")); }), std::chrono::milliseconds(200));

    // Inside the window nothing reaches the agent, even once it is back.
    ScriptedAgent agent([](const std::string&) { return ScriptedAgent::rep("2"); });
    agent_testing::setAgentPort(agent.port());
    fakeNow += 4999;
    EXPECT_EQ(-1, getStateFor("/"));
    EXPECT_EQ(-1, getProtRuleFor("/"));
    EXPECT_EQ(-1, showFileVersion("/f", "u"));
    EXPECT_EQ(-1, restoreFolder("/d", "u"));
    EXPECT_EQ(-1, runWizard("u"));
    EXPECT_EQ(-1, onDemandBackupC("/f"));
    EXPECT_TRUE(agent.commands().empty());

    fakeNow += 1;
    EXPECT_EQ(1, getStateFor("/"));
}

}  // namespace
