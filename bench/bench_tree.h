// The tree the refresh-tick benchmarks badge (10,000 files in 100 folders by
// default, removed again afterwards), and the time per item.
#pragma once

#include <benchmark/benchmark.h>

#include "RememberedTree.h"
#include "vok/testing/ItemTree.h"

namespace bench {

struct Tree : vok::testing::ItemTree {
    using ItemTree::ItemTree;
    // Observes every folder and remembers every file, as Finder would have.
    std::vector<NSURL> rememberIn(StateDisplayMgr& mgr) const {
        return vokfindersync::testing::rememberTree(mgr, *this);
    }
};

// Reports the time per item beside the item count.
inline void setCounters(benchmark::State& state, size_t items) {
    state.counters["items"] = static_cast<double>(items);
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench
