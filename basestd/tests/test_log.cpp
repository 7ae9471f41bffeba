// The logger: levels, configuration string, line format, callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <ios>
#include <set>
#include <thread>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HNLog.h"
#include "vok/testing/LogCapture.h"

using vok::testing::FdCapture;
using vok::testing::LogCapture;

namespace {
// Checks the process-wide logger from end to end: level filtering and configuration, line layout,
// lost lines, threads, fork, and destruction. Statements go through the HNLOG macro to the current
// callback, and the tests observe them either with LogCapture or by capturing descriptors 1 and 2
// when output is written directly. Levels, callback and singleton are shared by all tests, so a
// test that changes them has to leave a usable logger behind. Helper printers that throw or spoil
// the stream provoke the failure paths.
std::string levelsOf(HNLog* l) {
    // "MODULE:level;" for every module not at the default level
    std::string out;
    // Runs in module order, so the text does not follow the configuration: "EXCP:5;OSAL:3;" reads
    // back as "OSAL:3;EXCP:5;".
    for (int m = 0; m < HN_LOGM_COUNT; ++m)
        if (l->level(m) != 2) out += std::string(HNLog::moduleName(m)) + ":" + std::to_string(l->level(m)) + ";";
    return out;
}

// Throws while the message is still being put together, after earlier parts have been added to the
// stream.
struct Throwing : HNStreamLoggerImpl {
    void print(std::ostringstream&) const override { throw std::ios_base::failure("full"); }
};
// A printer that fails inside the stream, leaving it bad or only failed.
struct FailingWrite : HNStreamLoggerImpl {
    explicit FailingWrite(std::ios::iostate s) : state(s) {}
    void print(std::ostringstream& os) const override { os.setstate(state); }
    std::ios::iostate state;
};
}  // namespace

TEST(HNLog, ModuleAndLevelNames) {
    const char* all =
        "ROOTDBWRAGGRFMGRHPSFSCANCHDBTKDBCHGMFDRVCMMTFLTMNETWRSTRRLDBOSALPRFSEXCPSPECZOMACLUPERRSINTFMIRRIDLEBLCK"
        "SADMTOOLADTIMVMTMVAGCTXMPROCBRSHSHSSEVTSVOLSREPLASVCAAPIADSTAGSTWEBRHTTPSMTPALLOTHRDAFILABMRWEBSSHTDMULTHIST";
    std::string joined;
    for (int m = 0; m < HN_LOGM_COUNT; ++m) joined += HNLog::moduleName(m);
    EXPECT_EQ(HN_LOGM_COUNT, 53);
    // Compares all 53 names in one string, which pins their order as well: a module inserted in
    // the middle would shift the numbers of those after it.
    EXPECT_EQ(joined, all);
    EXPECT_STREQ(HNLog::moduleName(HN_LOGM_OSAL), "OSAL");
    // One past the last module gives an empty string and not null, so the result can be printed
    // without a check.
    EXPECT_STREQ(HNLog::moduleName(53), "");
    std::string levels;
    for (int l = 0; l < 10; ++l) levels += std::string(HNLog::levelName(l)) + " ";
    EXPECT_EQ(levels, "NFY EL2 ERR WRN INF DBG DBG DBG DGB DBG ");
    EXPECT_STREQ(HNLog::levelName(10), "");
}

// A statement passes when its level is not above the module's. EXCP stays at the default of 2, so
// 0 and 2 pass and 3 is dropped, while OSAL at 9 lets everything through.
TEST(HNLog, LevelsFilterStatements) {
    LogCapture cap("OSAL:9;");
    HNLOG(HN_LOGM_EXCP, 2, "passes at default");
    HNLOG(HN_LOGM_EXCP, 3, "filtered at default");
    HNLOG(HN_LOGM_EXCP, 0, "notice");
    HNLOG(HN_LOGM_OSAL, 8, "dump");
    HNLOG(HN_LOGM_OSAL, 9, "everything");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"EXCP:ERR passes at default", "EXCP:NFY notice", "OSAL:DGB dump",
                                                     "OSAL:DBG everything"}));
}

