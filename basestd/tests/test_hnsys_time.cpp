// HNSys time part: clock, sliced sleeps with termination, sequence numbers,
// random numbers, exits, time-zone and memory figures. Sleeps run on a
// virtual clock through the host services' seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "HNException.h"
#include "HNSys.h"
#include "HNSys_seam.h"
#include "osal_sys.h"
#include "test_osal_sys_support.h"

namespace {

// Virtual wall clock: sleeping advances it instead of waiting.
struct VirtualClock {
    // Milliseconds. The start is a whole second, so the conversion to seconds and microseconds
    // begins without a remainder.
    unsigned long long nowMs = 1700000000000ULL;
    std::vector<unsigned long long> sleeps;  // ms of each system sleep
    // Error number for virtualNanosleep to fail with; 0 lets it succeed.
    int sleepErr = 0;
    // Error number for virtualGettimeofday to fail with; 0 lets it succeed.
    int clockErr = 0;
};
// Global because the seam's functions have fixed system signatures; SetUp replaces it for each
// fixture test.
VirtualClock g_clock;

int virtualGettimeofday(struct timeval* tv) {
    if (g_clock.clockErr != 0) {
        errno = g_clock.clockErr;
        return -1;
    }
    // Splits milliseconds into whole seconds and microseconds: 1499 ms becomes 1 s and 499000 us,
    // so converting back loses nothing.
    tv->tv_sec = static_cast<time_t>(g_clock.nowMs / 1000);
    tv->tv_usec = static_cast<suseconds_t>((g_clock.nowMs % 1000) * 1000);
    return 0;
}

int virtualNanosleep(const struct timespec* req, struct timespec*) {
    const unsigned long long ms = static_cast<unsigned long long>(req->tv_sec) * 1000ULL + req->tv_nsec / 1000000;
    // Recorded before the error check, so the slices of a failing sleep are visible to the tests
    // too.
    g_clock.sleeps.push_back(ms);
    if (g_clock.sleepErr != 0) {
        errno = g_clock.sleepErr;
        return -1;
    }
    // Only a successful sleep moves the clock; after a failure time stands still.
    g_clock.nowMs += ms;
    return 0;
}

// Puts every test on the virtual clock, so sleeps of seconds finish at once and their lengths are
// exact. The base of the random tests as well.
class HNSysTime : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = VirtualClock();
        osal_sysSeam.gettimeofday = virtualGettimeofday;
        osal_sysSeam.nanosleep = virtualNanosleep;
    }
    SysSeamGuard seam;
    // Raises two modules to level 9, because the INF and DBG lines of the sleeps would be filtered
    // at the default level.
    LogCapture log{"IDLE:9;EXCP:9;"};
};

// Counts the queries and asks to stop at the given query (0: never).
class CountingTerm : public HNTermIntf {
public:
    explicit CountingTerm(int stopAt = 0) : _stopAt(stopAt) {}
    // The count is raised first, so the first query is number 1 and a stopAt of 0 never matches.
    // The answer is true for that one query only.
    bool chkTerminate() override { return ++calls == _stopAt; }
    int calls = 0;

private:
    int _stopAt;
};

// The terminator is asked at 0, 1000 and 2000 ms. Only the third query is past 1200, so the sleep
// ends after 2000 ms: a stop can come up to one slice late, and a slice is never cut short.
TEST_F(HNSysTime, SleepMsIsSlicedAndStopsBeforeTheSliceAfterTheTimeout) {
    TimeoutTerminator term(1200);
    const unsigned long long start = g_clock.nowMs;
    HNSys::sleepMs(2500, &term, "r");
    EXPECT_EQ(g_clock.sleeps, (std::vector<unsigned long long>{1000, 1000}));
    EXPECT_EQ(g_clock.nowMs - start, 2000ULL);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"IDLE:INF sleep 2500 ms : \"r\"",
                                        "IDLE:DBG Sleep interrupted due to requested termination : \"r\""}));
}

