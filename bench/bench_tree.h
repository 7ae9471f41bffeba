// The tree both refresh-tick benchmarks badge (10,000 files in 100 folders,
// removed again afterwards), remembered by the extension as after Finder had
// shown it all.
#pragma once

#include <benchmark/benchmark.h>

#include "FinderSync.h"
#include "vok/testing/ItemTree.h"

namespace bench {

struct Tree : vok::testing::ItemTree {
    // Observes every folder and remembers every file, as Finder would have.
    void rememberIn(StateDisplayMgr& mgr) const {
        for (const auto& folder : folders) mgr.observedFilesByFolder[folder];
        for (const auto& item : items) mgr.addFileToBadgedFiles(NSURL::fileURLWithPath(item), 0);
    }
};

// Reports the time per item beside the item count.
inline void setCounters(benchmark::State& state, size_t items) {
    state.counters["items"] = static_cast<double>(items);
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench
