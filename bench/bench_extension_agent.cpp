// The extension against a real agent, through the real bridge, every
// exchange on a new connection.
//
// BM_RefreshTickAgainstSimulator: one badge refresh tick over 10,000
// remembered items in 100 folders against vok-agent-sim, as the timer runs
// it, in rounds with its floor on the same simulator: the same exchanges
// made raw with the channel's own request bytes, and the one status read
// per item (TickAgainstAgent.h).
//
// BM_HostCallWait: how long the host's calls wait while a tick runs. A host
// thread sends toolbar calls (no agent question of their own) one after the
// other over the host connection and times each answer; the floor is the
// same calls with no tick. Against the simulator over 10,000 items, and
// against an agent that answers every command in 2.5 s over a tick of three
// questions; the tick as the timer runs it (stepped) or held in one go
// (whole). ratio: the longest wait over the longest of the same calls with
// no tick (the floor, measured in the same round); the median and p99 waits
// beside the tick's time per exchange (the extension's own probe, every
// 10 s, included); pass_max: the longest pass of the run loop during the
// tick, which a call may have to wait for.
//
// BM_ShowAgainstSimulator: a new extension shown 10,000 (50,000) protected
// files at once through the host protocol while its timers run (its
// refresh comes every 10 s over what it remembers so far), until every
// badge is in, beside the bare exchanges that needs; and a question from
// the host against the same question from the extension's refresh tick.
#include <benchmark/benchmark.h>

#include <thread>

#include "AgentCommunicatorTesting.h"
#include "ScriptedAgent.h"
#include "TickAgainstAgent.h"
#include "bench_inprocess_host.h"
#include "rounds.h"
#include "bench_tree.h"
#include "vok/testing/SimulatorProcess.h"

