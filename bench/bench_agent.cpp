// Cost of one agent command: AgentCommunicator::call against a minimal
// loopback peer, beside a raw socket client doing the same HTTP exchange
// with a new connection each time (the floor), in rounds: wall time per
// exchange and the client's own CPU per exchange. Also the SOAP context's
// create-and-release alone, its size, and the back-off refusal.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "agtsvc_client.h"
#include "minimal_peer.h"
#include "rounds.h"
#include "utility.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const std::string kResponse = httpOk(envelope("<agtsvc:fscrep><rep>7</rep></agtsvc:fscrep>"));

// One connection per exchange leaves one in TIME_WAIT: rounds x per round x 3.
constexpr int kRounds = 15;
constexpr int kPerRound = 200;

bench::MinimalPeer& peer() {
    static bench::MinimalPeer p(kResponse);
    return p;
}

// The bytes AgentCommunicator sends for "chkpathprot /a".
const std::string& request() {
    static const std::string r = channelRequestBytes("chkpathprot /a");
    return r;
}

// A floor still has to find the reply in the body.
bool takeReply(const std::string& in) {
    const auto p = in.find("<rep>");
    if (p == std::string::npos) return false;
    std::string reply = in.substr(p + 5, in.find("</rep>", p) - p - 5);
    benchmark::DoNotOptimize(reply);
    return true;
}

// The bare exchange: a new connection, the request, the answer to its
// length, the reply found in it, the close.
bool bareExchange(const sockaddr_in& to, std::string& in) {
    const std::string& req = request();
    const int fd = loopback::clientSocket();
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size()) &&
                    loopback::readToLength(fd, in);
    ::close(fd);
    return ok && takeReply(in);
}

void setTimeout(int fd, int option, long usec) {
    const timeval tv{usec / 1000000, usec % 1000000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The same, keeping the channel's three time-outs the shortest way: on the
// socket, the connect bounded by the send time-out set to 200 ms first.
bool bareExchangeWithTimeOuts(const sockaddr_in& to, std::string& in) {
    const std::string& req = request();
    const int fd = loopback::clientSocket();
    setTimeout(fd, SO_SNDTIMEO, 200000);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    setTimeout(fd, SO_SNDTIMEO, 2000000);
    setTimeout(fd, SO_RCVTIMEO, 3000000);
    ok = ok && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size()) &&
         loopback::readToLength(fd, in);
    ::close(fd);
    return ok && takeReply(in);
}

using bench::median;

// One kind's block of a round: the median wall time of an exchange and the
// client thread's CPU per exchange, in microseconds; false when one failed.
struct Block {
    double wallUs = 0, cpuUs = 0;
};
bool runBlock(const std::function<bool()>& exchange, Block& out) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> wall;
    wall.reserve(kPerRound);
    const double cpu0 = bench::threadCpuSeconds();
    for (int i = 0; i < kPerRound; ++i) {
        const auto t0 = Clock::now();
        if (!exchange()) return false;
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    out.cpuUs = (bench::threadCpuSeconds() - cpu0) * 1e6 / kPerRound;
    out.wallUs = median(wall);
    return true;
}

// AgentCommunicator::call beside the bare exchange and the bare exchange
// with time-outs, interleaved in rounds: each ratio is the median over
// rounds of the round's figure for the call over the floor's.
void BM_AgentCallOverBareExchange(benchmark::State& state) {
    request();  // taken from the wire first: that moves the channel's port
    agent_testing::setAgentPort(peer().port());
    const sockaddr_in a = loopback::address(peer().port());
    AgentCommunicator ac;
    std::string reply, in;
    const std::function<bool()> kinds[] = {
        [&] {
            AgentCommunicator::_lastFailedMs = 0;
            return ac.call("chkpathprot /a", reply);
        },
        [&] { return bareExchange(a, in); },
        [&] { return bareExchangeWithTimeOuts(a, in); },
    };
    constexpr int kKinds = 3;
    // [kind][round]
    std::vector<double> wall[kKinds], cpu[kKinds];
    std::vector<double> wallOver[kKinds], cpuOver[kKinds];
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each kind in a block of its own, the first kind rotating: the
            // peer serves one connection at a time, so an exchange may pay
            // for the end of the one before.
            Block b[kKinds];
            for (int k = 0; k < kKinds; ++k) {
                const int kind = (round + k) % kKinds;
                if (!runBlock(kinds[kind], b[kind])) {
                    state.SkipWithError("an exchange failed");
                    return;
                }
            }
            for (int k = 0; k < kKinds; ++k) {
                wall[k].push_back(b[k].wallUs);
                cpu[k].push_back(b[k].cpuUs);
                wallOver[k].push_back(b[0].wallUs / b[k].wallUs);
                cpuOver[k].push_back(b[0].cpuUs / b[k].cpuUs);
            }
        }
    }
    const auto us = [](const std::vector<double>& v) { return bench::human(median(v) * 1e-6); };
    state.counters["call_us"] = median(wall[0]);
    state.counters["bare_us"] = median(wall[1]);
    state.counters["bare_timeouts_us"] = median(wall[2]);
    state.counters["call_cpu_us"] = median(cpu[0]);
    state.counters["bare_cpu_us"] = median(cpu[1]);
    state.counters["call_over_bare"] = median(wallOver[1]);
    state.counters["call_over_bare_timeouts"] = median(wallOver[2]);
    state.counters["call_over_bare_cpu"] = median(cpuOver[1]);
    bench::printRatio("AgentCommunicator::call, one command against a minimal loopback peer, wall time", us(wall[0]),
                      "the bare exchange: " + us(wall[1]), median(wallOver[1]));
    bench::printRatio("AgentCommunicator::call, the same, wall time", us(wall[0]),
                      "the bare exchange with the three time-outs: " + us(wall[2]), median(wallOver[2]));
    bench::printRatio("AgentCommunicator::call, the same, the client's CPU", us(cpu[0]),
                      "the bare exchange: " + us(cpu[1]), median(cpuOver[1]));
    bench::printRatio("AgentCommunicator::call, the same, the client's CPU", us(cpu[0]),
                      "the bare exchange with the three time-outs: " + us(cpu[2]), median(cpuOver[2]));
}
BENCHMARK(BM_AgentCallOverBareExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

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
