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

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Runs the tool's entry point inside the test process against a simulated agent, and checks exit
// status, standard output and standard error, mostly as whole strings. The fixture builds a fresh
// folder, rules file, agent and server for each test, so backups, boost, pause and injected faults
// last from one call to the next within a test but not beyond it. Arguments go through ctl, which
// returns what the run printed as a Result. The expected statuses are 0 for an answered call, help
// or version, 2 for a usage error and 4 when the agent gives no usable answer.
struct Result {
    int rc;
    std::string out, err;
};

// Holds one agent and its server for the length of a test. The calls of a test share that agent,
// so the order of the calls matters wherever an earlier one changes its state.
class AgentCtl : public SteppingClockTest {
protected:
    // The order counts: the folders and the rules file must exist before the agent is built with
    // their paths, and the port is known only once the server has been made. A failed ASSERT here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        SteppingClockTest::SetUp();
        ASSERT_EQ(0, ::mkdir((dir + "/docs").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((dir + "/docs/tmp").c_str(), 0755));
        // Each temporary stream is closed at the end of its statement, so the contents are on disk
        // before the agent starts. The name has a space and an '@' to show that such paths survive
        // the way to the agent, and the single byte is the size 1 that the listVersion2 check
        // expects.
        std::ofstream(dir + "/docs/a b@c.txt") << "x";
        std::ofstream(dir + "/docs/tmp/x") << "x";
        // The two rules overlap on purpose: the longer path docs/tmp gets 6 inside docs, which
        // gets 2, so the tests can see that the nearer rule decides.
        std::ofstream(dir + "/rules") << dir << "/docs 2\n" << dir << "/docs/tmp 6\n";
        sim::Options o;
        o.rulesFile = dir + "/rules";
        o.eventFile = dir + "/events";
        agent = std::make_unique<sim::SimAgent>(o);
        server = std::make_unique<SimServerThread>(*agent);
        // Port 0 means that the server did not come up; its own error text is then shown in place
        // of a row of failed connections.
        ASSERT_NE(0, server->port()) << server->error();
        port = std::to_string(server->port());
    }
    void TearDown() override {
        // The pointer is null when SetUp failed before making the server. A test may already have
        // stopped it, so stop has to bear a second call.
        if (server) server->stop();
        SteppingClockTest::TearDown();
    }

    // Builds the command line back to front: the port option goes before the arguments, then the
    // program name before that, so {"state", "/"} becomes vok-agentctl --port N state /. Pass
    // withPort as false to test the options themselves or to give the port in another form.
    Result ctl(std::vector<std::string> args, bool withPort = true) {
        if (withPort) args.insert(args.begin(), {"--port", port});
        args.insert(args.begin(), "vok-agentctl");
        std::vector<const char*> argv;
        // The pointers refer to the strings in args, so args must not change from here until run
        // returns.
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int rc = agentctl::run(static_cast<int>(argv.size()), argv.data(), out, err);
        return {rc, out.str(), err.str()};
    }

    vok::testing::TempDir tmp{"vok-agentctl"};
    // Initialized from tmp, so it must stay declared after it.
    const std::string dir = tmp.str();
    std::string port;
    std::unique_ptr<sim::SimAgent> agent;
    // Declared after the agent so that it is destroyed first: it was built on that agent and must
    // not outlive it.
    std::unique_ptr<SimServerThread> server;
};

// The cases form one sequence and cannot be reordered freely. The file is in state 5 until the
// backup case and in state 4 after it, sync-time says "never" only before that backup, and "boost"
// alone reports "on" only because the case before it switched it on.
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
        {{"state", docs + "/tmp"}, "2 PROT_DIR_UNPROTECTED\n"},
        {{"state", docs + "/tmp/x"}, "3 PROT_FILE_UNPROTECTED\n"},
        {{"state", "/"}, "0 PROT_NONE\n"},
        {{"rule", file}, "2 protected by client rules\n"},
        {{"rule", docs + "/tmp/x"}, "6 currently not protected\n"},
        {{"rule", "/"}, "0 no protection information\n"},
        {{"show-versions", file, "jo"}, "0\n"},
        {{"restore-folder", docs, "jo"}, "0\n"},
        {{"wizard", "jo"}, "0\n"},
        {{"gen-status"}, "0\n"},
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
    // The backup among the cases has set a time. Its value is not fixed, so only the change from
    // "never" is checked.
    EXPECT_NE("never\n", ctl({"sync-time"}).out);

    std::ifstream events(dir + "/events");
    std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    // The simulator logs the show-versions call under its own command name. Finding user and path
    // as separate fields shows that the space in the path did not split the arguments.
    EXPECT_NE(std::string::npos, all.find("\"command\":\"showFileVersion\",\"user\":\"jo\",\"path\":\"" + file + "\""));
}