TEST_F(HNSysTime, SleepMsQueriesBeforeEverySliceAndNeverAfterTheLast) {
    // stopAt names the query that asks to stop, and queries is the number expected. For 2500 ms
    // stopped at query 3, two slices have run and the 500 ms rest is skipped.
    struct Case {
        unsigned int ms;
        int stopAt;
        std::vector<unsigned long long> sleeps;
        int queries;
    } cases[] = {
        {0, 0, {}, 0},    {999, 0, {999}, 1},         {3000, 0, {1000, 1000, 1000}, 3}, {2500, 0, {1000, 1000, 500}, 3},
        {2500, 1, {}, 1}, {2500, 3, {1000, 1000}, 3},
    };
    for (const Case& c : cases) {
        g_clock.sleeps.clear();
        CountingTerm term(c.stopAt);
        HNSys::sleepMs(c.ms, &term, "q");
        EXPECT_EQ(g_clock.sleeps, c.sleeps) << c.ms << "/" << c.stopAt;
        EXPECT_EQ(term.calls, c.queries) << c.ms << "/" << c.stopAt;
    }
    // Drops the sleeps of the last case; without a terminator the slicing must stay the same.
    g_clock.sleeps.clear();
    HNSys::sleepMs(1500, nullptr, "no term");
    EXPECT_EQ(g_clock.sleeps, (std::vector<unsigned long long>{1000, 500}));
}

TEST_F(HNSysTime, SleepMsOfZeroLogsOneLine) {
    CountingTerm term;
    HNSys::sleepMs(0, &term, "zero");
    EXPECT_EQ(term.calls, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"IDLE:INF sleep 0 ms : \"zero\""});
}

// A failed system sleep is logged but does not end the call, and its slice counts as done, which
// keeps the loop finite.
TEST_F(HNSysTime, SleepMsGoesOnAfterAFailedSlice) {
    g_clock.sleepErr = EINVAL;
    HNSys::sleepMs(2500, nullptr, "f");
    EXPECT_EQ(g_clock.sleeps, (std::vector<unsigned long long>{1000, 1000, 500}));
    // The figure in each error line is what remains after the failed slice: 2500 - 1000 = 1500,
    // then 500, then 0.
    EXPECT_EQ(log.lines("IDLE"),
              (std::vector<std::string>{"IDLE:INF sleep 2500 ms : \"f\"", "IDLE:EL2 Cannot sleep 1500 ms",
                                        "IDLE:EL2 Cannot sleep 500 ms", "IDLE:EL2 Cannot sleep 0 ms"}));
}

// Sleeping in seconds is built from one sleepMs(1000) per second, so each second adds its own line
// after the summary line.
TEST_F(HNSysTime, SleepSecondsLogsEachInnerSleep) {
    HNSys::sleep(3, nullptr, "s");
    EXPECT_EQ(g_clock.sleeps, (std::vector<unsigned long long>{1000, 1000, 1000}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"IDLE:INF sleep 3 s : \"s\"", "IDLE:INF sleep 1000 ms : \"s\"",
                                        "IDLE:INF sleep 1000 ms : \"s\"", "IDLE:INF sleep 1000 ms : \"s\""}));
}

TEST_F(HNSysTime, SleepSecondsStopsOnTermination) {
    // Two full seconds pass, and the query at exactly 2000 ms already counts as expired, so the
    // remaining three seconds are dropped.
    TimeoutTerminator term(2000);
    HNSys::sleep(5, &term, "t");
    EXPECT_EQ(g_clock.sleeps, (std::vector<unsigned long long>{1000, 1000}));
    EXPECT_EQ(log.lines().back(), "IDLE:DBG Sleep interrupted due to requested termination : \"t\"");
    // The terminator has expired by now, yet a sleep of 0 logs no interruption, since there is
    // nothing to interrupt.
    HNSys::sleep(0, &term, "none");
    EXPECT_EQ(log.lines().back(), "IDLE:INF sleep 0 s : \"none\"");
}

// The timeout counts from construction and includes its end: 499 ms of 500 is not yet over, 500
// is, and a timeout of 0 is over at once.
TEST_F(HNSysTime, TimeoutTerminator) {
    TimeoutTerminator now(0);
    EXPECT_TRUE(now.chkTerminate());
    TimeoutTerminator later(500);
    EXPECT_FALSE(later.chkTerminate());
    g_clock.nowMs += 499;
    EXPECT_FALSE(later.chkTerminate());
    g_clock.nowMs += 1;
    EXPECT_TRUE(later.chkTerminate());
}

