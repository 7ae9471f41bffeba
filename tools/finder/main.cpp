// vok-finder: a terminal stand-in for Finder. It starts the VOKFinderSync
// extension (or waits for one started by hand), shows a folder's entries with
// the badges the extension gives them, live or once, asks for menus and sends
// actions, printing alerts as text. It asks the agent itself whether it
// answers, so that it can tell "no badge" from "agent down" and say when an
// action had no effect. This file: the command line; the commands, the folder
// view, the output and the session with the extension have files of their own.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Finder.h"

namespace vokfinder {
volatile sig_atomic_t g_stop = 0;
}  // namespace vokfinder

using namespace vokfinder;

namespace {

void onSignal(int) { g_stop = 1; }

// ---- the command line -----------------------------------------------------------

struct Command {
    vok::cli::Command cli;
    int (*run)(Options&, const Args&);
};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {{"ls", "ls DIR", "the entries of DIR with their badges, once", {}}, runLs},
        {{"watch",
          "watch DIR",
          "the same, then every change as it happens (until Ctrl-C)",
          {{"for", 0, "SECONDS", "stop after SECONDS", {}}}},
         runWatch},
        {{"menu",
          "menu [PATH]...",
          "the menu for a selection of PATHs (none: an empty selection)",
          {{"kind", 0, "K", "items (0, the default), container (1), sidebar (2), toolbar (3)", {}}}},
         runMenu},
        {{"action",
          "action SELECTOR [PATH]...",
          "chooses a menu entry (e.g. checkProtection:) for each PATH, as a user\n"
          "would, and prints what came of it: alerts, or why nothing did",
          {}},
         runAction},
        {{"toolbar", "toolbar", "the toolbar item's name, tool tip and image", {}}, runToolbar},
        {{"status",
          "status",
          "the extension (running, badges, what it observes) and the agent\n"
          "(reachable, version, paused, boost, last backup, general status)",
          {}},
         runStatus},
    };
    return table;
}

std::vector<vok::cli::Option> globalOptions() {
    return {
        {"extension",
         0,
         "PATH",
         "the VOKFinderSync program, its .appex or the VOKSyncShell.app\n"
         "(default: $VOK_EXTENSION, else the one installed beside vok-finder,\n"
         "else the one of this build)",
         {}},
        {"listen", 0, "SOCKET", "start nothing: wait for an extension started with\n--host-socket SOCKET", {}},
        {"log", 0, "FILE", "append the extension's log lines to FILE", {}},
        {"verbose", 'v', "", "show the extension's log lines on standard error", {}},
        {"timeout", 0, "SECONDS", "how long to wait for start-up and answers (default 10)", {}},
        {"menu-timeout", 0, "SECONDS", "how long a menu may take before it counts as\nunavailable (default 1)", {}},
        {"json", 0, "", "print results as JSON: one object (watch: one per line)", {}},
        {"color",
         0,
         "WHEN",
         "colour: auto (on a terminal, unless NO_COLOR is set),\nalways, never",
         {"auto", "always", "never"}},
        vok::cli::helpOption(),
        vok::cli::versionOption(),
    };
}

