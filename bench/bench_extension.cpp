// The cost of one badge refresh tick over 10,000 remembered items in 100
// folders, with a bridge that answers at once: what the extension itself
// spends per item (snapshot, existence test, badge mapping, controller).
// BM_StatFloor is the existence tests alone, the part no implementation can
// skip.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "FakeBridge.h"
#include "bench_tree.h"

namespace {

using bench::setCounters;
using bench::Tree;

void BM_RefreshTick(benchmark::State& state) {
    Tree tree;
    fakebridge::reset();
    fakebridge::setRecording(false);
    fakebridge::setDefaultState(static_cast<int>(state.range(0)));
    StateDisplayMgr mgr;
    tree.rememberIn(mgr);
    mgr.refreshBadges();  // the badges settle; later ticks set the same ones again
    for (auto _ : state) mgr.refreshBadges();
    setCounters(state, tree.size());
    fakebridge::reset();
}
// 4: every item badged "Protupd"; 0: no badge.
BENCHMARK(BM_RefreshTick)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StatFloor(benchmark::State& state) {
    Tree tree;
    for (auto _ : state) {
        struct stat st;
        for (const auto& item : tree.items) benchmark::DoNotOptimize(::stat(item.c_str(), &st));
        for (const auto& folder : tree.folders) benchmark::DoNotOptimize(::stat(folder.c_str(), &st));
    }
    setCounters(state, tree.size());
}
BENCHMARK(BM_StatFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
