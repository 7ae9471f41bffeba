// The watch that ends the extension when its host has gone while the main
// loop is held.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/HostWatch.h"
#include "platform/RunLoop.h"

namespace {

using namespace std::chrono_literals;

TEST(HostWatchTest, EndsAHeldProcessOnlyWhenTheHostHasGone) {
    struct Case {
        const char* name;
        int hostDoes;      // SHUT_RDWR: closes its end; SHUT_WR: stops writing, still reads
        bool loopReturns;  // the loop returns when asked to stop, well within the grace
        std::chrono::milliseconds grace;
        bool processEnds;
    } cases[] = {
        {"host gone, loop held", SHUT_RDWR, false, 100ms, true},
        {"host gone, loop returns", SHUT_RDWR, true, 5000ms, false},
        {"host half-closed", SHUT_WR, false, 100ms, false},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        RunLoop loop;
        auto ended = std::make_shared<std::promise<void>>();
        auto watch = std::make_unique<platform::HostWatch>(fds[1], loop, c.grace, [ended] { ended->set_value(); });
        // The extension's own descriptor may go first: the watch keeps its own.
        ::close(fds[1]);
        const auto t0 = std::chrono::steady_clock::now();
        if (c.hostDoes == SHUT_RDWR)
            ::close(fds[0]);
        else
            ::shutdown(fds[0], SHUT_WR);
        auto endedFuture = ended->get_future();
        if (c.loopReturns) {
            // The loop notices the stop and returns; its caller ends the watch.
            while (loop.runFor(0.05)) {}
            watch.reset();
        }
        const bool processEnded = endedFuture.wait_for(c.processEnds ? 10s : 300ms) == std::future_status::ready;
        EXPECT_EQ(c.processEnds, processEnded) << c.name;
        if (c.processEnds) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, c.grace) << c.name;
            // Asked to stop first.
            EXPECT_FALSE(loop.runFor(10.0)) << c.name;
        }
        watch.reset();
        if (c.hostDoes == SHUT_WR) ::close(fds[0]);
    }
}

}  // namespace
