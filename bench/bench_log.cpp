// One log line through HNLog's default callback into /dev/null, beside the
// same line written with fprintf and flushed (unbuffered, as the logger
// writes: the floor), and with full buffering for reference (less work: what
// the flush costs). Rounds
// interleaved; the median of per-round ratios. Also the cost of a statement
// that its module level filters out.
//   bench_log [--rounds=N] [--lines=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HNLog.h"
#include "rounds.h"

namespace {

int g_rounds = 21;
long g_lines = 20000;  // per round and contender: some 30 ms

// Points standard output at /dev/null while the rounds run; the results are
// printed afterwards, to the real standard output.
class ToDevNull {
public:
    ToDevNull() {
        std::fflush(stdout);
        _saved = dup(1);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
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

long g_i = 0;

void hnlogLines() {
    for (long n = 0; n < g_lines; ++n, ++g_i)
        HNLOG(HN_LOGM_OSAL, 2,
              "Cannot open file "
                  << "/var/tmp/some/path.dat"
                  << " (" << g_i << ") flags " << 577);
}

// What the default callback writes for the line above, written directly.
void fprintfLines(bool flush) {
    const unsigned pid = static_cast<unsigned>(getpid());
    unsigned long long tid = 0;
    osal_getThreadID(&tid);
    for (long n = 0; n < g_lines; ++n, ++g_i) {
        std::fprintf(stdout, "0x%x,0x%llx - %s:%s [ %s:%d ] - Cannot open file %s (%ld) flags %d\n", pid, tid, "OSAL",
                     "ERR", __FILE__, __LINE__, "/var/tmp/some/path.dat", g_i, 577);
        if (flush) std::fflush(stdout);
    }
}

// A statement whose module level filters it out: the cost on a quiet path.
double filteredStatement() {
    const long n = 100000000;
    return bench::seconds([n] {
               for (long i = 0; i < n; ++i) {
                   HNLOG(HN_LOGM_OSAL, 5,
                         "Cannot open file "
                             << "/var/tmp/some/path.dat"
                             << " (" << i << ")");
                   benchmark::ClobberMemory();
               }
           }) /
           static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            g_rounds = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--lines=", 8) == 0)
            g_lines = std::atol(argv[i] + 8);
        else {
            std::fprintf(stderr, "usage: bench_log [--rounds=N] [--lines=N]\n");
            return 2;
        }
    }
    HNLog* log = HNLog::getLogger();
    log->setCallback(log->defaultCallback());

    bench::Rounds r;
    {
        ToDevNull quiet;
        r = bench::interleave(g_rounds, {hnlogLines, [] { fprintfLines(true); }, [] { fprintfLines(false); }},
                              static_cast<double>(g_lines));
    }
    bench::printTimes("line", r, {"HNLog", "unbuffered fprintf", "buffered fprintf"});
    const std::string line = bench::human(r.medianTime(0)) + " a line";
    bench::printRatio("bench_log: HNLog, one line through the default callback to /dev/null", line,
                      "unbuffered fprintf of the same line: " + bench::human(r.medianTime(1)), r.ratio(0, 1));
    bench::printReference("bench_log: the same, against full buffering (what the flush of every line costs)", line,
                          "buffered fprintf: " + bench::human(r.medianTime(2)), r.ratio(0, 2));
    bench::printFigure("bench_log: a statement its module level filters out", bench::human(filteredStatement()));
    return 0;
}
