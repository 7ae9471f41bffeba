// vok-agent-sim: a simulated backup agent for tests, demos and engineers.
// See docs/vok-agent-sim.md.
#include "SimServer.h"
#include "agtsvc_endpoint.h"

#include <fcntl.h>
#include <getopt.h>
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

// A signal handler gets no context argument, so it reaches the stopper through this pointer. It
// points at a local of main, which has to outlive the serve call.
sim::Stopper* g_stopper = nullptr;

// Runs in signal context, between any two instructions of the program, so it must keep to
// async-signal-safe work: no allocation, no stream output, no locks.
void onSignal(int) {
    if (g_stopper) g_stopper->stop();
}

// Put together at run time so that host and default port come from the same constants the server
// uses. The other defaults are typed into the text and have to be changed by hand along with the
// code that sets them.
const std::string kUsage = std::string(
                               "Usage: vok-agent-sim [OPTION]...\n"
                               "A simulated Vantrel Oskel backup agent: it answers the agent's SOAP service as the\n"
                               "extension expects the real agent to, with rule codes from a rules file and\n"
                               "last-commit times from a store that survives restarts; it records the actions it\n"
                               "is asked for and injects faults on demand. For trying the extension, vok-finder\n"
                               "and vok-agentctl without the real agent.\n"
                               "\n"
                               "Options:\n"
                               "  --port N            listen on ") +
                           agtsvc::kAgentHost + ":N (default " + std::to_string(agtsvc::kAgentPort) +
                           "; 0: any free port)\n"
                           "  --rules FILE        rule codes: one 'PATH-PREFIX CODE' per line, longest prefix wins\n"
                           "  --store FILE        last-commit times, kept across restarts (default: in memory)\n"
                           "  --events FILE       append the action commands as JSON lines ('-': standard output)\n"
                           "  --log-queries       log the questions (chkpathprot, getBoost, ...) as well\n"
                           "  --gen-status N      answer to getGenStatus (default 0)\n"
                           "  --boost, --pause    start with boost or pause mode on\n"
                           "  --delay MS          delay every reply\n"
                           "  --fault KIND        none, stall, close, http[=STATUS], soap-fault, garbage, no-rep,\n"
                           "                      big[=BYTES] (the real answer padded to BYTES, default 10 MiB),\n"
                           "                      huge[=BYTES] (the same, default 300 MiB), attrs[=N] (the real\n"
                           "                      answer in an element with N attributes, default 80000)\n"
                           "  --fault-only PREFIX delay and fault only the commands (and operations, such as\n"
                           "                      listVersion2) starting with PREFIX\n"
                           "  --max-connections N connections served at once (default 128)\n"
                           "  --max-request BYTES largest request taken (default 1048576)\n"
                           "  --request-timeout MS a request must arrive whole, and its answer be taken,\n"
                           "                      within MS (default 10000)\n"
                           "  --ready-file FILE   write the port there once listening\n"
                           "  --help              this text\n"
                           "  --version           the version\n"
                           "\n"
                           "At run time:\n"
                           "  Send 'simctl fault KIND', 'simctl delay MS', 'simctl only [PREFIX]',\n"
                           "  'simctl reset' or 'simctl status' as a command (e.g. vok-agentctl send).\n"
                           "\n"
                           "Operations:\n"
                           "  Besides the commands, getProtectionStatus2, listVersion2 and browseAtPit2 are\n"
                           "  answered from the store and the rules (vok-agentctl op); other operations are a\n"
                           "  SOAP fault.\n"
                           "\n"
                           "See also:\n"
                           "  docs/vok-agent-sim.md, vok-agentctl(1), vok-finder(1)\n";

// One line and a hint, as every tool of ours; the whole text only on --help.
int usage(const std::string& problem) {
    std::cerr << "vok-agent-sim: " << problem << "\nTry 'vok-agent-sim --help' for more information.\n";
    // The same status as for a file that cannot be loaded; 1 is kept for a server that fails.
    return 2;
}

// Takes the text only if all of it is one decimal number within min and max: an empty text, "80x"
// and an overflowing number are refused. A sign or leading blanks pass, as strtol allows them.
// `out` is written even on failure, so a caller must not use it after false.
bool toNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would make
    // a good number look bad.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && out >= min && out <= max;
}

// Written whole or not at all, so that a waiting test never reads half a port.
bool writeReadyFile(const std::string& file, unsigned short port) {
    // Beside the target, so that the rename stays within one file system, where it replaces the
    // name in one step.
    const std::string tmp = file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    // The text may only reach the stream's buffer here; a full disk can show up as late as fclose,
    // so both results count.
    const bool ok = std::fprintf(f, "%u\n", port) > 0;
    // fclose stands first so that the stream is closed even when the print failed; the rename is
    // reached only when both went well.
    return std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), file.c_str()) == 0;
}

}  // namespace

