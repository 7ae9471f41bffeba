// The bridge: one local AgentCommunicator per call, one request, every
// failure folded into -1.
#include "agent/wrapper.h"

#include "AgentCommunicator.h"

#include <string>

namespace {

// Nothing may unwind into the C caller; an exception is one more failure.
template <typename F>
int folded(F&& request) {
    try {
        return request();
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

int getStateFor(const char* path) {
    return folded([&] {
        const std::string p(path);
        AgentCommunicator::ProtState_T prot;
        return AgentCommunicator().getProtState(p, prot) ? prot.state : PROT_NO_ANSWER;
    });
}

int getProtRuleFor(const char* path) {
    return folded([&] {
        const std::string p(path);
        AgentCommunicator::ProtRule_T rule;
        return AgentCommunicator().getProtRuleFor(p, rule) ? rule.ruleIdx : -1;
    });
}

int showFileVersion(const char* path, const char* user) {
    return folded([&] {
        const std::string p(path), u(user);
        return AgentCommunicator().reqShowFileVersion(p, u) ? 0 : -1;
    });
}

int restoreFolder(const char* path, const char* user) {
    return folded([&] {
        const std::string p(path), u(user);
        return AgentCommunicator().reqRestoreFolder(p, u) ? 0 : -1;
    });
}

int runWizard(const char* user) {
    return folded([&] {
        const std::string u(user);
        return AgentCommunicator().reqRunWizard(u) ? 0 : -1;
    });
}

int onDemandBackupC(const char* path) {
    return folded([&] {
        const std::string p(path);
        return AgentCommunicator().reqOnDemandBackup(p) ? 0 : -1;
    });
}

}  // extern "C"
