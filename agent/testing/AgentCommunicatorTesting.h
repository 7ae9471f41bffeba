// Test seam of AgentCommunicator's product channel: lets tests reach a
// server on another loopback port, drive the back-off clock and shorten a
// command's deadline. The product never calls it;
// its endpoint stays the fixed one of agtsvc_endpoint.h.
#pragma once

#include <cstdint>

namespace agent_testing {

// 0 restores the product port.
void setAgentPort(unsigned short port);

// nullptr restores utility::getcurms.
void setClock(std::uint64_t (*clock)());

// The deadline of a command's whole exchange; 0 restores the product's.
void setCommandDeadline(std::uint32_t ms);

}  // namespace agent_testing