TEST_F(HNSysTime, TimeMsReadsTheClockAndThrowsWhenItFails) {
    EXPECT_EQ(HNSys::timeMs(), 1700000000000ULL);
    g_clock.clockErr = EFAULT;
    // Caught by hand instead of with EXPECT_THROW because the kind of the exception is checked as
    // well.
    try {
        HNSys::timeMs();
        FAIL() << "no exception";
    } catch (HNException& e) {
        EXPECT_EQ(e.kind, HNException::HN_EXC_ERROR);
    }
    const std::vector<std::string> lines = log.lines("EXCP");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "EXCP:ERR NET: timeMs: Cannot get time in ms");
    // The second line carries an address that differs between runs, so it is matched by pattern.
    EXPECT_TRUE(likeLine(lines[1], "EXCP:ERR ECT - @0x{x}")) << lines[1];
    // The clock is still failing. The constructor reads it, so creating a terminator can throw
    // before any sleep begins.
    EXPECT_THROW(TimeoutTerminator t(10), HNException);
}

TEST_F(HNSysTime, WeakSeqIdStartsAtTheClockAndCounts) {
    // The counter is static and may already have been used; zero makes the next call start again
    // from the clock.
    HNSys::_uniqID = 0;
    EXPECT_EQ(HNSys::getWeakSeqID(), 1700000000000ULL);
    EXPECT_EQ(HNSys::getWeakSeqID(), 1700000000001ULL);
    // Once started, the number only goes up by one per call, so a clock jump of 5 seconds leaves
    // no gap.
    g_clock.nowMs += 5000;
    EXPECT_EQ(HNSys::getWeakSeqID(), 1700000000002ULL);
}

