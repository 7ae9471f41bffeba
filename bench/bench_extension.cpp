// The cost of one badge refresh tick over 10,000 remembered items in 100
// folders, with a bridge that answers at once: what the extension itself
// spends per item (snapshot, existence test, badge mapping, controller).
// BM_StatFloor is the existence tests alone, the part no implementation can
// skip.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeBridge.h"
#include "FinderSync.h"

namespace {

constexpr int kFolders = 100;
constexpr int kItemsPerFolder = 100;

struct Tree {
    std::string root;
    std::vector<std::string> folders;
    std::vector<std::string> items;

    Tree() {
        char tmpl[] = "/tmp/vokbench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = root + "/folder" + std::to_string(f);
            std::filesystem::create_directory(folder);
            folders.push_back(folder);
            for (int i = 0; i < kItemsPerFolder; ++i) {
                items.push_back(folder + "/item" + std::to_string(i) + ".txt");
                std::ofstream(items.back()) << "x";
            }
        }
    }
    ~Tree() { std::filesystem::remove_all(root); }
};

void setCounters(benchmark::State& state, size_t items) {
    state.counters["items"] = static_cast<double>(items);
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_RefreshTick(benchmark::State& state) {
    Tree tree;
    fakebridge::reset();
    fakebridge::setRecording(false);
    fakebridge::setDefaultState(static_cast<int>(state.range(0)));
    StateDisplayMgr mgr;
    for (const auto& folder : tree.folders) mgr.observedFilesByFolder[folder];
    for (const auto& item : tree.items) mgr.addFileToBadgedFiles(NSURL::fileURLWithPath(item), 0);
    mgr.refreshBadges();  // the badges settle; later ticks set the same ones again
    for (auto _ : state) mgr.refreshBadges();
    setCounters(state, tree.items.size() + tree.folders.size());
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
    setCounters(state, tree.items.size() + tree.folders.size());
}
BENCHMARK(BM_StatFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
