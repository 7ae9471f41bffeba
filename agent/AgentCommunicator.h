// The one road to the backup agent: a text command goes out as a SOAP fast
// service call on the loopback endpoint, the text reply comes back. After a
// failed exchange every command is refused for 5,000 ms, so an absent agent
// costs the callers almost nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class AgentCommunicator {
public:
    // Sends `command` byte for byte and, when the agent answered with a reply
    // text, replaces `reply` with it and returns true. On any failure returns
    // false and leaves `reply` untouched.
    bool call(const std::string& command, std::string& reply);

    // Start time (ms since the epoch) of the latest failed exchange; 0 at load.
    static std::atomic<std::uint64_t> _lastFailedMs;

    static constexpr std::uint64_t kBackoffMs = 5000;
};