// Each case injects one fault and then runs one command. Commands whose result is a number still
// print -1 on standard output beside the reason, while those that would print a text leave
// standard output empty.
TEST_F(AgentCtl, NoUsableAnswer) {
    const std::string where = " (127.0.0.1:" + port + ")\n";
    struct Case {
        const char* fault;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"none", {"send", "frobnicate"}, "", "vok-agentctl: SOAP fault 1: unknown command: frobnicate" + where},
        {"none", {"show-versions", "/", ""}, "0\n", ""},
        {"no-rep", {"send", "ping"}, "", "vok-agentctl: the agent answered without a reply text (no rep)" + where},
        {"soap-fault", {"send", "ping"}, "", "vok-agentctl: SOAP fault 2: vok-agent-sim: injected fault" + where},
        {"http=404", {"send", "ping"}, "", "vok-agentctl: HTTP status 404" + where},
        {"close", {"send", "ping"}, "", "vok-agentctl: the connection closed or timed out before an answer" + where},
        // The bridge and the client's requests give only -1 or false: the
        // reason is their channel's.
        {"garbage", {"state", "/"}, "-1\n", "vok-agentctl: unreadable answer (gSOAP error 5)" + where},
        {"http=500", {"state", "/"}, "-1\n", "vok-agentctl: HTTP status 500" + where},
        {"no-rep", {"rule", "/"}, "-1\n", "vok-agentctl: the agent answered without a reply text (no rep)" + where},
        {"http", {"backup", "/"}, "-1\n", "vok-agentctl: HTTP status 503" + where},
        {"close", {"gen-status"}, "", "vok-agentctl: the connection closed or timed out before an answer" + where},
        {"soap-fault", {"version"}, "", "vok-agentctl: SOAP fault 2: vok-agent-sim: injected fault" + where},
        // The commands that make one exchange of their own give its reason too.
        {"close", {"boost"}, "", "vok-agentctl: the connection closed or timed out before an answer" + where},
        {"http", {"pause", "on"}, "", "vok-agentctl: HTTP status 503" + where},
        {"no-rep", {"ping"}, "", "vok-agentctl: the agent answered without a reply text (no rep)" + where},
    };
    for (const auto& c : cases) {
        // Setting the next fault must succeed while the last one is still in force, so the
        // simulator has to answer simctl even under a fault such as "close".
        ASSERT_EQ(0, ctl({"send", std::string("simctl fault ") + c.fault}).rc);
        const Result r = ctl(c.args);
        // The expected status follows from the expected error text: none means 0, any means 4. The
        // show-versions case with an empty user, for example, expects no error and so 0.
        EXPECT_EQ(c.err.empty() ? 0 : 4, r.rc) << c.fault << " " << c.args[0];
        EXPECT_EQ(c.out, r.out) << c.fault << " " << c.args[0];
        EXPECT_EQ(c.err, r.err) << c.fault << " " << c.args[0];
    }
    // Clears the last fault, which would otherwise spoil the next call. That call is refused by
    // the agent but still ends with 0, because a refusal is an answer too.
    ASSERT_EQ(0, ctl({"send", "simctl reset"}).rc);
    // The simulator refuses a mode switch it cannot read.
    EXPECT_EQ(0, ctl({"send", "setBoost x"}).rc);

    // With no listener on the port the connection itself fails, which has its own reason, unlike
    // the "close" fault where a connection is made and then dropped.
    server->stop();
    const Result r = ctl({"send", "ping"});
    EXPECT_EQ(4, r.rc);
    EXPECT_EQ("vok-agentctl: cannot connect to the agent (not running?)" + where, r.err);
    EXPECT_EQ("-1\n", ctl({"state", "/"}).out);
}

