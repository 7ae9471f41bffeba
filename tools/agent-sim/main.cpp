// vok-agent-sim: a simulated backup agent for tests, demos and engineers.
// See docs/vok-agent-sim.md. Its command line is the one all our tools have
// (vok/tools/Cli.h): the same options, usage errors and exit statuses.
#include "SimServer.h"
#include "agtsvc_endpoint.h"
#include "vok/tools/Cli.h"
#include "vok/tools/Text.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr const char* kName = "vok-agent-sim";

sim::Stopper* g_stopper = nullptr;

void onSignal(int) {
    if (g_stopper) g_stopper->stop();
}

std::vector<vok::cli::Option> options() {
    return {
        {"port",
         0,
         "N",
         std::string("listen on ") + agtsvc::kAgentHost + ":N (default " + std::to_string(agtsvc::kAgentPort) +
             ",\nthe product's; 0: any free port)",
         {}},
        {"rules", 0, "FILE", "rule codes: one 'PATH-PREFIX CODE' per line,\nthe longest prefix wins", {}},
        {"store", 0, "FILE", "last-commit times, kept across restarts\n(default: in memory)", {}},
        {"events", 0, "FILE", "append the action commands as JSON lines\n('-': standard output)", {}},
        {"log-queries", 0, "", "log the questions (chkpathprot, getBoost, ...)\nas well", {}},
        {"gen-status", 0, "N", "the answer to getGenStatus (default 0)", {}},
        {"boost", 0, "", "start with boost mode on", {}},
        {"pause", 0, "", "start with pause mode on", {}},
        {"delay", 0, "MS", "delay every reply by MS milliseconds", {}},
        {"fault", 0, "KIND", "inject a fault (below)", {}},
        {"fault-only",
         0,
         "PREFIX",
         "delay and fault only the commands (and\noperations, such as listVersion2) starting\nwith PREFIX",
         {}},
        {"max-connections", 0, "N", "connections served at once (default 128)", {}},
        {"max-request", 0, "BYTES", "the largest request taken (default 1048576)", {}},
        {"request-timeout",
         0,
         "MS",
         "a request must arrive whole, and its answer be\ntaken, within MS (default 10000)",
         {}},
        {"ready-file", 0, "FILE", "write the port there once listening", {}},
        {"json", 0, "", "say when it listens, stops or cannot listen as\nJSON lines", {}},
        vok::cli::helpOption(),
        vok::cli::versionOption(),
    };
}

vok::cli::Program program() {
    vok::cli::Program p;
    p.name = kName;
    p.synopsis = "[OPTION]...";
    p.summary =
        "A simulated Vantrel Oskel backup agent: it answers the agent's SOAP service\n"
        "as the extension expects the real agent to, with rule codes from a rules file\n"
        "and last-commit times from a store that survives restarts; it records the\n"
        "actions it is asked for and injects faults on demand. For trying the\n"
        "extension, vok-finder and vok-agentctl without the real agent.";
    p.options = options();
    p.optionWords["fault"] = {"none",    "stall",  "close", "http", "soap-fault",
                              "garbage", "no-rep", "big",   "huge", "attrs"};
    p.sections = {
        {"Faults",
         "none, stall, close, http[=STATUS], soap-fault, garbage, no-rep,\n"
         "big[=BYTES] (the real answer padded to BYTES, default 10 MiB),\n"
         "huge[=BYTES] (the same, default 300 MiB), attrs[=N] (the real answer in an\n"
         "element with N attributes, default 80000)"},
        {"At run time",
         "Send 'simctl fault KIND', 'simctl delay MS', 'simctl only [PREFIX]',\n"
         "'simctl reset' or 'simctl status' as a command (e.g. vok-agentctl send)."},
        {"Operations",
         "Besides the commands, getProtectionStatus2, listVersion2 and browseAtPit2\n"
         "are answered from the store and the rules (vok-agentctl op); other\n"
         "operations are a SOAP fault."},
        {"Output",
         "A line when it listens ('vok-agent-sim: listening on 127.0.0.1:PORT') and\n"
         "one when it stops; with --json each is an object: {\"event\":\"listening\",\n"
         "\"host\":\"127.0.0.1\",\"port\":PORT}, {\"event\":\"stopped\"}, and\n"
         "{\"event\":\"failed\",\"reason\":...} when it cannot listen."},
        vok::cli::exitStatusSection({vok::cli::kExitOk, vok::cli::kExitFailed, vok::cli::kExitUsage}),
        {"See also", "docs/vok-agent-sim.md, vok-agentctl(1), vok-finder(1)"},
    };
    return p;
}

int usage(const std::string& problem) { return vok::cli::usageError(std::cerr, kName, problem); }

