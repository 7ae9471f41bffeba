/*
 * Questions the agent over one channel and renders what it learned as table rows or JSON. A probe
 * goes first and decides whether the agent counts as reachable; only then are the further queries
 * sent, and one that gets no answer leaves its field unset instead of making the whole status
 * fail. All queries go through one function that turns a failed call into a sentence and a short
 * key. Replies are kept raw in the status and made fit for output only by the renderers.
 */
#include "vok/tools/AgentStatus.h"

#include "agent/AgentCommandNames.h"
#include "agtsvc_endpoint.h"
#include "vok/tools/Text.h"

#include <sstream>

namespace vok::agent {

// Port 0 stands for the default port, here and in toolChannel, so a caller must give both the same
// port for the text to name the endpoint really called.
std::string endpoint(unsigned short port) {
    return std::string(agtsvc::kAgentHost) + ":" + std::to_string(port ? port : agtsvc::kAgentPort);
}

// The two cases that break, and any reason not listed, end in the last return. With code 4 and
// text "x" that gives "unreadable answer (gSOAP error 4: x)"; an empty text drops the colon part.
std::string reasonText(const AgentCommunicator::CallOutcome_T& o) {
    using A = AgentCommunicator;
    switch (o.reason) {
        case A::CALL_ANSWERED: break;
        case A::CALL_BACKOFF: return "no command for 5 s after a failed one (back-off)";
        case A::CALL_NO_MEMORY: return "out of memory";
        case A::CALL_CANNOT_CONNECT: return "cannot connect to the agent (not running?)";
        case A::CALL_CLOSED_OR_TIMED_OUT: return "the connection closed or timed out before an answer";
        case A::CALL_HTTP_STATUS: return "HTTP status " + std::to_string(o.code);
        case A::CALL_SOAP_FAULT: return "SOAP fault " + std::to_string(o.code) + ": " + o.text;
        case A::CALL_UNREADABLE: break;
        case A::CALL_NO_REP: return "the agent answered without a reply text (no rep)";
    }
    return "unreadable answer (gSOAP error " + std::to_string(o.code) + (o.text.empty() ? "" : ": " + o.text) + ")";
}

// The same reasons as single words, for programs that read the JSON. An answered call has the key
// "" here, while reasonText would call it unreadable: exchange asks for either only after a failed
// call.
std::string reasonKey(const AgentCommunicator::CallOutcome_T& o) {
    using A = AgentCommunicator;
    switch (o.reason) {
        case A::CALL_ANSWERED: return "";
        case A::CALL_BACKOFF: return "backoff";
        case A::CALL_NO_MEMORY: return "no-memory";
        case A::CALL_CANNOT_CONNECT: return "cannot-connect";
        case A::CALL_CLOSED_OR_TIMED_OUT: return "timed-out";
        case A::CALL_HTTP_STATUS: return "http-status";
        case A::CALL_SOAP_FAULT: return "soap-fault";
        case A::CALL_UNREADABLE: return "unreadable";
        case A::CALL_NO_REP: return "no-rep";
    }
    return "unreadable";
}

AgentCommunicator::Channel toolChannel(unsigned short port) {
    AgentCommunicator::Channel c;
    c.endpoint = agtsvc::agentUrl(port ? port : agtsvc::kAgentPort);
    // The back-off spares the product a dead agent; a tool has none.
    c.backoffMs = 0;
    return c;
}

// Sends one command and overwrites `why` on both outcomes, so a caller that wants to keep an
// earlier Reach must pass another one.
bool exchange(const std::string& command, std::string& reply, Reach& why, const AgentCommunicator::Channel& channel) {
    AgentCommunicator::CallOutcome_T outcome;
    if (AgentCommunicator(channel).call(command, reply, outcome)) {
        why = Reach{true, {}, {}};
        return true;
    }
    why = Reach{false, reasonText(outcome), reasonKey(outcome)};
    return false;
}

// Reachable means more than an open port: the agent must answer a harmless question about "/" with
// text that starts with an integer. The number itself is not used.
Reach probe(const AgentCommunicator::Channel& channel) {
    Reach r;
    std::string reply;
    if (!exchange(agent_commands::withArgument(agent_commands::kChkPathProt, "/"), reply, r, channel)) return r;
    std::istringstream in(reply);
    int code = 0;
    // The call succeeded but the answer did not read, so the Reach filled in by exchange is
    // replaced by a failed one. Escaping keeps a reply with line breaks on one line.
    if (!(in >> code)) return Reach{false, "no rule code in its answer: '" + text::escaped(reply) + "'", "unreadable"};
    return r;
}

Status status(const AgentCommunicator::Channel& channel) {
    Status s;
    s.reach = probe(channel);
    if (!s.reach.reachable) return s;
    // Takes the reasons of the later queries, so that one of them failing does not turn s.reach
    // into "not reachable".
    Reach ignored;
    std::string reply;
    if (exchange(std::string(agent_commands::kGetVers), reply, ignored, channel)) {
        // The first line is the version, the rest its detail: "2.1\nbuild 7" gives "2.1" and
        // "build 7". Without a line feed `lf` is npos and substr takes the whole reply.
        const size_t lf = reply.find('\n');
        s.version = reply.substr(0, lf);
        if (lf != std::string::npos) s.versionDetail = reply.substr(lf + 1);
    }
    // Three results: unset without an answer, true when the reply starts with '1', false for any
    // other reply, an empty one included.
    auto mode = [&](std::string_view command, std::optional<bool>& out) {
        std::string r;
        if (exchange(std::string(command), r, ignored, channel)) out = !r.empty() && r[0] == '1';
    };
    mode(agent_commands::kGetPause, s.paused);
    mode(agent_commands::kGetBoost, s.boost);
    if (exchange(std::string(agent_commands::kGetSyncTime), reply, ignored, channel)) s.lastBackup = reply;
    if (exchange(std::string(agent_commands::kGetGenStatus), reply, ignored, channel)) {
        std::istringstream in(reply);
        int code = 0;
        // A reply without a leading number leaves the field unset, just as no reply does.
        if (in >> code) s.generalStatus = code;
    }
    return s;
}

// Both reason fields are present either way, null when reachable, so a reader can rely on the
// keys.
nlohmann::json toJson(const Reach& r, unsigned short port) {
    nlohmann::json j{{"endpoint", endpoint(port)}, {"reachable", r.reachable}};
    j["reason"] = r.reachable ? nlohmann::json() : nlohmann::json(text::jsonSafe(r.reason));
    j["reasonKey"] = r.reachable ? nlohmann::json() : nlohmann::json(r.key);
    return j;
}

namespace {
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}
// Overload resolution prefers this non-template to the one above, so strings pass through
// jsonSafe. Without it a reply that is not UTF-8 would make nlohmann's dump() throw by default.
nlohmann::json orNull(const std::optional<std::string>& v) {
    return v ? nlohmann::json(text::jsonSafe(*v)) : nlohmann::json();
}
}  // namespace

