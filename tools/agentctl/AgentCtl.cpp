/*
 * Runs one command against the backup agent on a loopback port and turns what it finds into output
 * and an exit status. The run function parses the command line in two passes, first the program's
 * options and then the chosen command's, checks the arguments against that command's table entry,
 * and calls its function with a filled Ctx. The function returns an Outcome with a form for people
 * and one for scripts, of which run prints one. The channel has to be completed before that call,
 * because failed client requests are explained from the outcome it records. The same command table
 * feeds the help and the shell completion.
 */
#include "AgentCtl.h"

#include "AgentBridge.h"
#include "AgentCommunicator.h"
#include "Operations.h"
#include "agent/AgentCommandNames.h"
#include "agent/ProtState.h"
#include "agtsvc_endpoint.h"
#include "agtsvc_limits.h"
#include "vok/tools/AgentStatus.h"
#include "vok/tools/Cli.h"
#include "vok/tools/LibraryLog.h"
#include "vok/tools/Text.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace agentctl {

namespace {

using nlohmann::json;
using vok::text::jsonSafe;

constexpr const char* kName = "vok-agentctl";

// The statuses all our tools share (vok/tools/Cli.h).
enum Exit { kAnswered = vok::cli::kExitOk, kUsage = vok::cli::kExitUsage, kNoAnswer = vok::cli::kExitAgent };

// What one subcommand found: the exit status, the result for people and for
// scripts, and the reason on standard error when there was no answer.
struct Outcome {
    // kNoAnswer also covers a refused switch, where the agent did answer; the answered and refused
    // keys of the JSON tell the two cases apart.
    int status = kAnswered;
    std::string text;  // standard output, for people
    // An object from the start, because the helpers add keys to it one by one. Its keys print
    // sorted by name, and dump() throws on text that is not valid UTF-8, which is why paths, users
    // and replies go through jsonSafe first.
    json data = json::object();
    std::string jsonText;  // when set, the JSON form as printed (keys in an order of its own)
    std::string error;     // standard error; with kUsage, the problem
    std::vector<std::string> warnings;
    // Set by op after a successful call; run then writes neither text nor JSON, as a second result
    // would follow the first.
    bool printed = false;  // standard output written already, as it was made
};

// What one run hands to its command, as const. It must stay in place once the channel is set up:
// the channel points at lastOutcome in this very object, so the channel of a copy would go on
// reporting into the first one.
struct Ctx {
    // Used for the endpoint named in error messages; run builds the channel's own endpoint from
    // the same number, so the two agree.
    unsigned short port = agtsvc::kAgentPort;
    AgentCommunicator::Channel channel;  // the agent on `port`, as a tool asks it
    // What the channel was told of its latest exchange: why a request that
    // gives only a boolean or -1 failed.
    AgentCommunicator::CallOutcome_T lastOutcome;
    std::vector<std::string> args;  // the command's arguments
    vok::cli::Args options;         // every option given
    bool terminal = false;          // standard output is a terminal
    std::ostream* out = nullptr;    // standard output, for what is written as it is made

