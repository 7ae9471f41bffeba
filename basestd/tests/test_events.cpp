// OSAL_Event and the wall-clock deadline shared with the semaphore.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "osal_threads.h"
#include "test_osal_sys_support.h"

namespace {

using Clock = std::chrono::steady_clock;
// Exercises an event that remembers one notification until a wait consumes it, and the conversion
// of a millisecond timeout into an absolute time. The Event fixture initialises ev before each
// test and expects its destruction to succeed afterwards. waitForNotification returns 0 both when
// notified and when timed out, so the tests tell the two apart by the captured log lines and the
// elapsed time. The deadline test replaces the clock with a fixed one, which makes its expected
// values exact.
const char* const kPtr = "(@0x{x})";

// Compares through a pattern because pointers and times in the log lines differ from run to run.
bool matches(const std::string& line, const std::string& pattern) { return likeLine(line, pattern); }

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class Event : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ev.initEvent(), 0); }
    void TearDown() override { EXPECT_EQ(ev.destroyEvent(), 0); }
    // A member, so it already captures when SetUp initialises the event; the first test reads that
    // line.
    LogCapture log{kAllLevels};
    OSAL_Event ev;
};

// The refused second init must leave the existing event intact: the destroy after it still logs a
// real destruction.
TEST_F(Event, InitTwiceFailsAndReinitAfterDestroyWorks) {
    EXPECT_TRUE(matches(log.lines().at(0), std::string("OSAL:DBG OSAL_Event::initEvent - Event initialized ") + kPtr));
    log.clear();
    EXPECT_EQ(ev.initEvent(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "OSAL:EL2 OSAL_Event::initEvent - Cannot initialize event (already initialized)"});
    log.clear();
    EXPECT_EQ(ev.destroyEvent(), 0);
    EXPECT_TRUE(matches(log.lines().at(0), std::string("OSAL:DBG OSAL_Event::destroyEvent - Event destroyed ") + kPtr));
    EXPECT_EQ(ev.initEvent(), 0);
    EXPECT_EQ(ev.notify(), 0);
    EXPECT_EQ(ev.waitForNotification(0), 0);
}

TEST_F(Event, ANotificationIsRememberedUntilTheNextWait) {
    EXPECT_EQ(ev.notify(), 0);
    log.clear();
    auto t0 = Clock::now();
    // The timeout is far above the 5000 ms limit checked next, so a wait that missed the pending
    // notification would show up as too slow.
    EXPECT_EQ(ev.waitForNotification(10000), 0);
    EXPECT_LT(msSince(t0), 5000);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_TRUE(
        matches(log.lines()[0], std::string("OSAL:DBG OSAL_Event::waitForNotification - already notified ") + kPtr));

    log.clear();
    t0 = Clock::now();
    // The previous wait consumed the notification, so this one has to run into its timeout, which
    // also returns 0.
    EXPECT_EQ(ev.waitForNotification(50), 0);
    // The 5 ms of tolerance allow for the deadline being taken from the wall clock while the test
    // measures with the steady clock.
    EXPECT_GE(msSince(t0), 45);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(matches(lines[0], std::string("OSAL:DBG OSAL_Event::waitForNotification (ts.tv_sec = {n} ; "
                                              "ts.tv_nsec = {n}) - Wait for notification ") +
                                      kPtr))
        << lines[0];
    EXPECT_TRUE(matches(lines[1], std::string("OSAL:WRN OSAL_Event::waitForNotification - Timed out ") + kPtr));
}

// The notification is a flag and not a counter: the second notify changes nothing, the first wait
// clears it, and the next wait times out.
TEST_F(Event, SeveralNotificationsCountAsOne) {
    EXPECT_EQ(ev.notify(), 0);
    log.clear();
    EXPECT_EQ(ev.notify(), 0);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_TRUE(matches(log.lines()[0], std::string("OSAL:DBG OSAL_Event::notify - Already notified ") + kPtr));
    EXPECT_EQ(ev.waitForNotification(10000), 0);
    log.clear();
    EXPECT_EQ(ev.waitForNotification(20), 0);
    EXPECT_TRUE(
        matches(log.lines().back(), std::string("OSAL:WRN OSAL_Event::waitForNotification - Timed out ") + kPtr));
}

