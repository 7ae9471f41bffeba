// The commands of the fast service call: the table of what each keyword
// does, the control command, and how questions and actions are answered
// and logged.
#include "SimAgent.h"

#include "agent/AgentCommandNames.h"

namespace sim {

using namespace detail;

// The table is built on the first call and shared by all agents, so the handlers capture nothing
// and get their agent as `a`. Its keys are views, so the command names must outlive it;
// std::less<> lets handle() search with a std::string without converting it to the key type.
const std::map<std::string_view, SimAgent::Command, std::less<>>& SimAgent::commands() {
    using namespace agent_commands;
    static const std::map<std::string_view, Command, std::less<>> table = {
        {kChkPathProt,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.query(q, std::to_string(a._rules.codeFor(q.arg)), {{"path", q.arg}});
          }}},
        {kChkPathProtEx,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.query(q, std::to_string(a._store.lastCommit(q.arg)), {{"path", q.arg}});
          }}},
        {kGetGenStatus,
         {false, [](SimAgent& a, const Request& q) { return a.query(q, std::to_string(a._options.genStatus)); }}},
        {kGetVers,
         {false,
          [](SimAgent& a, const Request& q) { return a.query(q, "vok-agent-sim 1.0\nsimulated agent, agtsvc"); }}},
        {kGetSyncTime,
         {false,
          [](SimAgent& a, const Request& q) {
              const std::uint64_t latest = a._store.latest();
              // Answers with a formatted time, unlike the plain number kChkPathProtEx gives; 0
              // stands for no commit yet.
              return a.query(q, latest ? utcTime(latest, false) : "never");
          }}},
        {kGetBoost, {false, [](SimAgent& a, const Request& q) { return a.query(q, a._options.boost ? "1" : "0"); }}},
        {kGetPause, {false, [](SimAgent& a, const Request& q) { return a.query(q, a._options.pause ? "1" : "0"); }}},
        {kPing, {false, [](SimAgent& a, const Request& q) { return a.query(q, "pong"); }}},
        {kSetBoost, {true, [](SimAgent& a, const Request& q) { return a.setMode(q, a._options.boost); }}},
        {kSetPause, {true, [](SimAgent& a, const Request& q) { return a.setMode(q, a._options.pause); }}},
        {kShowFileVersion, {true, [](SimAgent& a, const Request& q) { return a.forUser(q); }}},
        {kRestFolder, {true, [](SimAgent& a, const Request& q) { return a.forUser(q); }}},
        {kStartWizard,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"user", q.arg}});
          }}},
        {kStartSettings,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"argument", q.arg}});
          }}},
        {kStartMonitoring,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"argument", q.arg}});
          }}},
        {kAddOnDemandBackup, {true, [](SimAgent& a, const Request& q) { return a.backup(q); }}},
    };
    return table;
}

// Answers one command with the mutex held throughout, so handlers see and change the state one
// request at a time. The order is the control command, then the injected fault, then the table
// lookup.
Response SimAgent::handle(const std::string& command, std::uint64_t nowUs) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto blank = command.find(' ');
    // Splits at the first blank only: "KEY a b" gives "KEY" and "a b". Without a blank the whole
    // command is the keyword and the argument is empty.
    const Request q{command.substr(0, blank), blank == std::string::npos ? "" : command.substr(blank + 1), nowUs};
    // Handled ahead of the faults, so that an injected fault cannot block the command that would
    // reset it.
    if (q.keyword == agent_commands::kSimCtl) return control(q.arg);

    // Gets the whole command, not just the keyword, so the `only` prefix can reach into the
    // argument and pick out a single path.
    const Response shaped = faultFor(command);
    const FaultKind fault = shaped.fault;
    // A request whose answer is lost was not carried out either; the
    // oversized answers are still answers.
    const bool answered =
        fault == FaultKind::None || fault == FaultKind::Big || fault == FaultKind::Huge || fault == FaultKind::Attrs;
    Response r;
    if (!answered) {
        // No handler runs on this branch, so modes and commits stay as they were. The event is
        // written even when questions are not logged.
        logEvent(nowUs, q.keyword, {{"argument", q.arg}, {"fault", faultName(fault)}});
    } else {
        const auto it = commands().find(q.keyword);
        // Even a trailing blank makes a command that takes no argument unknown. One that takes an
        // argument may come without it, and its handler then sees an empty string.
        if (it != commands().end() && (it->second.takesArgument || blank == std::string::npos)) {
            r = it->second.handler(*this, q);
        } else {
            r.kind = Response::ClientFault;
            r.text = "unknown command: " + q.keyword;
        }
    }
    // Copied after the handler has run, because handlers build a fresh Response; refused and
    // unknown commands are delayed and faulted as well.
    r.delayMs = shaped.delayMs;
    r.fault = shaped.fault;
    r.value = shaped.value;
    return r;
}

Response SimAgent::faultFor(const std::string& name) const {
    const FaultSettings& f = _options.faults;
    Response r;
    // A prefix test: "AB " matches "AB /x" but not "ABC". An empty `only` matches every name, and
    // a name that does not match gets neither fault nor delay.
    if (!f.only.empty() && name.compare(0, f.only.size(), f.only) != 0) return r;
    r.delayMs = f.delayMs;
    r.fault = f.kind;
    r.value = f.value;
    return r;
}

