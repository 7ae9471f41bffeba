// The simulated agent's behaviour without the network: rules, the commit
// store on disk, the answers to each command, the event log and the faults.
#include "SimAgent.h"
#include "vok/testing/Files.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace sim;

using vok::testing::readText;
using vok::testing::writeText;

class TempDir : public ::testing::Test {
protected:
    vok::testing::TempDir tmp{"vok-sim"};
    const std::string dir = tmp.str();
};

TEST(Rules, LongestCoveringPrefixWins) {
    const Rules rules = Rules::parse(
        "# rule codes\n"
        "\n"
        "/home/demo 2\n"
        "  /home/demo/My Files/tmp/\t6  \r\n"
        "/home/demo/My Files/tmp/keep 1\n"
        "/proc 3\n"
        "/weird -1\n",
        "rules");
    struct Case {
        const char* path;
        std::int32_t code;
    } cases[] = {
        {"/home/demo", 2},
        {"/home/demo/", 2},
        {"/home/demo/a.txt", 2},
        {"/home/demo/My Files/tmp", 6},
        {"/home/demo/My Files/tmp/x/y", 6},
        {"/home/demo/My Files/tmp/keep/z", 1},
        {"/home/demo/My Files/tmpfile", 2},  // a prefix covers whole names only
        {"/home/demonstration", 0},
        {"/proc/1/status", 3},
        {"/weird", -1},
        {"/", 0},
        {"", 0},
        {"relative/path", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, rules.codeFor(c.path)) << c.path;

    EXPECT_EQ(7, Rules::parse("/ 7\n", "r").codeFor("/anything/at/all"));
}

TEST(Rules, BadLineStopsWithFileLineAndReason) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"/a 1\n/b\n", "rules.txt:2: expected a path prefix and a rule code"},
        {"# c\n/a x1\n", "rules.txt:2: rule code is not an integer: 'x1'"},
        {"/a 1.5\n", "rules.txt:1: rule code is not an integer: '1.5'"},
        {"/a 2147483648\n", "rules.txt:1: rule code out of range: '2147483648'"},
        {"a/b 1\n", "rules.txt:1: path prefix must start with '/': 'a/b'"},
        {"/a 1\n\n/a/ 2\n", "rules.txt:3: path prefix repeated (first on line 1): '/a'"},
    };
    for (const auto& c : cases) {
        try {
            Rules::parse(c.text, "rules.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LoadError& e) {
            EXPECT_EQ(c.error, e.what());
        }
    }
}

TEST_F(TempDir, StoreRecordsFoldersAndSurvivesAReload) {
    const std::string file = dir + "/store";
    const std::string odd = "/data/new\nline\\back\tslash @ x";
    std::string error;
    {
        CommitStore store(file);
        EXPECT_EQ(0u, store.lastCommit("/data/a"));
        ASSERT_TRUE(store.record("/data/a", 100, error)) << error;
        ASSERT_TRUE(store.record(odd, 150, error)) << error;
        ASSERT_TRUE(store.record("/data/", 200, error)) << error;  // covers and replaces what is below
        ASSERT_TRUE(store.record("/data/b", 300, error)) << error;
        ASSERT_TRUE(store.record("/other", 50, error)) << error;
    }
    EXPECT_FALSE(::access((file + ".tmp").c_str(), F_OK) == 0);
    const std::string text = readText(file);
    EXPECT_EQ(std::string::npos, text.find("\t/data/a\n")) << text;  // dominated by the folder's commit

    CommitStore again(file);
    struct Case {
        std::string path;
        std::uint64_t us;
    } cases[] = {
        {"/data", 200}, {"/data/a", 200}, {odd, 200}, {"/data/b", 300},  {"/data/b/c", 300},
        {"/datax", 0},  {"/other", 50},   {"/", 0},   {"/data/b/", 300},
    };
    for (const auto& c : cases) EXPECT_EQ(c.us, again.lastCommit(c.path)) << c.path;
    EXPECT_EQ(300u, again.latest());

    ASSERT_TRUE(again.record("/", 400, error));
    EXPECT_EQ(400u, CommitStore(file).lastCommit("/data/b/c"));
    EXPECT_EQ(CommitStore::serialize({{"/", 400}}), readText(file));
}

