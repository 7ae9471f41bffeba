// The six bridge functions of agent/wrapper.h on a communicator of the
// caller's choosing: the tools give theirs their own channel. Those of
// wrapper.h are these on the product's channel. Same arguments (read up to
// their NUL), same one request, every failure folded into -1.
#pragma once

#include "AgentCommunicator.h"

namespace agent_bridge {

int getStateFor(AgentCommunicator agent, const char* path);
int getProtRuleFor(AgentCommunicator agent, const char* path);
int showFileVersion(AgentCommunicator agent, const char* path, const char* user);
int restoreFolder(AgentCommunicator agent, const char* path, const char* user);
int runWizard(AgentCommunicator agent, const char* user);
int onDemandBackupC(AgentCommunicator agent, const char* path);

}  // namespace agent_bridge
