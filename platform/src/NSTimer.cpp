// Timers: what a tick, fire and invalidate do to a timer's schedule.
#include "platform/NSTimer.h"

#include <cmath>

namespace {
// A zero or negative interval would make a repeating timer spin.
constexpr NSTimeInterval kMinInterval = 0.0001;
}  // namespace

NSTimer::NSTimer(NSTimeInterval interval, bool repeats, Block block)
    : _interval(interval > kMinInterval ? interval : kMinInterval),
      _repeats(repeats),
      _valid(true),
      _block(std::make_shared<Block>(std::move(block))) {}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block) {
    return std::shared_ptr<NSTimer>(new NSTimer(interval, repeats, std::move(block)));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block) {
    auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
    RunLoop::main().addTimer(timer);
    return timer;
}

void NSTimer::invalidate() {
    if (!_valid) return;
    auto self = weak_from_this().lock();
    _valid = false;
    _block.reset();
    _fireDate = -1;
    if (RunLoop* loop = _loop) {
        _loop = nullptr;
        loop->timerInvalidated(this);
    }
}

void NSTimer::fire() {
    if (!_valid) return;
    auto self = weak_from_this().lock();
    auto block = _block;
    if (block && *block) (*block)(*this);
    if (!_repeats) invalidate();
}

void NSTimer::tick(NSTimeInterval now) {
    auto self = weak_from_this().lock();
    auto block = _block;
    if (_repeats) {
        // Late ticks are not caught up: the next one stays on the grid of
        // the original schedule, after `now`.
        const double missed = std::floor((now - _fireDate) / _interval);
        _fireDate += (missed + 1) * _interval;
    }
    if (block && *block) (*block)(*this);
    if (!_repeats) invalidate();
}
