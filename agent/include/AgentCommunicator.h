// The one road to the backup agent: a text command goes out as a SOAP fast
// service call on the loopback endpoint, the text reply comes back. After a
// failed exchange every command is refused for 5,000 ms, so an absent agent
// costs the callers almost nothing.
#pragma once

#include "agent/ProtState.h"
#include "utility.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct soap;

class AgentCommunicator {
public:
    static constexpr std::uint64_t kBackoffMs = 5000;
    // The whole of one exchange, from the connection to the reply's last
    // byte, whatever each wait: past it the exchange fails as a receive
    // time-out does. No lawful answer comes near: a command's is a few
    // bytes within the 3 s receive time-out; the slowest reply of an
    // operation the reply bound lets through (64 MiB of empty list items)
    // takes about 12 s.
    static constexpr std::uint32_t kCommandDeadlineMs = 10'000;
    static constexpr std::uint32_t kOperationDeadlineMs = 120'000;

    struct CallOutcome_T;

    // Where commands go, when they are refused and how long an exchange may
    // last. The product's channel is fixed: the agent's endpoint,
    // utility::getcurms, the 5,000 ms back-off and the deadlines above.
    // Tools pass their own.
    struct Channel {
        std::string endpoint;                                  // the service URL; empty: the agent's
        std::uint64_t (*clock)() = utility::getcurms;          // ms since the epoch, for the back-off
        std::uint64_t backoffMs = kBackoffMs;                  // commands refused this long after a failure; 0: never
        std::uint32_t commandDeadlineMs = kCommandDeadlineMs;  // call()
        std::uint32_t operationDeadlineMs = kOperationDeadlineMs;  // callOperation()
        // When set, each exchange's outcome is written there as well, also
        // of the requests that give only a boolean (and so the bridge's
        // -1): a tool can say why one failed.
        CallOutcome_T* lastOutcome = nullptr;
    };

    // On the product's channel.
    AgentCommunicator() = default;
    explicit AgentCommunicator(Channel channel) : _channel(std::move(channel)) {}

    // Sends `command` byte for byte and, when the agent answered with a reply
    // text, replaces `reply` with it and returns true. On any failure returns
    // false and leaves `reply` untouched.
    bool call(const std::string& command, std::string& reply);

    // Why an exchange gave no answer, for tools that show it; the product
    // only ever needs the boolean.
    enum CallReason {
        CALL_ANSWERED = 0,
        CALL_BACKOFF,              // inside the window after a failure: nothing sent
        CALL_NO_MEMORY,            // no context, or the runtime ran out (code 20)
        CALL_CANNOT_CONNECT,       // refused, unreachable or the 200 ms connect time-out
        CALL_CLOSED_OR_TIMED_OUT,  // peer closed early, or a send or receive time-out
        CALL_HTTP_STATUS,          // code: the status
        CALL_SOAP_FAULT,           // code: gSOAP's result for the fault code; text: faultstring
        CALL_UNREADABLE,           // code: gSOAP's result; text: its description, if any
        CALL_NO_REP,               // a well-formed answer without a reply text
    };
    struct CallOutcome_T {
        CallReason reason = CALL_ANSWERED;
        int code = 0;
        std::string text;
    };
    // The same exchange as above, with the same back-off; `outcome` says why
    // it failed (read from the runtime before the context goes).
    bool call(const std::string& command, std::string& reply, CallOutcome_T& outcome);

    // Any operation of the service on a context set up as for a command (the
    // time-outs, UTF-8 strings, the namespace table), with the same back-off:
    // the function makes the call with its soap_call_agtsvc__ function on the
    // endpoint given and takes what it needs of the reply before returning
    // (the reply dies with the context). True when the call gave 0; on any
    // other result `outcome` says why (CALL_NO_REP is not used).
    using Operation = std::function<int(struct soap* soap, const char* endpoint)>;
    bool callOperation(const Operation& operation, CallOutcome_T& outcome);

    // Start time (ms since the epoch) of the latest failed exchange on any
    // channel; 0 at load. Each channel's window runs from it.
    static std::atomic<std::uint64_t> _lastFailedMs;

    // ---- commands and their replies ----------------------------------------
    // Every operation sends one command (getProtState one or two) and returns
    // false when the agent gave no answer or, for those that read a number,
    // when the reply does not start with one that fits. Paths and user names
    // go into the commands raw: the agent takes the path to the command's end.

    struct ProtState_T {
        std::int32_t state = PROT_NONE;  // a ProtState, never PROT_NO_ANSWER
    };
    // 0 no rule information, 1 excluded by a rule, 2 covered by a protecting rule.
    struct ProtByRule_T {
        std::int32_t byRule = 0;
    };
    // The agent's rule code, unchanged (1..6 meaningful).
    struct ProtRule_T {
        std::int32_t ruleIdx = 0;
    };
    struct GenState_T {
        std::int32_t genStatus = 0;
    };

    bool requestProtFor(const std::string& path, ProtByRule_T& prot);
    // Microseconds since the epoch; `commitTs` is written only on success.
    bool requestLastCommitTS(const std::string& path, std::uint64_t& commitTs);
    bool getProtState(const std::string& path, ProtState_T& prot);
    bool getProtRuleFor(const std::string& path, ProtRule_T& rule);
    bool getGenStatus(GenState_T& status);
    // A reply without a line feed empties `second` and leaves `first` alone.
    bool getVersion(std::string& first, std::string& second);
    bool getLastProtectionTime(std::string& text);

    // True only when the agent answered and its reply starts with "1".
    bool getStatus(const std::string& command);
    bool setStatus(const std::string& command, bool on);
    bool getBoostModeStatus();
    bool setBoostModeStatus(bool on);
    bool getPauseModeStatus();
    bool setPauseModeStatus(bool on);

    // Requests for the agent to act: true when it answered, whatever it said.
    bool reqPing();
    bool reqShowFileVersion(const std::string& path, const std::string& user);
    bool reqRestoreFolder(const std::string& path, const std::string& user);
    bool reqRunWizard(const std::string& user);
    bool reqRunSettings(const std::string& argument);
    bool reqRunMonitoring(const std::string& argument);
    bool reqOnDemandBackup(const std::string& path);

private:
    std::optional<Channel> _channel;  // none: the product's

    bool exchange(const std::string& command, std::string& reply, CallOutcome_T* outcome);
    bool run(const Operation& operation, bool isCommand, CallOutcome_T* outcome);
};
