// Timers and the main queue on a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/NSTimer.h"
#include "platform/RunLoop.h"

namespace {

// Timers and dispatch_async go to the one main loop of the process, so the fixture empties it
// around each test and gives it a virtual clock. Time then passes without real waiting, and the
// times in the expected events are exact.
class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop().reset();
        loop().setClock(clock);
    }
    // The real clock has to go back in, because the RunLoopRealClockTest cases use the same loop
    // and reset it without setting a clock.
    void TearDown() override {
        loop().reset();
        loop().setClock(std::make_shared<platform::MonotonicClock>());
    }
    static RunLoop& loop() { return RunLoop::main(); }
    // Events read "name@time" with time in tenths of a second after the start.
    void note(const std::string& what) {
        // The cast cuts off decimals, so 0.5 is added to round to the nearest tenth. At clock time
        // 115.0 this gives 150.5, noted as "@150".
        events.push_back(what + "@" + std::to_string(static_cast<long>((clock->now() - 100.0) * 10 + 0.5)));
    }
    // The block keeps a plain pointer to the fixture, so a timer made with it must not fire after
    // the test has ended; TearDown empties the loop while the fixture still lives.
    NSTimer::Block noting(const std::string& what) {
        return [this, what](NSTimer&) { note(what); };
    }
    using Events = std::vector<std::string>;
    // The loop and note() share this object, so the noted times are the loop's own. It starts at
    // 100 rather than 0, which is why note() subtracts 100.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>(100.0);
    Events events;
};

TEST_F(RunLoopTest, RepeatingTimerTicksOnItsGridAndOneShotOnce) {
    auto rep = NSTimer::scheduledTimerWithTimeInterval(10.0, true, noting("rep"));
    auto once = NSTimer::scheduledTimerWithTimeInterval(15.0, false, noting("once"));
    EXPECT_TRUE(rep->isValid());
    // The run covers 100 to 135: the repeating timer is due at 110, 120 and 130, the one-shot at
    // 115. True means the time ran out without a stop.
    EXPECT_TRUE(loop().runFor(35.0));
    EXPECT_EQ(events, (Events{"rep@100", "once@150", "rep@200", "rep@300"}));
    // The clock ends at the end of the run, not at the last tick at 130.
    EXPECT_DOUBLE_EQ(clock->now(), 135.0);
    EXPECT_TRUE(rep->isValid());
    EXPECT_FALSE(once->isValid());
    EXPECT_EQ(loop().scheduledTimerCount(), 1u);
}

TEST_F(RunLoopTest, TimerThatWasNeverScheduledIsNotRunning) {
    auto placeholder = NSTimer::timer();
    EXPECT_FALSE(placeholder->isValid());
    placeholder->fire();  // nothing to run
    placeholder->invalidate();
    // Adding a timer that is not valid is ignored rather than an error, as the count of 0 shows.
    loop().addTimer(placeholder);
    EXPECT_EQ(loop().scheduledTimerCount(), 0u);

    // Created but not scheduled: valid, silent until added to the loop.
    auto later = NSTimer::timerWithTimeInterval(5.0, true, noting("later"));
    EXPECT_TRUE(later->isValid());
    loop().runFor(20.0);
    EXPECT_TRUE(events.empty());
    loop().addTimer(later);
    // The clock stands at 120 when the timer is added and runs to 126. It ticks once, at 125; the
    // ticks it would have had before it was added are not made up.
    loop().runFor(6.0);
    EXPECT_EQ(events, (Events{"later@250"}));
}

TEST_F(RunLoopTest, FireRunsNowAndKeepsTheSchedule) {
    auto rep = NSTimer::scheduledTimerWithTimeInterval(10.0, true, noting("rep"));
    auto once = NSTimer::scheduledTimerWithTimeInterval(10.0, false, noting("once"));
    loop().runFor(3.0);
    // The clock is at 103. Firing by hand leaves the repeating timer due at 110, but uses up the
    // one-shot, which therefore has no second event at 110.
    rep->fire();
    once->fire();
    EXPECT_FALSE(once->isValid());
    EXPECT_DOUBLE_EQ(rep->fireDate(), 110.0);
    loop().runFor(20.0);
    EXPECT_EQ(events, (Events{"rep@30", "once@30", "rep@100", "rep@200"}));
    rep->invalidate();
    // Firing an invalidated timer does nothing, so the count stays at four.
    rep->fire();
    EXPECT_EQ(events.size(), 4u);
}