namespace {

using bench::Tree;
using Simulator = vok::testing::SimulatorProcess;
namespace vt = vokfindersync::testing;

// Arg: the rule for the tree. 1 (protected by server rules): two commands
// per file; 0 (no information): one.
void BM_RefreshTickAgainstSimulator(benchmark::State& state) {
    Tree tree;
    const int rule = static_cast<int>(state.range(0));
    Simulator sim(VOK_AGENT_SIM, tree.root, rule);
    if (sim.port() == 0) return state.SkipWithError("vok-agent-sim did not start");
    const vt::TickFloor floor(tree, rule, sim.port());
    if (!floor.ok()) return state.SkipWithError(floor.error().c_str());
    StateDisplayMgr mgr;
    const auto files = tree.rememberIn(mgr);
    bench::PairedRounds rounds;
    long failures = 0;
    for (auto _ : state) {
        long unanswered = 0;
        rounds.run(
            state,
            [&] {
                const vt::TickOutcome tick = vt::timerTick(mgr, files);
                unanswered = tick.unanswered;
                return tick.seconds;
            },
            [&] { return floor.run(failures); });
        if (unanswered || failures) {
            state.SkipWithError("the agent did not answer every question");
            break;
        }
    }
    agent_testing::setAgentPort(0);
    rounds.report(state, "refresh tick against vok-agent-sim, rule " + std::to_string(rule), "raw");
    state.counters["exchanges"] = static_cast<double>(floor.exchanges());
    bench::setCounters(state, tree.size());
}
BENCHMARK(BM_RefreshTickAgainstSimulator)
    ->ArgName("rule")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kPrompt = 0, kSlow = 1;
constexpr double kSlowAnswerSeconds = 2.5;

platform::HostCall toolbarCall() {
    platform::HostCall call;
    call.type = platform::HostCall::Type::Toolbar;
    return call;
}

struct Waits {
    std::vector<double> duringTick;
    double tickSeconds = 0;
    double longestPass = 0;  // of the run loop during the tick: its longest exchange
};

// A tick with the host calling all along.
Waits tickWaits(bench::InProcessHost& host, bool stepped) {
    StateDisplayMgr& mgr = *host.extension->refreshMgr;
    Waits w;
    std::atomic<bool> ticking{true};
    bool wholeDone = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (stepped) {
        mgr.startRefreshTick();
    } else {
        dispatch_async(dispatch_get_main_queue(), [&] {
            mgr.refreshBadges();
            wholeDone = true;
        });
    }
    auto lastPass = t0;
    host.serve(
        [&] {
            while (ticking) w.duringTick.push_back(host.roundTrip(toolbarCall()));
        },
        [&] {
            if (!ticking) return;
            const auto now = std::chrono::steady_clock::now();
            w.longestPass = std::max(w.longestPass, std::chrono::duration<double>(now - lastPass).count());
            lastPass = now;
            if (stepped ? !mgr.isRefreshing() : wholeDone) {
                w.tickSeconds = std::chrono::duration<double>(now - t0).count();
                ticking = false;
            }
        });
    return w;
}

// The floor: `n` of the same calls with the extension idle.
std::vector<double> idleWaits(bench::InProcessHost& host, size_t n) {
    std::vector<double> idle;
    host.serve([&] {
        for (size_t i = 0; i < n; ++i) idle.push_back(host.roundTrip(toolbarCall()));
    });
    return idle;
}

// Args: agent (0 the simulator over 10,000 items, 1 the slow agent over
// two files in a folder), tick (1 stepped, 0 whole).
void BM_HostCallWait(benchmark::State& state) {
    const bool slow = state.range(0) == kSlow;
    const bool stepped = state.range(1) == 1;
    Tree tree(slow ? 2 : Tree::kItems);
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<ScriptedAgent> slowAgent;
    if (slow) {
        slowAgent = std::make_unique<ScriptedAgent>([](const std::string&) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kSlowAnswerSeconds));
            return ScriptedAgent::rep("0");
        });
        agent_testing::setAgentPort(slowAgent->port());
    } else {
        sim = std::make_unique<Simulator>(VOK_AGENT_SIM, tree.root, 1);
        if (sim->port() == 0) return state.SkipWithError("vok-agent-sim did not start");
        agent_testing::setAgentPort(sim->port());
    }
    bench::InProcessHost host;
    // Only the ticks this benchmark starts.
    StateDisplayMgr::refreshBadgesTimer->invalidate();
    tree.rememberIn(*host.extension->refreshMgr);
    // The simulator protects the files (two commands each), the slow agent
    // protects nothing (one).
    const double exchanges = static_cast<double>(tree.folders.size() + tree.items.size() * (slow ? 1 : 2));

    std::vector<double> maxWaits, p99Waits, p50Waits, idleMax, idleP50, perExchange, longestPass, ratios;
    size_t idleCalls = 0;
    for (auto _ : state) {
        // The floor goes first every other round, with as many calls as the
        // last tick saw (at most 2,000).
        Waits w;
        std::vector<double> idle;
        const bool idleFirst = maxWaits.size() % 2 == 1;
        if (idleFirst) idle = idleWaits(host, idleCalls);
        w = tickWaits(host, stepped);
        idleCalls = std::min<size_t>(w.duringTick.size(), 2000);
        if (!idleFirst) idle = idleWaits(host, idleCalls);
        const double longest = bench::quantile(w.duringTick, 1.0);
        maxWaits.push_back(longest);
        p99Waits.push_back(bench::quantile(w.duringTick, 0.99));
        p50Waits.push_back(bench::quantile(w.duringTick, 0.5));
        idleMax.push_back(bench::quantile(idle, 1.0));
        idleP50.push_back(bench::quantile(idle, 0.5));
        perExchange.push_back(w.tickSeconds / exchanges);
        longestPass.push_back(w.longestPass);
        ratios.push_back(longest / idleMax.back());
        state.SetIterationTime(longest);
    }
    agent_testing::setAgentPort(0);
    state.counters["wait_max_ms"] = bench::median(maxWaits) * 1e3;
    state.counters["wait_p99_ms"] = bench::median(p99Waits) * 1e3;
    state.counters["wait_p50_ms"] = bench::median(p50Waits) * 1e3;
    state.counters["idle_max_ms"] = bench::median(idleMax) * 1e3;
    state.counters["idle_p50_ms"] = bench::median(idleP50) * 1e3;
    state.counters["exchange_ms"] = bench::median(perExchange) * 1e3;
    state.counters["pass_max_ms"] = bench::median(longestPass) * 1e3;
    state.counters["ratio"] = bench::median(ratios);
    if (maxWaits.empty()) return;
    const std::string what = std::string("host-call wait during a tick, ") + (slow ? "2.5 s agent" : "prompt agent") +
                             (stepped ? ", stepped" : ", whole");
    bench::printRatio("longest " + what, "wait " + bench::human(bench::median(maxWaits)),
                      "the longest of the same calls, no tick: " + bench::human(bench::median(idleMax)),
                      bench::median(ratios));
    // What a wait is made of: one exchange of the tick, for comparison.
    bench::printFigure("median and p99 " + what,
                       bench::human(bench::median(p50Waits)) + ", " + bench::human(bench::median(p99Waits)) +
                           " (no tick: " + bench::human(bench::median(idleP50)) + "; the tick's time per exchange " +
                           bench::human(bench::median(perExchange)) + ")");
}
BENCHMARK(BM_HostCallWait)
    ->ArgNames({"slow", "stepped"})
    ->Args({kPrompt, 1})
    ->Args({kPrompt, 0})
    ->Args({kSlow, 1})
    ->Args({kSlow, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The exchanges that showing every file of `tree` needs: per file
// "chkpathprot" and "chkpathprotex" (the rule protects) with the one status
// read that comparing the times needs. Showing observes the folders but asks
// nothing about them, so they are left out.
vt::TickFloor showFloor(Tree& tree, unsigned short port) {
    std::vector<std::string> folders;
    folders.swap(tree.folders);
    vt::TickFloor floor(tree, 1, port);
    folders.swap(tree.folders);
    return floor;
}

// Arg: the files shown, a hundred to a folder, all protected (two commands
// each). The system: a new extension shown them all at once by its host,
// until every badge is in; the floor: the bare exchanges that needs. Also
// the extension's first refresh tick over them, for the cost of the same
// question asked by the refresh.
void BM_ShowAgainstSimulator(benchmark::State& state) {
    const auto files = static_cast<size_t>(state.range(0));
    Tree tree(static_cast<int>(files));
    Simulator sim(VOK_AGENT_SIM, tree.root, 1);
    if (sim.port() == 0) return state.SkipWithError("vok-agent-sim did not start");
    const vt::TickFloor floor = showFloor(tree, sim.port());
    if (!floor.ok()) return state.SkipWithError(floor.error().c_str());
    agent_testing::setAgentPort(sim.port());
    const double showExchanges = static_cast<double>(floor.exchanges());
    const double tickExchanges = showExchanges + static_cast<double>(tree.folders.size());
    bench::PairedRounds rounds;
    std::vector<double> hostQuestion, refreshQuestion, hostOverRefresh;
    long failures = 0;
    for (auto _ : state) {
        size_t remembered = 0;
        double tick = 0;
        rounds.run(
            state,
            [&] {
                const double show = bench::showTree(tree, files, remembered, [&](bench::InProcessHost& host) {
                    StateDisplayMgr& mgr = *host.extension->refreshMgr;
                    // The timer's ticks end first, and none follows: a tick
                    // longer than 10 s would otherwise bring the next.
                    StateDisplayMgr::refreshBadgesTimer->invalidate();
                    while (mgr.isRefreshing()) RunLoop::main().runPending();
                    tick = bench::seconds([&] {
                        mgr.startRefreshTick();
                        while (mgr.isRefreshing()) RunLoop::main().runPending();
                    });
                });
                hostQuestion.push_back(show / showExchanges);
                refreshQuestion.push_back(tick / tickExchanges);
                hostOverRefresh.push_back(hostQuestion.back() / refreshQuestion.back());
                return show;
            },
            [&] { return floor.run(failures); });
        if (remembered != files || failures) {
            state.SkipWithError("the agent did not answer every question");
            break;
        }
    }
    agent_testing::setAgentPort(0);
    std::string size = std::to_string(files);
    for (int i = static_cast<int>(size.size()) - 3; i > 0; i -= 3) size.insert(static_cast<size_t>(i), ",");
    rounds.report(state, "show " + size + " files until every badge is in, vok-agent-sim",
                  "bare exchanges (" + std::to_string(floor.exchanges()) + ")");
    if (hostQuestion.empty()) return;
    state.counters["host_question_us"] = bench::median(hostQuestion) * 1e6;
    state.counters["refresh_question_us"] = bench::median(refreshQuestion) * 1e6;
    bench::printReference(
        "a question from the host while showing " + size + " files, per exchange",
        bench::human(bench::median(hostQuestion)),
        "the same question asked by the refresh tick: " + bench::human(bench::median(refreshQuestion)),
        bench::median(hostOverRefresh));
}
BENCHMARK(BM_ShowAgainstSimulator)
    ->ArgName("files")
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
