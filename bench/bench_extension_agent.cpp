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
// (whole). ratio: the longest wait over the tick's time per exchange (the
// extension's own probe, every 10 s, included); pass_max: the longest pass of
// the run loop during the tick, which a call may have to wait for.
//
// BM_ShowAgainstSimulator: a host showing 10,000 and then 50,000 items
// through the host protocol while the extension's timers run (its refresh
// comes every 10 s over what it remembers so far); ratio: the cost per item
// at 50,000 over the cost per item at 10,000.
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
        const vt::TickOutcome tick = vt::timerTick(mgr, files);
        const double raw = floor.run(failures);
        if (tick.unanswered || failures) {
            state.SkipWithError("the agent did not answer every question");
            break;
        }
        rounds.add(state, tick.seconds, raw);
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
    std::vector<double> duringTick, idle;
    double tickSeconds = 0;
    double longestPass = 0;  // of the run loop during the tick: its longest exchange
};

// One round: a tick with the host calling all along, then as many calls
// (at most 2,000) with the extension idle.
Waits waitRound(bench::InProcessHost& host, bool stepped) {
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
    const size_t n = std::min<size_t>(w.duringTick.size(), 2000);
    host.serve([&] {
        for (size_t i = 0; i < n; ++i) w.idle.push_back(host.roundTrip(toolbarCall()));
    });
    return w;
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
    for (auto _ : state) {
        const Waits w = waitRound(host, stepped);
        const double longest = bench::quantile(w.duringTick, 1.0);
        maxWaits.push_back(longest);
        p99Waits.push_back(bench::quantile(w.duringTick, 0.99));
        p50Waits.push_back(bench::quantile(w.duringTick, 0.5));
        idleMax.push_back(bench::quantile(w.idle, 1.0));
        idleP50.push_back(bench::quantile(w.idle, 0.5));
        perExchange.push_back(w.tickSeconds / exchanges);
        longestPass.push_back(w.longestPass);
        ratios.push_back(longest / perExchange.back());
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
    if (!maxWaits.empty())
        bench::printRatio(std::string("longest host-call wait during a tick, ") +
                              (slow ? "2.5 s agent" : "prompt agent") + (stepped ? ", stepped" : ", whole"),
                          "wait " + bench::human(bench::median(maxWaits)),
                          "one exchange " + bench::human(bench::median(perExchange)), bench::median(ratios));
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

// Seconds for a new extension to be shown the first `files` items; -1 when
// the agent left some unanswered.
double showAgainstAgent(const Tree& tree, size_t files) {
    size_t remembered = 0;
    const double seconds = bench::showTree(tree, files, remembered);
    return remembered == files ? seconds : -1;
}

void BM_ShowAgainstSimulator(benchmark::State& state) {
    constexpr size_t kSmall = 10000, kLarge = 50000;
    Tree tree(kLarge);
    Simulator sim(VOK_AGENT_SIM, tree.root, 0);
    if (sim.port() == 0) return state.SkipWithError("vok-agent-sim did not start");
    agent_testing::setAgentPort(sim.port());
    bench::PairedRounds rounds;
    std::vector<double> small, large;
    for (auto _ : state) {
        small.push_back(showAgainstAgent(tree, kSmall));
        large.push_back(showAgainstAgent(tree, kLarge));
        if (small.back() < 0 || large.back() < 0) {
            state.SkipWithError("the agent did not answer every question");
            break;
        }
        rounds.add(state, large.back(), small.back() * (kLarge / kSmall));
    }
    agent_testing::setAgentPort(0);
    rounds.report(state, "show 50,000 items against 5 x 10,000, vok-agent-sim", "small_scaled");
    state.counters["per_item_10k_us"] = bench::median(small) / kSmall * 1e6;
    state.counters["per_item_50k_us"] = bench::median(large) / kLarge * 1e6;
}
BENCHMARK(BM_ShowAgainstSimulator)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
