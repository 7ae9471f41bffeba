// Scale of the badge refresh: many remembered items over many refresh ticks
// against vok-agent-sim on loopback, through the real bridge and agent
// client, one new connection per exchange. Per tick: its time, the items the
// agent left unanswered, connections in TIME_WAIT, and memory (this process's
// heap in use and resident size, the simulator's resident size). At the end
// the tick time is set beside the floor: the same number of raw HTTP
// exchanges with the simulator, new connection each, measured here too.
// Fails (status 1) on an unanswered item or a heap that grows after the
// first ticks.
//
//   vok-scale-refresh [--items N] [--ticks N] [--rule CODE] [--max-growth-kib K]
// Defaults: 10000 items in folders of 100, 30 ticks, rule 2 (protected: two
// exchanges per file, one per folder), 256 KiB. Run it in a network
// namespace of its own (tests/e2e/netns-run.sh) so that nothing else uses
// the ephemeral ports it runs through.
#include <malloc.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "FinderSync.h"
#include "agent/AgentCommandNames.h"
#include "raw_server.h"
#include "vok/testing/ItemTree.h"
#include "vok/testing/SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

using vok::testing::ItemTree;
using Simulator = vok::testing::SimulatorProcess;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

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

// Seconds per raw exchange with the simulator: connect, send the channel's
// bytes, read to the peer's close. The floor any client has to pay.
double rawFloor(unsigned short port, const std::string& request, int count, int& failures) {
    const sockaddr_in a = loopback::address(port);
    std::string in;
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!loopback::exchange(a, request, in) || in.find("<rep>") == std::string::npos) ++failures;
    }
    return secondsSince(t0) / count;
}

// Seconds per AgentCommunicator::call with the simulator.
double channelCost(unsigned short port, const std::string& command, int count, int& failures) {
    agent_testing::setAgentPort(port);
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string reply;
        if (!AgentCommunicator().call(command, reply)) ++failures;
    }
    return secondsSince(t0) / count;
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
    std::printf("items %zu in %zu folders, rule %d, ephemeral ports %s, tcp_tw_reuse %s\n", tree.items.size(),
                tree.folders.size(), rule, readFile("/proc/sys/net/ipv4/ip_local_port_range").c_str(),
                readFile("/proc/sys/net/ipv4/tcp_tw_reuse").c_str());

    // The floor first, on the same simulator and the same kind of question.
    const std::string question = agent_commands::withArgument(agent_commands::kChkPathProt, tree.items.front());
    int floorFailures = 0;
    const double floor = rawFloor(sim.port(), channelRequestBytes(question), 2000, floorFailures);
    const double channel = channelCost(sim.port(), question, 2000, floorFailures);
    AgentCommunicator::_lastFailedMs = 0;
    agent_testing::setAgentPort(sim.port());

    StateDisplayMgr mgr;
    for (const auto& folder : tree.folders) mgr.observedFilesByFolder[folder];
    std::vector<NSURL> urls;
    for (const auto& file : tree.items) {
        urls.push_back(NSURL::fileURLWithPath(file));
        mgr.addFileToBadgedFiles(urls.back(), 0);
    }
    auto& controller = FIFinderSyncController::defaultController();

    // Exchanges per tick: one per folder, one or two per file (two when
    // the rule protects: the commit time is asked too).
    const long exchanges = static_cast<long>(tree.folders.size()) +
                           static_cast<long>(tree.items.size()) * (rule == 1 || rule == 2 ? 2 : 1);
    std::printf("floor: raw exchange %.1f us, channel call %.1f us (%d failed)\n", floor * 1e6, channel * 1e6,
                floorFailures);
    std::printf("%5s %9s %11s %10s %10s %11s %11s %11s\n", "tick", "time_s", "unanswered", "tw_client", "tw_server",
                "heap_kib", "rss_kib", "sim_rss_kib");
    std::vector<double> times;
    long unansweredTotal = 0, heapAfterWarmUp = 0, heapLast = 0;
    int timeWaitMax = 0;
    for (int t = 1; t <= ticks; ++t) {
        // No file is ever badged "Parprot": one that keeps it went unanswered.
        for (const auto& u : urls) controller.setBadgeIdentifier("Parprot", u);
        const auto t0 = Clock::now();
        mgr.refreshBadges();
        const double took = secondsSince(t0);
        long unanswered = 0;
        for (const auto& u : urls) unanswered += controller.badgeIdentifierForURL(u) == "Parprot";
        const TimeWait tw = timeWait(sim.port());
        const long heap = heapInUseKiB();
        times.push_back(took);
        unansweredTotal += unanswered;
        timeWaitMax = std::max(timeWaitMax, tw.client);
        if (t == 2) heapAfterWarmUp = heap;
        heapLast = heap;
        std::printf("%5d %9.3f %11ld %10d %10d %11ld %11ld %11ld\n", t, took, unanswered, tw.client, tw.server, heap,
                    residentKiB(0), residentKiB(sim.pid()));
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double floorTick = exchanges * floor;
    std::printf("tick median %.3f s (min %.3f, max %.3f) for %ld exchanges: %.1f us per exchange\n", median,
                times.front(), times.back(), exchanges, median / exchanges * 1e6);
    std::printf(
        "floor for the same exchanges %.3f s: tick / floor = %.2f; channel-call estimate %.3f s: tick / "
        "estimate = %.2f\n",
        floorTick, median / floorTick, exchanges * channel, median / (exchanges * channel));
    std::printf(
        "unanswered items %ld, failed exchanges %s, client TIME_WAIT at most %d, heap growth after tick 2: %ld KiB\n",
        unansweredTotal, AgentCommunicator::_lastFailedMs.load() ? "some" : "none", timeWaitMax,
        heapLast - heapAfterWarmUp);
    agent_testing::setAgentPort(0);
    const bool ok = unansweredTotal == 0 && AgentCommunicator::_lastFailedMs.load() == 0 &&
                    heapLast - heapAfterWarmUp <= maxGrowthKiB;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