vok::cli::Program program() {
    vok::cli::Program p;
    p.name = kName;
    p.synopsis = "[OPTION]... COMMAND [ARG]...";
    p.summary =
        "A terminal host for the VOKFinderSync extension: it plays Finder's part, shows\n"
        "the badges the extension gives a folder's entries, its menus and its alerts, and\n"
        "asks the backup agent itself whether it answers.";
    p.options = globalOptions();
    for (const auto& c : commands()) p.commands.push_back(c.cli);
    p.sections = {
        {"Badge column",
         "LABEL  the badge the extension set: Protected, Modified, Folder Protected\n"
         "-      no badge: the agent answered, the item has none\n"
         "~      not observed: the extension observes no directory holding the\n"
         "       folder, so Finder would ask nothing\n"
         "?      agent down: the agent at 127.0.0.1:27261 does not answer, no badge\n"
         "       can be had"},
        {"Exit status",
         "0  done\n"
         "1  the extension could not be started, went away or refused the call\n"
         "2  usage error\n"
         "3  no answer within the budget (--timeout, --menu-timeout)\n"
         "4  the agent does not answer, or is paused (action onDemandBackup:): nothing done\n"
         "5  the menu entry is disabled or not offered for that selection: nothing sent"},
        {"Environment",
         "VOK_EXTENSION        the extension to start, as --extension\n"
         "LANG, LC_ALL, LC_MESSAGES\n"
         "                     the extension's language (en, de, fr; English otherwise)\n"
         "NO_COLOR             set and not empty: no colour unless --color=always"},
        {"Examples",
         "vok-finder ls ~/Documents                   badges of a folder's entries\n"
         "vok-finder watch --for=60 .                 badge changes for a minute\n"
         "vok-finder menu --kind=sidebar ~/Documents  the menu of a sidebar item\n"
         "vok-finder action checkProtection: a b      check two items, one by one\n"
         "vok-finder --json status                    extension and agent, as JSON"},
        {"See also", "docs/vok-finder.md, docs/host-protocol.md, vok-agentctl(1), vok-agent-sim(1)"},
    };
    return p;
}

// The options of the command line into `o`; an exit status when there is
// nothing more to do.
std::optional<int> apply(const vok::cli::Args& a, Options& o) {
    if (a.has("help")) {
        std::fputs(vok::cli::helpText(program()).c_str(), stdout);
        return kOk;
    }
    if (a.has("version")) {
        std::fputs(vok::cli::versionText(kName).c_str(), stdout);
        return kOk;
    }
    o.verbose = a.has("verbose");
    o.json = a.has("json");
    o.listenSocket = a.get("listen");
    o.logFile = a.get("log");
    for (const auto& [name, target] : {std::pair<const char*, double*>{"timeout", &o.timeout},
                                       {"menu-timeout", &o.menuTimeout},
                                       {"for", &o.forSeconds}}) {
        if (a.has(name) && !vok::cli::parseSeconds(a.get(name), *target))
            return usageError("invalid value '" + a.get(name) + "' for --" + name + " (seconds, more than 0)");
    }
    if (a.has("kind") && !parseKind(a.get("kind"), o.kind))
        return usageError("invalid value '" + a.get("kind") +
                          "' for --kind (valid: items, container, sidebar, toolbar, or a number)");
    vok::text::ColorMode mode = vok::text::ColorMode::Auto;
    vok::text::parseColorMode(a.get("color", "auto"), mode);
    o.paint.on = vok::text::colorWanted(mode, STDOUT_FILENO);
    o.extension = a.has("extension") ? resolveExtension(a.get("extension")) : defaultExtension();
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: waits return early
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    vok::agent::sendLibraryLogToStandardError();

    const Args args(argv + 1, argv + argc);
    const auto global = globalOptions();
    vok::cli::Args parsed;
    if (auto problem = vok::cli::parse(global, args, parsed, true); !problem.empty()) return usageError(problem);
    if (parsed.positionals.empty() && !parsed.has("help") && !parsed.has("version"))
        return usageError("no command given");
    const Command* command = nullptr;
    if (!parsed.positionals.empty()) {
        for (const auto& c : commands())
            if (parsed.positionals[0] == c.cli.name) command = &c;
        if (!command && !parsed.has("help") && !parsed.has("version")) {
            std::string valid;
            for (const auto& c : commands()) valid += (valid.empty() ? "" : ", ") + c.cli.name;
            return usageError("unknown command '" + parsed.positionals[0] + "' (valid: " + valid + ")");
        }
    }
    // The command's own options, and the global ones again, may follow it.
    vok::cli::Args local;
    if (command) {
        auto options = global;
        options.insert(options.end(), command->cli.options.begin(), command->cli.options.end());
        const Args rest(parsed.positionals.begin() + 1, parsed.positionals.end());
        if (auto problem = vok::cli::parse(options, rest, local); !problem.empty()) return usageError(problem);
    }
    for (const auto& [k, v] : local.values) parsed.values[k] = v;
    Options o;
    if (const auto status = apply(parsed, o)) return *status;
    return command->run(o, local.positionals);
}
