// Test seam of AgentCommunicator: lets tests reach a server on another
// loopback port and drive the back-off clock. The product never calls it;
// its endpoint stays the fixed one of agtsvc_endpoint.h.
#pragma once

#include <cstdint>

namespace agent_testing {

// 0 restores the product port.
void setAgentPort(unsigned short port);

// nullptr restores utility::getcurms.
void setClock(std::uint64_t (*clock)());

}  // namespace agent_testing
