// Lines per second of HNLog through its default callback, beside fprintf of
// the same line, both into /dev/null, in one run. The closing summary gives
// the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>

#include "HNLog.h"

namespace {
// Points standard output at /dev/null while a benchmark runs; the reporter
// writes between runs, to the real standard output.
class ToDevNull {
public:
    ToDevNull() {
        std::cout.flush();
        std::fflush(stdout);
        _saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~ToDevNull() {
        std::fflush(stdout);
        dup2(_saved, 1);
        close(_saved);
    }

private:
    int _saved;
};

void BM_HNLog(benchmark::State& state) {
    HNLog* l = HNLog::getLogger();
    l->setCallback(l->defaultCallback());
    ToDevNull quiet;
    long i = 0;
    for (auto _ : state) {
        HNLOG(HN_LOGM_OSAL, 2,
              "Cannot open file "
                  << "/var/tmp/some/path.dat"
                  << " (" << i << ") flags " << 577);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HNLog);

// What the default callback writes for the line above, written directly;
// `flush` after each line as the logger does, or not for the formatting floor.
void fprintfLines(benchmark::State& state, bool flush) {
    ToDevNull quiet;
    unsigned pid = static_cast<unsigned>(getpid());
    unsigned long long tid = 0;
    osal_getThreadID(&tid);
    long i = 0;
    for (auto _ : state) {
        std::fprintf(stdout, "0x%x,0x%llx - %s:%s [ %s:%d ] - Cannot open file %s (%ld) flags %d\n", pid, tid, "OSAL",
                     "ERR", __FILE__, __LINE__, "/var/tmp/some/path.dat", i, 577);
        if (flush) std::fflush(stdout);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Fprintf(benchmark::State& state) { fprintfLines(state, true); }
BENCHMARK(BM_Fprintf);

void BM_FprintfBuffered(benchmark::State& state) { fprintfLines(state, false); }
BENCHMARK(BM_FprintfBuffered);

// A statement whose module level filters it out: the cost on a quiet path.
void BM_HNLogFiltered(benchmark::State& state) {
    long i = 0;
    for (auto _ : state) {
        HNLOG(HN_LOGM_OSAL, 5,
              "Cannot open file "
                  << "/var/tmp/some/path.dat"
                  << " (" << i << ")");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HNLogFiltered);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) _rate[r.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* a, const char* b) {
            if (_rate.count(a) && _rate.count(b) && _rate[b] > 0)
                std::printf("%s / %s lines per second: %.3f\n", a, b, _rate[a] / _rate[b]);
        };
        ratio("BM_HNLog", "BM_Fprintf");
        ratio("BM_HNLog", "BM_FprintfBuffered");
    }

private:
    std::map<std::string, double> _rate;
};
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
