// One badge refresh tick over 10,000 remembered items in 100 folders against
// vok-agent-sim on loopback, through the real bridge: every item costs one
// or two agent exchanges, each on a new connection. Set beside
// bench_extension (the same tick against an instant bridge) it shows how
// little of a tick is the extension's own.
#include <benchmark/benchmark.h>

#include "AgentCommunicatorTesting.h"
#include "bench_tree.h"
#include "vok/testing/SimulatorProcess.h"

namespace {

using bench::Tree;
using Simulator = vok::testing::SimulatorProcess;

// Arg: the rule for the tree. 1 (protected by server rules): two commands
// per file; 0 (no information): one. One iteration each: a tick takes
// seconds.
void BM_RefreshTickAgainstSimulator(benchmark::State& state) {
    Tree tree;
    Simulator sim(VOK_AGENT_SIM, tree.root, static_cast<int>(state.range(0)));
    if (sim.port() == 0) {
        state.SkipWithError("vok-agent-sim did not start");
        return;
    }
    agent_testing::setAgentPort(sim.port());
    StateDisplayMgr mgr;
    tree.rememberIn(mgr);

    auto& controller = FIFinderSyncController::defaultController();
    const NSURL probe = NSURL::fileURLWithPath(tree.items.back());
    for (auto _ : state) {
        // No file is ever badged "Parprot": if it stays, the last question
        // went unanswered (and the back-off refused every one after it).
        controller.setBadgeIdentifier("Parprot", probe);
        mgr.refreshBadges();
        if (controller.badgeIdentifierForURL(probe) == "Parprot") {
            state.SkipWithError("the agent did not answer every question");
            break;
        }
    }
    agent_testing::setAgentPort(0);
    bench::setCounters(state, tree.size());
}
BENCHMARK(BM_RefreshTickAgainstSimulator)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