TEST_F(TempDir, StoreFiles) {
    const std::string file = dir + "/store";
    // A save cut short by a crash leaves its temporary file; the store is the last complete one.
    writeText(file, "# header\n123\t/a\n");
    writeText(file + ".tmp", "999\t/a\n99");
    EXPECT_EQ(123u, CommitStore(file).lastCommit("/a/b"));
    EXPECT_NE(0, ::access((file + ".tmp").c_str(), F_OK));

    struct Case {
        std::string text;
        std::string error;
    } bad[] = {
        {"123 /a\n", file + ":1: expected microseconds, a TAB and a path"},
        {"\n-5\t/a\n", file + ":2: commit time is not a number: '-5'"},
        {"99999999999999999999\t/a\n", file + ":1: commit time out of range: '99999999999999999999'"},
        {"1\t/a\\tb\n", file + ":1: bad escape in path (only \\\\, \\n and \\r)"},
    };
    for (const auto& c : bad) {
        writeText(file, c.text);
        try {
            CommitStore store(file);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LoadError& e) {
            EXPECT_EQ(c.error, e.what());
        }
    }

    // A store that cannot be written keeps its old content, on disk and in memory.
    CommitStore unwritable(dir + "/no/such/dir/store");
    std::string error;
    EXPECT_FALSE(unwritable.record("/a", 5, error));
    EXPECT_NE(std::string::npos, error.find("No such file or directory")) << error;
    EXPECT_EQ(0u, unwritable.lastCommit("/a"));
}

