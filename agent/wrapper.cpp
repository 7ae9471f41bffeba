// The bridge: the requests of AgentBridge.h on the product's channel, with a
// local AgentCommunicator per call.
#include "agent/wrapper.h"

#include "AgentBridge.h"

extern "C" {

int getStateFor(const char* path) { return agent_bridge::getStateFor(AgentCommunicator(), path); }

int getProtRuleFor(const char* path) { return agent_bridge::getProtRuleFor(AgentCommunicator(), path); }

int showFileVersion(const char* path, const char* user) {
    return agent_bridge::showFileVersion(AgentCommunicator(), path, user);
}

int restoreFolder(const char* path, const char* user) {
    return agent_bridge::restoreFolder(AgentCommunicator(), path, user);
}

int runWizard(const char* user) { return agent_bridge::runWizard(AgentCommunicator(), user); }

int onDemandBackupC(const char* path) { return agent_bridge::onDemandBackupC(AgentCommunicator(), path); }

}  // extern "C"
