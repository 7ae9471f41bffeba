// Run loop: queue, timers and read sources of one thread.
#include "platform/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/Dispatch.h"
#include "platform/NSTimer.h"

namespace platform {

NSTimeInterval MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace platform

RunLoop::RunLoop() : _clock(std::make_shared<platform::MonotonicClock>()) {
    if (pipe2(_wakeFd, O_CLOEXEC | O_NONBLOCK) != 0) {
        _wakeFd[0] = _wakeFd[1] = -1;
    }
}

RunLoop::~RunLoop() {
    auto timers = _timers;
    for (auto& t : timers) t->invalidate();
    for (int fd : _wakeFd)
        if (fd >= 0) ::close(fd);
}

RunLoop& RunLoop::main() {
    // Never destroyed: timers held by static objects may be invalidated
    // during exit, after a static loop would be gone.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::setClock(std::shared_ptr<platform::RunLoopClock> clock) {
    if (clock) _clock = std::move(clock);
}

void RunLoop::addTimer(const std::shared_ptr<NSTimer>& timer) {
    if (!timer || !timer->_valid || timer->_loop) return;
    timer->_loop = this;
    if (timer->_fireDate < 0) timer->_fireDate = now() + timer->_interval;
    timer->_order = ++_nextOrder;
    _timers.push_back(timer);
}

void RunLoop::timerInvalidated(NSTimer* timer) {
    // Keep the last reference alive past the erase: the timer may be
    // invalidating itself from one of its own member functions.
    std::shared_ptr<NSTimer> keep;
    auto it = std::find_if(_timers.begin(), _timers.end(), [&](const auto& t) { return t.get() == timer; });
    if (it != _timers.end()) {
        keep = std::move(*it);
        _timers.erase(it);
    }
}

// Marks the thread as inside the loop for the outermost run*() call.
class RunLoop::Pass {
public:
    explicit Pass(RunLoop& loop) : _loop(loop) {
        if (_loop._depth++ == 0) _loop._runner = std::this_thread::get_id();
    }
    ~Pass() {
        if (--_loop._depth == 0) _loop._runner = std::thread::id();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

private:
    RunLoop& _loop;
};

void RunLoop::dispatch(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.push_back(std::move(work));
    }
    // Queued from inside a pass, the work is found by the pass that follows:
    // the one that queued it ran something, so the loop goes round again.
    if (_runner.load(std::memory_order_relaxed) != std::this_thread::get_id()) wakeUp();
}

int RunLoop::addReadSource(int fd, std::function<void()> onReadable) {
    int id = _nextSourceId++;
    _sources.push_back(Source{id, fd, std::move(onReadable)});
    return id;
}

void RunLoop::removeReadSource(int id) {
    _sources.erase(std::remove_if(_sources.begin(), _sources.end(), [&](const Source& s) { return s.id == id; }),
                   _sources.end());
}

void RunLoop::wakeUp() {
    if (_wakeFd[1] >= 0) {
        const char b = 1;
        // A full pipe already wakes the loop.
        ssize_t n = ::write(_wakeFd[1], &b, 1);
        (void)n;
    }
}

void RunLoop::stop() {
    _stopRequested = true;
    wakeUp();
}

bool RunLoop::drainQueue() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_queue.empty()) return false;
        batch.swap(_spare);
        batch.swap(_queue);
    }
    // Work queued by this batch runs on the next pass, as on a serial queue.
    for (auto& work : batch) {
        work();
        pollSources(0);
    }
    batch.clear();
    std::lock_guard<std::mutex> lock(_queueMutex);
    if (_spare.capacity() < batch.capacity()) _spare.swap(batch);
    return true;
}

bool RunLoop::fireDueTimers() {
    const NSTimeInterval t = now();
    std::vector<std::shared_ptr<NSTimer>> due;
    for (auto& timer : _timers)
        if (timer->_valid && timer->_fireDate <= t) due.push_back(timer);
    if (due.empty()) return false;
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->_fireDate != b->_fireDate ? a->_fireDate < b->_fireDate : a->_order < b->_order;
    });
    for (auto& timer : due) {
        // An earlier tick of this batch may have invalidated it.
        if (timer->_valid && timer->_loop == this) {
            timer->tick(t);
            pollSources(0);
        }
    }
    return true;
}

NSTimeInterval RunLoop::nextFireDate() const {
    NSTimeInterval best = -1;
    for (auto& t : _timers)
        if (t->_valid && (best < 0 || t->_fireDate < best)) best = t->_fireDate;
    return best;
}