Response SimAgent::query(const Request& q, const std::string& reply, nlohmann::ordered_json fields) {
    // A question's lost event is reported, but the question is still
    // answered: a full disk must not look like a dead agent.
    if (_options.logQueries) {
        fields["reply"] = reply;
        logEvent(q.nowUs, q.keyword, std::move(fields));
    }
    Response r;
    r.text = reply;
    return r;
}

// Callers make their change before they come here, so a server fault means that the event is
// missing, not that the change was undone: a mode stays switched and a commit stays recorded.
Response SimAgent::action(const Request& q, nlohmann::ordered_json fields, const std::string& reply) {
    Response r;
    if (!logEvent(q.nowUs, q.keyword, std::move(fields))) {
        r.kind = Response::ServerFault;
        r.text = q.keyword + ": the event log could not be written (" + _lastEventError + ")";
        return r;
    }
    r.text = reply;
    return r;
}

// `mode` refers to a field of _options, so the matching question sees the new value at once. The
// reply tells whether the argument was accepted, not the mode: "0" switches off and is answered
// "1", while "yes" changes nothing and is answered "0".
Response SimAgent::setMode(const Request& q, bool& mode) {
    const std::string v = trim(q.arg);
    const bool accepted = v == "1" || v == "0";
    if (accepted) mode = v == "1";
    nlohmann::ordered_json fields = {{"accepted", accepted}};
    if (accepted)
        fields["on"] = v == "1";
    else
        fields["argument"] = q.arg;
    return action(q, fields, accepted ? "1" : "0");
}

Response SimAgent::forUser(const Request& q) {
    // The first '@' separates the two, so a path may hold more of them: "u@/a@b" gives user "u"
    // and path "/a@b".
    const auto at = q.arg.find('@');
    if (at == std::string::npos) {
        Response r;
        r.kind = Response::ClientFault;
        r.text = q.keyword + ": expected USER@PATH";
        return r;
    }
    return action(q, {{"user", q.arg.substr(0, at)}, {"path", q.arg.substr(at + 1)}});
}

Response SimAgent::backup(const Request& q) {
    Response r;
    // An empty path would be the root of every commit; bytes that are not
    // UTF-8 would be filed under another path than the one meant.
    const char* refused = q.arg.empty()       ? "the path is empty"
                          : !validUtf8(q.arg) ? "the path is not valid UTF-8"
                                              : nullptr;
    if (refused) {
        // The result is not checked, since the request is refused with a client fault either way.
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", refused}});
        r.kind = Response::ClientFault;
        r.text = q.keyword + ": " + refused;
        return r;
    }
    // Set after the refusals but before the pause check and the store, so a paused or failed
    // backup still counts as asked for.
    _lastBackupAsked = q.nowUs;
    if (_options.pause) return action(q, {{"path", q.arg}, {"recorded", false}, {"reason", "paused"}}, "paused");
    std::string error;
    // Saved before the event is written, so the log cannot claim a commit that the store failed to
    // take.
    if (!_store.record(q.arg, q.nowUs, error)) {
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", error}});
        r.kind = Response::ServerFault;
        r.text = "could not save the commit store: " + error;
        return r;
    }
    // Logs the same time that went to the store, so an event can be matched to its commit.
    return action(q, {{"path", q.arg}, {"recorded", true}, {"commit_us", q.nowUs}});
}

// Changes the fault settings that faultFor() reads for later requests. It runs under the lock
// taken by handle() and writes no event.
Response SimAgent::control(const std::string& args) {
    Response r;
    const auto blank = args.find(' ');
    const std::string verb = args.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : args.substr(blank + 1);
    const std::string value = trim(rest);
    FaultSettings& f = _options.faults;
    bool ok = true;
    if (verb == "fault") {
        ok = parseFault(value, f.kind, f.value);
    } else if (verb == "delay") {
        // At most ten minutes, like --delay.
        ok = !value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(value) <= 600000;
        // Reached only with one to six digits, so stoul cannot throw; a refused value such as
        // 600001 leaves the old delay in place.
        if (ok) f.delayMs = static_cast<unsigned>(std::stoul(value));
    } else if (verb == "only") {
        // Without an argument this empties the prefix, and the faults apply to every command
        // again.
        f.only = rest;  // raw: a prefix may end with a blank
    } else if (verb == "reset" && value.empty()) {
        // Returns to the defaults of FaultSettings, not to the faults the agent was started with,
        // and clears the delay and prefix too.
        f = FaultSettings();
    } else {
        // "status" changes nothing and just falls through to the summary; unknown verbs, and
        // "reset" or "status" with an argument, are refused.
        ok = verb == "status" && value.empty();
    }
    if (!ok) {
        r.kind = Response::ClientFault;
        r.text = "simctl: expected fault KIND, delay MS, only [PREFIX], reset or status";
        return r;
    }
    // Every accepted verb answers with the settings now in force, so after "delay 250" the reply
    // begins with "delay=250".
    r.text = "delay=" + std::to_string(f.delayMs) + " fault=" + faultText(f.kind, f.value) + " only=" + f.only;
    return r;
}

}  // namespace sim
