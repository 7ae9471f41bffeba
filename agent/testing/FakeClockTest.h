// Shared set-up of the tests that go through the agent channel: a fake clock
// standing at 1,000,000 ms (or stepping from there) with no back-off window
// open, and the product clock and port restored afterwards so that no test
// leaks into the next.
#pragma once

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        AgentCommunicator::_lastFailedMs = 0;
    }

    // Atomic: callers on several threads read it.
    static inline std::atomic<std::uint64_t> fakeNow{0};

    // The quickest of `runs` runs of `attempt`, each outside any back-off
    // window. What waits by design waits every time; a busy machine only
    // holds up some of the runs.
    template <class Attempt>
    static std::chrono::steady_clock::duration fastestOf(int runs, Attempt attempt) {
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < runs; ++i) {
            fakeNow += 10'000;
            AgentCommunicator::_lastFailedMs = 0;
            const auto t0 = std::chrono::steady_clock::now();
            attempt();
            fastest = std::min(fastest, std::chrono::steady_clock::now() - t0);
        }
        return fastest;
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
