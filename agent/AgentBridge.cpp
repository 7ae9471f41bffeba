// The bridge's requests: one per call, every failure folded into -1.
#include "AgentBridge.h"

#include <string>

namespace {

// Nothing may unwind into a C caller; an exception is one more failure.
template <typename F>
int folded(F&& request) {
    // The strings are built inside the request, so a failed allocation while copying an argument
    // is caught here as well.
    try {
        return request();
    } catch (...) {
        return -1;
    }
}

}  // namespace

namespace agent_bridge {

// Two paths lead to a failure value: an unanswered question gives PROT_NO_ANSWER, an exception
// gives -1.
int getStateFor(AgentCommunicator agent, const char* path) {
    return folded([&] {
        const std::string p(path);
        AgentCommunicator::ProtState_T prot;
        return agent.getProtState(p, prot) ? prot.state : PROT_NO_ANSWER;
    });
}

// Hands on the agent's rule number unchanged, where getStateFor works out a state from it.
int getProtRuleFor(AgentCommunicator agent, const char* path) {
    return folded([&] {
        const std::string p(path);
        AgentCommunicator::ProtRule_T rule;
        return agent.getProtRuleFor(p, rule) ? rule.ruleIdx : -1;
    });
}

// 0 means the agent replied to the request. The reply's content is not looked at, so it does not
// tell whether the versions were shown. The other requests below follow the same rule.
int showFileVersion(AgentCommunicator agent, const char* path, const char* user) {
    return folded([&] {
        const std::string p(path), u(user);
        return agent.reqShowFileVersion(p, u) ? 0 : -1;
    });
}

int restoreFolder(AgentCommunicator agent, const char* path, const char* user) {
    return folded([&] {
        const std::string p(path), u(user);
        return agent.reqRestoreFolder(p, u) ? 0 : -1;
    });
}

int runWizard(AgentCommunicator agent, const char* user) {
    return folded([&] {
        const std::string u(user);
        return agent.reqRunWizard(u) ? 0 : -1;
    });
}

int onDemandBackupC(AgentCommunicator agent, const char* path) {
    return folded([&] {
        const std::string p(path);
        return agent.reqOnDemandBackup(p) ? 0 : -1;
    });
}

}  // namespace agent_bridge
