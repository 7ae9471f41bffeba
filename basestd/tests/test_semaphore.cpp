// OSAL_Semaphore: limits, non-blocking and timed waits, wake-ups, misuse.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "osal_threads.h"
#include "test_osal_sys_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0. The cast truncates, so 1.9 ms counts as 1, and the steady clock
// keeps wall-clock changes out of the time bounds checked below.
long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(Semaphore, CountIsLimitedTo32767) {
    LogCapture log{kAllLevels};
    OSAL_Semaphore sem;
    // A count above the limit is refused without a log line and leaves the object uninitialised,
    // which is why the next init can still succeed.
    EXPECT_EQ(sem.init(32768), -1);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(sem.init(32767), 0);
    // The count already stands at 32767, so this post is refused and logged. Taking one unit makes
    // room, and the same call then returns 0.
    EXPECT_EQ(sem.post(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:EL2 OSAL_Semaphore::post - Cannot increment count"});
    EXPECT_EQ(sem.trywait(), 1);
    EXPECT_EQ(sem.post(), 0);
    EXPECT_EQ(sem.init(0), -1);
    EXPECT_EQ(log.lines().back(), "OSAL:EL2 OSAL_Semaphore::init - Cannot initialize semaphore (already initialized)");
}

TEST(Semaphore, WaitsWithoutBlockingOnAnEmptyCount) {
    LogCapture log{kAllLevels};
    OSAL_Semaphore sem;
    ASSERT_EQ(sem.init(0), 0);
    auto t0 = Clock::now();
    // trywait and timedwait return 1 when they took a unit and 0 when there was none, whereas wait
    // returns 0 on success.
    EXPECT_EQ(sem.trywait(), 0);
    EXPECT_EQ(sem.timedwait(0), 0);
    EXPECT_LT(msSince(t0), 1000);
    // The first captured line comes from timedwait, so trywait on an empty count logs nothing.
    EXPECT_TRUE(likeLine(log.lines().at(0), "OSAL:DBG OSAL_Semaphore::timedwait (ts.tv_sec = {n} ; ts.tv_nsec = {n})"))
        << log.lines().at(0);

    t0 = Clock::now();
    EXPECT_EQ(sem.timedwait(30), 0);
    // The bound is 25 rather than 30 to leave some slack for rounding.
    EXPECT_GE(msSince(t0), 25);

    // Two units go in: timedwait takes one, wait takes the other, and the last trywait finds none.
    EXPECT_EQ(sem.post(), 0);
    EXPECT_EQ(sem.post(), 0);
    EXPECT_EQ(sem.timedwait(0), 1);
    EXPECT_EQ(sem.wait(), 0);
    EXPECT_EQ(sem.trywait(), 0);
}

TEST(Semaphore, PostWakesABlockedWaiter) {
    OSAL_Semaphore sem;
    ASSERT_EQ(sem.init(0), 0);
    int result = -2;
    std::thread waiter([&] { result = sem.wait(); });
    // Gives the waiter time to block. If the post still comes first, the count keeps the unit and
    // the checks hold all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sem.post(), 0);
    // The join must come before result is read, since the plain int is written by the other
    // thread.
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sem.trywait(), 0);
}

// Two posts in a row while two threads wait: both must get a unit, even when
// the second post lands before the first woken waiter has run.
TEST(Semaphore, TwoPostsWakeTwoWaiters) {
    for (int round = 0; round < 20; ++round) {
        OSAL_Semaphore sem;
        ASSERT_EQ(sem.init(0), 0);
        int a = -2, b = -2;
        std::thread ta([&] { a = sem.timedwait(5000); });
        std::thread tb([&] { b = sem.timedwait(5000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto t0 = Clock::now();
        EXPECT_EQ(sem.post(), 0);
        EXPECT_EQ(sem.post(), 0);
        ta.join();
        tb.join();
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 1);
        // A waiter that missed its post would come back only near its 5000 ms timeout. The limit
        // of 4000 catches that even if it then returns 1.
        ASSERT_LT(msSince(t0), 4000) << "a waiter slept through a post";
    }
}

TEST(Semaphore, UninitialisedOrDestroyedReportsTheLockFailure) {
    LogCapture log{kAllLevels};
    OSAL_Semaphore sem;
    // Pass 0 uses a semaphore that was never initialised, pass 1 one that was destroyed. Both must
    // fail alike.
    for (int pass = 0; pass < 2; ++pass) {
        log.clear();
        EXPECT_EQ(sem.wait(), -1);
        EXPECT_EQ(sem.timedwait(10), -1);
        EXPECT_EQ(sem.trywait(), -1);
        EXPECT_EQ(sem.post(), -1);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 4U);
        EXPECT_EQ(lines[0], "OSAL:EL2 OSAL_Semaphore::wait - Cannot lock mx (22)");
        // Index 2 belongs to the trywait call, whose failure is logged under the name timedwait.
        EXPECT_EQ(lines[2], "OSAL:EL2 OSAL_Semaphore::timedwait - Cannot lock mx (22)");
        EXPECT_EQ(lines[3], "OSAL:EL2 OSAL_Semaphore::post - Cannot lock mx (22)");
        // Second pass: after a real init and destroy.
        ASSERT_EQ(sem.init(1), 0);
        ASSERT_EQ(sem.destroySemaphore(), 0);
    }
}

TEST(Semaphore, DestroyLogsOnceAndTheDestructorReleases) {
    LogCapture log{kAllLevels};
    {
        OSAL_Semaphore sem;
        ASSERT_EQ(sem.init(3), 0);
        EXPECT_EQ(sem.destroySemaphore(), 0);
        // A repeated destroy still returns 0 but adds no line, so the size stays 1.
        EXPECT_EQ(sem.destroySemaphore(), 0);
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_TRUE(
            likeLine(log.lines()[0], "OSAL:DBG OSAL_Semaphore::destroySemaphore - Semaphore destroyed (@0x{x})"));
        // A destroyed semaphore can be initialised again. With the log cleared here, the one line
        // found after the scope must come from the destructor.
        ASSERT_EQ(sem.init(0), 0);
        log.clear();
    }
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_NE(log.lines()[0].find("Semaphore destroyed"), std::string::npos);
}

}  // namespace