TEST_F(Event, NotifyWakesAWaitingThreadAndIsConsumed) {
    int result = -2;
    long long waited = -1;
    std::thread waiter([&] {
        const auto t0 = Clock::now();
        result = ev.waitForNotification(10000);
        waited = msSince(t0);
    });
    // Notifying before the thread has begun its wait could take the "already notified" path, which
    // is not the one tested here.
    ASSERT_TRUE(waitForLine(log, "OSAL:DBG OSAL_Event::waitForNotification (ts.tv_sec"));
    log.clear();
    EXPECT_EQ(ev.notify(), 0);
    // The join also orders the thread's writes to result and waited before the reads below.
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(matches(log.lines().at(0), std::string("OSAL:DBG OSAL_Event::notify - Notify ") + kPtr));
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Timed out"), std::string::npos) << l;
    // The woken wait cleared the notification.
    log.clear();
    EXPECT_EQ(ev.waitForNotification(10), 0);
    EXPECT_TRUE(
        matches(log.lines().back(), std::string("OSAL:WRN OSAL_Event::waitForNotification - Timed out ") + kPtr));
}

// Destroying an event that was never initialised succeeds without a log line, so cleanup code need
// not know whether initEvent ran.
TEST(EventUninitialised, RefusesUseAndDestroysQuietly) {
    LogCapture log{kAllLevels};
    OSAL_Event ev;
    EXPECT_EQ(ev.waitForNotification(10), -1);
    EXPECT_EQ(ev.notify(), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OSAL:EL2 OSAL_Event::waitForNotification - Invalid handle",
                                                     "OSAL:EL2 OSAL_Event::notify - Invalid handle"}));
    log.clear();
    EXPECT_EQ(ev.destroyEvent(), 0);
    EXPECT_TRUE(log.lines().empty());
}

// ------------------------------------------------------------- deadline

struct Tv {
    long long sec;
    long long usec;
};
Tv g_tv;
// A plain function pointer cannot capture the current case, so the time to report is passed
// through g_tv.
int fixedGettimeofday(struct timeval* tv) {
    tv->tv_sec = static_cast<time_t>(g_tv.sec);
    tv->tv_usec = static_cast<suseconds_t>(g_tv.usec);
    return 0;
}

// In the first case 999000 us plus 1 ms is exactly 1000000 us, which must carry to 101 s and 0 ns.
// The last case uses the largest timeout to rule out overflow: 4294967295 ms is 4294967 s and 295
// ms, so from 100 s and 1 us the result is 4295067 s and 295001000 ns.
TEST(Deadline, AddsMillisecondsAndCarriesIntoSeconds) {
    SysSeamGuard seam;
    LogCapture log{kAllLevels};
    osal_sysSeam.gettimeofday = fixedGettimeofday;
    struct Case {
        Tv now;
        unsigned int ms;
        long long sec;
        long nsec;
    } cases[] = {
        {{100, 999000}, 1, 101, 0},  // exactly one second of microseconds
        {{100, 500000}, 1500, 102, 0},        {{100, 0}, 999, 100, 999000000},
        {{100, 999999}, 999, 101, 998999000}, {{100, 1}, 4294967295U, 4295067, 295001000},
    };
    for (const Case& c : cases) {
        g_tv = c.now;
        struct timespec ts {};
        EXPECT_EQ(MillisecsToAbsoluteTimespec(c.ms, &ts), 0);
        EXPECT_EQ(ts.tv_sec, c.sec);
        EXPECT_EQ(ts.tv_nsec, c.nsec);
        // POSIX timed waits reject a timespec whose nanoseconds reach a full second.
        EXPECT_LT(ts.tv_nsec, 1000000000L);
    }
    // A negative clock reading is refused instead of being turned into a deadline. The log is not
    // cleared beforehand, so the comparison also shows that the cases above logged nothing.
    g_tv = {-1, 0};
    struct timespec ts {};
    EXPECT_EQ(MillisecsToAbsoluteTimespec(10, &ts), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:EL2 Incoherent values (tv_sec = -1, tv_usec = 0)"});
}

}  // namespace
