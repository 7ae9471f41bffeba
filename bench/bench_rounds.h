// A system and its floor measured side by side in rounds: each round times
// the one, then the other, and the report gives both medians and the median
// of the per-round ratios, which other work on the machine moves far less
// than either time. One benchmark iteration is one round.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

template <typename F>
double secondsOf(F&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class Rounds {
public:
    // The iteration's time is the system's.
    void add(benchmark::State& state, double system, double floor) {
        _system.push_back(system);
        _floor.push_back(floor);
        state.SetIterationTime(system);
    }
    // Counters in milliseconds: system_ms, <floor>_ms and ratio (medians).
    void report(benchmark::State& state, const std::string& floorName = "floor") const {
        std::vector<double> ratios;
        for (size_t i = 0; i < _system.size(); ++i)
            if (_floor[i] > 0) ratios.push_back(_system[i] / _floor[i]);
        state.counters["system_ms"] = median(_system) * 1e3;
        state.counters[floorName + "_ms"] = median(_floor) * 1e3;
        state.counters["ratio"] = median(ratios);
    }

private:
    std::vector<double> _system, _floor;
};

}  // namespace bench
