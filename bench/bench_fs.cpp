// HNFile::copy of a 1 GiB file beside cp, and a recursive HNDir::browse of a
// 100,000-entry tree beside find, in one run on the same data (under /tmp,
// removed at the end). Prints the ratios after the table.
//   bench_fs [--size_mib=N] [--entries=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HNDir.h"
#include "HNFile.h"
#include "vok/testing/TempDir.h"

extern char** environ;

namespace {

std::string g_src, g_dst, g_tree;
unsigned long long g_sizeMiB = 1024;
unsigned int g_entries = 100000;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

int run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void makeData(const std::string& root) {
    g_src = root + "/src.bin";
    g_dst = root + "/dst.bin";
    g_tree = root + "/tree";

    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    FILE* f = fopen(g_src.c_str(), "wb");
    for (unsigned long long i = 0; i < g_sizeMiB; ++i) {
        block[0] = static_cast<unsigned char>(i);
        fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);

    // 100 directories of files and a few subdirectories: g_entries entries.
    mkdir(g_tree.c_str(), 0777);
    const unsigned int dirs = 100;
    unsigned int made = 0;
    for (unsigned int d = 0; d < dirs && made < g_entries; ++d) {
        std::string dir = g_tree + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0777);
        ++made;
        std::string sub = dir + "/sub";
        mkdir(sub.c_str(), 0777);
        ++made;
        unsigned int perDir = (g_entries - made) / (dirs - d);
        for (unsigned int i = 0; i < perDir && made < g_entries; ++i, ++made) {
            std::string p = (i % 2 ? sub : dir) + "/file_" + std::to_string(i);
            int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
}

struct Counter : ZQDir_cbArgBrowse {
    unsigned long long n = 0;
    bool processItem(const unsigned char*, HNFileType) override {
        ++n;
        return true;
    }
};

void BM_HNFileCopy(benchmark::State& state) {
    for (auto _ : state) {
        HNFile::copy(U(g_src), U(g_dst), false);
        state.PauseTiming();
        ::unlink(g_dst.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeMiB * 1048576ULL));
}

void BM_cp(benchmark::State& state) {
    for (auto _ : state) {
        if (run({"cp", "--", g_src.c_str(), g_dst.c_str()}) != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        ::unlink(g_dst.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeMiB * 1048576ULL));
}

void BM_HNDirBrowse(benchmark::State& state) {
    unsigned long long n = 0;
    for (auto _ : state) {
        Counter c;
        HNDir::browse(U(g_tree), true, false, false, c, false, false);
        n = c.n;
    }
    state.counters["entries"] = static_cast<double>(n);
}

void BM_find(benchmark::State& state) {
    for (auto _ : state)
        if (run({"find", g_tree.c_str()}) != 0) state.SkipWithError("find failed");
}

class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

double find(const std::map<std::string, double>& m, const char* prefix) {
    for (const auto& kv : m)
        if (kv.first.rfind(prefix, 0) == 0) return kv.second;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--size_mib=", 11) == 0)
            g_sizeMiB = strtoull(argv[i] + 11, nullptr, 10);
        else if (strncmp(argv[i], "--entries=", 10) == 0)
            g_entries = static_cast<unsigned int>(strtoul(argv[i] + 10, nullptr, 10));
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    std::optional<vok::testing::TempDir> data(std::in_place, "vok-bench");
    makeData(data->str());
    benchmark::RegisterBenchmark("copy/HNFile::copy", BM_HNFileCopy)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("copy/cp", BM_cp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("browse/HNDir::browse", BM_HNDirBrowse)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("browse/find", BM_find)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    data.reset();

    double copy = find(reporter.ms, "copy/HNFile"), cp = find(reporter.ms, "copy/cp");
    double browse = find(reporter.ms, "browse/HNDir"), fnd = find(reporter.ms, "browse/find");
    if (copy > 0 && cp > 0) printf("HNFile::copy / cp     = %.2f\n", copy / cp);
    if (browse > 0 && fnd > 0) printf("HNDir::browse / find  = %.2f\n", browse / fnd);
    benchmark::Shutdown();
    return 0;
}
