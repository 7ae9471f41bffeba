// Shared set-up of the tests that go through the agent channel: a fake clock
// standing at 1,000,000 ms (or stepping from there) with no back-off window
// open, and the product clock and port restored afterwards so that no test
// leaks into the next.
#pragma once

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "fastest_of.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

class FakeClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 1'000'000;
        AgentCommunicator::_lastFailedMs = 0;
        agent_testing::setClock(fakeClock);
    }
    void TearDown() override {
        agent_testing::setClock(nullptr);
        agent_testing::setAgentPort(0);
        agent_testing::setCommandDeadline(0);
        AgentCommunicator::_lastFailedMs = 0;
    }

    // Atomic: callers on several threads read it.
    static inline std::atomic<std::uint64_t> fakeNow{0};

    // The quickest of `runs` runs of `attempt` (fastest_of.h), each outside
    // any back-off window.
    template <class Attempt>
    static std::chrono::steady_clock::duration fastestOutsideTheWindow(int runs, Attempt attempt) {
        return fastestOf(runs, [&] {
            fakeNow += 10'000;
            AgentCommunicator::_lastFailedMs = 0;
            attempt();
        });
    }

private:
    static std::uint64_t fakeClock() { return fakeNow.load(); }
};

// The same, but every reading of the clock is 10 s after the previous one:
// no call falls into the back-off. For tests of what lies past the channel.
class SteppingClockTest : public FakeClockTest {
protected:
    void SetUp() override {
        FakeClockTest::SetUp();
        agent_testing::setClock(steppingClock);
    }

private:
    static std::uint64_t steppingClock() { return fakeNow += 10'000; }
};