TEST(HNLog, ConfigurationString) {
    HNLog* l = HNLog::getLogger();
    ASSERT_NE(l, nullptr);
    LogCapture cap;  // restores the levels afterwards
    // levels is what remains in force afterwards, in module order, and err is the exact text
    // expected on standard error. Entries before a bad one stay in force, and the message quotes
    // the rest from the bad entry on. A missing final semicolon makes an entry bad, an unknown
    // module is skipped without a message, and a blank or line break after an entry ends the
    // reading silently.
    struct Case {
        const char* config;
        std::string levels;
        std::string err;
    } cases[] = {
        {"EXCP:5;OSAL:3;", "OSAL:3;EXCP:5;", ""},
        {"", "", ""},
        {"5;EXCP:4;", "EXCP:4;", ""},
        {"EXCP:4;osal:3;", "EXCP:4;", "HNLog::readConfig -> bad config ([...];osal:3;)\n"},
        {"EXCP:4", "", "HNLog::readConfig -> bad config ([...];EXCP:4)\n"},
        {"OSAL:4;EXCP:x;ROOT:1;", "OSAL:4;", "HNLog::readConfig -> bad config ([...];EXCP:x;ROOT:1;)\n"},
        {"EXCP:4; OSAL:3;", "EXCP:4;", ""},
        {"EXCP:4;\nOSAL:3;", "EXCP:4;", ""},
        {"EXCP:4;\rOSAL:3;", "EXCP:4;", ""},
        {"ABCD:9;EXCP:1;", "EXCP:1;", ""},
        {"5;", "", ""},
        {"5", "", "HNLog::readConfig -> bad config ([...];5)\n"},
        {"E", "", "HNLog::readConfig -> bad config ([...];E)\n"},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        l->setLevels("ROOT:7;");  // a configuration replaces, never merges
        // Capturing starts after the preparing call, so only messages about the tested
        // configuration are collected.
        FdCapture err(2);
        l->setLevels(c.config);
        EXPECT_EQ(err.finish(), c.err) << (c.config ? c.config : "(null)");
        EXPECT_EQ(levelsOf(l), c.levels) << (c.config ? c.config : "(null)");
    }
}

TEST(HNLog, DefaultCallbackLineFormat) {
    HNLog* l = HNLog::getLogger();
    ASSERT_NE(l, nullptr);
    // Lines must reach standard output here, so the default callback is installed, and the
    // previous one is kept to be put back below.
    HNLogCb* prev = l->setCallback(l->defaultCallback());
    FdCapture out(1);
    HNLOG(HN_LOGM_EXCP, 2, "value " << 42 << " done");
    // Must stay directly below the statement, because the expected text contains that statement's
    // line number.
    int line = __LINE__ - 1;
    // Called directly with fixed values: 500 appears as 0x1f4 and 4096 as 0x1000. The function
    // name "fn" is passed but is not part of the line.
    l->defaultCallback()->log(500, 4096, "OSAL", "EL2", "f.cpp", 7, "fn", "text");
    // Longer than the callback's own buffer, in the middle and at the end.
    const std::string longFile(600, 'f'), longText(3000, 't');
    // Also the extreme values: process 0, a thread id with all 64 bits set, and a negative line
    // number.
    l->defaultCallback()->log(0, ~0ULL, "ROOT", "NFY", longFile.c_str(), -1, "", longText.c_str());
    std::string got = out.finish();
    l->setCallback(prev);

    unsigned long long tid = 0;
    osal_getThreadID(&tid);
    char want[512];
    std::snprintf(want, sizeof want, "0x%x,0x%llx - EXCP:ERR [ %s:%d ] - value 42 done\n", getpid(), tid, __FILE__,
                  line);
    EXPECT_EQ(got, std::string(want) + "0x1f4,0x1000 - OSAL:EL2 [ f.cpp:7 ] - text\n" +
                       "0x0,0xffffffffffffffff - ROOT:NFY [ " + longFile + ":-1 ] - " + longText + "\n");
}

TEST(HNLog, CallbackReceivesEveryField) {
    LogCapture cap;
    // The NUL goes into the stream, but the callback gets the text as a C string, so "hidden" is
    // lost.
    HNLOG(HN_LOGM_THRD, 1, "a" << '\0' << "hidden");
    int line = __LINE__ - 1;
    auto recs = cap.records();
    ASSERT_EQ(recs.size(), 1u);
    unsigned long long tid = 0;
    osal_getThreadID(&tid);
    EXPECT_EQ(recs[0].pid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(recs[0].tid, tid);
    EXPECT_EQ(recs[0].module, "THRD");
    EXPECT_EQ(recs[0].level, "EL2");
    EXPECT_EQ(recs[0].file, __FILE__);
    EXPECT_EQ(recs[0].line, line);
    EXPECT_EQ(recs[0].text, "a");  // delivered up to the NUL
}

// Nothing of the 200 characters may show after "short", so each line must be ended at its own
// length.
TEST(HNLog, ShortLineAfterLongLine) {
    LogCapture cap;
    HNLOG(HN_LOGM_ROOT, 2, std::string(200, 'y'));
    HNLOG(HN_LOGM_ROOT, 2, "short");
    EXPECT_EQ(cap.lines().back(), "ROOT:ERR short");
}

TEST(HNLog, NullCallbackSilencesEverything) {
    HNLog* l = HNLog::getLogger();
    LogCapture cap;
    // Replaces the capture's callback as well. Standard output is watched below to show that the
    // logger does not fall back to the default one.
    l->setCallback(nullptr);
    FdCapture out(1);
    bool evaluated = false;
    // Its side effect shows whether the macro builds its arguments at all, so expressions in log
    // statements must not be relied on to run.
    auto touch = [&] {
        evaluated = true;
        return 1;
    };
    HNLOG(HN_LOGM_ROOT, 0, "x" << touch());
    EXPECT_EQ(out.finish(), "");
    EXPECT_FALSE(evaluated);  // the parts are not even built
    EXPECT_TRUE(cap.lines().empty());
}

TEST(HNLog, StreamFailureGivesMissedLogNoticeAndUnlocks) {
    LogCapture cap;
    FdCapture err(2);
    HNLOG(HN_LOGM_ROOT, 2, "before " << Throwing());
    int line = __LINE__ - 1;
    std::string notice = err.finish();
    // The notice names the enclosing function, which inside a test is TestBody, and the line of
    // the lost statement. The part "before " is lost with it.
    EXPECT_EQ(notice, "Log error (missed): TestBody (line " + std::to_string(line) + ")\n");
    HNLOG(HN_LOGM_ROOT, 2, "after");  // would deadlock if the mutex had stayed locked
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"ROOT:ERR after"});
}