size_t RunLoop::scheduledTimerCount() const {
    return static_cast<size_t>(std::count_if(_timers.begin(), _timers.end(), [](const auto& t) { return t->_valid; }));
}

// The date to wake at: the earliest fire date, pushed later to pick up the
// timers that follow as long as every timer taken along allows the delay by
// its tolerance. A lone timer fires on time.
NSTimeInterval RunLoop::wakeDate() const {
    std::vector<const NSTimer*> sorted;
    for (auto& t : _timers)
        if (t->_valid) sorted.push_back(t.get());
    if (sorted.empty()) return -1;
    std::sort(sorted.begin(), sorted.end(), [](const NSTimer* a, const NSTimer* b) {
        return a->_fireDate != b->_fireDate ? a->_fireDate < b->_fireDate : a->_order < b->_order;
    });
    NSTimeInterval wake = sorted[0]->_fireDate;
    NSTimeInterval limit = wake + sorted[0]->_tolerance;
    for (size_t i = 1; i < sorted.size() && sorted[i]->_fireDate <= limit; ++i) {
        wake = sorted[i]->_fireDate;
        limit = std::min(limit, wake + sorted[i]->_tolerance);
    }
    return wake;
}

bool RunLoop::pollSources(int timeoutMs) {
    // Reused from pass to pass; a handler's nested pass may refill it, but
    // only after this one has read it.
    std::vector<pollfd>& fds = _pollFds;
    fds.clear();
    fds.push_back(pollfd{_wakeFd[0], POLLIN, 0});
    for (auto& s : _sources) fds.push_back(pollfd{s.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) return false;
    bool woken = false;
    if (fds[0].revents & POLLIN) {
        char buf[256];
        while (::read(_wakeFd[0], buf, sizeof buf) > 0) {}
        woken = true;
    }
    // Handlers may add or remove sources: work from ids, not positions.
    std::vector<int> ready;
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready.push_back(_sources[i - 1].id);
    bool served = false;
    for (int id : ready) {
        auto it = std::find_if(_sources.begin(), _sources.end(), [&](const Source& s) { return s.id == id; });
        if (it == _sources.end()) continue;
        auto handler = it->onReadable;
        handler();
        served = true;
    }
    return served || woken;
}

void RunLoop::waitUntil(NSTimeInterval date) {
    const NSTimeInterval wake = wakeDate();
    NSTimeInterval target = date;
    if (wake >= 0 && wake < target) target = wake;
    const NSTimeInterval t = now();
    if (_clock->isVirtual()) {
        if (std::isinf(target)) {
            // Nothing can happen on virtual time: only outside events remain.
            pollSources(-1);
        } else if (target > t) {
            _clock->advanceTo(target);
        }
        return;
    }
    int timeoutMs = -1;
    if (!std::isinf(target)) {
        const double ms = std::ceil((target - t) * 1000.0);
        timeoutMs = ms <= 0 ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    pollSources(timeoutMs);
}

// The queued work, then the due timers, with the sources served after every
// callback: a host line that arrives while one runs waits for that one only.
// A pass that ran nothing still looks at the sources.
bool RunLoop::runPass() {
    bool did = drainQueue();
    did = fireDueTimers() || did;
    return did || pollSources(0);
}

bool RunLoop::runOnce(NSTimeInterval maxWait) {
    Pass pass(*this);
    bool did = runPass();
    if (!did && maxWait > 0) {
        waitUntil(now() + maxWait);
        did = drainQueue();
        did = fireDueTimers() || did;
    }
    return did;
}

bool RunLoop::runUntil(NSTimeInterval date) {
    Pass pass(*this);
    bool finished = true;
    for (;;) {
        if (_stopRequested.exchange(false)) {
            finished = false;
            break;
        }
        if (runPass()) continue;
        if (now() >= date) break;
        waitUntil(date);
    }
    return finished;
}

void RunLoop::run() { runUntil(std::numeric_limits<double>::infinity()); }

void RunLoop::runPending() {
    Pass pass(*this);
    while (runPass()) {}
}

void RunLoop::reset() {
    auto timers = _timers;
    for (auto& t : timers) t->invalidate();
    _timers.clear();
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.clear();
    }
    _sources.clear();
    _stopRequested = false;
    char buf[256];
    while (_wakeFd[0] >= 0 && ::read(_wakeFd[0], buf, sizeof buf) > 0) {}
}

// --- main queue ---

struct dispatch_queue_s {
    RunLoop* loop;
};

dispatch_queue_t dispatch_get_main_queue() {
    static dispatch_queue_s mainQueue{&RunLoop::main()};
    return &mainQueue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue && queue->loop) queue->loop->dispatch(std::move(block));
}
