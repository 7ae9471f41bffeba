// The simulated agent on the network: a gSOAP server on 127.0.0.1 that hands
// each fast service call to a SimAgent and carries out its answer or fault.
// Every connection is served on a thread of its own, so a stalled or slow
// request never holds up another.
#pragma once

#include "SimAgent.h"

#include <atomic>
#include <functional>
#include <string>

namespace sim {

// Listens on 127.0.0.1:`port` (0: a port chosen by the system) until `stop`
// is set, then waits for the requests in flight. `onReady` gets the port
// once listening. Returns 0, or 1 when it cannot listen (reason in `error`).
int serve(SimAgent& agent, unsigned short port, const std::atomic<bool>& stop,
          const std::function<void(unsigned short)>& onReady, std::string& error);

}  // namespace sim