class Agent : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        writeText(dir + "/rules", "/home 2\n/home/u/tmp 6\n");
    }
    std::unique_ptr<SimAgent> make(Options o = {}) {
        o.rulesFile = dir + "/rules";
        o.storeFile = dir + "/store";
        o.eventFile = dir + "/events";
        return std::make_unique<SimAgent>(o);
    }
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        std::istringstream in(readText(dir + "/events"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(Agent, AnswersTheContract) {
    Options o;
    o.genStatus = -7;
    auto agent = make(o);
    const std::uint64_t T = 1'800'000'000'000'000;
    struct Case {
        std::string command;
        Response::Kind kind;
        std::string reply;
    } cases[] = {
        {"chkpathprot /home/u/a b@c", Response::Reply, "2"},
        {"chkpathprot /home/u/tmp/x", Response::Reply, "6"},
        {"chkpathprot /etc", Response::Reply, "0"},
        {"chkpathprotex /home/u/f", Response::Reply, "0"},
        {"getSyncTime", Response::Reply, "never"},
        {"addOnDemandBackup /home/u", Response::Reply, "ok"},
        {"chkpathprotex /home/u/f", Response::Reply, std::to_string(T)},
        {"getSyncTime", Response::Reply, "2027-01-15 08:00:00 UTC"},
        {"getGenStatus", Response::Reply, "-7"},
        {"getVers", Response::Reply, "vok-agent-sim 1.0\nsimulated agent, agtsvc"},
        {"getBoost", Response::Reply, "0"},
        {"setBoost 1 ", Response::Reply, "1"},
        {"getBoost", Response::Reply, "1"},
        {"setBoost maybe", Response::Reply, "0"},
        {"getBoost", Response::Reply, "1"},
        {"setPause 1 ", Response::Reply, "1"},
        {"getPause", Response::Reply, "1"},
        {"addOnDemandBackup /home/v", Response::Reply, "paused"},
        {"chkpathprotex /home/v", Response::Reply, "0"},
        {"setPause 0 ", Response::Reply, "1"},
        {"ping", Response::Reply, "pong"},
        {"showFileVersion u@/home/u/a@b c", Response::Reply, "ok"},
        {"restFolder u@/home/u/d", Response::Reply, "ok"},
        {"restFolder /home/u/d", Response::ClientFault, "restFolder: expected USER@PATH"},
        {"startWizard u", Response::Reply, "ok"},
        {"startSettings x y", Response::Reply, "ok"},
        {"startMonitoring ", Response::Reply, "ok"},
        {"frobnicate /x", Response::ClientFault, "unknown command: frobnicate"},
    };
    for (const auto& c : cases) {
        const Response r = agent->handle(c.command, T);
        EXPECT_EQ(c.kind, r.kind) << c.command;
        EXPECT_EQ(c.reply, r.text) << c.command;
        EXPECT_EQ(FaultKind::None, r.fault) << c.command;
    }

    // Only the actions are logged (no --log-queries).
    std::vector<std::string> logged;
    for (const auto& e : events()) {
        EXPECT_EQ("2027-01-15T08:00:00.000000Z", e["time"]);
        logged.push_back(e["command"].get<std::string>() + " " +
                         e.value("path", e.value("user", e.value("argument", ""))));
    }
    const std::vector<std::string> expected = {
        "addOnDemandBackup /home/u",
        "setBoost ",
        "setBoost maybe",
        "setPause ",
        "addOnDemandBackup /home/v",
        "setPause ",
        "showFileVersion /home/u/a@b c",
        "restFolder /home/u/d",
        "startWizard u",
        "startSettings x y",
        "startMonitoring ",
    };
    EXPECT_EQ(expected, logged);
    const auto ev = events();
    EXPECT_EQ(true, ev[0]["recorded"]);
    EXPECT_EQ(T, ev[0]["commit_us"]);
    EXPECT_EQ(true, ev[1]["on"]);
    EXPECT_EQ(false, ev[2]["accepted"]);
    EXPECT_EQ(false, ev[4]["recorded"]);
    EXPECT_EQ("u", ev[6]["user"]);

    // The commit outlives the agent.
    agent.reset();
    EXPECT_EQ(std::to_string(T), make()->handle("chkpathprotex /home/u/deep/er", T + 1).text);
}

TEST_F(Agent, FaultsAndTheirControl) {
    Options o;
    o.logQueries = true;
    o.faults.kind = FaultKind::Close;
    auto agent = make(o);
    // A lost answer means the request was not carried out.
    EXPECT_EQ(FaultKind::Close, agent->handle("addOnDemandBackup /home/u", 1).fault);
    ASSERT_EQ(Response::Reply, agent->handle("simctl fault none", 2).kind);
    EXPECT_EQ("0", agent->handle("chkpathprotex /home/u", 3).text);

    struct Step {
        std::string control;  // sent first, through the command channel
        std::string status;   // its reply
        std::string command;
        FaultKind fault;
        unsigned delay;
        int http;
    } steps[] = {
        {"simctl fault stall", "delay=0 fault=stall only=", "ping", FaultKind::Stall, 0, 0},
        {"simctl fault http", "delay=0 fault=http=503 only=", "ping", FaultKind::Http, 0, 503},
        {"simctl fault http=404", "delay=0 fault=http=404 only=", "ping", FaultKind::Http, 0, 404},
        {"simctl fault soap-fault", "delay=0 fault=soap-fault only=", "ping", FaultKind::SoapFault, 0, 0},
        {"simctl fault garbage", "delay=0 fault=garbage only=", "ping", FaultKind::Garbage, 0, 0},
        {"simctl fault big=1000", "delay=0 fault=big=1000 only=", "ping", FaultKind::Big, 0, 1000},
        {"simctl fault big", "delay=0 fault=big=10485760 only=", "ping", FaultKind::Big, 0, 10485760},
        {"simctl fault no-rep", "delay=0 fault=no-rep only=", "ping", FaultKind::NoRep, 0, 0},
        {"simctl delay 250", "delay=250 fault=no-rep only=", "ping", FaultKind::NoRep, 250, 0},
        {"simctl only restFolder ", "delay=250 fault=no-rep only=restFolder ", "ping", FaultKind::None, 0, 0},
        {"simctl status", "delay=250 fault=no-rep only=restFolder ", "restFolder u@/x", FaultKind::NoRep, 250, 0},
        {"simctl fault none", "delay=250 fault=none only=restFolder ", "restFolder u@/x", FaultKind::None, 250, 0},
        {"simctl reset", "delay=0 fault=none only=", "restFolder u@/x", FaultKind::None, 0, 0},
    };
    for (const auto& s : steps) {
        const Response c = agent->handle(s.control, 10);
        EXPECT_EQ(Response::Reply, c.kind) << s.control;
        EXPECT_EQ(s.status, c.text) << s.control;
        EXPECT_EQ(FaultKind::None, c.fault) << "control commands are never faulted";
        const Response r = agent->handle(s.command, 10);
        EXPECT_EQ(s.fault, r.fault) << s.control;
        EXPECT_EQ(s.delay, r.delayMs) << s.control;
        if (s.fault == FaultKind::Http || s.fault == FaultKind::Big) {
            EXPECT_EQ(s.http, r.httpStatus) << s.control;
        }
        if (s.fault == FaultKind::Big) {
            EXPECT_EQ("pong", r.text) << "a big reply still carries the command out";
        }
    }
    for (const char* bad :
         {"simctl", "simctl fault", "simctl fault http=99", "simctl fault stall=2", "simctl fault big=x",
          "simctl fault big=104857601", "simctl delay x", "simctl delay -1", "simctl reset now", "simctl frob"})
        EXPECT_EQ(Response::ClientFault, agent->handle(bad, 20).kind) << bad;

    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ("addOnDemandBackup", ev[0]["command"]);
    EXPECT_EQ("close", ev[0]["fault"]);
}

TEST_F(Agent, UnreadableFilesStopStartUp) {
    writeText(dir + "/rules", "/home 2\n/x\n");
    try {
        make();
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(dir + "/rules:2: expected a path prefix and a rule code", e.what());
    }
    Options o;
    o.rulesFile = dir + "/missing";
    EXPECT_THROW(SimAgent{o}, LoadError);
}

}  // namespace