    // A path argument, made absolute as vok-finder makes it; an empty one
    // goes to the agent empty.
    std::string path(size_t i) const { return args[i].empty() ? args[i] : vok::text::absolutePath(args[i]); }
};

std::string where(const Ctx& c) { return " (" + vok::agent::endpoint(c.port) + ")"; }

// Takes the Outcome by value and gives it back marked as failed, so keys added earlier, such as
// the command or the path, survive into the JSON. The endpoint is added to the message on standard
// error but not to the JSON reason.
Outcome noAnswer(const Ctx& c, Outcome o, const std::string& why) {
    o.status = kNoAnswer;
    o.error = why + where(c);
    o.data["answered"] = false;
    o.data["reason"] = jsonSafe(why);
    return o;
}

// A request of the client's (or the bridge's) that failed, with the reason
// its exchange gave; an answer that did not read is said as such.
// `expected`: what the answer should have started with.
Outcome requestFailed(const Ctx& c, Outcome o, const char* expected) {
    const auto& last = c.lastOutcome;
    // The exchange itself went through, yet the caller got a failure, so the reply must have been
    // one the client could not read. That case gets the key "unreadable", because the outcome's
    // own reason would say that the agent answered.
    const bool read = last.reason == AgentCommunicator::CALL_ANSWERED;
    o = noAnswer(
        c, std::move(o),
        read ? std::string("the agent's answer does not start with ") + expected : vok::agent::reasonText(last));
    o.data["reasonKey"] = read ? "unreadable" : vok::agent::reasonKey(last);
    return o;
}

// One exchange of our own, so that a failure comes with its reason.
bool exchange(const Ctx& c, const std::string& command, std::string& reply, Outcome& o) {
    vok::agent::Reach why;
    if (vok::agent::exchange(command, reply, why, c.channel)) {
        // Both results leave o ready to use: on success the caller adds its reply to it, on
        // failure the caller can return it as it is.
        o.data["answered"] = true;
        return true;
    }
    o = noAnswer(c, std::move(o), why.reason);
    o.data["reasonKey"] = why.key;
    return false;
}

Outcome send(const Ctx& c) {
    Outcome o;
    std::string reply;
    o.data["command"] = jsonSafe(c.args[0]);
    // The command is recorded before the exchange so that the JSON of a failed send still names
    // what was sent.
    if (!exchange(c, c.args[0], reply, o)) return o;
    o.text = reply + "\n";
    o.data["reply"] = jsonSafe(reply);
    return o;
}

// A bridge function's integer, -1 being its only failure.
Outcome bridgeResult(const Ctx& c, int result, json data, const std::string& meaning = {},
                     const char* expected = "a reply") {
    Outcome o;
    o.data = std::move(data);
    o.data["result"] = result;
    // The number is printed even when it is -1, so a failed call leaves -1 on standard output and
    // its reason on standard error. A rule code of 1 prints as "1 protected by server rules";
    // without a meaning the number stands alone.
    o.text = std::to_string(result) + (meaning.empty() ? "" : " " + meaning) + "\n";
    if (result == -1) return requestFailed(c, std::move(o), expected);
    o.data["answered"] = true;
    return o;
}

Outcome state(const Ctx& c) {
    const std::string p = c.path(0);
    const int s = agent_bridge::getStateFor(AgentCommunicator(c.channel), p.c_str());
    // For -1 the name is null here and left out of the text, because stateName would give its
    // fallback phrase as if it were the name of a state.
    json d{{"path", jsonSafe(p)}, {"state", s}, {"name", s == -1 ? json() : json(stateName(s))}};
    return bridgeResult(c, s, d, s == -1 ? "" : stateName(s), "a rule code or a commit time");
}

Outcome rule(const Ctx& c) {
    const std::string p = c.path(0);
    const int r = agent_bridge::getProtRuleFor(AgentCommunicator(c.channel), p.c_str());
    json d{{"path", jsonSafe(p)}, {"rule", r}, {"meaning", r == -1 ? json() : json(ruleMeaning(r))}};
    // The bridge's -1 is also the code -1 read from an answer.
    return bridgeResult(c, r, d, r == -1 ? "" : ruleMeaning(r), "a rule code other than -1");
}

// Shared by the commands that take PATH and USER; their bridge functions have the same signature.
// The path is made absolute, while the user goes to the bridge as typed.
Outcome forUser(const Ctx& c, int (*bridge)(AgentCommunicator, const char*, const char*)) {
    const std::string p = c.path(0);
    return bridgeResult(c, bridge(AgentCommunicator(c.channel), p.c_str(), c.args[1].c_str()),
                        {{"path", jsonSafe(p)}, {"user", jsonSafe(c.args[1])}});
}

Outcome genStatus(const Ctx& c) {
    Outcome o;
    AgentCommunicator::GenState_T gen;
    // The client tells only success or failure here, and requestFailed takes the reason from
    // c.lastOutcome, which describes the latest exchange. Another request between the two would
    // replace that reason.
    if (!AgentCommunicator(c.channel).getGenStatus(gen)) return requestFailed(c, std::move(o), "a status code");
    o.text = std::to_string(gen.genStatus) + "\n";
    o.data = {{"answered", true}, {"generalStatus", gen.genStatus}};
    return o;
}

Outcome version(const Ctx& c) {
    Outcome o;
    std::string first, second;
    if (!AgentCommunicator(c.channel).getVersion(first, second)) return requestFailed(c, std::move(o), "a reply");
    o.text = first + "\n" + second + "\n";
    o.data = {{"answered", true}, {"first", jsonSafe(first)}, {"second", jsonSafe(second)}};
    return o;
}

Outcome syncTime(const Ctx& c) {
    Outcome o;
    std::string text;
    if (!AgentCommunicator(c.channel).getLastProtectionTime(text)) return requestFailed(c, std::move(o), "a reply");
    o.text = text + "\n";
    o.data = {{"answered", true}, {"syncTime", jsonSafe(text)}};
    return o;
}

// Shows or switches one agent mode, depending on whether an argument was given. The name serves
// both as the word in the text and as the JSON key, so boost gives "boost on" and
// {"answered":true,"boost":true}.
Outcome mode(const Ctx& c, const char* name, std::string_view getCommand, std::string_view setCommand) {
    Outcome o;
    std::string reply;
    if (c.args.empty()) {
        if (!exchange(c, std::string(getCommand), reply, o)) return o;
        // Only the first character counts, and the mode is reported as off for whatever does not
        // begin with 1, an empty reply included.
        const bool on = !reply.empty() && reply[0] == '1';
        o.text = std::string(name) + (on ? " on\n" : " off\n");
        o.data[name] = on;
        return o;
    }
    // The table's choices have already limited the argument to on or off, so whatever is not "on"
    // means off here.
    const bool on = c.args[0] == "on";
    // The command of AgentCommunicator::setStatus, sent through one exchange
    // of our own so that a refusal can be told from no answer.
    if (!exchange(c, agent_commands::switchMode(setCommand, on), reply, o)) return o;
    if (reply.empty() || reply[0] != '1') {
        o = noAnswer(c, std::move(o),
                     std::string("the agent refused to switch ") + name + " " + c.args[0] + ": '" +
                         vok::text::escaped(reply) + "'");
        // noAnswer has just set this to false, so it has to be put back after that call and not
        // before it. The exit status stays kNoAnswer, and the mode's own key is left out because
        // no new value was confirmed.
        o.data["answered"] = true;
        o.data["refused"] = true;
        return o;
    }
    o.text = std::string(name) + " " + c.args[0] + "\n";
    o.data[name] = on;
    return o;
}

Outcome ping(const Ctx& c) {
    Outcome o;
    std::string reply;
    if (!exchange(c, std::string(agent_commands::kPing), reply, o)) return o;
    o.text = "agent answered: " + reply + "\n";
    o.data["reply"] = jsonSafe(reply);
    return o;
}

Outcome status(const Ctx& c) {
    Outcome o;
    const vok::agent::Status s = vok::agent::status(c.channel);
    o.data = vok::agent::toJson(s, c.port);
    size_t w = 0;
    const auto rows = vok::agent::rows(s, c.port);
    // Aligns the values in one column: the longest label sets the width, and the 2 added make room
    // for the colon and one space.
    for (const auto& r : rows) w = std::max(w, r.first.size());
    for (const auto& r : rows) o.text += vok::text::padded(r.first + ":", w + 2) + r.second + "\n";
    // The result itself says why the agent is not reachable.
    if (!s.reach.reachable) o.status = kNoAnswer;
    return o;
}

// Starts from an empty Outcome, so nothing gathered before the problem is kept; run prints the
// message as a usage error and returns without writing a result.
Outcome usageProblem(std::string problem) {
    Outcome o;
    o.status = kUsage;
    o.error = std::move(problem);
    return o;
}

// One operation of the service: the request read from FIELD=VALUE
// arguments before anything is sent, then one call.
Outcome op(const Ctx& c) {
    Outcome o;
    // Without a name, --list gives the operations; with one, it gives that operation's fields
    // further down. This has to come before the check for a missing name, which would refuse a
    // plain op --list.
    if (c.options.has("list") && c.args.empty()) {
        o.data = {{"operations", json::array()}};
        for (const auto& k : ops::operations()) {
            o.text += k.name + "\n";
            o.data["operations"].push_back(k.name);
        }
        return o;
    }
    if (c.args.empty()) return usageProblem(std::string("usage: ") + kName + " op NAME [FIELD=VALUE]...");
    const ops::Operation* k = ops::find(c.args[0]);
    if (!k) return usageProblem("unknown operation '" + vok::text::escaped(c.args[0]) + "' (op --list names them)");
    // Reached only with a name, since run answers --help itself when op has no arguments. Handled
    // before the fields are read, so help does not require a complete request.
    if (c.options.has("help")) {
        o.text = ops::helpText(*k, kName);
        return o;
    }
    if (c.options.has("list")) {
        if (c.args.size() > 1) return usageProblem("op NAME --list takes no fields");
        o.data = {{"operation", k->name}, {"fields", json::array()}};
        for (const auto& f : ops::fieldPaths(*k)) {
            o.text += f + "\n";
            o.data["fields"].push_back(f);
        }
        return o;
    }
    // Starts at index 1 because the name is argument 0. Each argument is checked as it is added,
    // and required fields are looked for once all are in, so a faulty request ends as a usage
    // error before any exchange.
    ops::Request request(*k);
    for (size_t i = 1; i < c.args.size(); ++i)
        if (auto problem = request.add(c.args[i]); !problem.empty()) return usageProblem(k->name + ": " + problem);
    if (auto name = request.missing(); !name.empty())
        return usageProblem(k->name + ": " + name + " is required (" + kName + " op " + k->name + " --help)");
    // Kept for run, which prints them on standard error after the call has ended, whether or not
    // it was answered.
    o.warnings = request.warnings();

    AgentCommunicator::CallOutcome_T outcome;
    // The indented form needs both a terminal and no --json; output to a pipe or file gets the
    // form for scripts without any option.
    const bool forPeople = c.terminal && !c.options.has("json");
    agtsvc::setMaxRepeated(ops::kMaxItems);
    const bool answered = AgentCommunicator(c.channel).callOperation(
        [&](struct soap* soap, const char* endpoint) {
            // The storage for the reply lives only as long as this callback, so the reply has to
            // be written before it returns. A result other than 0 means there is no reply to
            // write, and op then builds the failure object below.
            ops::Storage storage;
            void* out = storage.make(*k->reply);
            const int rc = k->call(soap, endpoint, request.data(), out);
            // Written while the context holds the reply, without a copy of it.
            if (!rc) ops::writeReply(*c.out, *k, out, forPeople);
            return rc;
        },
        outcome);
    if (answered) {
        o.printed = true;
        return o;
    }
    // An ordered object, so the keys print in the order they are set, with the operation first.
    // There is no text for people in this case: without --json the reason appears on standard
    // error alone.
    nlohmann::ordered_json all = {{"operation", k->name}, {"answered", false}};
    const std::string why = vok::agent::reasonText(outcome);
    all["reason"] = jsonSafe(why);
    all["reasonKey"] = vok::agent::reasonKey(outcome);
    all["code"] = outcome.code;
    o.jsonText = all.dump();
    o.status = kNoAnswer;
    o.error = why + where(c);
    return o;
}

// The subcommands, in the order --help lists them. A new one is one entry.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    // Inclusive bounds on the words after the command, not counting options. The op entry allows 0
    // so that --list works without a name, and SIZE_MAX leaves its number of fields open.
    size_t minArgs, maxArgs;
    std::vector<std::string> choices;  // when set, the only values of the first argument
    // Called after the argument count, the choices and the paths have been checked, so a command
    // may index its arguments up to minArgs without looking.
    std::function<Outcome(const Ctx&)> run;
    std::vector<vok::cli::Option> options = {};  // its own, besides the program's
    bool helpOfItsOwn = false;                   // --help after an argument is the command's