// Works in a fixed order: options, then the agent with its files, then the signal handlers, then
// the server, which blocks until stopped. Returns 0 after a normal stop, 1 when serving failed, 2
// for bad usage or a file that does not load.
int main(int argc, char** argv) {
    enum {
        // Starts above every character value, so that no option can be mistaken for the '?' that
        // getopt_long returns for an option it does not know.
        PORT = 1000,
        RULES,
        STORE,
        EVENTS,
        LOGQ,
        GEN,
        BOOST,
        PAUSE,
        DELAY,
        FAULT,
        ONLY,
        CONNS,
        SIZE,
        TIMEOUT,
        READY,
        HELP,
        VERSION
    };
    // With a null flag pointer getopt_long returns the last column. It also accepts unambiguous
    // abbreviations, so a new name can make a short form ambiguous; an exact match such as --fault
    // still wins over --fault-only. The zero entry ends the table.
    static const option longOpts[] = {
        {"port", required_argument, nullptr, PORT},
        {"rules", required_argument, nullptr, RULES},
        {"store", required_argument, nullptr, STORE},
        {"events", required_argument, nullptr, EVENTS},
        {"log-queries", no_argument, nullptr, LOGQ},
        {"gen-status", required_argument, nullptr, GEN},
        {"boost", no_argument, nullptr, BOOST},
        {"pause", no_argument, nullptr, PAUSE},
        {"delay", required_argument, nullptr, DELAY},
        {"fault", required_argument, nullptr, FAULT},
        {"fault-only", required_argument, nullptr, ONLY},
        {"max-connections", required_argument, nullptr, CONNS},
        {"max-request", required_argument, nullptr, SIZE},
        {"request-timeout", required_argument, nullptr, TIMEOUT},
        {"ready-file", required_argument, nullptr, READY},
        {"help", no_argument, nullptr, HELP},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    sim::Options opts;
    sim::ServerOptions server;
    // A long because toNumber writes one; the check against 65535 makes the later narrowing
    // lossless.
    long port = agtsvc::kAgentPort;
    std::string readyFile;
    // Silences getopt's own message, so that usage() prints the only one.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1;) {
        long n = 0;
        switch (c) {
            case PORT:
                if (!toNumber(optarg, 0, 65535, port)) return usage(std::string("bad port: ") + optarg);
                break;
            case RULES: opts.rulesFile = optarg; break;
            case STORE: opts.storeFile = optarg; break;
            case EVENTS: opts.eventFile = optarg; break;
            case LOGQ: opts.logQueries = true; break;
            case GEN:
                // Negative values are allowed; the bounds are those of the 32-bit field, so the
                // cast below cannot change the number.
                if (!toNumber(optarg, INT32_MIN, INT32_MAX, n))
                    return usage(std::string("bad general status: ") + optarg);
                opts.genStatus = static_cast<std::int32_t>(n);
                break;
            case BOOST: opts.boost = true; break;
            case PAUSE: opts.pause = true; break;
            case DELAY:
                if (!toNumber(optarg, 0, 600000, n)) return usage(std::string("bad delay (0 to 600000 ms): ") + optarg);
                opts.faults.delayMs = static_cast<unsigned>(n);
                break;
            case FAULT:
                if (!sim::parseFault(optarg, opts.faults.kind, opts.faults.value))
                    return usage(std::string("bad fault: ") + optarg);
                break;
            case ONLY: opts.faults.only = optarg; break;
            case CONNS:
                if (!toNumber(optarg, 1, 100000, n))
                    return usage(std::string("bad connection count (1 to 100000): ") + optarg);
                server.maxConnections = static_cast<size_t>(n);
                break;
            case SIZE:
                // 1L << 30 is 1073741824, the figure in the message, and fits a long of 32 bits
                // too.
                if (!toNumber(optarg, 1024, 1L << 30, n))
                    return usage(std::string("bad request size (1024 to 1073741824 bytes): ") + optarg);
                server.limits.maxBytes = static_cast<size_t>(n);
                break;
            case TIMEOUT:
                if (!toNumber(optarg, 1, 600000, n))
                    return usage(std::string("bad request time-out (1 to 600000 ms): ") + optarg);
                server.requestTimeoutMs = static_cast<unsigned>(n);
                break;
            case READY: readyFile = optarg; break;
            // Returns at once: options after this one are not looked at, while a bad one before it
            // has already been refused.
            case HELP: std::cout << kUsage; return 0;
            case VERSION: std::cout << "vok-agent-sim (Vantrel Oskel) " VOK_VERSION "\n"; return 0;
            default:
                // optind has moved past the offending argument: a bad argv[1] leaves it at 2. The
                // range test keeps the index inside argv.
                return usage(std::string("unknown option: ") + (optind > 0 && optind <= argc ? argv[optind - 1] : "?"));
        }
    }
    // getopt_long moves the non-options to the end of argv, so this is the first of them.
    if (optind < argc) return usage(std::string("unexpected argument: ") + argv[optind]);

    std::unique_ptr<sim::SimAgent> agent;
    try {
        // Loaded before any port is opened, so a bad file ends the run before a client can
        // connect.
        agent = std::make_unique<sim::SimAgent>(opts);
    } catch (const sim::LoadError& e) {
        std::cerr << "vok-agent-sim: " << e.what() << "\n";
        return 2;
    }

    sim::Stopper stopper;
    // Set before the handlers are installed, so that the first signal already finds the stopper.
    g_stopper = &stopper;
    // The braces zero sa_flags: without SA_RESTART a blocking call interrupted by the signal can
    // return with EINTR instead of being resumed.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Otherwise a client that hangs up early would end the whole process at the next write; now
    // that write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    server.port = static_cast<unsigned short>(port);
    std::string error;
    const int rc = sim::serve(
        *agent, server, stopper,
        [&](unsigned short bound) {
            // endl flushes: into a pipe the line would otherwise sit in the buffer while a waiting
            // script sees nothing. `bound` is the real port, which matters when 0 was asked for.
            std::cout << "vok-agent-sim: listening on " << agtsvc::kAgentHost << ":" << bound << std::endl;
            if (!readyFile.empty() && !writeReadyFile(readyFile, bound))
                std::cerr << "vok-agent-sim: cannot write " << readyFile << ": " << std::strerror(errno) << "\n";
        },
        error);
    if (rc != 0) {
        std::cerr << "vok-agent-sim: " << error << "\n";
        return 1;
    }
    std::cout << "vok-agent-sim: stopped" << std::endl;
    return 0;
}