// The two lists go by the same index: firedAt[i] is when timers[i] must fire, counted from the
// start of its case.
struct ToleranceCase {
    const char* name;
    std::vector<std::pair<double, double>> timers;  // interval, tolerance (one-shot)
    std::vector<long> firedAt;                      // tenths of a second, per timer
};

TEST_F(RunLoopTest, ToleranceLetsATimerWaitForALaterOneOnly) {
    // A timer may be held back to fire with a later one, but not past its own due time plus
    // tolerance. In the three-timer case the first may wait until 15 and the second until 11.5, so
    // the pair fires at 11; waiting for the third at 12 would make the second too late.
    const ToleranceCase cases[] = {
        {"alone, on time", {{10, 2}}, {100}},
        {"joins a timer due within its tolerance", {{10, 2}, {11, 0}}, {110, 110}},
        {"no tolerance, no waiting", {{10, 0}, {11, 0}}, {100, 110}},
        {"too far to wait for", {{10, 0.5}, {11, 0}}, {100, 110}},
        {"every timer taken along must allow the delay", {{10, 5}, {11, 0.5}, {12, 0}}, {110, 110, 120}},
        {"a later timer's tolerance does not pull it earlier", {{10, 0}, {11, 5}}, {100, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop().reset();
        // The clock is not set back between cases, so each one measures from its own start.
        const double start = clock->now();
        // -1 stands for "did not fire", which no expected time can match.
        std::vector<long> fired(c.timers.size(), -1);
        for (size_t i = 0; i < c.timers.size(); ++i) {
            auto t = NSTimer::scheduledTimerWithTimeInterval(c.timers[i].first, false, [&, i, start](NSTimer&) {
                fired[i] = static_cast<long>((clock->now() - start) * 10 + 0.5);
            });
            // The tolerance is set after the timer is already on the loop, so the loop must take
            // account of the change. The local pointer then goes away, and the loop alone keeps
            // the timer until it fires.
            t->setTolerance(c.timers[i].second);
        }
        loop().runFor(30.0);
        EXPECT_EQ(fired, c.firedAt);
    }
}

TEST_F(RunLoopTest, TimersDueTogetherFireInScheduleOrderAndMayInvalidateEachOther) {
    // Declared ahead of the first timer because that timer's block refers to it; it is filled in
    // before the loop runs.
    std::shared_ptr<NSTimer> b;
    auto a = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer&) {
        note("a");
        b->invalidate();
    });
    b = NSTimer::scheduledTimerWithTimeInterval(10.0, true, noting("b"));
    auto c = NSTimer::scheduledTimerWithTimeInterval(10.0, true, noting("c"));
    // A timer due exactly at the end of the run still fires. All three are due at 110, so the loop
    // has to check again that b is valid when its turn comes.
    loop().runFor(10.0);
    EXPECT_EQ(events, (Events{"a@100", "c@100"}));
    EXPECT_FALSE(b->isValid());
}

TEST_F(RunLoopTest, TimerInvalidatingItselfWhileNobodyHoldsIt) {
    int ticks = 0;
    // The returned pointer is dropped, so the loop's hold is what keeps the timer alive. It must
    // outlast its own block even after invalidate(), since the block goes on to use it.
    NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer& self) {
        ++ticks;
        self.invalidate();
        EXPECT_FALSE(self.isValid());
    });
    loop().runFor(50.0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(loop().scheduledTimerCount(), 0u);
}

