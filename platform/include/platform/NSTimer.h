// Timers on the main run loop, after the shape the extension's code expects:
// scheduled with an interval, repeating or not. A tolerance lets the loop
// fire a timer up to that much late, and only to share one wake-up with a
// timer due later within the window; a timer alone fires on time. Tests
// waiting for a tick should allow for the tolerance. Repeating timers stay on
// the grid of their first date: a late tick is not caught up.
#pragma once
#include <functional>
#include <memory>

#include "platform/RunLoop.h"

class NSTimer : public std::enable_shared_from_this<NSTimer> {
public:
    using Block = std::function<void(NSTimer&)>;

    // A timer object that was never scheduled and has nothing to run: not
    // valid, so code that asks "is it running?" gets no.
    NSTimer() = default;
    NSTimer(const NSTimer&) = delete;
    NSTimer& operator=(const NSTimer&) = delete;
    ~NSTimer() = default;

    static std::shared_ptr<NSTimer> timer() { return std::make_shared<NSTimer>(); }

    // Created and scheduled on the main run loop; the first tick comes after
    // `interval` seconds.
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);
    // Created valid but not scheduled: RunLoop::addTimer schedules it.
    static std::shared_ptr<NSTimer> timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);

    // Runs the block now. A repeating timer keeps its schedule; a one-shot
    // timer is invalidated as if it had fired. Does nothing when invalid.
    void fire();
    // Stops the timer for good and drops its block. Safe inside its own tick.
    void invalidate();
    bool isValid() const { return _valid; }

    NSTimeInterval timeInterval() const { return _interval; }
    bool repeats() const { return _repeats; }
    NSTimeInterval tolerance() const { return _tolerance; }
    void setTolerance(NSTimeInterval tolerance) { _tolerance = tolerance > 0 ? tolerance : 0; }
    // Absolute date, in the run loop clock, of the next tick (negative when
    // not scheduled).
    NSTimeInterval fireDate() const { return _fireDate; }

private:
    friend class RunLoop;
    NSTimer(NSTimeInterval interval, bool repeats, Block block);
    void tick(NSTimeInterval now);  // called by the run loop when due

    NSTimeInterval _interval = 0;
    NSTimeInterval _tolerance = 0;
    NSTimeInterval _fireDate = -1;
    bool _repeats = false;
    bool _valid = false;
    RunLoop* _loop = nullptr;
    unsigned long long _order = 0;  // ties between equal fire dates: scheduling order
    std::shared_ptr<Block> _block;  // shared so a tick survives invalidate() from inside
};
