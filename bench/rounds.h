// Interleaved rounds: a system and its floors take turns, round after round,
// so that all of them meet the same machine (load, clock speed, caches); the
// figure is the median of the per-round ratios, which a busy machine moves
// far less than either time. Every result is printed as one line that
// scripts/bench.sh collects into the table of docs/performance.md:
//
//   RATIO<TAB>benchmark<TAB>measured<TAB>baseline<TAB>ratio
//   REFERENCE<TAB>benchmark<TAB>measured<TAB>reference<TAB>ratio
//   FIGURE<TAB>benchmark<TAB>measured
//
// "measured" and "baseline" are short texts (what was timed and its median
// time); the ratio is measured / baseline, a plain decimal number. A RATIO's
// baseline is a floor: the same work by the shortest road. A REFERENCE is
// anything else worth comparing with (another program, less work), shown
// for orientation and never read as a floor.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Median of a non-empty list.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds one call of f takes.
inline double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times of every contender, one per round: times[contender][round], in
// seconds per operation (each call does `ops` operations). One untimed round
// warms caches first; the order within a round rotates, so that no contender
// always follows the same one.
struct Rounds {
    std::vector<std::vector<double>> times;

    double medianTime(size_t contender) const { return median(times[contender]); }
    // Median over the rounds of times[system] / times[floor].
    double ratio(size_t system, size_t floor) const {
        std::vector<double> r;
        for (size_t i = 0; i < times[system].size(); ++i) r.push_back(times[system][i] / times[floor][i]);
        return median(r);
    }
};

// `after`, if given, runs untimed after every call (to remove what a copy
// made, say).
inline Rounds interleave(int rounds, const std::vector<std::function<void()>>& contenders, double ops = 1,
                         const std::function<void()>& after = nullptr) {
    Rounds out;
    const size_t n = contenders.size();
    out.times.assign(n, {});
    for (const auto& c : contenders) {
        c();
        if (after) after();
    }
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < n; ++k) {
            const size_t c = (static_cast<size_t>(r) + k) % n;
            out.times[c].push_back(seconds(contenders[c]) / ops);
            if (after) after();
        }
    return out;
}

// "1.45 µs", "744 ms": three significant digits in a fitting unit.
inline std::string human(double s) {
    const char* unit = "s";
    if (s < 1e-6) {
        s *= 1e9;
        unit = "ns";
    } else if (s < 1e-3) {
        s *= 1e6;
        unit = "µs";
    } else if (s < 1) {
        s *= 1e3;
        unit = "ms";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, s < 10 ? "%.2f %s" : s < 100 ? "%.1f %s" : "%.0f %s", s, unit);
    return buf;
}

// Every round's times, one line per contender, for the benchmark's log (the
// spread behind a median).
inline void printTimes(const std::string& what, const Rounds& r, const std::vector<std::string>& names) {
    for (size_t c = 0; c < r.times.size(); ++c) {
        std::printf("%s, %s:", what.c_str(), c < names.size() ? names[c].c_str() : "?");
        for (double t : r.times[c]) std::printf(" %s", human(t).c_str());
        std::printf("\n");
    }
}

inline void printRatio(const std::string& name, const std::string& measured, const std::string& baseline,
                       double ratio) {
    std::printf("RATIO\t%s\t%s\t%s\t%.2f\n", name.c_str(), measured.c_str(), baseline.c_str(), ratio);
    std::fflush(stdout);
}

inline void printReference(const std::string& name, const std::string& measured, const std::string& reference,
                           double ratio) {
    std::printf("REFERENCE\t%s\t%s\t%s\t%.2f\n", name.c_str(), measured.c_str(), reference.c_str(), ratio);
    std::fflush(stdout);
}

inline void printFigure(const std::string& name, const std::string& measured) {
    std::printf("FIGURE\t%s\t%s\n", name.c_str(), measured.c_str());
    std::fflush(stdout);
}

// Seconds of CPU the calling thread has used so far.
inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A system and its floor timed once each per iteration of a benchmark loop
// that runs on manual time (the iteration's time is the system's); for work
// too long to repeat through interleave(). report() gives both medians and
// the median of the per-round ratios as counters and as a RATIO line.
class PairedRounds {
public:
    // One round: `system` and `floor` (each returning its seconds), the
    // one that goes first alternating from round to round.
    template <class State, class System, class Floor>
    void run(State& state, System&& system, Floor&& floor) {
        double s = 0, f = 0;
        if (_rounds.times[0].size() % 2 == 0) {
            s = system();
            f = floor();
        } else {
            f = floor();
            s = system();
        }
        add(state, s, f);
    }
    template <class State>
    void add(State& state, double system, double floor) {
        _rounds.times[0].push_back(system);
        _rounds.times[1].push_back(floor);
        state.SetIterationTime(system);
    }
    template <class State>
    void report(State& state, const std::string& name, const std::string& floorName) const {
        if (_rounds.times[0].empty()) return;
        const double system = _rounds.medianTime(0), floor = _rounds.medianTime(1), r = _rounds.ratio(0, 1);
        state.counters["system_ms"] = system * 1e3;
        state.counters[floorName + "_ms"] = floor * 1e3;
        state.counters["ratio"] = r;
        printRatio(name, "system " + human(system), floorName + " " + human(floor), r);
    }

private:
    Rounds _rounds{{{}, {}}};
};

}  // namespace bench
