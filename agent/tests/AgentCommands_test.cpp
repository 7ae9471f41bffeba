// The agent's commands as they leave the client, the reading of the replies,
// and the badge decision of getProtState against real files.
#include "FakeClockTest.h"
#include "ScriptedAgent.h"
#include "utility.h"
#include "vok/testing/LogCapture.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

using Agent = AgentCommunicator;
using vok::testing::LogCapture;

// Each test scripts a local agent, points the product channel at its port, runs client methods and
// checks both the values they give back and the commands the agent recorded. The fixture builds a
// small tree of one folder, one file, links to both and a link to nothing, so that the badge
// decision meets real file types and times. It sits on the stepping clock because many cases fail
// on purpose: each failure opens the static back-off window, and under a standing clock the next
// request would be refused unsent. An agent has to stay alive for as long as requests are made to
// its port.
class Commands : public SteppingClockTest {
protected:
    // The base set-up runs first, so the clock and the back-off are in place before anything else.
    // The target of "dangling" is never created, which gives a path that exists as a link but
    // cannot be examined through it.
    void SetUp() override {
        SteppingClockTest::SetUp();
        ASSERT_EQ(0, ::mkdir((_dir + "/folder").c_str(), 0755));
        touch(_dir + "/file");
        ASSERT_EQ(0, ::symlink((_dir + "/folder").c_str(), (_dir + "/link-to-folder").c_str()));
        ASSERT_EQ(0, ::symlink((_dir + "/file").c_str(), (_dir + "/link-to-file").c_str()));
        ASSERT_EQ(0, ::symlink((_dir + "/nowhere").c_str(), (_dir + "/dangling").c_str()));
    }

    // Creates the file when it is missing and leaves existing content alone, as there is no
    // O_TRUNC. The function returns void because ASSERT_GE needs it; a failed assertion leaves
    // this helper only, and the caller runs on.
    static void touch(const std::string& path) {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Sets access and modification time to a whole second, links followed. The call also moves the
    // file's status-change time to the present, which no call can set freely, so a test that needs
    // the ctime has to read it afterwards.
    static void setMtime(const std::string& path, time_t sec) {
        struct timespec ts[2] = {{sec, 0}, {sec, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), ts, 0));
    }
    // Follows links. The structure starts zeroed, so a path that cannot be examined gives times of
    // 0 rather than leftovers from the stack.
    static struct stat statOf(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st;
    }

    // An agent answering each command by its keyword (the text before the first blank).
    std::unique_ptr<ScriptedAgent> agentAnswering(std::map<std::string, ScriptedAgent::Answer> byKeyword) {
        // The map is captured by value because the handler outlives this function's parameter. A
        // keyword without an entry is answered "unexpected", which neither reads as a number nor
        // starts with "1", so a wrong command shows up as a failed read in the methods that parse
        // their reply.
        auto agent = std::make_unique<ScriptedAgent>([byKeyword](const std::string& command) {
            // A command without a blank makes find return npos, and substr then takes all of it:
            // "getBoost" is its own keyword. Whole keywords are compared, so "chkpathprotex /p"
            // never matches the entry for "chkpathprot".
            auto it = byKeyword.find(command.substr(0, command.find(' ')));
            return it == byKeyword.end() ? ScriptedAgent::rep("unexpected") : it->second;
        });
        // The port is process-wide, so the latest agent made is the one that all product-channel
        // calls reach. The caller must keep the returned pointer while it sends.
        agent_testing::setAgentPort(agent->port());
        return agent;
    }

    vok::testing::TempDir _tmp{"vok-agentcmd"};
    // Has to stay declared after _tmp: members are initialised in order of declaration, and this
    // one reads the other.
    const std::string _dir = _tmp.str();
};

