// Timing what load cannot fake: the quickest of several runs of an attempt.
// What waits by design waits on every run; a busy machine holds up only
// some of them.
#pragma once

#include <algorithm>
#include <chrono>

template <class Attempt>
std::chrono::steady_clock::duration fastestOf(int runs, Attempt attempt) {
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        attempt();
        fastest = std::min(fastest, std::chrono::steady_clock::now() - t0);
    }
    return fastest;
}