// Whether the printer leaves the stream bad or only failed, the line is lost
// as a whole: the notice, never what an earlier, longer line left behind.
TEST(HNLog, FailedLineGivesTheNoticeAndTheNextLineStartsAfresh) {
    for (std::ios::iostate state : {std::ios::badbit, std::ios::failbit}) {
        LogCapture cap;
        // Fills the line buffer with a long text first, so that leftovers would show if the failed
        // line were delivered anyway.
        HNLOG(HN_LOGM_ROOT, 2, std::string(200, 'y'));
        FdCapture err(2);
        HNLOG(HN_LOGM_ROOT, 2, "stale " << FailingWrite(state));
        int line = __LINE__ - 1;
        EXPECT_EQ(err.finish(), "Log error (missed): TestBody (line " + std::to_string(line) + ")\n") << state;
        HNLOG(HN_LOGM_ROOT, 2, "after");
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{"ROOT:ERR " + std::string(200, 'y'), "ROOT:ERR after"}))
            << state;
    }
}

TEST(HNLog, LinesNeverInterleave) {
    LogCapture cap;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 500; ++i) HNLOG(HN_LOGM_ROOT, 2, "thread " << t << " line " << i << " end");
        });
    // All threads must have finished before the captured lines are read and counted.
    for (auto& t : ts) t.join();
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2000u);
    std::set<std::string> unique(lines.begin(), lines.end());
    // Each thread and line number pair occurs once, so 4 x 500 lines must give 2000 different
    // texts; a repeated line would lower the number.
    EXPECT_EQ(unique.size(), 2000u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(unique.count("ROOT:ERR thread " + std::to_string(t) + " line 499 end"), 1u);
}

TEST(HNLog, DestroyedLoggerComesBackFresh) {
    HNLog* l = HNLog::getLogger();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(HNLog::getLogger(), l);
    // The level and the callback are both moved away from their defaults, so that a fresh logger
    // can be told from the old one.
    l->setLevels("EXCP:9;");
    l->setCallback(nullptr);
    HNLog::destroyLogger();
    EXPECT_EQ(HNLog::_singleton, nullptr);
    HNLog* fresh = HNLog::getLogger();
    // The address is not compared with the old one, as the allocator may hand out the same memory
    // again; the restored defaults are the proof.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->level(HN_LOGM_EXCP), 2);
    EXPECT_TRUE(fresh->passes(HN_LOGM_EXCP, 2));  // default callback is back
}

TEST(HNLog, NoLoggerWithoutTheSingletonGuard) {
    // Starts without an instance, so that getLogger has to ask the guard whether it may create
    // one.
    HNLog::destroyLogger();
    HNSingletonMutex::ready = false;  // as before static initialisation or after exit
    EXPECT_EQ(HNLog::getLogger(), nullptr);
    FdCapture out(1);
    // The macro must cope with a null logger and drop the line without output.
    HNLOG(HN_LOGM_ROOT, 0, "dropped");
    EXPECT_EQ(out.finish(), "");
    // Has to be set again, or all later tests in the process would run without a logger.
    HNSingletonMutex::ready = true;
    EXPECT_NE(HNLog::getLogger(), nullptr);
}

TEST(HNLog, ConcurrentFirstUseCreatesOneLogger) {
    // Removes the existing logger, so that the eight threads really compete to create it.
    HNLog::destroyLogger();
    HNLog* seen[8] = {};
    std::vector<std::thread> ts;
    // Each thread writes only its own slot, so the array needs no lock.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&seen, i] { seen[i] = HNLog::getLogger(); });
    for (auto& t : ts) t.join();
    for (HNLog* l : seen) EXPECT_EQ(l, seen[0]);
    EXPECT_EQ(HNLog::getLogger(), seen[0]);
}

TEST(HNLog, ForkChildStampsItsOwnIds) {
    {
        LogCapture warm;  // the parent's ids are known before the fork
        HNLOG(HN_LOGM_ROOT, 2, "parent");
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Failed checks in the child would not reach the parent's test result, so the child only works
    // out a flag and hands it back as its exit code.
    if (child == 0) {
        bool ok;
        {
            LogCapture cap;
            HNLOG(HN_LOGM_ROOT, 2, "child");
            auto recs = cap.records();
            // The thread id is compared with a direct system call, so an id remembered from the
            // parent would be caught.
            ok = recs.size() == 1 && recs[0].pid == static_cast<unsigned>(getpid()) &&
                 recs[0].tid == static_cast<unsigned long long>(syscall(SYS_gettid));
        }
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test run.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code below has a meaning only if the child ended normally and was not killed by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
