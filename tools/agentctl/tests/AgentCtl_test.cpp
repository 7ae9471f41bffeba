// vok-agentctl run in-process against the simulated agent on a loopback
// port: what each subcommand prints, its exit status, and the reasons given
// when the agent gives no usable answer.
#include "AgentCtl.h"
#include "FakeClockTest.h"
#include "SimServerThread.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

struct Result {
    int rc;
    std::string out, err;
};

class AgentCtl : public SteppingClockTest {
protected:
    void SetUp() override {
        SteppingClockTest::SetUp();
        ASSERT_EQ(0, ::mkdir((dir + "/docs").c_str(), 0755));
        std::ofstream(dir + "/docs/a b@c.txt") << "x";
        std::ofstream(dir + "/rules") << dir << "/docs 2\n" << dir << "/docs/tmp 6\n";
        sim::Options o;
        o.rulesFile = dir + "/rules";
        o.eventFile = dir + "/events";
        agent = std::make_unique<sim::SimAgent>(o);
        server = std::make_unique<SimServerThread>(*agent);
        ASSERT_NE(0, server->port()) << server->error();
        port = std::to_string(server->port());
    }
    void TearDown() override {
        if (server) server->stop();
        SteppingClockTest::TearDown();
    }

    Result ctl(std::vector<std::string> args, bool withPort = true) {
        if (withPort) args.insert(args.begin(), {"--port", port});
        args.insert(args.begin(), "vok-agentctl");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int rc = agentctl::run(static_cast<int>(argv.size()), argv.data(), out, err);
        return {rc, out.str(), err.str()};
    }

    vok::testing::TempDir tmp{"vok-agentctl"};
    const std::string dir = tmp.str();
    std::string port;
    std::unique_ptr<sim::SimAgent> agent;
    std::unique_ptr<SimServerThread> server;
};

TEST_F(AgentCtl, SubcommandsPrintTheirResults) {
    const std::string docs = dir + "/docs", file = docs + "/a b@c.txt";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"send", "getVers"}, "vok-agent-sim 1.0\nsimulated agent, agtsvc\n"},
        {{"send", "chkpathprot " + file}, "2\n"},
        {{"state", docs}, "1 PROT_DIR_PROTECTED\n"},
        {{"state", file}, "5 PROT_FILE_MODIFIED\n"},  // never committed
        {{"sync-time"}, "never\n"},
        {{"backup", file}, "0\n"},
        {{"state", file}, "4 PROT_FILE_PROTECTED\n"},
        {{"state", docs + "/tmp"}, "3 PROT_FILE_UNPROTECTED\n"},  // does not exist: not a folder
        {{"state", "/elsewhere"}, "0 PROT_NONE\n"},
        {{"rule", file}, "2 protected by client rules\n"},
        {{"rule", docs + "/tmp/x"}, "6 currently not protected\n"},
        {{"rule", "/"}, "0 no protection information\n"},
        {{"show-versions", file, "jo"}, "0\n"},
        {{"restore-folder", docs, "jo"}, "0\n"},
        {{"wizard", "jo"}, "0\n"},
        {{"status"}, "0\n"},
        {{"version"}, "vok-agent-sim 1.0\nsimulated agent, agtsvc\n"},
        {{"boost"}, "boost off\n"},
        {{"boost", "on"}, "boost on\n"},
        {{"boost"}, "boost on\n"},
        {{"pause", "on"}, "pause on\n"},
        {{"pause", "off"}, "pause off\n"},
        {{"ping"}, "agent answered: pong\n"},
    };
    for (const auto& c : cases) {
        const Result r = ctl(c.args);
        EXPECT_EQ(0, r.rc) << c.args[0] << " " << r.err;
        EXPECT_EQ(c.out, r.out) << c.args[0];
        EXPECT_EQ("", r.err) << c.args[0];
    }
    EXPECT_NE("never\n", ctl({"sync-time"}).out);

    std::ifstream events(dir + "/events");
    std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, all.find("\"command\":\"showFileVersion\",\"user\":\"jo\",\"path\":\"" + file + "\""));
}