TEST_F(RunLoopTest, TickThatSchedulesAnotherTimer) {
    std::vector<std::shared_ptr<NSTimer>> made;
    auto a = NSTimer::scheduledTimerWithTimeInterval(10.0, false, [&](NSTimer&) {
        note("a");
        made.push_back(NSTimer::scheduledTimerWithTimeInterval(5.0, false, noting("b")));
        // A zero interval still waits for a later pass.
        made.push_back(NSTimer::scheduledTimerWithTimeInterval(0.0, false, noting("z")));
    });
    loop().runFor(10.0);
    // The zero-interval timer is already due at 110, yet the run ends without it. If new timers
    // joined the current pass, one that kept rescheduling itself at zero could hold the loop
    // forever.
    EXPECT_EQ(events, (Events{"a@100"}));
    loop().runFor(10.0);
    // The next run starts at 110, so the waiting timer fires there first and the 5 s one at 115.
    EXPECT_EQ(events, (Events{"a@100", "z@100", "b@150"}));
}

TEST_F(RunLoopTest, LateLoopTicksOnceAndStaysOnTheGrid) {
    auto rep = NSTimer::scheduledTimerWithTimeInterval(10.0, true, noting("rep"));
    clock->advanceBy(35.0);  // the loop did not run meanwhile
    loop().runPending();
    // The due times 110, 120 and 130 have all passed, but they give one tick, at 135. The next is
    // at 140, on the old grid, not at 145.
    EXPECT_EQ(events, (Events{"rep@350"}));
    EXPECT_DOUBLE_EQ(rep->fireDate(), 140.0);
}

TEST_F(RunLoopTest, MainQueueRunsInOrderAndWorkQueuedByWorkWaitsAPass) {
    dispatch_async(dispatch_get_main_queue(), [&] {
        note("one");
        dispatch_async(dispatch_get_main_queue(), [&] { note("three"); });
    });
    dispatch_async(dispatch_get_main_queue(), [&] { note("two"); });
    // One pass takes the closures queued before it began. "three" is queued while "one" runs and
    // so is left for the next pass.
    EXPECT_TRUE(loop().runOnce());
    EXPECT_EQ(events, (Events{"one@0", "two@0"}));
    loop().runPending();
    EXPECT_EQ(events, (Events{"one@0", "two@0", "three@0"}));
    // With nothing left to run, a pass returns false.
    EXPECT_FALSE(loop().runOnce());
}

TEST_F(RunLoopTest, StopEndsTheRunAndIsKeptForTheNextRunWhenIdle) {
    NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer&) {
        note("t");
        if (events.size() == 2) loop().stop();
    });
    // False tells the caller that stop() ended the run, here in the second tick at 120, long
    // before the 100 s were over.
    EXPECT_FALSE(loop().runFor(100.0));
    EXPECT_EQ(events, (Events{"t@100", "t@200"}));
    // A stop with no run in progress is remembered: the next run returns false without a tick.
    // That uses it up, so the run after it goes its full 10 s and ticks once more.
    loop().stop();
    EXPECT_FALSE(loop().runFor(100.0));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(loop().runFor(10.0));
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(RunLoopTest, ReadSourceIsServedAndRemoved) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int served = 0;
    int id = loop().addReadSource(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++served;
    });
    // The pipe is still empty. Calling the handler now would block the test in read(), so the loop
    // must first see that the descriptor is readable.
    loop().runPending();
    EXPECT_EQ(served, 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    loop().runPending();
    EXPECT_EQ(served, 1);
    // The source is removed before the second byte arrives, so that byte stays unread, and before
    // the descriptor is closed.
    loop().removeReadSource(id);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    loop().runPending();
    EXPECT_EQ(served, 1);
    close(fds[0]);
    close(fds[1]);
}

