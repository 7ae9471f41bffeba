// Cost of one agent command: AgentCommunicator::call against a minimal
// loopback peer, beside a raw socket client doing the same HTTP exchange
// with a new connection each time (the floor), in rounds. Also the SOAP
// context's create-and-release alone, its size, and the back-off refusal.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "agtsvc_client.h"
#include "raw_server.h"
#include "rounds.h"
#include "utility.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

const std::string kResponse = httpOk(envelope("<agtsvc:fscrep><rep>7</rep></agtsvc:fscrep>"));

// One connection per exchange leaves one in TIME_WAIT: rounds x per round x 3.
constexpr int kRounds = 15;
constexpr int kPerRound = 200;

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

// The bare exchange: a new connection, the request, the answer to its
// length, the close.
bool bareExchange(const sockaddr_in& to, std::string& in) {
    const std::string& req = request();
    const int fd = loopback::clientSocket();
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size()) &&
                    loopback::readToLength(fd, in);
    ::close(fd);
    return ok;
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
    return ok;
}

using bench::median;

// AgentCommunicator::call beside the bare exchange and the bare exchange
// with time-outs, interleaved in rounds: the ratio is the median over
// rounds of each round's median call over its median floor.
void BM_AgentCallOverBareExchange(benchmark::State& state) {
    request();  // taken from the wire first: that moves the channel's port
    agent_testing::setAgentPort(server().port());
    const sockaddr_in a = loopback::address(server().port());
    AgentCommunicator ac;
    std::string reply, in;
    using Clock = std::chrono::steady_clock;
    const auto time = [](auto&& work) {
        const auto t0 = Clock::now();
        const bool ok = work();
        return ok ? std::chrono::duration<double, std::micro>(Clock::now() - t0).count() : -1.0;
    };
    std::vector<double> calls, bares, timed, overBare, overTimed;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each kind in a block of its own: against a peer that serves one
            // connection at a time, an exchange pays for the end of the one
            // before, which must then be of its own kind.
            std::vector<double> c, b, t;
            for (int i = 0; i < kPerRound; ++i) {
                AgentCommunicator::_lastFailedMs = 0;
                c.push_back(time([&] { return ac.call("chkpathprot /a", reply); }));
            }
            for (int i = 0; i < kPerRound; ++i) {
                b.push_back(time([&] { return bareExchange(a, in); }));
                takeReply(in);
            }
            for (int i = 0; i < kPerRound; ++i) {
                t.push_back(time([&] { return bareExchangeWithTimeOuts(a, in); }));
                takeReply(in);
            }
            if (*std::min_element(c.begin(), c.end()) < 0 || *std::min_element(b.begin(), b.end()) < 0 ||
                *std::min_element(t.begin(), t.end()) < 0) {
                state.SkipWithError("an exchange failed");
                return;
            }
            calls.push_back(median(c));
            bares.push_back(median(b));
            timed.push_back(median(t));
            overBare.push_back(calls.back() / bares.back());
            overTimed.push_back(calls.back() / timed.back());
        }
    }
    state.counters["call_us"] = median(calls);
    state.counters["bare_us"] = median(bares);
    state.counters["bare_timeouts_us"] = median(timed);
    state.counters["call_over_bare"] = median(overBare);
    state.counters["call_over_bare_timeouts"] = median(overTimed);
    bench::printRatio("AgentCommunicator::call, one command against a minimal loopback peer",
                      bench::human(median(calls) * 1e-6), "the bare exchange: " + bench::human(median(bares) * 1e-6),
                      median(overBare));
    bench::printRatio("AgentCommunicator::call, the same", bench::human(median(calls) * 1e-6),
                      "the bare exchange with the three time-outs: " + bench::human(median(timed) * 1e-6),
                      median(overTimed));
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
