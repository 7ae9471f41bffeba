// The simulated agent's SOAP side, apart from sockets: a whole request in
// memory goes through the gSOAP runtime (the server skeleton generated from
// the service definition) to a SimAgent, and comes back as what the
// connection must do: send these bytes, close, or stall. Faults that shape
// the transport are decided here; the event loop only carries them out.
#pragma once

#include "SimAgent.h"

#include <cstdint>
#include <string>

struct soap;

namespace sim {

struct Reply {
    enum Kind { Send, Close, Stall } kind = Send;
    // Send: `head`, then `fill` bytes 'x' (a padded reply, made while it is
    // sent so that its size costs no memory), then `tail`.
    std::string head;
    std::uint64_t fill = 0;
    std::string tail;
    unsigned delayMs = 0;  // before any of it
    std::uint64_t size() const { return head.size() + fill + tail.size(); }
};

// An HTTP error answer with the reason as a line of text, for a request
// that was refused before it could be read (too large, too slow, over the
// connection bound).
Reply httpRefusal(int status, const std::string& reason);

class SoapResponder {
public:
    SoapResponder();
    ~SoapResponder();
    SoapResponder(const SoapResponder&) = delete;
    SoapResponder& operator=(const SoapResponder&) = delete;

    // Answers one whole request. `continueSent`: a "100 Continue" went out
    // already, the runtime must not send another.
    Reply answer(SimAgent& agent, const std::string& request, bool continueSent);
    // A SOAP client fault with `reason`, for a whole request whose content
    // is refused before the runtime reads it.
    Reply clientFault(const std::string& reason);

private:
    struct soap* _soap;
};

}  // namespace sim
