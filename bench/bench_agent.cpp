// Cost of one agent command: AgentCommunicator::call against a minimal
// loopback peer, next to a raw socket client doing the same HTTP exchange
// with a new connection each time (the floor). Also the SOAP context's
// create-and-release alone, its size, and the back-off refusal.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "agtsvc_client.h"
#include "raw_server.h"
#include "utility.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>

#include <memory>

namespace {

const std::string kResponse = httpOk(envelope("<agtsvc:fscrep><rep>7</rep></agtsvc:fscrep>"));

// Iterations are capped: every exchange leaves a connection in TIME_WAIT.
constexpr int kIterations = 3000;

RawServer& server() {
    static RawServer s(kResponse);
    return s;
}

// The bytes AgentCommunicator sends for "chkpathprot /a".
const std::string& request() {
    static const std::string r = channelRequestBytes("chkpathprot /a");
    return r;
}

// A floor still has to find the reply in the body.
void takeReply(const std::string& in) {
    auto p = in.find("<rep>");
    std::string reply = in.substr(p + 5, in.find("</rep>", p) - p - 5);
    benchmark::DoNotOptimize(reply);
}

void BM_AgentCall(benchmark::State& state) {
    agent_testing::setAgentPort(server().port());
    AgentCommunicator ac;
    std::string reply;
    for (auto _ : state) {
        AgentCommunicator::_lastFailedMs = 0;
        if (!ac.call("chkpathprot /a", reply)) state.SkipWithError("call failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_AgentCall)->Iterations(kIterations)->UseRealTime();

void BM_RawFloor(benchmark::State& state) {
    const std::string& req = request();
    const sockaddr_in a = loopback::address(server().port());
    std::string in;
    for (auto _ : state) {
        if (!loopback::exchange(a, req, in)) {
            state.SkipWithError("exchange failed");
            break;
        }
        takeReply(in);
    }
}
BENCHMARK(BM_RawFloor)->Iterations(kIterations)->UseRealTime();

// The floor again, but honouring the channel's three time-outs the way any
// client must: non-blocking connect with a wait, and a wait before each
// send and receive. Shows how much of the gap the time-outs alone explain.
void BM_RawFloorWithTimeOuts(benchmark::State& state) {
    const std::string& req = request();
    const sockaddr_in a = loopback::address(server().port());
    std::string in;
    char buf[65536];
    for (auto _ : state) {
        int fd = loopback::clientSocket();
        int fl = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, 200) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
                state.SkipWithError("connect failed");
                ::close(fd);
                break;
            }
        }
        ::fcntl(fd, F_SETFL, fl);
        pollfd w{fd, POLLOUT, 0};
        ::poll(&w, 1, 2000);
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        in.clear();
        for (;;) {
            pollfd r{fd, POLLIN, 0};
            if (::poll(&r, 1, 3000) != 1) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        takeReply(in);
    }
}
BENCHMARK(BM_RawFloorWithTimeOuts)->Iterations(kIterations)->UseRealTime();

void BM_ContextCreateRelease(benchmark::State& state) {
    for (auto _ : state) {
        auto* s = static_cast<struct soap*>(::operator new(sizeof(struct soap)));
        soap_init(s);
        s->imode = s->omode = s->mode = SOAP_C_UTFSTRING;
        soap_set_namespaces(s, namespaces);
        s->recv_timeout = 3;
        s->send_timeout = 2;
        s->connect_timeout = -200000;
        soap_destroy(s);
        soap_end(s);
        soap_done(s);
        ::operator delete(s);
    }
    // Memory of one context: the structure itself and what soap_init allocates besides.
    struct mallinfo2 before = mallinfo2();
    auto* s = static_cast<struct soap*>(::operator new(sizeof(struct soap)));
    soap_init(s);
    struct mallinfo2 after = mallinfo2();
    state.counters["context_bytes"] = static_cast<double>(sizeof(struct soap));
    state.counters["heap_bytes"] = static_cast<double>(after.uordblks + after.hblkhd - before.uordblks - before.hblkhd);
    soap_done(s);
    ::operator delete(s);
}
BENCHMARK(BM_ContextCreateRelease);

void BM_BackOffRefusal(benchmark::State& state) {
    AgentCommunicator ac;
    std::string reply;
    // A failure just now: every call of this run falls inside the window.
    AgentCommunicator::_lastFailedMs = utility::getcurms();
    for (auto _ : state) {
        if (ac.call("c", reply)) state.SkipWithError("not refused");
    }
    AgentCommunicator::_lastFailedMs = 0;
}
BENCHMARK(BM_BackOffRefusal);

}  // namespace

BENCHMARK_MAIN();
