// The bytes the agent channel sends for a command, taken from the wire: what
// a floor has to send to do the channel's work, no more and no less.
#pragma once

#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "raw_server.h"

#include <string>

inline std::string channelRequestBytes(const std::string& command) {
    RawServer probe(httpOk(envelope("<agtsvc:fscrep><rep>2</rep></agtsvc:fscrep>")));
    agent_testing::setAgentPort(probe.port());
    AgentCommunicator::_lastFailedMs = 0;
    std::string reply;
    AgentCommunicator().call(command, reply);
    agent_testing::setAgentPort(0);
    return probe.lastRequest();
}
