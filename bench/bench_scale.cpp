// What a large open folder costs, measured from outside: the real extension
// program started by the host core, vok-agent-sim on 127.0.0.1:27261, in a
// network namespace of the benchmark's own (tests/e2e/netns-run.sh), whose
// TCP counters then count the extension's agent exchanges and nothing else.
// For 10,000 and 50,000 protected files, a hundred to a folder:
// - opening: from the host's first requests until every badge is in, beside
//   the bare exchanges that needs (two a file, with the one status read);
// - idle, nothing changing: the agent exchanges a minute, how often each
//   item is asked (the pass period), the CPU seconds a minute of the
//   extension and of the simulator, and the extension's CPU per exchange
//   beside a bare exchange's (the client's CPU, same simulator, same
//   requests);
// - memory: the extension's resident size per remembered item beside the
//   path's bytes.
// Each round starts a new extension; its floors run before it in one round
// and after it in the next.
//   bench_scale [--items=N[,N...]] [--rounds=N] [--window=SECONDS] [--wrap=COMMAND]
// --wrap starts the extension under COMMAND (words split at blanks), a
// profiler say: "--wrap=valgrind --tool=callgrind"; its figures then
// describe the profiled program.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TickAgainstAgent.h"
#include "bench_host.h"
#include "rounds.h"
#include "vok/testing/ItemTree.h"
#include "vok/testing/TempDir.h"
#include "vokhost/HostCore.h"

namespace {

namespace vt = vokfindersync::testing;
using bench::human;
using bench::median;

constexpr unsigned short kAgentPort = 27261;
constexpr double kSamplePeriod = 0.1;  // seconds between two readings of the counters

// Connections this namespace has opened (connect() calls that got going).
long activeOpens() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Tcp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ActiveOpens") return std::atol(value.c_str());
    }
    return -1;
}

// CPU seconds of a process so far, all its threads.
double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f && i <= 15; ++i) {
        if (i == 14) utime = std::atof(f.c_str());
        if (i == 15) stime = std::atof(f.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How a process waited, summed over its threads: context switches it made
// (to wait for something) and was made to make (preempted), and seconds
// spent ready to run but waiting for a processor.
struct Waiting {
    double voluntary = 0, involuntary = 0, runDelay = 0;
    Waiting operator-(const Waiting& o) const {
        return {voluntary - o.voluntary, involuntary - o.involuntary, runDelay - o.runDelay};
    }
};
Waiting waiting(pid_t pid) {
    Waiting w;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir(dir.c_str()), ::closedir);
    while (const dirent* e = tasks ? ::readdir(tasks.get()) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(dir + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) w.voluntary += std::atof(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) w.involuntary += std::atof(line.c_str() + 27);
        }
        double exec = 0, delay = 0;
        if (std::ifstream(dir + e->d_name + "/schedstat") >> exec >> delay) w.runDelay += delay * 1e-9;
    }
    return w;
}

// Resident size of a process, in bytes.
double residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
    return 0;
}

struct Floors {
    double openWall = 0, openCpu = 0;  // the exchanges opening needs
    double passWall = 0, passCpu = 0;  // the exchanges of one refresh pass
    double agentCpu = 0;               // the simulator's, over both
    long exchanges = 0, failures = 0;
};

Floors runFloors(const vt::TickFloor& open, const vt::TickFloor& pass, pid_t agent) {
    Floors f;
    const double agent0 = processCpu(agent);
    double cpu0 = bench::threadCpuSeconds();
    f.openWall = open.run(f.failures);
    f.openCpu = bench::threadCpuSeconds() - cpu0;
    cpu0 = bench::threadCpuSeconds();
    f.passWall = pass.run(f.failures);
    f.passCpu = bench::threadCpuSeconds() - cpu0;
    f.agentCpu = processCpu(agent) - agent0;
    f.exchanges = static_cast<long>(open.exchanges() + pass.exchanges());
    return f;
}

struct System {
    bool ok = false;
    double openSeconds = 0, openExtensionCpu = 0, openHostCpu = 0;
    Waiting openWaits, idleWaits;  // the extension's
    long openExchanges = 0;
    double windowSeconds = 0;
    long exchanges = 0;  // during the window
    long busySamples = 0;
    double busySeconds = 0;  // of the window, with exchanges going on
    double passPeriod = 0;   // from the start of one pass to the next
    double extensionCpu = 0, agentCpu = 0;
    double rssBefore = 0, rssAfter = 0;
};