TEST_F(AgentCtl, StatusSaysItAllInWordsAndJson) {
    ASSERT_EQ(0, ctl({"pause", "on"}).rc);
    // The status is 0 even though the agent is paused and takes no backup: it tells that the agent
    // answered, not that anything was saved.
    ASSERT_EQ(0, ctl({"backup", dir + "/docs"}).rc);
    Result r = ctl({"status"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("", r.err);
    // The backup was refused while paused: no last backup yet.
    EXPECT_EQ("agent:          reachable at 127.0.0.1:" + port +
                  "\n"
                  "version:        vok-agent-sim 1.0 (simulated agent, agtsvc)\n"
                  "backups:        paused\n"
                  "boost:          off\n"
                  "last backup:    never\n"
                  "general status: code 0\n",
              r.out);
    // Here --json stands before the command and further down after it; both places must work.
    r = ctl({"--json", "status"});
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(true, j["reachable"]);
    EXPECT_EQ("127.0.0.1:" + port, j["endpoint"]);
    EXPECT_EQ("vok-agent-sim 1.0", j["version"]);
    EXPECT_EQ(true, j["paused"]);
    EXPECT_EQ(false, j["boost"]);
    EXPECT_EQ("never", j["lastBackup"]);
    EXPECT_EQ(0, j["generalStatus"]);

    server->stop();
    r = ctl({"status"});
    EXPECT_EQ(4, r.rc);
    // The result says why; nothing more on standard error.
    EXPECT_EQ("agent: not reachable at 127.0.0.1:" + port + ": cannot connect to the agent (not running?)\n", r.out);
    EXPECT_EQ("", r.err);
    const auto down = nlohmann::json::parse(ctl({"status", "--json"}).out);
    EXPECT_EQ(false, down["reachable"]);
    // The key is a fixed word for programs to test, beside the sentence meant for people.
    EXPECT_EQ("cannot-connect", down["reasonKey"]);
}

// The first case relies on running before the backup case: the file is in state 5 only while it
// has never been committed.
TEST_F(AgentCtl, JsonForEveryCommandParsesBack) {
    const std::string file = dir + "/docs/a b@c.txt";
    struct Case {
        std::vector<std::string> args;
        nlohmann::json want;  // the fields that must be there
    } cases[] = {
        {{"state", file}, {{"path", file}, {"state", 5}, {"name", "PROT_FILE_MODIFIED"}, {"answered", true}}},
        {{"rule", file}, {{"rule", 2}, {"meaning", "protected by client rules"}}},
        {{"send", "ping"}, {{"command", "ping"}, {"reply", "pong"}, {"answered", true}}},
        {{"backup", file}, {{"result", 0}, {"path", file}}},
        {{"boost", "on"}, {{"boost", true}}},
        {{"ping"}, {{"reply", "pong"}}},
        {{"version"}, {{"first", "vok-agent-sim 1.0"}, {"second", "simulated agent, agtsvc"}}},
        {{"gen-status"}, {{"generalStatus", 0}}},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "--json");
        const Result r = ctl(args);
        EXPECT_EQ(0, r.rc) << c.args[0] << r.err;
        const auto j = nlohmann::json::parse(r.out);
        // Only the fields named in want are compared, so a command may print further fields
        // without failing here.
        for (const auto& [k, v] : c.want.items()) EXPECT_EQ(v, j[k]) << c.args[0] << " " << k;
    }
    ASSERT_EQ(0, ctl({"send", "simctl fault close"}).rc);
    // A failed call still prints a whole JSON object, with state -1 and answered false, so a
    // reader of standard output need not parse standard error. The key "timed-out" also stands for
    // a connection that was closed, as the reason's wording says.
    const Result r = ctl({"state", file, "--json"});
    EXPECT_EQ(4, r.rc);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(-1, j["state"]);
    EXPECT_EQ(false, j["answered"]);
    EXPECT_EQ("the connection closed or timed out before an answer", j["reason"]);
    EXPECT_EQ("timed-out", j["reasonKey"]);
}

// The operations the simulator answers beyond the fast service call, from
// the command line to its store and back; the others are a SOAP fault.
TEST_F(AgentCtl, OperationsOfTheSimulator) {
    const std::string docs = dir + "/docs", file = docs + "/a b@c.txt";
    // Runs one operation and returns only the "reply" part of its JSON. After the insert args[0]
    // is "op" and args[1] the operation's name. It uses EXPECT because a fatal ASSERT cannot be
    // used in a function that returns a value.
    const auto reply = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "op");
        const Result r = ctl(args);
        EXPECT_EQ(0, r.rc) << args[1] << ": " << r.err;
        return nlohmann::json::parse(r.out)["reply"];
    };
    // Parsing into nlohmann::json sorts the keys, so these strings are in alphabetical order and
    // say nothing of the order in which the tool printed them.
    EXPECT_EQ(R"({"lastSess":0,"lastSync":0,"status":0})", reply({"getProtectionStatus2"}).dump());
    EXPECT_EQ(R"({"hasmore":0,"list":[],"status":0})", reply({"listVersion2", "path=" + file}).dump());

    ASSERT_EQ(0, ctl({"backup", docs}).rc);
    // stoll reads the number at the start of the reply and ignores what follows it. Only one
    // backup has been made, so this same value must come back as lastSync, lastSess and the mirrAt
    // of each file version below.
    const auto commit = std::stoll(ctl({"send", "chkpathprotex " + file}).out);
    const auto status = reply({"getProtectionStatus2"});
    EXPECT_EQ(commit, status["lastSync"]);
    EXPECT_EQ(commit, status["lastSess"]);
    const auto versions = reply({"listVersion2", "path=" + file});
    ASSERT_EQ(1u, versions["list"].size());
    EXPECT_EQ(commit, versions["list"][0]["mirrAt"]);
    EXPECT_EQ(1, versions["list"][0]["size"]);

    // docs/tmp is kept out by the rules.
    const auto listing = reply({"browseAtPit2", "path=" + dir, "recurse=1", "maxrep=10"});
    ASSERT_EQ(2u, listing["list"].size()) << listing;
    // Names are relative to the path asked for, here dir. The rules and events files lie in dir as
    // well, but only docs was backed up, so the listing holds just two items.
    EXPECT_EQ("docs", listing["list"][0]["name"]);
    EXPECT_EQ(2, listing["list"][0]["type"]);
    EXPECT_EQ("docs/a b@c.txt", listing["list"][1]["name"]);
    EXPECT_EQ(0, listing["list"][1]["parent"]);
    EXPECT_EQ(commit, listing["list"][1]["mirrAt"]);
    // Before the backup, nothing was.
    EXPECT_EQ(0u, reply({"browseAtPit2", "path=" + dir, "pit=" + std::to_string(commit - 1)})["list"].size());

    const std::string where = " (127.0.0.1:" + port + ")\n";
    // The tool knows search2 and sends it, so the refusal comes from the simulator as a SOAP fault
    // with status 4, not as a usage error with status 2.
    Result r = ctl({"op", "search2", "tabpaths=" + docs});
    EXPECT_EQ(4, r.rc);
    EXPECT_EQ("vok-agentctl: SOAP fault 2: vok-agent-sim does not implement search2" + where, r.err);
    // Unlike state or rule, op sends the value as typed and does not make it absolute, so the
    // agent itself rejects the relative path.
    r = ctl({"op", "listVersion2", "path=docs"});
    EXPECT_EQ(4, r.rc);
    EXPECT_EQ("vok-agentctl: SOAP fault 1: listVersion2: expected an absolute path, got 'docs'" + where, r.err);
    // Faults are set for operations by their name too.
    ASSERT_EQ(0, ctl({"send", "simctl only browseAtPit2"}).rc);
    ASSERT_EQ(0, ctl({"send", "simctl fault http=502"}).rc);
    // Only browseAtPit2 meets the fault; the getProtectionStatus2 call at the end must still
    // succeed while it is set.
    r = ctl({"op", "browseAtPit2", "path=/"});
    EXPECT_EQ(4, r.rc);
    EXPECT_EQ("vok-agentctl: HTTP status 502" + where, r.err);
    EXPECT_EQ(0, ctl({"op", "getProtectionStatus2"}).rc);
}

