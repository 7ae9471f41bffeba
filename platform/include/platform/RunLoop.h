// The extension's main run loop: it runs the main queue's closures, fires
// timers and watches file descriptors (the host connection), all on the one
// thread that calls run*(). Its clock is injected so that tests drive timers
// on virtual time: a 10 s tick costs microseconds and no test sleeps.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using NSTimeInterval = double;  // seconds

class NSTimer;
struct pollfd;

namespace platform {

// Time source of a run loop. A virtual clock never blocks: when the loop
// would wait, it moves the clock to the next timer's date instead.
class RunLoopClock {
public:
    virtual ~RunLoopClock() = default;
    virtual NSTimeInterval now() const = 0;
    virtual bool isVirtual() const { return false; }
    // Only called on virtual clocks, with t >= now().
    virtual void advanceTo(NSTimeInterval /*t*/) {}
};

// CLOCK_MONOTONIC in seconds; the default clock of every run loop.
class MonotonicClock : public RunLoopClock {
public:
    NSTimeInterval now() const override;
};

// Starts at 0 (or the given time) and moves only when told or when a run
// loop waits on it.
class VirtualClock : public RunLoopClock {
public:
    explicit VirtualClock(NSTimeInterval start = 0.0) : _now(start) {}
    NSTimeInterval now() const override { return _now; }
    bool isVirtual() const override { return true; }
    void advanceTo(NSTimeInterval t) override {
        if (t > _now) _now = t;
    }
    void advanceBy(NSTimeInterval dt) { advanceTo(_now + dt); }

private:
    NSTimeInterval _now;
};

}  // namespace platform

// Timers, queued closures and read sources of one thread. RunLoop::main() is
// the process's main loop, the one NSTimer::scheduledTimer... and the main
// queue use. Everything but dispatch()/stop()/wakeUp() must be called on the
// loop's own thread.
class RunLoop {
public:
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static RunLoop& main();

    // Replaces the clock; pending timers keep their absolute fire dates.
    void setClock(std::shared_ptr<platform::RunLoopClock> clock);
    platform::RunLoopClock& clock() const { return *_clock; }
    NSTimeInterval now() const { return _clock->now(); }

    // Schedules a (valid) timer; its first fire date is now + interval
    // unless it already has one. Invalid timers are ignored.
    void addTimer(const std::shared_ptr<NSTimer>& timer);

    // Runs `work` on the loop's thread in FIFO order. Safe from any thread.
    void dispatch(std::function<void()> work);

    // Calls `onReadable` on the loop's thread whenever `fd` is readable or
    // hung up. Returns an id for removeReadSource.
    int addReadSource(int fd, std::function<void()> onReadable);
    void removeReadSource(int id);

    // One pass: runs the queued closures, fires due timers, serves readable
    // sources (after every closure and every timer, so that a source never
    // waits behind more than one of them). If nothing ran, waits at most
    // `maxWait` for the next timer, a source or a dispatch (a virtual clock
    // is advanced rather than slept on) and runs what became due. Returns
    // whether anything ran.
    bool runOnce(NSTimeInterval maxWait = 0.0);
    // Runs until the clock reaches `date` or stop() is called; returns false
    // when stopped.
    bool runUntil(NSTimeInterval date);
    bool runFor(NSTimeInterval seconds) { return runUntil(now() + seconds); }
    // Runs until stop(). With a virtual clock and nothing left to happen but
    // outside events, it blocks on the sources and dispatches.
    void run();
    // Runs what is due now (queued closures, due timers, ready sources)
    // without letting time pass.
    void runPending();

    // Makes the current (or, if none is running, the next) run/runUntil
    // return. Safe from any thread.
    void stop();
    bool isRunning() const { return _depth > 0; }

    // Drops every timer (invalidating them), queued closure and source, and
    // clears a pending stop; tests call it between cases.
    void reset();

    // Earliest fire date among scheduled valid timers, or a negative value.
    NSTimeInterval nextFireDate() const;
    size_t scheduledTimerCount() const;

private:
    friend class NSTimer;
    struct Source {
        int id;
        int fd;
        std::function<void()> onReadable;
    };
    void timerInvalidated(NSTimer* timer);
    bool runPass();
    bool drainQueue();
    bool fireDueTimers();
    bool pollSources(int timeoutMs);
    void waitUntil(NSTimeInterval date);
    NSTimeInterval wakeDate() const;
    void wakeUp();

    std::shared_ptr<platform::RunLoopClock> _clock;
    std::vector<std::shared_ptr<NSTimer>> _timers;
    std::vector<Source> _sources;
    int _nextSourceId = 1;
    unsigned long long _nextOrder = 0;
    class Pass;
    std::mutex _queueMutex;
    std::vector<std::function<void()>> _queue;
    std::vector<std::function<void()>> _spare;  // a drained batch's storage, reused
    std::vector<pollfd> _pollFds;
    std::atomic<bool> _stopRequested{false};
    int _depth = 0;
    // The thread inside run*(), if any: work it queues itself is drained on
    // its next pass without a wake-up.
    std::atomic<std::thread::id> _runner{};
    int _wakeFd[2] = {-1, -1};
};