// A new extension opens every file of `tree`, then is watched idle for
// `window` seconds; a refresh pass makes `perPass` exchanges.
System runSystem(const vok::testing::ItemTree& tree, pid_t agent, double window, double perPass,
                 const std::vector<std::string>& wrap) {
    System s;
    bench::CountingFileManager fm;
    vokhost::HostOptions o;
    o.command = wrap;
    o.command.push_back(VOK_FINDERSYNC);
    o.log = [](const std::string&) {};
    vokhost::HostCore host(fm, o);
    host.start();
    bench::runFor(20, [&] { return host.observed() && !host.observed()->empty(); });
    const auto pid = host.pid();
    if (!pid || !host.observed()) {
        std::fprintf(stderr, "bench_scale: the extension did not start or observe\n");
        return s;
    }
    s.rssBefore = residentBytes(*pid);

    const long n = static_cast<long>(tree.items.size());
    long opens0 = activeOpens();
    double ext0 = processCpu(*pid), host0 = bench::threadCpuSeconds();
    Waiting waits0 = waiting(*pid);
    gint64 t0 = g_get_monotonic_time();
    // Shown as a file manager shows folders: a hundred files per turn.
    for (size_t i = 0; i < tree.items.size(); ++i) {
        host.emblemFor(tree.items[i]);
        if (i % vok::testing::ItemTree::kItemsPerFolder == vok::testing::ItemTree::kItemsPerFolder - 1)
            g_main_context_iteration(nullptr, FALSE);
    }
    bench::runFor(600, [&] { return fm.invalidated >= n && !host.busy(); });
    s.openSeconds = static_cast<double>(g_get_monotonic_time() - t0) / 1e6;
    s.openExtensionCpu = processCpu(*pid) - ext0;
    s.openWaits = waiting(*pid) - waits0;
    s.openHostCpu = bench::threadCpuSeconds() - host0;
    s.openExchanges = activeOpens() - opens0;
    if (fm.invalidated < n) {
        std::fprintf(stderr, "bench_scale: %ld of %ld badges in after 600 s\n", fm.invalidated, n);
        return s;
    }

    // Idle: the exchange counter read every 100 ms.
    struct Sampler {
        long last;
        std::vector<long> deltas;
    } sampler{activeOpens(), {}};
    const guint sampling = g_timeout_add(
        static_cast<guint>(kSamplePeriod * 1000),
        [](gpointer p) -> gboolean {
            auto* smp = static_cast<Sampler*>(p);
            const long now = activeOpens();
            smp->deltas.push_back(now - smp->last);
            smp->last = now;
            return G_SOURCE_CONTINUE;
        },
        &sampler);
    opens0 = activeOpens();
    ext0 = processCpu(*pid);
    waits0 = waiting(*pid);
    const double agent0 = processCpu(agent);
    t0 = g_get_monotonic_time();
    bench::runFor(window);
    s.windowSeconds = static_cast<double>(g_get_monotonic_time() - t0) / 1e6;
    g_source_remove(sampling);
    s.exchanges = activeOpens() - opens0;
    s.extensionCpu = processCpu(*pid) - ext0;
    s.idleWaits = waiting(*pid) - waits0;
    s.agentCpu = processCpu(agent) - agent0;
    // Runs of samples with exchanges: passes, and the probe alone now and
    // then. A run that starts with most of a pass's exchanges after it is a
    // pass starting (passes back to back make one run).
    std::vector<size_t> starts;
    for (size_t i = 0; i < sampler.deltas.size(); ++i) {
        if (sampler.deltas[i] == 0) continue;
        ++s.busySamples;
        if (i > 0 && sampler.deltas[i - 1] != 0) continue;
        long run = 0;
        for (size_t j = i; j < sampler.deltas.size() && sampler.deltas[j] != 0; ++j) run += sampler.deltas[j];
        if (static_cast<double>(run) >= perPass / 2) starts.push_back(i);
    }
    s.busySeconds = static_cast<double>(s.busySamples) * kSamplePeriod;
    if (starts.size() >= 2)
        s.passPeriod = static_cast<double>(starts.back() - starts.front()) * kSamplePeriod /
                       static_cast<double>(starts.size() - 1);
    else if (s.exchanges > 0)
        s.passPeriod = s.windowSeconds * perPass / static_cast<double>(s.exchanges);
    s.rssAfter = residentBytes(*pid);
    host.stop();
    s.ok = true;
    return s;
}

// The exchanges of `tree` made the shortest way; `withFolders`: as a pass
// asks them (the folders too), else as opening does (the files alone).
vt::TickFloor floorFor(vok::testing::ItemTree& tree, bool withFolders) {
    if (withFolders) return vt::TickFloor(tree, 2, kAgentPort);
    std::vector<std::string> folders;
    folders.swap(tree.folders);
    vt::TickFloor floor(tree, 2, kAgentPort);
    folders.swap(tree.folders);
    return floor;
}