    // Its arguments that are paths on this machine: PATH in the synopsis.
    std::vector<size_t> paths() const {
        // Positions count from the word after the command, so "show-versions PATH USER" gives {0}.
        // The word must be exactly PATH: "[PATH]" or "PATH..." would not match, and run would then
        // skip the check that the file exists.
        std::vector<size_t> out;
        std::istringstream words(synopsis);
        std::string w;
        words >> w;  // the command
        for (size_t i = 0; words >> w; ++i)
            if (w == "PATH") out.push_back(i);
        return out;
    }
};

// Built on the first call and kept for the life of the program, so the pointer run takes to an
// entry stays valid. The synopsis does more than document: paths() reads it to find the arguments
// to check.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"status",
         "status",
         "the agent at a glance: reachable, version, paused, boost,\nlast backup, general status",
         0,
         0,
         {},
         status},
        {"send", "send TEXT", "send TEXT as one agent command, print the reply", 1, 1, {}, send},
        {"state", "state PATH", "getStateFor: protection state 0..5 and its name", 1, 1, {}, state},
        {"rule", "rule PATH", "getProtRuleFor: rule code and its meaning", 1, 1, {}, rule},
        {"show-versions",
         "show-versions PATH USER",
         "showFileVersion: 0 when the agent answered",
         2,
         2,
         {},
         [](const Ctx& c) { return forUser(c, agent_bridge::showFileVersion); }},
        {"restore-folder",
         "restore-folder PATH USER",
         "restoreFolder: 0 when the agent answered",
         2,
         2,
         {},
         [](const Ctx& c) { return forUser(c, agent_bridge::restoreFolder); }},
        {"wizard",
         "wizard USER",
         "runWizard: 0 when the agent answered",
         1,
         1,
         {},
         [](const Ctx& c) {
             return bridgeResult(c, agent_bridge::runWizard(AgentCommunicator(c.channel), c.args[0].c_str()),
                                 {{"user", jsonSafe(c.args[0])}});
         }},
        {"backup",
         "backup PATH",
         "onDemandBackupC: 0 when the agent answered",
         1,
         1,
         {},
         [](const Ctx& c) {
             const std::string p = c.path(0);
             return bridgeResult(c, agent_bridge::onDemandBackupC(AgentCommunicator(c.channel), p.c_str()),
                                 {{"path", jsonSafe(p)}});
         }},
        {"gen-status", "gen-status", "the agent's general status code (getGenStatus)", 0, 0, {}, genStatus},
        {"version", "version", "the agent's version text, first and second part", 0, 0, {}, version},
        {"sync-time", "sync-time", "the agent's last protection time (getSyncTime)", 0, 0, {}, syncTime},
        {"boost",
         "boost [on|off]",
         "show or switch boost mode",
         0,
         1,
         {"on", "off"},
         [](const Ctx& c) { return mode(c, "boost", agent_commands::kGetBoost, agent_commands::kSetBoost); }},
        {"pause",
         "pause [on|off]",
         "show or switch pause mode",
         0,
         1,
         {"on", "off"},
         [](const Ctx& c) { return mode(c, "pause", agent_commands::kGetPause, agent_commands::kSetPause); }},
        {"ping", "ping", "check that the agent answers", 0, 0, {}, ping},
        {"op",
         "op NAME [FIELD=VALUE]...",
         "call an operation of the agent service, print its reply\n(JSON; indented on a terminal);"
         " op NAME --help: its fields",
         0,
         SIZE_MAX,
         {},
         op,
         {{"list", 0, "", "name the operations; with NAME, the fields of its request", {}}},
         true},
    };
    return table;
}