TEST_F(AgentCtl, RelativePathsAreTakenAgainstTheWorkingDirectory) {
    char was[4096];
    ASSERT_NE(nullptr, ::getcwd(was, sizeof was));
    // The working directory belongs to the whole process, so it is changed just for the two calls.
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    const Result state = ctl({"state", "./docs/../docs/a b@c.txt", "--json"});
    const Result rule = ctl({"rule", "docs/"});
    // Restored before the output is parsed: the parser throws on bad JSON, which would otherwise
    // leave later tests in a folder that is about to be removed.
    ASSERT_EQ(0, ::chdir(was));
    EXPECT_EQ(dir + "/docs/a b@c.txt", nlohmann::json::parse(state.out)["path"]);
    EXPECT_EQ(5, nlohmann::json::parse(state.out)["state"]);
    EXPECT_EQ("2 protected by client rules\n", rule.out);
}

// These run without the port option of the fixture, since the mistakes have to be found before any
// agent is needed. An option at the end with no value and one with an empty value ("--port=") are
// told apart by their messages.
TEST_F(AgentCtl, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{}, "no command given"},
        {{"--port"}, "option '--port' needs a value (N)"},
        {{"--port", "70000", "ping"}, "invalid value '70000' for --port (1 to 65535)"},
        {{"--port=", "ping"}, "invalid value '' for --port (1 to 65535)"},
        {{"--frob", "ping"}, "unknown option '--frob'"},
        {{"ping", "--frob"}, "unknown option '--frob'"},
        {{"frob"},
         "unknown command 'frob' (valid: status, send, state, rule, show-versions, restore-folder, wizard, backup, "
         "gen-status, version, sync-time, boost, pause, ping, op)"},
        {{"send"}, "usage: vok-agentctl send TEXT"},
        {{"send", "a", "b"}, "usage: vok-agentctl send TEXT"},
        {{"show-versions", "/p"}, "usage: vok-agentctl show-versions PATH USER"},
        {{"status", "x"}, "usage: vok-agentctl status"},
        {{"boost", "maybe"}, "boost: invalid value 'maybe' (valid: on, off)"},
    };
    for (const auto& c : cases) {
        const Result r = ctl(c.args, false);
        EXPECT_EQ(2, r.rc) << c.problem;
        // Standard output stays empty on a usage error, so a script that reads it never takes the
        // message for a result.
        EXPECT_EQ("", r.out) << c.problem;
        EXPECT_EQ("vok-agentctl: " + c.problem + "\nTry 'vok-agentctl --help' for more information.\n", r.err);
    }
    // The first element names its type because the compiler cannot deduce one from the bare braces
    // that follow. "state --help" lacks its PATH, yet help wins over that usage error.
    for (auto args : {std::vector<std::string>{"--help"}, {"state", "--help"}, {"-h"}}) {
        const Result help = ctl(args, false);
        EXPECT_EQ(0, help.rc);
        // Position 0 means that the text begins with the usage line, not merely that it contains
        // it.
        EXPECT_EQ(0u, help.out.find("Usage: vok-agentctl [OPTION]... COMMAND [ARG]...\n"));
        EXPECT_NE(std::string::npos, help.out.find("\nExit status:\n  0  done"));
    }
    const Result version = ctl({"--version"}, false);
    EXPECT_EQ(0, version.rc);
    EXPECT_EQ(std::string("vok-agentctl (Vantrel Oskel) ") + VOK_VERSION + "\n", version.out);
    // "--opt=value" and "--" as everywhere else.
    EXPECT_EQ("agent answered: pong\n", ctl({"--port=" + port, "ping"}, false).out);
    // After "--" a dash begins a path, not an option.
    EXPECT_EQ("vok-agentctl: no such file: -not-an-option\nTry 'vok-agentctl --help' for more information.\n",
              ctl({"state", "--", "-not-an-option"}).err);
}

