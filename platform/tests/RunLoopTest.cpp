// Timers and the main queue on a virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/NSTimer.h"
#include "platform/RunLoop.h"

namespace {

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop().reset();
        loop().setClock(clock);
    }
    void TearDown() override {
        loop().reset();
        loop().setClock(std::make_shared<platform::MonotonicClock>());
    }
    static RunLoop& loop() { return RunLoop::main(); }
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>(100.0);
    std::vector<std::string> events;
    void note(const std::string& what) { events.push_back(what + "@" + std::to_string(int(clock->now() * 10))); }
};

TEST_F(RunLoopTest, RepeatingTimerTicksOnItsGrid) {
    auto t = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer&) { note("t"); });
    EXPECT_TRUE(t->isValid());
    EXPECT_TRUE(loop().runFor(35.0));
    EXPECT_EQ(events, (std::vector<std::string>{"t@1100", "t@1200", "t@1300"}));
    EXPECT_DOUBLE_EQ(clock->now(), 135.0);
}

}  // namespace