// The fixed reply "1" satisfies the numeric readers and the flags alike, so no case depends on
// what the one before it did. Return values are ignored here; only the text sent counts.
TEST_F(Commands, CommandTextsByteForByte) {
    ScriptedAgent agent([](const std::string&) { return ScriptedAgent::rep("1"); });
    agent_testing::setAgentPort(agent.port());
    // Holds what a careless builder would quote, trim or split at: single and double blanks, an
    // '@' like the one that separates user from path, and a letter outside ASCII.
    const std::string odd = "/Users/a b/x@y  z/é.txt";
    Agent a;
    Agent::ProtByRule_T byRule;
    Agent::ProtRule_T rule;
    Agent::GenState_T gen;
    std::uint64_t ts = 0;
    std::string s1, s2;
    // An empty argument still leaves the blank after the keyword, and the mode switches end in a
    // blank; both are part of the expected bytes. The last case has XML markup and a line feed in
    // the path, which must survive the trip through the SOAP envelope. getProtState is absent
    // because it may send two commands, while the loop below demands one.
    struct Case {
        std::function<void()> run;
        std::string command;
    } cases[] = {
        {[&] { a.requestProtFor(odd, byRule); }, "chkpathprot " + odd},
        {[&] { a.requestLastCommitTS(odd, ts); }, "chkpathprotex " + odd},
        {[&] { a.getProtRuleFor(odd, rule); }, "chkpathprot " + odd},
        {[&] { a.getProtRuleFor("", rule); }, "chkpathprot "},
        {[&] { a.getGenStatus(gen); }, "getGenStatus"},
        {[&] { a.getVersion(s1, s2); }, "getVers"},
        {[&] { a.getLastProtectionTime(s1); }, "getSyncTime"},
        {[&] { a.getStatus("anything at all"); }, "anything at all"},
        {[&] { a.setStatus("setX", true); }, "setX 1 "},
        {[&] { a.getBoostModeStatus(); }, "getBoost"},
        {[&] { a.setBoostModeStatus(true); }, "setBoost 1 "},
        {[&] { a.setBoostModeStatus(false); }, "setBoost 0 "},
        {[&] { a.getPauseModeStatus(); }, "getPause"},
        {[&] { a.setPauseModeStatus(true); }, "setPause 1 "},
        {[&] { a.setPauseModeStatus(false); }, "setPause 0 "},
        {[&] { a.reqPing(); }, "ping"},
        {[&] { a.reqShowFileVersion(odd, "u"); }, "showFileVersion u@" + odd},
        {[&] { a.reqRestoreFolder(odd, "jo smith"); }, "restFolder jo smith@" + odd},
        {[&] { a.reqRunWizard("u"); }, "startWizard u"},
        {[&] { a.reqRunSettings("--x y"); }, "startSettings --x y"},
        {[&] { a.reqRunMonitoring(""); }, "startMonitoring "},
        {[&] { a.reqOnDemandBackup(odd); }, "addOnDemandBackup " + odd},
        {[&] { a.reqOnDemandBackup("/a&b<c>\nd"); }, "addOnDemandBackup /a&b<c>\nd"},
    };
    for (auto& c : cases) {
        // One agent serves the whole table and its record keeps growing, so each case is measured
        // against the count before it.
        const size_t before = agent.commands().size();
        c.run();
        const auto sent = agent.commands();
        // Must stop the test on failure: with nothing recorded, back() on the next line would have
        // no element to return.
        ASSERT_EQ(before + 1, sent.size()) << c.command;
        EXPECT_EQ(c.command, sent.back());
    }
}

