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
//
// BM_MemoryPerItem: the heap per remembered item once shown and refreshed,
// beside the path's bytes, and its shares.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>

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

// Bytes the process's heap holds now, in small blocks and mapped ones.
double heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Arg: items shown. The heap an extension holds for them once shown and
// refreshed, per item, beside the path's bytes (the least that remembering
// an item can take), and where it goes: the controller's record of the
// badges set, the remembered items (observedFilesByFolder), the refresh's
// snapshot kept from tick to tick.
void BM_MemoryPerItem(benchmark::State& state) {
    const auto files = static_cast<size_t>(state.range(0));
    Tree tree(static_cast<int>(files));
    fakebridge::reset();
    fakebridge::setRecording(false);
    fakebridge::setDefaultState(4);
    double pathBytes = 0;
    for (const auto& p : tree.items) pathBytes += static_cast<double>(p.size());
    pathBytes /= static_cast<double>(files);
    std::vector<double> total, badges, remembered, snapshot;
    for (auto _ : state) {
        ::malloc_trim(0);
        const double before = heapBytes();
        double shown = 0, withSnapshot = 0, noBadges = 0, noItems = 0, noManager = 0;
        size_t kept = 0;
        bench::showTree(tree, files, kept, [&](bench::InProcessHost& host) {
            shown = heapBytes();
            host.extension->refreshMgr->refreshBadges();
            withSnapshot = heapBytes();
            FIFinderSyncController::defaultController().reset();
            noBadges = heapBytes();
            host.extension->refreshMgr->observedFilesByFolder.clear();
            noItems = heapBytes();
            host.extension->refreshMgr.reset();
            noManager = heapBytes();
            host.extension->refreshMgr = std::make_unique<StateDisplayMgr>();
        });
        if (kept != files) return state.SkipWithError("not every item was remembered");
        const auto n = static_cast<double>(files);
        total.push_back((withSnapshot - before) / n);
        badges.push_back((withSnapshot - noBadges) / n);
        remembered.push_back((noBadges - noItems) / n);
        snapshot.push_back((noItems - noManager) / n);
        benchmark::DoNotOptimize(shown);
    }
    fakebridge::reset();
    std::string size = std::to_string(files);
    for (int i = static_cast<int>(size.size()) - 3; i > 0; i -= 3) size.insert(static_cast<size_t>(i), ",");
    const auto bytes = [](double b) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f bytes", b);
        return std::string(buf);
    };
    state.counters["bytes_per_item"] = bench::median(total);
    state.counters["path_bytes"] = pathBytes;
    bench::printRatio("heap per remembered item, " + size + " items shown and refreshed, instant bridge",
                      bytes(bench::median(total)), "the path's bytes: " + bytes(pathBytes),
                      bench::median(total) / pathBytes);
    bench::printFigure("of which the controller's badge record / the remembered items / the tick's snapshot",
                       bytes(bench::median(badges)) + " / " + bytes(bench::median(remembered)) + " / " +
                           bytes(bench::median(snapshot)));
}
BENCHMARK(BM_MemoryPerItem)->ArgName("items")->Arg(10000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