// The base library's own log line (a type that cannot be read: a link that
// loops) is kept out of the output, and kept whole where it is asked for.
TEST_F(AgentCtl, LibraryLogLinesGoWhereAsked) {
    const std::string loop = dir + "/docs/loop";
    // The link names itself, so following it can never end and the type lookup fails, which makes
    // the library write its log line.
    ASSERT_EQ(0, ::symlink("loop", loop.c_str()));
    const std::string state = "4 PROT_FILE_PROTECTED\n";  // not a folder, never changed
    Result r = ctl({"state", loop});
    EXPECT_EQ(state, r.out);
    // Without --log or -v the library's line must not reach the user.
    EXPECT_EQ("", r.err);

    const std::string log = dir + "/ctl.log";
    r = ctl({"--log", log, "state", loop});
    EXPECT_EQ(state, r.out);
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(0u, line.find("0x")) << line;
    EXPECT_NE(std::string::npos, line.find(" - OSAL:")) << line;
    EXPECT_NE(std::string::npos, line.find("Cannot get file type")) << line;

    // -v: the same line on standard error.
    const std::string errFile = dir + "/stderr";
    // The library's line is looked for on file descriptor 2 itself, not in the err stream handed
    // to run, so the descriptor is pointed at a file for one call and then put back from the saved
    // copy.
    const int saved = ::dup(2);
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    r = ctl({"-v", "state", loop});
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(state, r.out);
    std::ifstream shown(errFile);
    std::string first;
    ASSERT_TRUE(std::getline(shown, first));
    // Compared from the " - OSAL:" marker on, because what stands before it may differ from one
    // run to the next.
    EXPECT_EQ(line.substr(line.find(" - OSAL:")), first.substr(first.find(" - OSAL:")));

    // A log file that cannot be opened ends the run with status 2. The system's reason after the
    // path is left out of the comparison.
    r = ctl({"--log", dir + "/no/such/folder/x.log", "state", loop});
    EXPECT_EQ(2, r.rc);
    EXPECT_EQ(0u, r.err.find("vok-agentctl: cannot open the log file " + dir + "/no/such/folder/x.log: "));
}

