#include "AgentCommunicator.h"

#include "AgentCommunicatorTesting.h"
#include "agtsvc_client.h"
#include "utility.h"

#include <mutex>
#include <new>

std::atomic<std::uint64_t> AgentCommunicator::_lastFailedMs{0};

namespace {

std::atomic<unsigned short> g_testPort{0};
std::atomic<std::uint64_t (*)()> g_clock{nullptr};

std::uint64_t now() {
    auto clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : utility::getcurms();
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

}  // namespace

namespace agent_testing {

void setAgentPort(unsigned short port) { g_testPort.store(port); }

void setClock(std::uint64_t (*clock)()) { g_clock.store(clock); }

}  // namespace agent_testing

bool AgentCommunicator::call(const std::string& command, std::string& reply) {
    const std::uint64_t start = now();
    // Unsigned on purpose: a clock set backwards wraps to a huge difference and lets the command through.
    if (start - _lastFailedMs.load(std::memory_order_relaxed) < kBackoffMs) return false;

    // The first soap_init also initialises the TLS library behind an unguarded
    // flag; doing it once here keeps callers on several threads from racing on it.
    static std::once_flag tlsOnce;
    std::call_once(tlsOnce, [] { soap_ssl_init(); });

    Context ctx;
    struct soap* soap = ctx.get();
    if (!soap) return false;
    soap->imode = soap->omode = soap->mode = SOAP_C_UTFSTRING;
    soap_set_namespaces(soap, namespaces);
    soap->recv_timeout = 3;
    soap->send_timeout = 2;
    soap->connect_timeout = -200000;  // negative: microseconds

    char endpoint[64];
    const char* url = kEndpoint;
    if (unsigned short port = g_testPort.load(std::memory_order_relaxed)) {
        std::snprintf(endpoint, sizeof endpoint, "http://127.0.0.1:%u/VOKAGTSVC/req.cgi", port);
        url = endpoint;
    }

    struct agtsvc__fscreq req;
    soap_default_agtsvc__fscreq(soap, &req);
    // The runtime only reads the request text; it is not copied.
    req.req = const_cast<char*>(command.c_str());
    struct agtsvc__fscrep rep;
    soap_default_agtsvc__fscrep(soap, &rep);

    const bool ok = soap_call_agtsvc__fastservicecall(soap, url, nullptr, &req, &rep) == SOAP_OK && rep.rep;
    if (ok)
        reply.assign(rep.rep);  // the reply text dies with the context
    else
        _lastFailedMs.store(start, std::memory_order_relaxed);
    return ok;
}
