#include "SimServer.h"

#include "agtsvc_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace sim {

namespace {

struct ServerState {
    SimAgent* agent;
    const std::atomic<bool>* stop;
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
};

ServerState& state(struct soap* soap) { return *static_cast<ServerState*>(soap->user); }

void waitUnlessStopped(struct soap* soap, unsigned ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!state(soap).stop->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void sendRaw(struct soap* soap, const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::send(soap->socket, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::shutdown(soap->socket, SHUT_WR);
}

// Holds the request unanswered until the client gives up, the server stops,
// or a minute has passed (clients give up after a few seconds).
void stall(struct soap* soap) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!state(soap).stop->load() && std::chrono::steady_clock::now() < until) {
        pollfd p{soap->socket, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        if (::recv(soap->socket, buf, sizeof buf, 0) <= 0) return;
    }
}

const char* reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// Turns the agent's answer into what goes on the wire. SOAP_STOP means the
// transport has been dealt with here and the runtime must send nothing.
int carryOut(struct soap* soap, const Response& r, char** repText) {
    if (r.delayMs) waitUnlessStopped(soap, r.delayMs);
    switch (r.fault) {
        case FaultKind::Stall: stall(soap); return SOAP_STOP;
        case FaultKind::Close: ::shutdown(soap->socket, SHUT_RDWR); return SOAP_STOP;
        case FaultKind::Http:
            sendRaw(soap, "HTTP/1.1 " + std::to_string(r.value) + " " + reason(r.value) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return SOAP_STOP;
        case FaultKind::SoapFault: return soap_receiver_fault(soap, "vok-agent-sim: injected fault", nullptr);
        case FaultKind::Garbage: {
            const std::string body = "<<< vok-agent-sim: this is not a SOAP envelope \x01\x02 >>>";
            sendRaw(soap, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            return SOAP_STOP;
        }
        case FaultKind::NoRep: *repText = nullptr; return SOAP_OK;
        case FaultKind::Big:
        case FaultKind::Huge:
            if (r.kind == Response::Reply) {
                // The answer first, so that a client reading a leading number still can.
                std::string padded = r.text + "\n";
                if (padded.size() < static_cast<size_t>(r.value)) padded.resize(static_cast<size_t>(r.value), 'x');
                *repText = soap_strdup(soap, padded.c_str());
                return SOAP_OK;
            }
            break;
        case FaultKind::Attrs:
        case FaultKind::None: break;
    }
    switch (r.kind) {
        case Response::ClientFault: return soap_sender_fault(soap, soap_strdup(soap, r.text.c_str()), nullptr);
        case Response::ServerFault: return soap_receiver_fault(soap, soap_strdup(soap, r.text.c_str()), nullptr);
        case Response::Reply: break;
    }
    *repText = soap_strdup(soap, r.text.c_str());
    return SOAP_OK;
}

int answer(struct soap* soap, const char* command, char** repText) {
    const Response r = state(soap).agent->handle(command ? command : "", nowMicros());
    return carryOut(soap, r, repText);
}

int notImplemented(struct soap* soap, const char* operation) {
    const std::string text = std::string("vok-agent-sim does not implement ") + operation;
    return soap_receiver_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
}

void serveConnection(struct soap* soap) {
    soap->recv_timeout = 10;
    soap->send_timeout = 10;
    soap_serve(soap);
    soap_destroy(soap);
    soap_end(soap);
    ServerState& st = state(soap);
    soap_free(soap);
    std::lock_guard<std::mutex> lock(st.mutex);
    if (--st.active == 0) st.idle.notify_all();
}

}  // namespace

int serve(SimAgent& agent, unsigned short port, const std::atomic<bool>& stop,
          const std::function<void(unsigned short)>& onReady, std::string& error) {
    ServerState st{&agent, &stop, {}, {}, 0};
    struct soap master;
    // Before any thread starts: the runtime's one-time TLS set-up is not thread-safe.
    soap_init(&master);
    master.imode = master.omode = master.mode = SOAP_C_UTFSTRING;
    soap_set_namespaces(&master, namespaces);
    master.bind_flags = SO_REUSEADDR;
    master.accept_timeout = -100000;  // wake up to look at the stop flag
    master.user = &st;
    if (!soap_valid_socket(soap_bind(&master, agtsvc::kAgentHost, port, 64))) {
        error = std::string("cannot listen on ") + agtsvc::kAgentHost + ":" + std::to_string(port) + ": " +
                (master.errnum ? std::strerror(master.errnum) : "bind failed");
        soap_destroy(&master);
        soap_end(&master);
        soap_done(&master);
        return 1;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(master.master, reinterpret_cast<sockaddr*>(&addr), &len);
    onReady(ntohs(addr.sin_port));

    while (!stop.load()) {
        if (!soap_valid_socket(soap_accept(&master))) continue;  // time-out (to look at the flag) or a failed accept
        struct soap* conn = soap_copy(&master);
        if (!conn) {
            soap_force_closesock(&master);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            ++st.active;
        }
        // The copy owns the accepted socket now.
        master.socket = SOAP_INVALID_SOCKET;
        std::thread(serveConnection, conn).detach();
    }

    std::unique_lock<std::mutex> lock(st.mutex);
    st.idle.wait(lock, [&] { return st.active == 0; });
    lock.unlock();
    // Accept time-outs leave a fault object in the master context.
    soap_destroy(&master);
    soap_end(&master);
    soap_done(&master);
    return 0;
}

}  // namespace sim

// ---- the service's operations -----------------------------------------------

using sim::answer;
using sim::notImplemented;

int agtsvc__fastservicecall(struct soap* soap, struct agtsvc__fscreq* q, struct agtsvc__fscrep* rep) {
    return answer(soap, q ? q->req : nullptr, &rep->rep);
}

int agtsvc__fastservicecall2(struct soap* soap, struct agtsvc__fscREQ2* q, struct agtsvc__fscREP2* rep) {
    rep->status = 0;
    rep->authstatus = 0;
    return answer(soap, q ? q->req : nullptr, &rep->rep);
}

int agtsvc__createRestoreCtxWAuth2(struct soap* soap, struct agtsvc__createctxWAuthREQ2*,
                                   struct agtsvc__createctxWAuthREP2*) {
    return notImplemented(soap, "createRestoreCtxWAuth2");
}
int agtsvc__getProtectionStatus2(struct soap* soap, struct agtsvc__protectionStatusREQ2*,
                                 struct agtsvc__protectionStatusREP2*) {
    return notImplemented(soap, "getProtectionStatus2");
}
int agtsvc__getValidRange2(struct soap* soap, struct agtsvc__validRangeREQ2*, struct agtsvc__validRangeREP2*) {
    return notImplemented(soap, "getValidRange2");
}
int agtsvc__browseAtPit2(struct soap* soap, struct agtsvc__browseAtPitREQ2*, struct agtsvc__browseAtPitREP2*) {
    return notImplemented(soap, "browseAtPit2");
}
int agtsvc__listVersion2(struct soap* soap, struct agtsvc__listVersREQ2*, struct agtsvc__listVersREP2*) {
    return notImplemented(soap, "listVersion2");
}
int agtsvc__getCategs2(struct soap* soap, struct agtsvc__getCategsREQ2*, struct agtsvc__getCategsREP2*) {
    return notImplemented(soap, "getCategs2");
}
int agtsvc__search2(struct soap* soap, struct agtsvc__searchREQ2*, struct agtsvc__searchREP2*) {
    return notImplemented(soap, "search2");
}
int agtsvc__agtbrowse2(struct soap* soap, struct agtsvc__agtbrowseREQ2*, struct agtsvc__agtbrowseREP2*) {
    return notImplemented(soap, "agtbrowse2");
}
int agtsvc__advrestore2(struct soap* soap, struct agtsvc__restoreREQ2*, struct agtsvc__restoreREP2*) {
    return notImplemented(soap, "advrestore2");
}
int agtsvc__getRestoreStatus2(struct soap* soap, LONG64, long, struct agtsvc__RestoreStatusREP2*) {
    return notImplemented(soap, "getRestoreStatus2");
}
int agtsvc__abortRestore(struct soap* soap, LONG64, short*) { return notImplemented(soap, "abortRestore"); }
int agtsvc__BMRRestore(struct soap* soap, struct agtsvc__BMRRestoreREQ*, struct agtsvc__BMRRestoreREP*) {
    return notImplemented(soap, "BMRRestore");
}
int agtsvc__getRestoreModule(struct soap* soap, int, struct agtsvc__restoreModule*) {
    return notImplemented(soap, "getRestoreModule");
}
int agtsvc__getClientStatsEx(struct soap* soap, int, struct agtsvc__clientStatsEx*) {
    return notImplemented(soap, "getClientStatsEx");
}
int agtsvc__getFileTypes(struct soap* soap, char*, struct agtsvc__StdFileTypeList*) {
    return notImplemented(soap, "getFileTypes");
}
int agtsvc__dumpAggregator(struct soap* soap, char*, short*) { return notImplemented(soap, "dumpAggregator"); }
int agtsvc__chkremote(struct soap* soap, char*, char*, struct agtsvc__remoteinfo*) {
    return notImplemented(soap, "chkremote");
}
int agtsvc__chkconnvers(struct soap* soap, int, char*, struct agtsvc__cnxinfo*) {
    return notImplemented(soap, "chkconnvers");
}
int agtsvc__getcrossclient(struct soap* soap, char*, char*, char*, char*, char*, struct agtsvc__crossid*) {
    return notImplemented(soap, "getcrossclient");
}
int agtsvc__listcrossclients(struct soap* soap, char*, char*, char*, char*, struct agtsvc__crossclientlist*) {
    return notImplemented(soap, "listcrossclients");
}
