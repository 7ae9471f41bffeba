// The simulated agent on the network: 127.0.0.1, every connection served by
// one event loop on one thread. A connection gets its whole request within
// a deadline and a size bound, is answered through SoapResponder and closed;
// a delayed or stalled answer is a timer of the loop, so it holds up no other
// connection. Over the connection bound, the connection that has waited
// longest for its request is dropped (or, with none, the new one refused);
// no resource failure (descriptors, memory) ends the loop.
#pragma once

#include "SimAgent.h"
#include "SimRequest.h"
#include "agtsvc_endpoint.h"

#include <atomic>
#include <functional>
#include <string>

namespace sim {

struct ServerOptions {
    unsigned short port = agtsvc::kAgentPort;  // 0: a port chosen by the system
    size_t maxConnections = 128;
    // A request must arrive whole within this, and its answer be taken
    // within this once it is sent.
    unsigned requestTimeoutMs = 10000;
    RequestLimits limits;
};

// Asks serve() to stop, from any thread or from a signal handler.
class Stopper {
public:
    Stopper();
    ~Stopper();
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // Safe in a signal handler.
    void stop() noexcept;
    bool stopped() const noexcept { return _stopped.load(); }
    // What serve() waits on; -1 when none could be made.
    int fd() const noexcept { return _fd; }

private:
    int _fd;
    std::atomic<bool> _stopped{false};
};

// Listens on 127.0.0.1:`options.port` until `stop`, then stops within half a
// second whatever its connections do: a reply that is due goes out, nothing
// else is waited for. `onReady` gets the port once listening. Returns 0, or
// 1 when it cannot listen (reason in `error`).
int serve(SimAgent& agent, const ServerOptions& options, Stopper& stop,
          const std::function<void(unsigned short)>& onReady, std::string& error);

}  // namespace sim
