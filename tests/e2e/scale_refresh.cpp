// Scale of the badge refresh: many remembered items over many refresh ticks
// against vok-agent-sim on loopback, through the real bridge and agent
// client, one new connection per exchange, each tick run as the timer runs
// it (a question per pass of the main run loop). Every tick is followed by
// its floor on the same simulator: the same exchanges made raw, with the
// channel's own request bytes (TickAgainstAgent.h). Per tick: its time, the
// floor's, their ratio, the items the agent left unanswered, connections in
// TIME_WAIT, and memory (this process's heap in use and resident size, the
// simulator's resident size). At the end: the median of the per-tick ratios.
// Fails (status 1) on an unanswered item, a failed exchange or a heap that
// grows after the first ticks.
//
//   vok-scale-refresh [--items N] [--ticks N] [--rule CODE] [--max-growth-kib K]
// Defaults: 10000 items in folders of 100, 30 ticks, rule 2 (protected: two
// exchanges per file, one per folder), 256 KiB. Run it in a network
// namespace of its own (tests/e2e/netns-run.sh) so that nothing else uses
// the ephemeral ports it runs through.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "TickAgainstAgent.h"
#include "vok/testing/ItemTree.h"
#include "vok/testing/SimulatorProcess.h"

namespace {

using vok::testing::ItemTree;
using Simulator = vok::testing::SimulatorProcess;
namespace vt = vokfindersync::testing;

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long heapInUseKiB() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Sockets in TIME_WAIT (state 06, IPv4) on the client's side of connections
// to `port` (each holds an ephemeral port) and on the server's side.
struct TimeWait {
    int client = 0, server = 0;
};
TimeWait timeWait(unsigned short port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    TimeWait n;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state;
        f >> sl >> local >> remote >> state;
        auto portOf = [](const std::string& a) { return std::stoul(a.substr(a.find(':') + 1), nullptr, 16); };
        if (state != "06") continue;
        n.client += portOf(remote) == port;
        n.server += portOf(local) == port;
    }
    return n;
}

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

int usage() {
    std::fprintf(stderr, "usage: vok-scale-refresh [--items N] [--ticks N] [--rule CODE] [--max-growth-kib K]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int items = 10000, ticks = 30, rule = 2;
    long maxGrowthKiB = 256;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const long v = std::atol(argv[++i]);
        if (a == "--items" && v > 0)
            items = static_cast<int>(v);
        else if (a == "--ticks" && v >= 3)
            ticks = static_cast<int>(v);
        else if (a == "--rule" && v >= 0)
            rule = static_cast<int>(v);
        else if (a == "--max-growth-kib" && v >= 0)
            maxGrowthKiB = v;
        else
            return usage();
    }

    ItemTree tree(items);
    Simulator sim(VOK_AGENT_SIM, tree.root, rule);
    if (sim.port() == 0) {
        std::fprintf(stderr, "vok-scale-refresh: vok-agent-sim did not start\n");
        return 1;
    }
    const vt::TickFloor floor(tree, rule, sim.port());
    if (!floor.ok()) {
        std::fprintf(stderr, "vok-scale-refresh: %s\n", floor.error().c_str());
        return 1;
    }
    AgentCommunicator::_lastFailedMs = 0;
    std::printf("items %zu in %zu folders, rule %d, %zu exchanges a tick, ephemeral ports %s, tcp_tw_reuse %s\n",
                tree.items.size(), tree.folders.size(), rule, floor.exchanges(),
                readFile("/proc/sys/net/ipv4/ip_local_port_range").c_str(),
                readFile("/proc/sys/net/ipv4/tcp_tw_reuse").c_str());

    StateDisplayMgr mgr;
    const std::vector<NSURL> urls = vt::rememberTree(mgr, tree);

    std::printf("%5s %9s %9s %7s %11s %10s %10s %11s %11s %11s\n", "tick", "time_s", "floor_s", "ratio", "unanswered",
                "tw_client", "tw_server", "heap_kib", "rss_kib", "sim_rss_kib");
    std::vector<double> times, ratios;
    long unansweredTotal = 0, floorFailures = 0, heapAfterWarmUp = 0, heapLast = 0;
    int timeWaitMax = 0;
    for (int t = 1; t <= ticks; ++t) {
        const vt::TickOutcome tick = vt::timerTick(mgr, urls);
        const long heap = heapInUseKiB();
        const double raw = floor.run(floorFailures);
        const TimeWait tw = timeWait(sim.port());
        times.push_back(tick.seconds);
        ratios.push_back(tick.seconds / raw);
        unansweredTotal += tick.unanswered;
        timeWaitMax = std::max(timeWaitMax, tw.client);
        if (t == 2) heapAfterWarmUp = heap;
        heapLast = heap;
        std::printf("%5d %9.3f %9.3f %7.2f %11ld %10d %10d %11ld %11ld %11ld\n", t, tick.seconds, raw, ratios.back(),
                    tick.unanswered, tw.client, tw.server, heap, residentKiB(0), residentKiB(sim.pid()));
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    std::sort(ratios.begin(), ratios.end());
    const double median = times[times.size() / 2];
    std::printf("tick median %.3f s (min %.3f, max %.3f) for %zu exchanges: %.1f us per exchange\n", median,
                times.front(), times.back(), floor.exchanges(), median / static_cast<double>(floor.exchanges()) * 1e6);
    std::printf("tick / floor: median of the per-tick ratios %.2f (min %.2f, max %.2f)\n", ratios[ratios.size() / 2],
                ratios.front(), ratios.back());
    std::printf(
        "unanswered items %ld, failed exchanges %s (floor %ld), client TIME_WAIT at most %d, heap growth after tick 2: "
        "%ld KiB\n",
        unansweredTotal, AgentCommunicator::_lastFailedMs.load() ? "some" : "none", floorFailures, timeWaitMax,
        heapLast - heapAfterWarmUp);
    agent_testing::setAgentPort(0);
    const bool ok = unansweredTotal == 0 && floorFailures == 0 && AgentCommunicator::_lastFailedMs.load() == 0 &&
                    heapLast - heapAfterWarmUp <= maxGrowthKiB;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