std::string thousands(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    std::string s = buf;
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

std::string fixed(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

bool measure(int items, int rounds, double window, const std::vector<std::string>& wrap) {
    vok::testing::ItemTree tree(items);
    const vok::testing::TempDir scratch("vok-bench-scale");
    const pid_t agent = bench::startAgent(VOK_AGENT_SIM, scratch.str(), tree.root);
    if (!bench::agentPortOpen()) {
        std::fprintf(stderr, "bench_scale: vok-agent-sim did not start\n");
        return false;
    }
    const vt::TickFloor openFloor = floorFor(tree, false);
    const vt::TickFloor passFloor = floorFor(tree, true);
    if (!openFloor.ok() || !passFloor.ok()) {
        std::fprintf(stderr, "bench_scale: %s\n", (openFloor.ok() ? passFloor : openFloor).error().c_str());
        bench::stopAgent(agent);
        return false;
    }
    const double perPass = static_cast<double>(passFloor.exchanges());
    double pathBytes = 0;
    for (const auto& p : tree.items) pathBytes += static_cast<double>(p.size());
    pathBytes /= items;

    std::vector<double> open, openFloorWall, openRatio, openExtCpuPerEx, openFloorCpuPerEx, openCpuRatio,
        hostOverRefresh, passFloorWall, openSwitches, idleSwitches, openPreempted, idlePreempted, openDelay, idleDelay;
    std::vector<double> perMinute, period, busyPerPass, passRatio, extCpuMin, agentCpuMin, extCpuPerEx, floorCpuPerEx,
        cpuRatio, agentPerEx, agentFloorPerEx, perItem, hostCpuPerEx;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        Floors f;
        const bool floorFirst = r % 2 == 1;
        if (floorFirst) f = runFloors(openFloor, passFloor, agent);
        const System s = runSystem(tree, agent, window, perPass, wrap);
        if (!floorFirst) f = runFloors(openFloor, passFloor, agent);
        if (!s.ok || f.failures) {
            std::fprintf(stderr, "bench_scale: round %d failed (floor failures %ld)\n", r + 1, f.failures);
            ok = false;
            break;
        }
        const double minutes = s.windowSeconds / 60;
        const double passes = static_cast<double>(s.exchanges) / perPass;
        open.push_back(s.openSeconds);
        openFloorWall.push_back(f.openWall);
        openRatio.push_back(s.openSeconds / f.openWall);
        openExtCpuPerEx.push_back(s.openExtensionCpu / static_cast<double>(s.openExchanges));
        openFloorCpuPerEx.push_back(f.openCpu / static_cast<double>(openFloor.exchanges()));
        openCpuRatio.push_back(openExtCpuPerEx.back() / openFloorCpuPerEx.back());
        hostCpuPerEx.push_back(s.openHostCpu / static_cast<double>(s.openExchanges));
        perMinute.push_back(static_cast<double>(s.exchanges) / minutes);
        period.push_back(s.passPeriod);
        busyPerPass.push_back(s.busySeconds / passes);
        passFloorWall.push_back(f.passWall);
        passRatio.push_back(busyPerPass.back() / f.passWall);
        const auto perOpen = static_cast<double>(s.openExchanges), perIdle = static_cast<double>(s.exchanges);
        openSwitches.push_back(s.openWaits.voluntary / perOpen);
        idleSwitches.push_back(s.idleWaits.voluntary / perIdle);
        openPreempted.push_back(s.openWaits.involuntary / perOpen);
        idlePreempted.push_back(s.idleWaits.involuntary / perIdle);
        openDelay.push_back(s.openWaits.runDelay / perOpen);
        idleDelay.push_back(s.idleWaits.runDelay / perIdle);
        hostOverRefresh.push_back((s.openSeconds / static_cast<double>(openFloor.exchanges())) /
                                  (busyPerPass.back() / perPass));
        extCpuMin.push_back(s.extensionCpu / minutes);
        agentCpuMin.push_back(s.agentCpu / minutes);
        extCpuPerEx.push_back(s.extensionCpu / static_cast<double>(s.exchanges));
        floorCpuPerEx.push_back(f.passCpu / perPass);
        cpuRatio.push_back(extCpuPerEx.back() / floorCpuPerEx.back());
        agentPerEx.push_back(s.agentCpu / static_cast<double>(s.exchanges));
        agentFloorPerEx.push_back(f.agentCpu / static_cast<double>(f.exchanges));
        perItem.push_back((s.rssAfter - s.rssBefore) / items);
        std::printf(
            "%d items, round %d: open %.2f s (floor %.2f s, %ld exchanges, extension %.2f CPU-s, host %.2f CPU-s); "
            "idle %.1f s: %ld exchanges (%.2f passes, busy %.1f s), extension %.2f CPU-s, simulator %.2f CPU-s; "
            "floor: pass %.2f s, client %.2f CPU-s, simulator %.2f CPU-s over %ld; "
            "RSS %.0f -> %.0f KiB\n",
            items, r + 1, s.openSeconds, f.openWall, s.openExchanges, s.openExtensionCpu, s.openHostCpu,
            s.windowSeconds, s.exchanges, passes, s.busySeconds, s.extensionCpu, s.agentCpu, f.passWall, f.passCpu,
            f.agentCpu, f.exchanges, s.rssBefore / 1024, s.rssAfter / 1024);
        std::fflush(stdout);
    }
    bench::stopAgent(agent);
    if (!ok) return false;

    const std::string size = thousands(items);
    bench::printRatio("open " + size + " protected files until every badge is in (extension program, host core)",
                      human(median(open)),
                      "the bare exchanges (" + thousands(static_cast<double>(openFloor.exchanges())) +
                          "): " + human(median(openFloorWall)),
                      median(openRatio));
    bench::printRatio("the same opening, the extension's CPU per exchange", human(median(openExtCpuPerEx)),
                      "a bare exchange's client CPU: " + human(median(openFloorCpuPerEx)), median(openCpuRatio));
    bench::printFigure("the same opening, the host core's CPU per exchange", human(median(hostCpuPerEx)));
    bench::printFigure("idle, " + size + " files shown: agent exchanges a minute, each item asked every",
                       thousands(median(perMinute)) + "; " + fixed(median(period), 1) + " s (a pass busy " +
                           fixed(median(busyPerPass), 2) + " s)");
    bench::printFigure("idle, " + size + " files shown: CPU seconds a minute, extension / simulator",
                       fixed(median(extCpuMin), 1) + " / " + fixed(median(agentCpuMin), 1) +
                           " (simulator per exchange " + human(median(agentPerEx)) + ", against the floor's " +
                           human(median(agentFloorPerEx)) + ")");
    bench::printRatio("idle, " + size + " files shown: the extension's CPU per exchange", human(median(extCpuPerEx)),
                      "a bare exchange's client CPU: " + human(median(floorCpuPerEx)), median(cpuRatio));
    bench::printRatio("idle, " + size + " files shown: a refresh pass, busy time", fixed(median(busyPerPass), 2) + " s",
                      "its bare exchanges: " + human(median(passFloorWall)), median(passRatio));
    bench::printReference("a question from the host while opening " + size + " files, per exchange",
                          human(median(open) / static_cast<double>(openFloor.exchanges())),
                          "the same question in a refresh pass: " + human(median(busyPerPass) / perPass),
                          median(hostOverRefresh));
    bench::printFigure(
        "the extension's waits per exchange, opening / idle: switches to wait, preemptions, ready "
        "but waiting for a processor",
        fixed(median(openSwitches), 2) + " / " + fixed(median(idleSwitches), 2) + ", " +
            fixed(median(openPreempted), 2) + " / " + fixed(median(idlePreempted), 2) + ", " +
            human(median(openDelay)) + " / " + human(median(idleDelay)));
    bench::printRatio("memory per remembered item, " + size + " files (extension's resident size)",
                      thousands(median(perItem)) + " bytes", "the path's bytes: " + fixed(pathBytes, 0),
                      median(perItem) / pathBytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{10000, 50000};
    int rounds = 3;
    double window = 40;
    std::vector<std::string> wrap;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--items=", 0) == 0) {
            sizes.clear();
            std::istringstream list(a.substr(8));
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::max(100, std::atoi(n.c_str())));
        } else if (a.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(a.c_str() + 9));
        } else if (a.rfind("--window=", 0) == 0) {
            window = std::max(1.0, std::atof(a.c_str() + 9));
        } else if (a.rfind("--wrap=", 0) == 0) {
            std::istringstream words(a.substr(7));
            for (std::string w; words >> w;) wrap.push_back(w);
        } else {
            std::fprintf(stderr,
                         "usage: bench_scale [--items=N[,N...]] [--rounds=N] [--window=SECONDS] [--wrap=COMMAND]\n");
            return 2;
        }
    }
    const char* netns = std::getenv("VOK_NETNS");
    if (!netns || std::strcmp(netns, "private") != 0 || bench::agentPortOpen()) {
        std::fprintf(stderr, "bench_scale: needs a network namespace of its own: tests/e2e/netns-run.sh (as root)\n");
        return 1;
    }
    for (int items : sizes)
        if (!measure(items, rounds, window, wrap)) return 1;
    return 0;
}
