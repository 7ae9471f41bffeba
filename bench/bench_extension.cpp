// The extension's own cost, with a bridge that answers at once.
//
// BM_RefreshTick: one badge refresh tick over 10,000 remembered items in 100
// folders (snapshot, existence test, badge mapping, controller), whole or as
// the timer runs it (a question per pass of the main run loop), in rounds
// with its floor: the existence test per item alone, the part no
// implementation can skip.
//
// BM_ShowThroughHost: a host showing 10,000 and 50,000 items through the
// host protocol (a folder observed per hundred, a badge request per file),
// in rounds; the time and the cost per item at each size (figures: there
// is no floor to set them against).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "FakeBridge.h"
#include "bench_inprocess_host.h"
#include "rounds.h"
#include "bench_tree.h"

namespace {

using bench::setCounters;
using bench::Tree;

double statFloor(const Tree& tree) {
    return bench::seconds([&] {
        struct stat st;
        for (const auto& item : tree.items) benchmark::DoNotOptimize(::stat(item.c_str(), &st));
        for (const auto& folder : tree.folders) benchmark::DoNotOptimize(::stat(folder.c_str(), &st));
    });
}

// Args: the state every item gets (4: badged "Protupd", 0: no badge), and
// 0 for the whole tick or 1 for the timer's, in steps.
void BM_RefreshTick(benchmark::State& state) {
    Tree tree;
    fakebridge::reset();
    fakebridge::setRecording(false);
    fakebridge::setDefaultState(static_cast<int>(state.range(0)));
    const bool stepped = state.range(1) == 1;
    StateDisplayMgr mgr;
    tree.rememberIn(mgr);
    mgr.refreshBadges();  // the badges settle; later ticks set the same ones again
    bench::PairedRounds rounds;
    for (auto _ : state) {
        rounds.run(
            state,
            [&] {
                return bench::seconds([&] {
                    if (!stepped) return mgr.refreshBadges();
                    mgr.startRefreshTick();
                    RunLoop::main().runPending();
                });
            },
            [&] { return statFloor(tree); });
    }
    rounds.report(state,
                  std::string("refresh tick, 10,000 items, state ") + std::to_string(state.range(0)) +
                      (stepped ? ", stepped" : ", whole"),
                  "stat");
    setCounters(state, tree.size());
    fakebridge::reset();
}
BENCHMARK(BM_RefreshTick)
    ->ArgNames({"state", "stepped"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Seconds for a new extension to be shown the first `files` items; the
// scripted bridge answers them all.
double showThroughHost(const Tree& tree, size_t files) {
    size_t remembered = 0;
    return bench::showTree(tree, files, remembered);
}

void BM_ShowThroughHost(benchmark::State& state) {
    constexpr size_t kSmall = 10000, kLarge = 50000;
    Tree tree(kLarge);
    fakebridge::reset();
    fakebridge::setRecording(false);
    fakebridge::setDefaultState(4);
    std::vector<double> small, large;
    for (auto _ : state) {
        const bool smallFirst = small.size() % 2 == 0;
        if (smallFirst) small.push_back(showThroughHost(tree, kSmall));
        large.push_back(showThroughHost(tree, kLarge));
        if (!smallFirst) small.push_back(showThroughHost(tree, kSmall));
        state.SetIterationTime(large.back());
    }
    const double perSmall = bench::median(small) / kSmall, perLarge = bench::median(large) / kLarge;
    state.counters["per_item_10k_us"] = perSmall * 1e6;
    state.counters["per_item_50k_us"] = perLarge * 1e6;
    // No floor does this work by a shorter road, so these are figures, not
    // ratios: the cost per item at both sizes.
    bench::printFigure("show 10,000 items through the host protocol, instant bridge",
                       bench::human(bench::median(small)) + " (" + bench::human(perSmall) + " an item)");
    bench::printFigure("show 50,000 items through the host protocol, instant bridge",
                       bench::human(bench::median(large)) + " (" + bench::human(perLarge) + " an item)");
    fakebridge::reset();
}
BENCHMARK(BM_ShowThroughHost)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