// An unreachable agent yields only the fields of its Reach. Otherwise the optional fields are null
// when unanswered, but version and versionDetail, being plain strings, are "".
nlohmann::json toJson(const Status& s, unsigned short port) {
    nlohmann::json j = toJson(s.reach, port);
    if (!s.reach.reachable) return j;
    j["version"] = text::jsonSafe(s.version);
    j["versionDetail"] = text::jsonSafe(s.versionDetail);
    j["paused"] = orNull(s.paused);
    j["boost"] = orNull(s.boost);
    j["lastBackup"] = orNull(s.lastBackup);
    j["generalStatus"] = orNull(s.generalStatus);
    return j;
}

std::string unreachableText(const Reach& r, unsigned short port) {
    return "agent not reachable at " + endpoint(port) + ": " + r.reason;
}

std::vector<std::pair<std::string, std::string>> rows(const Status& s, unsigned short port) {
    if (!s.reach.reachable) return {{"agent", "not reachable at " + endpoint(port) + ": " + s.reach.reason}};
    const std::string unknown = "(no answer)";
    auto yesNo = [&](const std::optional<bool>& v, const char* on, const char* off) {
        return v ? std::string(*v ? on : off) : unknown;
    };
    // Version "2.1" with detail "build 7" shows as "2.1 (build 7)". Each part is escaped, so a
    // detail of several lines stays in its one row.
    std::string version = text::escaped(s.version);
    if (!s.versionDetail.empty()) version += " (" + text::escaped(s.versionDetail) + ")";
    return {
        {"agent", "reachable at " + endpoint(port)},
        {"version", version.empty() ? unknown : version},
        {"backups", yesNo(s.paused, "paused", "running (not paused)")},
        {"boost", yesNo(s.boost, "on", "off")},
        {"last backup", s.lastBackup ? text::escaped(*s.lastBackup) : unknown},
        // The code's meaning is the agent's own: shown, not interpreted.
        {"general status", s.generalStatus ? "code " + std::to_string(*s.generalStatus) : unknown},
    };
}

}  // namespace vok::agent
