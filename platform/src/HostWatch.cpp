/*
 * Watches a duplicate of the host descriptor on a separate thread. When poll reports a hang-up or
 * error there, the thread stops the run loop and then waits out the grace period. Destruction
 * writes a byte to the wake pipe, which ends either wait, and joins the thread. If the grace runs
 * out first, the stuck callback runs, or the process exits when there is none.
 */
#include "platform/HostWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

HostWatch::HostWatch(int hostFd, RunLoop& loop, std::chrono::milliseconds grace, std::function<void()> stuck)
    : _loop(loop), _grace(grace), _stuck(std::move(stuck)) {
    _host = ::fcntl(hostFd, F_DUPFD_CLOEXEC, 0);
    if (_host < 0 || ::pipe2(_wake, O_CLOEXEC) != 0) return;
    _thread = std::thread([this] { watch(); });
}

HostWatch::~HostWatch() {
    if (_wake[1] >= 0) {
        const char c = 0;
        while (::write(_wake[1], &c, 1) < 0 && errno == EINTR) {}
    }
    if (_thread.joinable()) _thread.join();
    for (int fd : {_host, _wake[0], _wake[1]})
        if (fd >= 0) ::close(fd);
}

void HostWatch::watch() {
    // No events asked for the host: poll reports only its hang-up or an error.
    pollfd p[2] = {{_host, 0, 0}, {_wake[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
        if (errno != EINTR) return;
    }
    if (p[1].revents) return;
    _loop.stop();
    pollfd w{_wake[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + _grace;
    for (;;) {
        // Recomputed on each round so that an interrupted poll does not restart the grace;
        // rounding up turns 0.4 ms left into a 1 ms wait instead of a timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        const int r = left > 0 ? ::poll(&w, 1, static_cast<int>(left)) : 0;
        if (r > 0) return;
        if (r == 0) break;
        if (errno != EINTR) return;
    }
    if (_stuck)
        _stuck();
    else
        ::_exit(0);
}

}  // namespace platform
