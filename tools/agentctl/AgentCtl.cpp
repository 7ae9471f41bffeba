#include "AgentCtl.h"

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "agent/AgentCommandNames.h"
#include "agent/wrapper.h"
#include "agtsvc_endpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace agentctl {

namespace {

std::string usageText() {
    return std::string(
               "usage: vok-agentctl [--port N] COMMAND [ARGS]\n"
               "Asks the backup agent on ") +
           agtsvc::kAgentHost + ":" + std::to_string(agtsvc::kAgentPort) +
           " (or port N).\n"
           "  send TEXT                  send TEXT as one agent command, print the reply\n"
           "  state PATH                 getStateFor: protection state 0..5\n"
           "  rule PATH                  getProtRuleFor: rule code and its meaning\n"
           "  show-versions PATH USER    showFileVersion: 0 when the agent answered\n"
           "  restore-folder PATH USER   restoreFolder: 0 when the agent answered\n"
           "  wizard USER                runWizard: 0 when the agent answered\n"
           "  backup PATH                onDemandBackupC: 0 when the agent answered\n"
           "  status                     general status code (getGenStatus)\n"
           "  version                    the agent's version text, first and second part\n"
           "  sync-time                  the agent's last protection time (getSyncTime)\n"
           "  boost [on|off]             show or switch boost mode\n"
           "  pause [on|off]             show or switch pause mode\n"
           "  ping                       check that the agent answers\n"
           "  --help                     this text\n"
           "Exit status: 0 answered, 1 no usable answer (reason on standard error), 2 usage error.\n"
           "The bridge commands print -1 when the agent gave no usable answer.\n";
}

struct Ctx {
    std::ostream& out;
    std::ostream& err;
    unsigned short port;
    std::vector<std::string> args;
};

int usage(Ctx& c, const std::string& problem) {
    c.err << "vok-agentctl: " << problem << "\n" << usageText();
    return 2;
}

int noAnswer(Ctx& c, const std::string& what = "no usable answer from the agent") {
    c.err << "vok-agentctl: " << what << " (" << agtsvc::kAgentHost << ":" << c.port << ")\n";
    return 1;
}

// Why the exchange gave no answer, in a few words.
std::string reason(const AgentCommunicator::CallOutcome_T& o) {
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

// One exchange through the client; on failure the reason goes to standard
// error and the exit status is 1.
bool exchange(Ctx& c, const std::string& command, std::string& reply, int& status) {
    AgentCommunicator::CallOutcome_T outcome;
    if (AgentCommunicator().call(command, reply, outcome)) return true;
    status = noAnswer(c, reason(outcome));
    return false;
}

int send(Ctx& c) {
    std::string reply;
    int status = 0;
    if (exchange(c, c.args[1], reply, status)) c.out << reply << "\n";
    return status;
}

int printResult(Ctx& c, int result, const std::string& meaning = {}) {
    c.out << result << (meaning.empty() ? "" : " " + meaning) << "\n";
    return result == -1 ? noAnswer(c) : 0;
}

int mode(Ctx& c, const char* name, std::string_view getCommand, std::string_view setCommand) {
    std::string reply;
    int status = 0;
    if (c.args.size() == 1) {
        if (!exchange(c, std::string(getCommand), reply, status)) return status;
        c.out << name << " " << (!reply.empty() && reply[0] == '1' ? "on" : "off") << "\n";
        return 0;
    }
    const std::string& v = c.args[1];
    if (v != "on" && v != "off") return usage(c, std::string(name) + ": expected on or off, not '" + v + "'");
    // The command of AgentCommunicator::setStatus, sent through call so that
    // a refusal can be told from no answer.
    if (!exchange(c, agent_commands::switchMode(setCommand, v == "on"), reply, status)) return status;
    if (reply.empty() || reply[0] != '1')
        return noAnswer(c, std::string("the agent refused to switch ") + name + " " + v + ": '" + reply + "'");
    c.out << name << " " << v << "\n";
    return 0;
}

struct Command {
    size_t minArgs, maxArgs;  // after the command name
    std::function<int(Ctx&)> run;
};

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"send", {1, 1, send}},
        {"state",
         {1, 1,
          [](Ctx& c) {
              const int s = getStateFor(c.args[1].c_str());
              return printResult(c, s, s == -1 ? "" : stateName(s));
          }}},
        {"rule",
         {1, 1,
          [](Ctx& c) {
              const int r = getProtRuleFor(c.args[1].c_str());
              return printResult(c, r, r == -1 ? "" : ruleMeaning(r));
          }}},
        {"show-versions",
         {2, 2, [](Ctx& c) { return printResult(c, showFileVersion(c.args[1].c_str(), c.args[2].c_str())); }}},
        {"restore-folder",
         {2, 2, [](Ctx& c) { return printResult(c, restoreFolder(c.args[1].c_str(), c.args[2].c_str())); }}},
        {"wizard", {1, 1, [](Ctx& c) { return printResult(c, runWizard(c.args[1].c_str())); }}},
        {"backup", {1, 1, [](Ctx& c) { return printResult(c, onDemandBackupC(c.args[1].c_str())); }}},
        {"status",
         {0, 0,
          [](Ctx& c) {
              AgentCommunicator::GenState_T gen;
              if (!AgentCommunicator().getGenStatus(gen)) return noAnswer(c);
              c.out << gen.genStatus << "\n";
              return 0;
          }}},
        {"version",
         {0, 0,
          [](Ctx& c) {
              std::string first, second;
              if (!AgentCommunicator().getVersion(first, second)) return noAnswer(c);
              c.out << first << "\n" << second << "\n";
              return 0;
          }}},
        {"sync-time",
         {0, 0,
          [](Ctx& c) {
              std::string text;
              if (!AgentCommunicator().getLastProtectionTime(text)) return noAnswer(c);
              c.out << text << "\n";
              return 0;
          }}},
        {"boost",
         {0, 1, [](Ctx& c) { return mode(c, "boost", agent_commands::kGetBoost, agent_commands::kSetBoost); }}},
        {"pause",
         {0, 1, [](Ctx& c) { return mode(c, "pause", agent_commands::kGetPause, agent_commands::kSetPause); }}},
        {"ping",
         {0, 0,
          [](Ctx& c) {
              std::string reply;
              int status = 0;
              if (exchange(c, std::string(agent_commands::kPing), reply, status))
                  c.out << "agent answered: " << reply << "\n";
              return status;
          }}},
    };
    return table;
}

}  // namespace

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

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Ctx c{out, err, agtsvc::kAgentPort, {}};
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            out << usageText();
            return 0;
        }
        if (a != "--port") break;
        if (i + 1 >= argc) return usage(c, "--port needs a number");
        char* end = nullptr;
        errno = 0;
        const long p = std::strtol(argv[i + 1], &end, 10);
        if (!*argv[i + 1] || *end || errno || p < 1 || p > 65535)
            return usage(c, std::string("bad port: ") + argv[i + 1]);
        c.port = static_cast<unsigned short>(p);
        ++i;
    }
    if (i >= argc) return usage(c, "missing command");
    c.args.assign(argv + i, argv + argc);
    const auto it = commands().find(c.args[0]);
    if (it == commands().end()) return usage(c, "unknown command: " + c.args[0]);
    const size_t n = c.args.size() - 1;
    if (n < it->second.minArgs || n > it->second.maxArgs) return usage(c, c.args[0] + ": wrong number of arguments");
    // The product's port is fixed; only this tool may point the client elsewhere.
    agent_testing::setAgentPort(c.port == agtsvc::kAgentPort ? 0 : c.port);
    const int rc = it->second.run(c);
    agent_testing::setAgentPort(0);
    return rc;
}

}  // namespace agentctl