// A path that is not there is the user's slip, told before anything is asked
// (as vok-finder tells it); the library's log lines stay out of the output.
TEST_F(AgentCtl, MissingPathsAreUsageErrors) {
    char was[4096];
    ASSERT_NE(nullptr, ::getcwd(was, sizeof was));
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    const std::vector<std::vector<std::string>> cases = {
        {"state", "work/nope"},
        {"rule", "work/nope"},
        {"backup", "work/nope"},
        {"show-versions", "work/nope", "jo"},
        {"restore-folder", "work/nope", "jo"},
        {"--json", "state", "docs/a b@c.txt/nope"},  // below a file
    };
    std::vector<Result> results;
    for (const auto& args : cases) results.push_back(ctl(args));
    // Made and queried while still inside dir, as both names are relative. The link exists but its
    // target does not, so this call must get past the check that stops the cases above.
    const Result dangling = [&] {
        EXPECT_EQ(0, ::symlink("gone", "link"));
        return ctl({"state", "link"});
    }();
    ASSERT_EQ(0, ::chdir(was));
    for (size_t i = 0; i < cases.size(); ++i) {
        // The path is the argument after the command, which moves from index 1 to index 2 when
        // --json comes first.
        const std::string given = cases[i][0] == "--json" ? cases[i][2] : cases[i][1];
        EXPECT_EQ(2, results[i].rc) << given;
        EXPECT_EQ("", results[i].out) << given;
        // The message repeats the path as typed, not its absolute form, and stays plain text even
        // with --json.
        EXPECT_EQ("vok-agentctl: no such file: " + given + "\nTry 'vok-agentctl --help' for more information.\n",
                  results[i].err);
    }
    // Nothing went to the agent: no backup, no action in the event log.
    std::ifstream events(dir + "/events");
    EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(events), std::istreambuf_iterator<char>()));
    // A link is there even when what it names is not; an empty path still
    // goes to the agent empty.
    EXPECT_EQ(0, dangling.rc) << dangling.err;
    EXPECT_EQ("", dangling.err);
    EXPECT_EQ("0 PROT_NONE\n", ctl({"state", ""}).out);
}

}  // namespace