TEST_F(HNSysTime, ProcessIdAndStackAddress) {
    EXPECT_EQ(HNSys::getPID(), static_cast<unsigned int>(getpid()));
    // The addresses are printed straight to standard output and not logged, so the fixture's log
    // capture would miss them.
    testing::internal::CaptureStdout();
    HNSys::dbg__printStackAddr("here");
    HNSys::dbg__printStackAddr(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(likeLine(out, "here -> addr = 0x{x}\n(null) -> addr = 0x{x}\n")) << out;
}

// ------------------------------------------------------------- random

struct RandScript {
    std::vector<int> results;         // per call; the last one repeats
    std::vector<unsigned char> fill;  // byte written on each call
    // Goes on counting after the script's last entry, so tests can read the total number of draws
    // from it.
    size_t call = 0;
};
RandScript g_rand;

// Stands in for the random source. It fills the buffer with one repeated byte and returns the
// scripted result; results must not be empty, and fill needs an entry for each result.
int scriptedRandBytes(unsigned char* buf, int num) {
    const size_t i = g_rand.call < g_rand.results.size() ? g_rand.call : g_rand.results.size() - 1;
    ++g_rand.call;
    memset(buf, g_rand.fill[i], static_cast<size_t>(num));
    return g_rand.results[i];
}

class HNSysRandom : public HNSysTime {
protected:
    // The hook is global, so the scripted source has to be taken out again for later tests.
    void TearDown() override { hnRandBytes = RAND_bytes_default; }
    // Initialised while the fixture is constructed, before a test body replaces the hook, so it
    // keeps the original function.
    int (*const RAND_bytes_default)(unsigned char*, int) = hnRandBytes;
};

TEST_F(HNSysRandom, RandIsNeverZeroAndSeedsOnce) {
    // Static state that an earlier test may have set; cleared so that this call goes through the
    // first-use path.
    HNSys::_randInit = false;
    hnRandBytes = scriptedRandBytes;
    // Both draws succeed, but the first gives eight zero bytes and the second eight bytes of 0x5a.
    // Zero is rejected, which leaves 0x5a5a5a5a5a5a5a5a.
    g_rand = RandScript{{1, 1}, {0, 0x5a}, 0};
    EXPECT_EQ(HNSys::HNRand(), 0x5a5a5a5a5a5a5a5aULL);
    EXPECT_EQ(g_rand.call, 2U);  // the zero was drawn again
    EXPECT_TRUE(HNSys::_randInit);
    EXPECT_TRUE(log.lines().empty());

    hnRandBytes = RAND_bytes_default;
    unsigned char a[32] = {}, b[32] = {};
    HNSys::HNRand(a, sizeof a);
    HNSys::HNRand(b, sizeof b);
    // Two equal 32-byte draws from the real source are practically impossible, so equality would
    // mean that the buffers were not filled.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    for (int i = 0; i < 100; ++i) EXPECT_NE(HNSys::HNRand(), 0ULL);
}

// Both forms must throw for 0 and for -1. Only the prefix differs: "random (init)" for the form
// that returns a number, "random" for the one that fills a buffer.
TEST_F(HNSysRandom, RandFailuresAreThrowReports) {
    hnRandBytes = scriptedRandBytes;
    struct Case {
        int result;
        bool buffer;
        std::string line;
    } cases[] = {
        {0, false, "EXCP:ERR NET: random (init): RAND_bytes error : "},
        {-1, false, "EXCP:ERR NET: random (init): RAND_bytes error (not supported by the current RAND method)"},
        {0, true, "EXCP:ERR NET: random: RAND_bytes error : "},
        {-1, true, "EXCP:ERR NET: random: RAND_bytes error (not supported by the current RAND method)"},
    };
    for (const Case& c : cases) {
        log.clear();
        // A fresh script per case restarts the call counter and keeps returning the same failure.
        g_rand = RandScript{{c.result}, {1}, 0};
        unsigned char buf[4];
        if (c.buffer) {
            EXPECT_THROW(HNSys::HNRand(buf, sizeof buf), HNException);
        } else {
            EXPECT_THROW(HNSys::HNRand(), HNException);
        }
        const std::vector<std::string> lines = log.lines("EXCP");
        ASSERT_EQ(lines.size(), 2U) << c.line;
        // The error queue's code follows the text, as an unsigned number.
        if (c.result == 0) {
            EXPECT_TRUE(likeLine(lines[0], c.line + "{n}")) << lines[0];
        } else {
            EXPECT_EQ(lines[0], c.line);
        }
        EXPECT_TRUE(likeLine(lines[1], "EXCP:ERR ECT - @0x{x}")) << lines[1];
    }
}

// ------------------------------------------------- zones, memory, exits

TEST_F(HNSysTime, TimeZoneOffsets) {
    osal_sysSeam.time = fakeTime;
    // A summer date separates the two offsets: Paris is then 7200 s ahead with daylight saving,
    // while the initial offset stays at the standard 3600 s. For UTC both are 0.
    g_now = 1689000000;  // July
    {
        TzGuard tz(kTzParis);
        EXPECT_EQ(HNSys::getTZOffset(), 7200);
        EXPECT_EQ(HNSys::getIniTZOffset(), 3600);
    }
    {
        TzGuard tz(kTzUtc);
        EXPECT_EQ(HNSys::getTZOffset(), 0);
        EXPECT_EQ(HNSys::getIniTZOffset(), 0);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HNSysTime, TimeZoneOffsetFailureGivesZeroAfterItsReports) {
    TzGuard tz(kTzParis);
    osal_sysSeam.time = fakeTime;
    // -1 is the value with which time() reports failure.
    g_now = -1;
    // Unlike timeMs, this call does not let the exception out: the failure shows only in the log,
    // and a caller cannot tell it from a real offset of 0.
    EXPECT_EQ(HNSys::getTZOffset(), 0);
    const std::vector<std::string> lines = log.lines("EXCP");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "EXCP:ERR NET: Cannot get timezone offset");
    EXPECT_TRUE(likeLine(lines[1], "EXCP:ERR ECSP - @0x{x}")) << lines[1];
}

TEST_F(HNSysTime, RamInfosGiveResidentPrivateAndPhysical) {
    unsigned int resident = 0, priv = 0;
    const unsigned long long physical = HNSys::getRAMInfos(resident, priv);
    unsigned int p = 0, r = 0;
    unsigned long long ph = 0;
    // The OS layer takes the private figure first and the resident one second, the reverse of
    // HNSys::getRAMInfos.
    ASSERT_EQ(osal_getRAMInfos(p, r, ph), 0);
    EXPECT_EQ(physical, ph);
    EXPECT_GT(physical, 0ULL);
    // Memory use can change between the two calls, so these figures get a tolerance of 16, while
    // physical memory must match exactly.
    EXPECT_NEAR(resident, r, 16);
    EXPECT_NEAR(priv, p, 16);
}

TEST(HNSysExit, ExitCodes) {
    // In this style the test program is started again for each exit check, instead of going on
    // from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HNSys::exitNoErr(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(HNSys::exitErr(42), testing::ExitedWithCode(42), "");
    EXPECT_EXIT(HNSys::exitRLDB(), testing::ExitedWithCode(97), "");
}

}  // namespace