bool toNumber(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && !*end && errno == 0 && out >= min && out <= max;
}

// Written whole or not at all, so that a waiting test never reads half a port.
bool writeReadyFile(const std::string& file, unsigned short port) {
    const std::string tmp = file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fprintf(f, "%u\n", port) > 0;
    return std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), file.c_str()) == 0;
}

// One status line on standard output: for people, or a JSON object.
void say(bool json, const std::string& text, const nlohmann::json& object) {
    std::cout << (json ? object.dump() : std::string(kName) + ": " + text) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (vok::cli::wantsCompletion(args)) {
        std::cout << vok::cli::bashCompletion(program());
        return 0;
    }
    vok::cli::Args a;
    if (auto problem = vok::cli::parse(options(), args, a); !problem.empty()) return usage(problem);
    if (a.has("help")) {
        std::cout << vok::cli::helpText(program());
        return 0;
    }
    if (a.has("version")) {
        std::cout << vok::cli::versionText(kName);
        return 0;
    }
    if (!a.positionals.empty()) return usage("unexpected argument '" + a.positionals[0] + "' (options only)");

    sim::Options opts;
    sim::ServerOptions server;
    const bool json = a.has("json");
    long port = agtsvc::kAgentPort;
    // Each numeric option: its name, its range, what it is.
    struct Number {
        const char* name;
        long min, max;
        const char* what;
        long* out;
    };
    long gen = 0, delay = 0, conns = static_cast<long>(server.maxConnections),
         size = static_cast<long>(server.limits.maxBytes), timeout = static_cast<long>(server.requestTimeoutMs);
    const Number numbers[] = {
        {"port", 0, 65535, "0 to 65535", &port},
        {"gen-status", INT32_MIN, INT32_MAX, "a 32-bit integer", &gen},
        {"delay", 0, 600000, "0 to 600000 ms", &delay},
        {"max-connections", 1, 100000, "1 to 100000", &conns},
        {"max-request", 1024, 1L << 30, "1024 to 1073741824 bytes", &size},
        {"request-timeout", 1, 600000, "1 to 600000 ms", &timeout},
    };
    for (const auto& n : numbers)
        if (a.has(n.name) && !toNumber(a.get(n.name), n.min, n.max, *n.out))
            return usage(vok::cli::invalidValue(n.name, a.get(n.name), n.what));
    if (a.has("fault") && !sim::parseFault(a.get("fault"), opts.faults.kind, opts.faults.value))
        return usage(vok::cli::invalidValue(
            "fault", a.get("fault"),
            "none, stall, close, http[=STATUS], soap-fault, garbage, no-rep, big[=BYTES], huge[=BYTES], attrs[=N]"));
    opts.rulesFile = a.get("rules");
    opts.storeFile = a.get("store");
    opts.eventFile = a.get("events");
    opts.logQueries = a.has("log-queries");
    opts.genStatus = static_cast<std::int32_t>(gen);
    opts.boost = a.has("boost");
    opts.pause = a.has("pause");
    opts.faults.delayMs = static_cast<unsigned>(delay);
    opts.faults.only = a.get("fault-only");
    server.maxConnections = static_cast<size_t>(conns);
    server.limits.maxBytes = static_cast<size_t>(size);
    server.requestTimeoutMs = static_cast<unsigned>(timeout);
    const std::string readyFile = a.get("ready-file");

    std::unique_ptr<sim::SimAgent> agent;
    try {
        agent = std::make_unique<sim::SimAgent>(opts);
    } catch (const sim::LoadError& e) {
        // A file named on the command line that cannot be used: its name,
        // line and reason say enough without the hint.
        std::cerr << kName << ": " << e.what() << "\n";
        return vok::cli::kExitUsage;
    }

    sim::Stopper stopper;
    g_stopper = &stopper;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    server.port = static_cast<unsigned short>(port);
    std::string error;
    const int rc = sim::serve(
        *agent, server, stopper,
        [&](unsigned short bound) {
            say(json, std::string("listening on ") + agtsvc::kAgentHost + ":" + std::to_string(bound),
                {{"event", "listening"}, {"host", agtsvc::kAgentHost}, {"port", bound}});
            if (!readyFile.empty() && !writeReadyFile(readyFile, bound))
                std::cerr << kName << ": cannot write " << readyFile << ": " << std::strerror(errno) << "\n";
        },
        error);
    if (rc != 0) {
        if (json) say(json, "", {{"event", "failed"}, {"reason", vok::text::jsonSafe(error)}});
        std::cerr << kName << ": " << error << "\n";
        return vok::cli::kExitFailed;
    }
    say(json, "stopped", {{"event", "stopped"}});
    return vok::cli::kExitOk;
}
