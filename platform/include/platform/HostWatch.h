// Ends the extension process when its host has gone and the main run loop
// does not notice: the loop may be held by one long call (an agent
// exchange, bounded only by its deadline) and would otherwise outlive the
// host by that much. A thread of its own waits for the host's end of the
// connection to close entirely (a half-close is still a host that reads),
// asks the loop to stop, and gives it `grace` to return; then it ends the
// process (`stuck`, _exit(0) unless given). Destroying the watch, once the
// loop has returned, ends the thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/RunLoop.h"

namespace platform {

class HostWatch {
public:
    HostWatch(int hostFd, RunLoop& loop, std::chrono::milliseconds grace = std::chrono::seconds(2),
              std::function<void()> stuck = {});
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

private:
    void watch();

    int _host = -1;  // a duplicate: the connection closes its own descriptor when it likes
    int _wake[2] = {-1, -1};
    RunLoop& _loop;
    std::chrono::milliseconds _grace;
    std::function<void()> _stuck;
    std::thread _thread;
};

}  // namespace platform