TEST_F(AgentCtl, NoUsableAnswer) {
    const std::string where = " (127.0.0.1:" + port + ")\n";
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"none", {"send", "frobnicate"}, "", "vok-agentctl: SOAP fault 1: unknown command: frobnicate" + where},
        {"none", {"show-versions", "/no-at-sign-needed", ""}, "0\n", ""},
        {"no-rep", {"send", "ping"}, "", "vok-agentctl: the agent answered without a reply text (no rep)" + where},
        {"soap-fault", {"send", "ping"}, "", "vok-agentctl: SOAP fault 2: vok-agent-sim: injected fault" + where},
        {"http=404", {"send", "ping"}, "", "vok-agentctl: HTTP status 404" + where},
        {"close", {"send", "ping"}, "", "vok-agentctl: the connection closed or timed out before an answer" + where},
        {"garbage", {"state", "/"}, "-1\n", "vok-agentctl: no usable answer from the agent" + where},
        {"no-rep", {"rule", "/"}, "-1\n", "vok-agentctl: no usable answer from the agent" + where},
        {"http", {"backup", "/x"}, "-1\n", "vok-agentctl: no usable answer from the agent" + where},
        {"close", {"status"}, "", "vok-agentctl: no usable answer from the agent" + where},
        // The commands that make one exchange of their own give its reason too.
        {"close", {"boost"}, "", "vok-agentctl: the connection closed or timed out before an answer" + where},
        {"http", {"pause", "on"}, "", "vok-agentctl: HTTP status 503" + where},
        {"no-rep", {"ping"}, "", "vok-agentctl: the agent answered without a reply text (no rep)" + where},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, ctl({"send", std::string("simctl fault ") + c.fault}).rc);
        const Result r = ctl(c.args);
        EXPECT_EQ(1 - (c.err.empty() ? 1 : 0), r.rc) << c.fault << " " << c.args[0];
        EXPECT_EQ(c.out, r.out) << c.fault << " " << c.args[0];
        EXPECT_EQ(c.err, r.err) << c.fault << " " << c.args[0];
    }
    ASSERT_EQ(0, ctl({"send", "simctl reset"}).rc);
    // The simulator refuses a mode switch it cannot read.
    EXPECT_EQ(0, ctl({"send", "setBoost x"}).rc);

    server->stop();
    const Result r = ctl({"send", "ping"});
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("vok-agentctl: cannot connect to the agent (not running?)" + where, r.err);
    EXPECT_EQ("-1\n", ctl({"state", "/"}).out);
}

TEST_F(AgentCtl, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{}, "vok-agentctl: missing command"},
        {{"--port"}, "vok-agentctl: --port needs a number"},
        {{"--port", "70000", "ping"}, "vok-agentctl: bad port: 70000"},
        {{"--port", "", "ping"}, "vok-agentctl: bad port: "},
        {{"frob"}, "vok-agentctl: unknown command: frob"},
        {{"send"}, "vok-agentctl: send: wrong number of arguments"},
        {{"send", "a", "b"}, "vok-agentctl: send: wrong number of arguments"},
        {{"show-versions", "/p"}, "vok-agentctl: show-versions: wrong number of arguments"},
        {{"status", "x"}, "vok-agentctl: status: wrong number of arguments"},
        {{"boost", "maybe"}, "vok-agentctl: boost: expected on or off, not 'maybe'"},
    };
    for (const auto& c : cases) {
        const Result r = ctl(c.args, false);
        EXPECT_EQ(2, r.rc) << c.firstLine;
        EXPECT_EQ("", r.out) << c.firstLine;
        EXPECT_EQ(c.firstLine + "\nusage: vok-agentctl", r.err.substr(0, c.firstLine.size() + 20)) << c.firstLine;
    }
    const Result help = ctl({"--help"}, false);
    EXPECT_EQ(0, help.rc);
    EXPECT_EQ(0u, help.out.find("usage: vok-agentctl"));
}

}  // namespace