// A source that becomes readable while a closure or a timer runs is served
// right after it, before the next one, even within one pass.
TEST_F(RunLoopTest, SourceIsServedAfterTheCallbackDuringWhichItBecameReadable) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    loop().addReadSource(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        note(std::string("line-") + c);
    });
    // Makes a closure that notes its name and, when given a byte, writes it to the pipe, so that
    // the read source becomes readable while that closure is still running.
    auto writing = [&](const std::string& name, const char* byte) {
        return [&, name, byte] {
            note(name);
            if (byte) {
                ASSERT_EQ(write(fds[1], byte, 1), 1);
            }
        };
    };
    // Work going on in steps, each queuing the next.
    std::function<void(int)> step = [&](int n) {
        writing("step" + std::to_string(n), n == 1 ? "s" : nullptr)();
        // The function is captured by reference because it queues itself. That holds since
        // runPending() below goes on until step 3 has run, while the variable is still in scope.
        if (n < 3) dispatch_async(dispatch_get_main_queue(), [&step, n] { step(n + 1); });
    };
    dispatch_async(dispatch_get_main_queue(), [&] { step(1); });
    dispatch_async(dispatch_get_main_queue(), writing("queued", "q"));
    auto first = NSTimer::scheduledTimerWithTimeInterval(1.0, false, [&](NSTimer&) { writing("first", "t")(); });
    auto second = NSTimer::scheduledTimerWithTimeInterval(1.0, false, noting("second"));
    // Both timers are made due before the first pass, which therefore holds step1, "queued" and
    // the two timers. step2 and step3 are queued during passes and come after them, all at the
    // same clock time.
    clock->advanceBy(1.0);
    loop().runPending();
    EXPECT_EQ(events, (Events{"step1@10", "line-s@10", "queued@10", "line-q@10", "first@10", "line-t@10", "second@10",
                              "step2@10", "step3@10"}));
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoopRealClockTest, DispatchFromAnotherThreadWakesAWaitingLoop) {
    RunLoop& loop = RunLoop::main();
    loop.reset();
    bool ran = false;
    std::thread other([] {
        // Gives the main thread time to be asleep in runOnce() when the closure arrives. The
        // closure is empty, as it is the return value of runOnce() that shows it ran.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatch_async(dispatch_get_main_queue(), [] {});
    });
    // Would wait 60 s without the wake-up.
    const double start = loop.now();
    while (!ran && loop.now() - start < 60.0) ran = loop.runOnce(60.0);
    other.join();
    EXPECT_TRUE(ran);
    // Half the 60 s wait: far more than a slow machine needs, yet less than a loop that was not
    // woken would take.
    EXPECT_LT(loop.now() - start, 30.0);
}

// Work the loop's own thread queues in a pass needs no wake-up: the loop goes
// round again rather than sleeping until the next timer.
TEST(RunLoopRealClockTest, WorkQueuedFromATickRunsBeforeTheNextTimer) {
    RunLoop& loop = RunLoop::main();
    loop.reset();
    auto soon = NSTimer::scheduledTimerWithTimeInterval(
        0.001, false, [&](NSTimer&) { dispatch_async(dispatch_get_main_queue(), [&] { loop.stop(); }); });
    // Gives the loop something to sleep for: if it missed the closure queued in the tick, it would
    // wait 60 s for this timer.
    auto late = NSTimer::scheduledTimerWithTimeInterval(60.0, false, [](NSTimer&) {});
    const double start = loop.now();
    loop.run();
    EXPECT_LT(loop.now() - start, 30.0);
    EXPECT_TRUE(late->isValid());
    loop.reset();
}

TEST(RunLoopRealClockTest, WaitsForTheNextTimerAndStops) {
    RunLoop& loop = RunLoop::main();
    loop.reset();
    int ticks = 0;
    auto t = NSTimer::scheduledTimerWithTimeInterval(0.02, true, [&](NSTimer&) {
        if (++ticks == 3) loop.stop();
    });
    const double start = loop.now();
    loop.run();
    EXPECT_EQ(ticks, 3);
    // Three intervals of 0.02 s make 0.06 s, so no tick may come early.
    EXPECT_GE(loop.now() - start, 0.06);
    EXPECT_LT(loop.now() - start, 30.0);
    // The repeating timer's block refers to the local counter, so it has to be off the shared loop
    // before the function returns.
    loop.reset();
}

}  // namespace