std::vector<vok::cli::Option> options() {
    return {
        {"port", 'p', "N", "ask the agent on this loopback port (default 27261, the\nproduct's)", {}},
        {"json", 0, "", "print the result as one JSON object", {}},
        {"log", 0, "FILE", "append the base library's log lines to FILE", {}},
        {"verbose", 'v', "", "show the base library's log lines on standard error", {}},
        vok::cli::helpOption(),
        vok::cli::versionOption(),
    };
}

vok::cli::Program program() {
    vok::cli::Program p;
    p.name = kName;
    p.synopsis = "[OPTION]... COMMAND [ARG]...";
    p.summary = std::string("Asks the backup agent on ") + agtsvc::kAgentHost + ":" +
                std::to_string(agtsvc::kAgentPort) +
                " as the extension does: raw commands, the extension's\n"
                "six bridge functions, the agent's status and the operations of its service,\n"
                "for engineers debugging an agent.";
    p.options = options();
    for (const auto& c : commands()) p.commands.push_back({c.name, c.synopsis, c.summary, c.options});
    // Completion: the operations and their fields, from the table op reads.
    for (const auto& k : ops::operations()) {
        p.commandWords["op"].push_back(k.name);
        // Completion offers each field with its "=" attached, as in path=, so the user goes
        // straight on to the value.
        auto& fields = p.wordsAfter["op"][k.name];
        for (const auto& f : ops::fieldPaths(k)) fields.push_back(f + "=");
    }
    p.sections = {
        {"Paths",
         "Relative paths are taken against the current directory (\".\" and \"..\" folded by\n"
         "name, links not followed), as vok-finder takes them; an empty path is sent empty.\n"
         "send passes TEXT byte for byte."},
        {"Operations",
         "op calls any operation of the agent service (op --list names them) with the\n"
         "fields of its request given by element name: op listVersion2 path=/a/b maxrep=5.\n"
         "Its reply goes to standard output as JSON, indented for people on a terminal."},
        vok::cli::exitStatusSection({kAnswered, kUsage, kNoAnswer}),
        {"Examples",
         "vok-agentctl status                        the agent at a glance\n"
         "vok-agentctl state ~/Documents/report.odt  the item's protection state\n"
         "vok-agentctl --json rule /Users/jo/tmp     the rule code, as JSON\n"
         "vok-agentctl send getVers                  one raw command and its reply\n"
         "vok-agentctl op getProtectionStatus2       an operation of the service"},
        {"See also", "docs/vok-agentctl.md, vok-finder(1), vok-agent-sim(1)"},
    };
    return p;
}

