// The file manager's main loop while the host core serves a refresh of
// 10,000 items: the real extension program, vok-agent-sim on 127.0.0.1:27261
// (run it in a network namespace: tests/e2e/netns-run.sh), and a 1 ms timer
// on the loop that records the longest wait between its turns. The file
// manager is played by the loop itself: it shows 10,000 files (asking for
// their emblems), and every emblem change redraws one file.
//   prompt: the agent answers at once; the files are backed up, shown,
//           badged, then all edited, and the next refresh turns them
//           Modified (20,000 badge changes in all);
//   slow:   the agent answers every command after 2.5 s; the same files
//           are shown and the loop is watched for 15 s.
// The floor is the same loop and timer with nothing else on it, for as long.
// Rounds interleave the two, the floor first in every other one; the median
// of the per-round ratios is reported.
//   bench_host_loop [prompt|slow|both] [ROUNDS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "rounds.h"
#include "vok/testing/TempDir.h"
#include "vokhost/HostCore.h"

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

struct Ticker {
    gint64 last = 0;
    gint64 worst = 0;
    guint source = 0;
    void start() {
        last = g_get_monotonic_time();
        worst = 0;
        source = g_timeout_add(
            1,
            [](gpointer p) -> gboolean {
                auto* t = static_cast<Ticker*>(p);
                const gint64 now = g_get_monotonic_time();
                t->worst = std::max(t->worst, now - t->last - 1000);
                t->last = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    double stop() {
        g_source_remove(source);
        return static_cast<double>(worst) / 1000.0;
    }
};

// One round of the system; its duration is what the floor gets.
double systemRound(bool slow, const std::vector<std::string>& files, const std::string& dir, const std::string& top,
                   double& seconds) {
    const pid_t agent = bench::startAgent(
        VOK_AGENT_SIM, dir, top, slow ? std::vector<std::string>{"--delay", "2500"} : std::vector<std::string>{});
    bench::CountingFileManager fm;
    vokhost::HostOptions o;
    o.command = {VOK_FINDERSYNC};
    o.log = [](const std::string&) {};
    vokhost::HostCore host(fm, o);
    host.start();
    bench::runFor(slow ? 20 : 10, [&] { return host.observed() && !host.observed()->empty(); });
    if (!slow) {
        host.activate("onDemandBackup:", "", {top});
        bench::runFor(1.2);  // file times count in whole seconds
    }
    const gint64 t0 = g_get_monotonic_time();
    Ticker ticker;
    ticker.start();
    // Shown as a file manager shows folders: a hundred files per turn.
    for (size_t i = 0; i < files.size(); i += kPerFolder) {
        for (size_t j = i; j < i + kPerFolder; ++j) host.emblemFor(files[j]);
        g_main_context_iteration(nullptr, FALSE);
    }
    if (slow) {
        bench::runFor(15);
    } else {
        const long n = static_cast<long>(files.size());
        bench::runFor(180, [&] { return fm.invalidated >= n && !host.busy(); });
        std::printf("  %ld of %ld files badged after %.1f s\n", fm.invalidated, n,
                    static_cast<double>(g_get_monotonic_time() - t0) / 1e6);
        // Every file edited, off the loop; the next refresh turns them all.
        std::atomic<bool> edited{false};
        std::thread edit([&] {
            for (const auto& p : files) {
                const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
                if (fd >= 0 && ::write(fd, "x", 1) < 0) std::perror(p.c_str());
                if (fd >= 0) ::close(fd);
            }
            edited = true;
        });
        bench::runFor(30, [&] { return edited.load(); });
        edit.join();
        bench::runFor(180, [&] { return fm.invalidated >= 2 * n && !host.busy(); });
        std::printf("  %ld of %ld turned Modified after %.1f s\n", fm.invalidated - n, n,
                    static_cast<double>(g_get_monotonic_time() - t0) / 1e6);
    }
    const double worst = ticker.stop();
    seconds = static_cast<double>(g_get_monotonic_time() - t0) / 1e6;
    host.stop();
    bench::stopAgent(agent);
    return worst;
}

double floorRound(double seconds) {
    Ticker ticker;
    ticker.start();
    bench::runFor(seconds);
    return ticker.stop();
}

using bench::median;

void scenario(bool slow, int rounds) {
    const vok::testing::TempDir scratch("vok-bench-loop");
    const std::string& dir = scratch.str();
    const std::string top = dir + "/data";
    std::vector<std::string> files;
    ::mkdir(top.c_str(), 0755);
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = top + "/f" + std::to_string(f);
        ::mkdir(folder.c_str(), 0755);
        for (int i = 0; i < kPerFolder; ++i) {
            files.push_back(folder + "/file" + std::to_string(i) + ".txt");
            const int fd = ::open(files.back().c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    std::vector<double> ratios, stalls, floors;
    double seconds = 0;
    for (int r = 0; r < rounds; ++r) {
        // The floor goes first every other round, as long as the system's
        // round before it.
        double f = r % 2 == 1 ? floorRound(seconds) : 0;
        const double s = systemRound(slow, files, dir, top, seconds);
        if (r % 2 == 0) f = floorRound(seconds);
        stalls.push_back(s);
        floors.push_back(f);
        ratios.push_back(s / std::max(f, 0.05));
        std::printf("%s round %d: longest stall %.2f ms over %.1f s; floor %.2f ms\n", slow ? "slow" : "prompt", r + 1,
                    s, seconds, f);
        std::fflush(stdout);
    }
    std::printf("%s: median longest stall %.2f ms (floor %.2f ms), median ratio %.2f\n", slow ? "slow" : "prompt",
                median(stalls), median(floors), median(ratios));
    char stall[64], floor[64];
    std::snprintf(stall, sizeof stall, "longest stall %.2f ms", median(stalls));
    std::snprintf(floor, sizeof floor, "the idle loop's: %.2f ms", median(floors));
    bench::printRatio(std::string("file manager's main loop during a refresh of 10,000 items, ") +
                          (slow ? "agent answering in 2.5 s" : "prompt agent"),
                      stall, floor, median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "both";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (bench::agentPortOpen()) {
        std::fprintf(stderr, "bench_host_loop: 127.0.0.1:27261 is taken; run it in tests/e2e/netns-run.sh\n");
        return 1;
    }
    if (which == "prompt" || which == "both") scenario(false, rounds);
    if (which == "slow" || which == "both") scenario(true, rounds);
    return 0;
}
