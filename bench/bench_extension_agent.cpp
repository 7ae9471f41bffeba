// One badge refresh tick over 10,000 remembered items in 100 folders against
// vok-agent-sim on loopback, through the real bridge: every item costs one
// or two agent exchanges, each on a new connection. Set beside
// bench_extension (the same tick against an instant bridge) it shows how
// little of a tick is the extension's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentCommunicatorTesting.h"
#include "bench_tree.h"

extern char** environ;

namespace {

using bench::Tree;

// vok-agent-sim on a port of the system's choosing, with `rule` for the
// whole tree; stopped with SIGTERM.
class Simulator {
public:
    Simulator(const std::string& root, int rule) : _dir(root + "-sim") {
        std::filesystem::create_directory(_dir);
        std::ofstream(_dir + "/rules") << root << " " << rule << "\n";
        const std::string ready = _dir + "/ready";
        std::vector<std::string> args{VOK_AGENT_SIM, "--port", "0", "--rules", _dir + "/rules", "--ready-file", ready};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Bounded wait for the port.
        for (int i = 0; _pid > 0 && i < 500 && _port == 0; ++i) {
            std::ifstream in(ready);
            unsigned port = 0;
            if (in >> port)
                _port = static_cast<unsigned short>(port);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Simulator() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        std::filesystem::remove_all(_dir);
    }
    unsigned short port() const { return _port; }

private:
    std::string _dir;
    pid_t _pid = -1;
    unsigned short _port = 0;
};

// Arg: the rule for the tree. 1 (protected by server rules): two commands
// per file; 0 (no information): one. One iteration each: a tick takes
// seconds.
void BM_RefreshTickAgainstSimulator(benchmark::State& state) {
    Tree tree;
    Simulator sim(tree.root, static_cast<int>(state.range(0)));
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