int usage(std::ostream& err, const std::string& problem) { return vok::cli::usageError(err, kName, problem); }

}  // namespace

// Codes outside 1 to 6 share the last phrase. That would include -1, which rule keeps away from
// here and reports as a failed request.
const char* ruleMeaning(int code) {
    switch (code) {
        case 1: return "protected by server rules";
        case 2: return "protected by client rules";
        case 3: return "not protected, by system rules";
        case 4: return "not protected, by server rules";
        case 5: return "not protected, by client rules";
        case 6: return "currently not protected";
        default: return "no protection information";
    }
}

const char* stateName(int state) {
    switch (state) {
        case PROT_NONE: return "PROT_NONE";
        case PROT_DIR_PROTECTED: return "PROT_DIR_PROTECTED";
        case PROT_DIR_UNPROTECTED: return "PROT_DIR_UNPROTECTED";
        case PROT_FILE_UNPROTECTED: return "PROT_FILE_UNPROTECTED";
        case PROT_FILE_PROTECTED: return "PROT_FILE_PROTECTED";
        case PROT_FILE_MODIFIED: return "PROT_FILE_MODIFIED";
        default: return "no usable answer";
    }
}

std::string helpText() { return vok::cli::helpText(program()); }

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal,
        const AgentCommunicator::Channel& channel) {
    // Skips the program name, so argc has to be at least 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (vok::cli::wantsCompletion(args)) {
        out << vok::cli::bashCompletion(program());
        return kAnswered;
    }
    vok::cli::Args global;
    // This pass knows only the program's options. The words after the command, op's own --list
    // among them, come back as positionals and are parsed again below, once the command and its
    // options are known.
    if (auto problem = vok::cli::parse(options(), args, global, true); !problem.empty()) return usage(err, problem);
    if (global.has("help")) {
        out << helpText();
        return 0;
    }
    if (global.has("version")) {
        out << vok::cli::versionText(kName);
        return 0;
    }
    Ctx c;
    if (global.has("port")) {
        const std::string v = global.get("port");
        char* end = nullptr;
        // strtol signals a number too large for a long through errno, which has to be cleared
        // first to be meaningful. 80x leaves end on the x and is refused; 65536 converts but fails
        // the range check, before the cast could wrap it to 0.
        errno = 0;
        const long p = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || p < 1 || p > 65535)
            return usage(err, vok::cli::invalidValue("port", v, "1 to 65535"));
        c.port = static_cast<unsigned short>(p);
    }
    if (global.positionals.empty()) return usage(err, "no command given");
    const std::string name = global.positionals[0];
    const Command* cmd = nullptr;
    // Compares std::string with const char*, so this tests the characters. The loop runs to the
    // end, so if two entries shared a name the later one would win.
    for (const auto& k : commands())
        if (name == k.name) cmd = &k;
    if (!cmd) {
        std::vector<std::string> valid;
        for (const auto& k : commands()) valid.push_back(k.name);
        return usage(err, vok::cli::unknownCommand(name, valid));
    }
    // Options may follow the command too, with the command's own.
    vok::cli::Args local;
    const std::vector<std::string> rest(global.positionals.begin() + 1, global.positionals.end());
    // The program's options are accepted again together with the command's own, so op takes --list
    // while other commands reject it as unknown.
    std::vector<vok::cli::Option> allowed = options();
    allowed.insert(allowed.end(), cmd->options.begin(), cmd->options.end());
    if (auto problem = vok::cli::parse(allowed, rest, local); !problem.empty()) return usage(err, problem);
    for (const auto& [k, v] : local.values) global.values[k] = v;
    c.args = local.positionals;
    c.options = global;
    c.terminal = terminal;
    c.out = &out;
    // Comes before the argument count, so state --help works without a PATH. A command with help
    // of its own gets the option only when an argument is present: op NAME --help goes on to op,
    // op --help prints the program's help.
    if (global.has("help") && !(cmd->helpOfItsOwn && !c.args.empty())) {
        out << helpText();
        return 0;
    }
    if (c.args.size() < cmd->minArgs || c.args.size() > cmd->maxArgs)
        return usage(err, std::string("usage: ") + kName + " " + cmd->synopsis);
    if (!c.args.empty() && !cmd->choices.empty()) {
        bool ok = false;
        std::string valid;
        // Goes through all choices even after a match, because the message for a wrong value lists
        // every one of them.
        for (const auto& v : cmd->choices) {
            ok = ok || v == c.args[0];
            valid += (valid.empty() ? "" : ", ") + v;
        }
        if (!ok) return usage(err, name + ": invalid value '" + c.args[0] + "' (valid: " + valid + ")");
    }
    // A path that is not there is a slip of the user's: said before anything is asked.
    for (size_t i : cmd->paths())
        if (i < c.args.size() && !c.args[i].empty())
            if (auto problem = vok::cli::missingFile(c.path(i), vok::text::escaped(c.args[i])); !problem.empty())
                return usage(err, problem);
    // Follows the other checks, so those mistakes end the run before a log is set up, and precedes
    // the first request, so that the library's lines about it are routed.
    if (auto problem = vok::tools::routeLibraryLog(global.get("log"), global.has("verbose")); !problem.empty())
        return usage(err, problem);

    c.channel = channel;
    // The caller's channel supplies the remaining settings, but its endpoint is replaced by the
    // one for the chosen port.
    c.channel.endpoint = agtsvc::agentUrl(c.port);
    // Commands see Ctx as const, yet their requests update lastOutcome through this pointer.
    // Without it requestFailed would have no reason to report.
    c.channel.lastOutcome = &c.lastOutcome;
    const Outcome o = cmd->run(c);
    // Found by the command itself, as with op's fields. The message goes out in the same form as
    // the errors above, and nothing reaches standard output.
    if (o.status == kUsage) return usage(err, o.error);
    for (const auto& w : o.warnings) err << kName << ": warning: " << w << "\n";
    if (o.printed) {
        // written as it was made
    } else if (!global.has("json")) {
        out << o.text;
    } else if (!o.jsonText.empty()) {
        out << o.jsonText << "\n";
    } else {
        out << o.data.dump() << "\n";
    }
    // Written after the result and also with --json, so standard output holds nothing but the
    // result and a script can parse it whole.
    if (!o.error.empty()) err << kName << ": " << o.error << "\n";
    return o.status;
}

}  // namespace agentctl