// The rule code picks the branch: 1 and 2 mean protected, 3, 4 and 6 appear here as excluded, and
// 0, 7 and -1 give no information. Only a protected path that is not a folder needs the second
// command, for its commit time.
TEST_F(Commands, ProtStateDecision) {
    const std::string file = _dir + "/file", folder = _dir + "/folder";
    setMtime(file, 1'000'000'000);
    // An hour past the status change in microseconds. The modification time was just set far back
    // to 1,000,000,000 s, so this commit is later than both file times and the file counts as
    // protected, state 4.
    const std::string future = std::to_string((statOf(file).st_ctime + 3600) * 1'000'000ull);
    // An empty commit answer marks cases that must not ask for one, which the command count
    // proves. For the vanished path both file times read as 0 and the commit is 0 too; 0 is not
    // later than 0, so the state is 4.
    struct Case {
        const char* name;
        std::string path;
        ScriptedAgent::Answer rule;
        ScriptedAgent::Answer commit;
        bool ok;
        std::int32_t state;
        size_t commands;
    } cases[] = {
        {"code 2, folder: one command", folder, ScriptedAgent::rep("2"), {}, true, 1, 1},
        {"code 2, link to folder", _dir + "/link-to-folder", ScriptedAgent::rep("2"), {}, true, 1, 1},
        {"code 1, file committed later: two commands", file, ScriptedAgent::rep("1"), ScriptedAgent::rep(future), true,
         4, 2},
        {"code 6, file", file, ScriptedAgent::rep("6"), {}, true, 3, 1},
        {"code 6, folder", folder, ScriptedAgent::rep("6"), {}, true, 2, 1},
        {"code 3, link to folder", _dir + "/link-to-folder", ScriptedAgent::rep("3"), {}, true, 2, 1},
        {"code 4, dangling link", _dir + "/dangling", ScriptedAgent::rep("4"), {}, true, 3, 1},
        {"code 0", file, ScriptedAgent::rep("0"), {}, true, 0, 1},
        {"code 7", folder, ScriptedAgent::rep("7"), {}, true, 0, 1},
        {"code -1", file, ScriptedAgent::rep("-1"), {}, true, 0, 1},
        {"blank, digit, words", file, ScriptedAgent::rep(" 1 by server rules"), ScriptedAgent::rep(future), true, 4, 2},
        {"letters", file, ScriptedAgent::rep("protected"), {}, false, 0, 1},
        {"empty reply", file, ScriptedAgent::rep(""), {}, false, 0, 1},
        {"overflowing code", file, ScriptedAgent::rep("2147483648"), {}, false, 0, 1},
        {"no rep", file, ScriptedAgent::noRep(), {}, false, 0, 1},
        {"fault", folder, ScriptedAgent::fault(), {}, false, 0, 1},
        {"commit time unreadable", file, ScriptedAgent::rep("2"), ScriptedAgent::rep("soon"), false, 0, 2},
        {"commit time overflows", file, ScriptedAgent::rep("2"), ScriptedAgent::rep("18446744073709551616"), false, 0,
         2},
        {"commit time without rep", file, ScriptedAgent::rep("2"), ScriptedAgent::noRep(), false, 0, 2},
        {"vanished path: both times 0", _dir + "/gone", ScriptedAgent::rep("2"), ScriptedAgent::rep("0"), true, 4, 2},
    };
    for (const auto& c : cases) {
        auto agent = agentAnswering({{"chkpathprot", c.rule}, {"chkpathprotex", c.commit}});
        Agent::ProtState_T prot;
        // 99 is no valid state. The failing cases expect 0 afterwards, so getProtState has to
        // reset its output even when it returns false, unlike the plain number readers.
        prot.state = 99;
        EXPECT_EQ(c.ok, Agent().getProtState(c.path, prot)) << c.name;
        EXPECT_EQ(c.state, prot.state) << c.name;
        const auto sent = agent->commands();
        // Guards the indexing below, and shows that folders, excluded paths and failed rule
        // queries cost one request only.
        ASSERT_EQ(c.commands, sent.size()) << c.name;
        EXPECT_EQ("chkpathprot " + c.path, sent[0]) << c.name;
        if (c.commands == 2) {
            EXPECT_EQ("chkpathprotex " + c.path, sent[1]) << c.name;
        }
    }
}

// File times are whole seconds and the commit is in microseconds, so the comparison is made on the
// commit's second: S * 1,000,000 + 999,999 still belongs to S, and one microsecond before S *
// 1,000,000 belongs to S - 1.
TEST_F(Commands, FileTimesAgainstTheCommitSecond) {
    const std::string file = _dir + "/file";
    // A modification time well after any status change the test makes.
    const std::uint64_t S = static_cast<std::uint64_t>(::time(nullptr)) + 1000;
    // With the mtime near S, which lies about 1,000 s ahead of the ctime, the modification time
    // decides. The rows with an old mtime leave the decision to the ctime: a commit in second
    // ctime - 1 gives 5, one in second ctime gives 4.
    struct Case {
        const char* name;
        time_t mtime;
        // Commit time in us from S and the file's ctime (read after its mtime is set).
        std::function<std::uint64_t(std::uint64_t ctime)> commitUs;
        std::int32_t state;
    } cases[] = {
        {"modified at S, committed at S + 999,999 us", static_cast<time_t>(S),
         [&](std::uint64_t) { return S * 1'000'000 + 999'999; }, 4},
        {"modified at S, committed at S", static_cast<time_t>(S), [&](std::uint64_t) { return S * 1'000'000; }, 4},
        {"modified at S, committed just before S", static_cast<time_t>(S),
         [&](std::uint64_t) { return S * 1'000'000 - 1; }, 5},
        {"modified at S + 1, committed at S + 999,999 us", static_cast<time_t>(S + 1),
         [&](std::uint64_t) { return S * 1'000'000 + 999'999; }, 5},
        // Old content, but the status change came after the commit.
        {"only the status changed after the commit", 1'000'000'000,
         [](std::uint64_t c) { return (c - 1) * 1'000'000 + 999'999; }, 5},
        {"status change in the commit second", 1'000'000'000, [](std::uint64_t c) { return c * 1'000'000; }, 4},
        // A modification time before the epoch must not wrap to a huge value.
        {"modified before the epoch", -86400, [](std::uint64_t c) { return c * 1'000'000; }, 4},
    };
    for (const auto& c : cases) {
        setMtime(file, c.mtime);
        // Read anew in each round, since setting the mtime has just changed it.
        const auto ctime = static_cast<std::uint64_t>(statOf(file).st_ctime);
        auto agent = agentAnswering({{"chkpathprot", ScriptedAgent::rep("2")},
                                     {"chkpathprotex", ScriptedAgent::rep(std::to_string(c.commitUs(ctime)))}});
        Agent::ProtState_T prot;
        EXPECT_TRUE(Agent().getProtState(file, prot)) << c.name;
        EXPECT_EQ(c.state, prot.state) << c.name;
    }
}

// Leading white space, line feeds included, is skipped and text after the number is ignored. The
// limits of the type are accepted and the value one past them is refused, not clamped: 2147483647
// is read, 2147483648 leaves the 42 in place.
TEST_F(Commands, NumbersAreWrittenOnlyWhenRead) {
    struct Case {
        std::string reply;
        bool ok;
        std::int32_t value;  // ruleIdx and genStatus, starting at 42
    } ints[] = {
        {"  17 and text", true, 17},
        {"\n-3", true, -3},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 42},
        {"x1", false, 42},
        {"", false, 42},
    };
    for (const auto& c : ints) {
        // Both commands get the same reply, so the rule code and the general status are held to
        // the same reading rules.
        auto agent = agentAnswering(
            {{"chkpathprot", ScriptedAgent::rep(c.reply)}, {"getGenStatus", ScriptedAgent::rep(c.reply)}});
        Agent::ProtRule_T rule;
        rule.ruleIdx = 42;
        EXPECT_EQ(c.ok, Agent().getProtRuleFor("/p", rule)) << c.reply;
        EXPECT_EQ(c.value, rule.ruleIdx) << c.reply;
        Agent::GenState_T gen;
        gen.genStatus = 42;
        EXPECT_EQ(c.ok, Agent().getGenStatus(gen)) << c.reply;
        EXPECT_EQ(c.value, gen.genStatus) << c.reply;
    }

    // The same rules for an unsigned 64-bit value: 18446744073709551615 is the largest that fits,
    // and one more leaves the 7 untouched.
    struct Case64 {
        std::string reply;
        bool ok;
        std::uint64_t value;  // starting at 7
    } u64s[] = {
        {"1700000000123456", true, 1'700'000'000'123'456ull},
        {" 18446744073709551615 µs", true, 18'446'744'073'709'551'615ull},
        {"18446744073709551616", false, 7},
        {"never", false, 7},
    };
    for (const auto& c : u64s) {
        auto agent = agentAnswering({{"chkpathprotex", ScriptedAgent::rep(c.reply)}});
        std::uint64_t ts = 7;
        EXPECT_EQ(c.ok, Agent().requestLastCommitTS("/p", ts)) << c.reply;
        EXPECT_EQ(c.value, ts) << c.reply;
    }
}

// The version reply is split at its first line feed only, so "7.2.1\nbuild\n55\n" keeps its later
// line feeds in the second part. A lone line feed gives two empty parts.
TEST_F(Commands, TextReplies) {
    struct Case {
        ScriptedAgent::Answer reply;
        bool ok;
        std::string first, second;  // outputs starting as "f" and "s"
    } versions[] = {
        {ScriptedAgent::rep("7.2.1\nbuild 55"), true, "7.2.1", "build 55"},
        {ScriptedAgent::rep("7.2.1\nbuild\n55\n"), true, "7.2.1", "build\n55\n"},
        {ScriptedAgent::rep("\n"), true, "", ""},
        {ScriptedAgent::rep("7.2.1"), true, "f", ""},
        {ScriptedAgent::noRep(), false, "f", "s"},
    };
    for (const auto& c : versions) {
        auto agent = agentAnswering({{"getVers", c.reply}});
        // Start values that no reply contains, so an output left alone can be told from one that
        // was emptied.
        std::string first = "f", second = "s";
        EXPECT_EQ(c.ok, Agent().getVersion(first, second)) << c.reply.text;
        EXPECT_EQ(c.first, first) << c.reply.text;
        EXPECT_EQ(c.second, second) << c.reply.text;
    }

    {
        // The time is passed on as text, not parsed: outer blanks and the inner line feed come
        // back unchanged.
        auto agent = agentAnswering({{"getSyncTime", ScriptedAgent::rep(" 2026-12-17 10:00\nUTC ")}});
        std::string text = "old";
        EXPECT_TRUE(Agent().getLastProtectionTime(text));
        EXPECT_EQ(" 2026-12-17 10:00\nUTC ", text);
    }
    {
        auto agent = agentAnswering({{"getSyncTime", ScriptedAgent::fault()}});
        std::string text = "old";
        EXPECT_FALSE(Agent().getLastProtectionTime(text));
        EXPECT_EQ("old", text);
    }
}

// No white space is skipped here, in contrast to the number readers: " 1" is false, while "10 and
// more" is true. An empty reply is a valid answer but has no first byte to match.
TEST_F(Commands, FlagsReadTheFirstByteOnly) {
    struct Case {
        ScriptedAgent::Answer reply;
        bool result;
    } cases[] = {
        {ScriptedAgent::rep("1"), true},   {ScriptedAgent::rep("10 and more"), true}, {ScriptedAgent::rep("0"), false},
        {ScriptedAgent::rep(" 1"), false}, {ScriptedAgent::rep(""), false},           {ScriptedAgent::noRep(), false},
    };
    for (const auto& c : cases) {
        auto agent = agentAnswering(
            {{"getBoost", c.reply}, {"getPause", c.reply}, {"setBoost", c.reply}, {"setPause", c.reply}});
        Agent a;
        EXPECT_EQ(c.result, a.getBoostModeStatus()) << c.reply.text;
        EXPECT_EQ(c.result, a.getPauseModeStatus()) << c.reply.text;
        // The result of a setter comes from the reply, not from the value asked for: switching
        // pause off below also gives true when the agent says "1".
        EXPECT_EQ(c.result, a.setBoostModeStatus(true)) << c.reply.text;
        EXPECT_EQ(c.result, a.setPauseModeStatus(false)) << c.reply.text;
    }
}

// The content of the reply plays no part, so even "refused" counts as success; only a missing
// reply text or a fault gives false.
TEST_F(Commands, ActionsOnlyNeedAnAnswer) {
    struct Case {
        ScriptedAgent::Answer reply;
        bool result;
    } cases[] = {
        {ScriptedAgent::rep(""), true},
        {ScriptedAgent::rep("refused"), true},
        {ScriptedAgent::noRep(), false},
        {ScriptedAgent::fault(), false},
    };
    for (const auto& c : cases) {
        // A new agent for each case, so its record starts empty and the count at the end covers
        // this case alone.
        ScriptedAgent agent([&](const std::string&) { return c.reply; });
        agent_testing::setAgentPort(agent.port());
        Agent a;
        EXPECT_EQ(c.result, a.reqPing());
        EXPECT_EQ(c.result, a.reqShowFileVersion("/f", "u"));
        EXPECT_EQ(c.result, a.reqRestoreFolder("/d", "u"));
        EXPECT_EQ(c.result, a.reqRunWizard("u"));
        EXPECT_EQ(c.result, a.reqRunSettings("x"));
        EXPECT_EQ(c.result, a.reqRunMonitoring("x"));
        EXPECT_EQ(c.result, a.reqOnDemandBackup("/f"));
        // Holds for the failing cases too: a failed request does not keep the following ones from
        // being sent.
        EXPECT_EQ(7u, agent.commands().size());
    }
}

TEST_F(Commands, FileFacts) {
    const std::string file = _dir + "/file";
    setMtime(file, 1'234'567'890);
    // Taken after setMtime, which changed the ctime that the table expects.
    const struct stat st = statOf(file);
    // Links are followed, so each link shows the times of its target and not its own. A dangling
    // link, a missing path and an empty one all read as no directory with both times 0.
    struct Case {
        std::string path;
        bool dir;
        std::uint64_t mtime, ctime;
    } cases[] = {
        {_dir + "/folder", true, static_cast<std::uint64_t>(statOf(_dir + "/folder").st_mtime),
         static_cast<std::uint64_t>(statOf(_dir + "/folder").st_ctime)},
        {file, false, 1'234'567'890, static_cast<std::uint64_t>(st.st_ctime)},
        {_dir + "/link-to-folder", true, static_cast<std::uint64_t>(statOf(_dir + "/folder").st_mtime),
         static_cast<std::uint64_t>(statOf(_dir + "/folder").st_ctime)},
        {_dir + "/link-to-file", false, 1'234'567'890, static_cast<std::uint64_t>(st.st_ctime)},
        {_dir + "/dangling", false, 0, 0},
        {_dir + "/missing", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // One capture per path, so lines logged for an earlier path are not counted again.
        LogCapture log;
        // Has to come before the two time queries: the count below is then that of the type query
        // alone.
        EXPECT_EQ(c.dir, utility::IsDirectory(c.path)) << c.path;
        // A path whose type cannot be read leaves the type query's error line.
        EXPECT_EQ(c.mtime == 0 ? 1u : 0u, log.lines("OSAL").size()) << c.path;
        EXPECT_EQ(c.mtime, utility::GetLastWriteTime(c.path)) << c.path;
        EXPECT_EQ(c.ctime, utility::GetLastCreationTime(c.path)) << c.path;
    }
}

}  // namespace
