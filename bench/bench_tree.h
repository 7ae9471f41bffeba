// The tree both refresh-tick benchmarks badge: 10,000 files in 100 folders
// under a fresh temporary root, removed again afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FinderSync.h"

namespace bench {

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
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    size_t size() const { return items.size() + folders.size(); }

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
