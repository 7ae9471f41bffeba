#include "AgentCommunicator.h"

#include "agtsvc_client.h"
#include "agtsvc_endpoint.h"
#include "agtsvc_transport.h"
#include "utility.h"

#include <climits>
#include <mutex>
#include <new>

std::atomic<std::uint64_t> AgentCommunicator::_lastFailedMs{0};

namespace {

// The test seam of the product's channel (agent/testing/AgentCommunicatorTesting.h).
std::atomic<unsigned short> g_testPort{0};
std::atomic<std::uint64_t (*)()> g_clock{nullptr};
std::atomic<std::uint32_t> g_commandDeadlineMs{0};

// A deadline as the context's transfer_timeout takes it: microseconds when
// negative, seconds when positive.
int transferTimeout(std::uint32_t ms) {
    if (ms <= static_cast<std::uint32_t>(INT_MAX / 1000)) return -static_cast<int>(ms * 1000);
    return static_cast<int>((ms + 999) / 1000);
}

// Releases a context in the runtime's order, also when the exchange throws.
class Context {
public:
    Context() : _soap(static_cast<struct soap*>(::operator new(sizeof(struct soap), std::nothrow))) {
        if (_soap) soap_init(_soap);
    }
    ~Context() {
        if (!_soap) return;
        if (_soap->state == SOAP_INIT || _soap->state == SOAP_COPY) soap_destroy(_soap);
        soap_end(_soap);
        soap_done(_soap);
        ::operator delete(_soap);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    struct soap* get() const {
        return _soap;
    }

private:
    struct soap* _soap;
};

// Not a result of the runtime: a well-formed answer without a reply text.
constexpr int kNoReply = INT_MIN;

// What went wrong, from the call's result and what the runtime kept of it.
void describe(struct soap* soap, int rc, AgentCommunicator::CallOutcome_T& out) {
    using A = AgentCommunicator;
    out.code = rc;
    switch (rc) {
        case kNoReply:
            out.reason = A::CALL_NO_REP;
            out.code = SOAP_OK;
            return;
        case SOAP_TCP_ERROR: out.reason = A::CALL_CANNOT_CONNECT; return;
        case SOAP_EOF: out.reason = A::CALL_CLOSED_OR_TIMED_OUT; return;
        case SOAP_EOM: out.reason = A::CALL_NO_MEMORY; return;
        case SOAP_CLI_FAULT:
        case SOAP_SVR_FAULT:
        case SOAP_MUSTUNDERSTAND:
        case SOAP_VERSIONMISMATCH:
        case SOAP_FAULT: out.reason = A::CALL_SOAP_FAULT; break;
        default:
            // An HTTP status that the runtime does not accept comes back as the result itself.
            if (rc >= 100 && rc <= 599) {
                out.reason = A::CALL_HTTP_STATUS;
                return;
            }
            out.reason = A::CALL_UNREADABLE;
    }
    const char* const* text = soap_faultstring(soap);
    if (text && *text) out.text = *text;
}

}  // namespace

// Declared for tests in agent/testing/AgentCommunicatorTesting.h; the
// product never calls them.
namespace agent_testing {

void setAgentPort(unsigned short port) { g_testPort.store(port); }

void setClock(std::uint64_t (*clock)()) { g_clock.store(clock); }

void setCommandDeadline(std::uint32_t ms) { g_commandDeadlineMs.store(ms); }

}  // namespace agent_testing

bool AgentCommunicator::call(const std::string& command, std::string& reply) {
    return exchange(command, reply, nullptr);
}

bool AgentCommunicator::call(const std::string& command, std::string& reply, CallOutcome_T& outcome) {
    outcome = CallOutcome_T();
    return exchange(command, reply, &outcome);
}

bool AgentCommunicator::callOperation(const Operation& operation, CallOutcome_T& outcome) {
    outcome = CallOutcome_T();
    return run(operation, false, &outcome);
}

bool AgentCommunicator::exchange(const std::string& command, std::string& reply, CallOutcome_T* outcome) {
    return run(
        [&](struct soap* soap, const char* url) {
            struct agtsvc__fscreq req;
            soap_default_agtsvc__fscreq(soap, &req);
            // The runtime only reads the request text; it is not copied.
            req.req = const_cast<char*>(command.c_str());
            struct agtsvc__fscrep rep;
            soap_default_agtsvc__fscrep(soap, &rep);
            const int rc = soap_call_agtsvc__fastservicecall(soap, url, nullptr, &req, &rep);
            if (rc != SOAP_OK) return rc;
            if (!rep.rep) return kNoReply;
            reply.assign(rep.rep);  // the reply text dies with the context
            return SOAP_OK;
        },
        true, outcome);
}

bool AgentCommunicator::run(const Operation& operation, bool isCommand, CallOutcome_T* outcome) {
    CallOutcome_T seen;
    CallOutcome_T* const told = _channel ? _channel->lastOutcome : nullptr;
    if (told && !outcome) outcome = &seen;
    struct Tell {
        CallOutcome_T* from;
        CallOutcome_T* to;
        ~Tell() {
            if (to) *to = *from;
        }
    } tell{outcome, told};
    std::uint64_t (*clock)() = utility::getcurms;
    std::uint64_t backoffMs = kBackoffMs;
    std::uint32_t deadlineMs = isCommand ? kCommandDeadlineMs : kOperationDeadlineMs;
    if (_channel) {
        clock = _channel->clock;
        backoffMs = _channel->backoffMs;
        deadlineMs = isCommand ? _channel->commandDeadlineMs : _channel->operationDeadlineMs;
    } else {
        if (auto testClock = g_clock.load(std::memory_order_relaxed)) clock = testClock;
        const std::uint32_t testDeadline = g_commandDeadlineMs.load(std::memory_order_relaxed);
        if (testDeadline && isCommand) deadlineMs = testDeadline;
    }
    const std::uint64_t start = clock();
    // Unsigned on purpose: a clock set backwards wraps to a huge difference and lets the command through.
    if (start - _lastFailedMs.load(std::memory_order_relaxed) < backoffMs) {
        if (outcome) outcome->reason = CALL_BACKOFF;
        return false;
    }

    // The first soap_init also initialises the TLS library behind an unguarded
    // flag; doing it once here keeps callers on several threads from racing on it.
    static std::once_flag tlsOnce;
    std::call_once(tlsOnce, [] { soap_ssl_init(); });

    Context ctx;
    struct soap* soap = ctx.get();
    if (!soap) {
        if (outcome) outcome->reason = CALL_NO_MEMORY;
        return false;
    }
    soap->imode = soap->omode = soap->mode = SOAP_C_UTFSTRING;
    soap_set_namespaces(soap, namespaces);
    soap->recv_timeout = 3;
    soap->send_timeout = 2;
    soap->connect_timeout = -200000;  // negative: microseconds
    // A peer that trickles its answer, each byte within the receive
    // time-out, would otherwise hold the caller for as long as it likes.
    soap->transfer_timeout = transferTimeout(deadlineMs);
    agtsvc::useSocketTimeouts(soap);

    std::string testUrl;
    const char* url = agtsvc::agentUrl();
    if (_channel) {
        if (!_channel->endpoint.empty()) url = _channel->endpoint.c_str();
    } else if (unsigned short port = g_testPort.load(std::memory_order_relaxed)) {
        testUrl = agtsvc::agentUrl(port);
        url = testUrl.c_str();
    }

    const agtsvc::FreshContext fresh(soap);
    const int rc = operation(soap, url);
    if (rc == SOAP_OK) return true;
    _lastFailedMs.store(start, std::memory_order_relaxed);
    if (outcome) describe(soap, rc, *outcome);
    return false;
}
