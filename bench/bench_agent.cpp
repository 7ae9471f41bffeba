// Cost of one agent command: AgentCommunicator::call against a minimal
// loopback peer, beside a raw socket client doing the same HTTP exchange
// with a new connection each time, in rounds: wall time per exchange and
// the client's own CPU per exchange. The floor keeps what the channel must
// keep on every exchange (the three time-outs, the 2 MiB socket buffers,
// the exchange's deadline); two clients that keep less, and the floor with
// the SOAP context the channel must make for each command, are shown
// beside it for reference. Also the same call on an in-memory transport (the
// client's work without the network), the SOAP context's create-and-release
// alone, its size, and the back-off refusal.
#include "AgentCommunicator.h"
#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "agtsvc_client.h"
#include "minimal_peer.h"
#include "rounds.h"
#include "utility.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const std::string kResponse = httpOk(envelope("<agtsvc:fscrep><rep>7</rep></agtsvc:fscrep>"));

// One connection per exchange leaves one in TIME_WAIT (on the peer's side,
// which closes first): rounds x per round x the five kinds below.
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

// A floor still has to see the status and find the reply in the body.
bool takeReply(const std::string& in) {
    if (in.compare(0, 13, "HTTP/1.1 200 ") != 0) return false;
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

using Clock = std::chrono::steady_clock;

// Sends all of `s` without waiting, and waits for room at most 2 s from the
// moment a send cannot go on, and never past `deadline`: the channel's send
// time-out without a system call when the request fits, as it always does.
bool sendWithin(int fd, const std::string& s, Clock::time_point deadline) {
    for (size_t off = 0; off < s.size();) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 2000))) != 1) return false;
    }
    return true;
}

// Reads the answer to the length its head announces, each receive bounded
// by the 3 s time-out on the socket and none begun past `deadline` (the
// channel shortens the last receive time-out to what is left; a receive
// that starts 3 s or more before the deadline needs no such call).
bool readWithin(int fd, std::string& in, Clock::time_point deadline) {
    char buf[65536];
    in.clear();
    size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        if (left < std::chrono::seconds(3))
            setTimeout(fd, SO_RCVTIMEO, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        if (need == std::string::npos) need = loopback::messageEnd(in);
    }
    return true;
}

// The floor: the bare exchange keeping everything the channel keeps on every
// exchange, the shortest way: the 2 MiB send and receive buffers and no
// delay set before connecting, the connect bounded by the send time-out set
// to 200 ms, the 3 s receive time-out, a send that may stall 2 s, and the
// whole exchange within its 10 s deadline (a clock reading before each
// receive).
bool floorExchange(const sockaddr_in& to, std::string& in) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(AgentCommunicator::kCommandDeadlineMs);
    const std::string& req = request();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int buffer = 2 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setTimeout(fd, SO_SNDTIMEO, 200000);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    setTimeout(fd, SO_RCVTIMEO, 3000000);
    ok = ok && sendWithin(fd, req, deadline) && readWithin(fd, in, deadline);
    ::close(fd);
    return ok && takeReply(in);
}

// The floor with what the channel must do besides for every command: a
// SOAP context made on the heap, set up and released in the runtime's order.
// What the call costs beyond this is the message's work in the runtime and
// in the binding.
bool floorWithContext(const sockaddr_in& to, std::string& in) {
    auto* s = static_cast<struct soap*>(::operator new(sizeof(struct soap)));
    soap_init(s);
    s->imode = s->omode = s->mode = SOAP_C_UTFSTRING;
    soap_set_namespaces(s, namespaces);
    const bool ok = floorExchange(to, in);
    soap_destroy(s);
    soap_end(s);
    soap_done(s);
    ::operator delete(s);
    return ok;
}

// Less than the floor: the three time-outs, no socket buffers and no
// deadline; the send time-out on the socket (the form the earlier tables
// measured).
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

// AgentCommunicator::call beside the floor and the three references,
// interleaved in rounds: each ratio is the median over rounds of the
// round's figure for the call over the other's.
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
        [&] { return floorExchange(a, in); },
        [&] { return bareExchangeWithTimeOuts(a, in); },
        [&] { return bareExchange(a, in); },
        [&] { return floorWithContext(a, in); },
    };
    constexpr int kKinds = 5;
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
    state.counters["floor_us"] = median(wall[1]);
    state.counters["bare_timeouts_us"] = median(wall[2]);
    state.counters["bare_us"] = median(wall[3]);
    state.counters["call_cpu_us"] = median(cpu[0]);
    state.counters["floor_cpu_us"] = median(cpu[1]);
    state.counters["bare_timeouts_cpu_us"] = median(cpu[2]);
    state.counters["bare_cpu_us"] = median(cpu[3]);
    state.counters["floor_context_us"] = median(wall[4]);
    state.counters["floor_context_cpu_us"] = median(cpu[4]);
    state.counters["call_over_floor"] = median(wallOver[1]);
    state.counters["call_over_floor_cpu"] = median(cpuOver[1]);
    const std::string call = "AgentCommunicator::call, one command against a minimal loopback peer";
    const std::string floor = "the bare exchange with the time-outs, the 2 MiB buffers and the deadline: ";
    bench::printRatio(call + ", wall time", us(wall[0]), floor + us(wall[1]), median(wallOver[1]));
    bench::printRatio(call + ", the client's CPU", us(cpu[0]), floor + us(cpu[1]), median(cpuOver[1]));
    const char* const less[] = {
        nullptr, nullptr, "the bare exchange with the three time-outs, no buffers set: ",
        "the bare exchange, no time-outs: ", "the floor and a SOAP context made and released as the channel must: "};
    std::vector<double> beyond;
    for (size_t r = 0; r < cpu[0].size(); ++r) beyond.push_back(cpu[0][r] - cpu[1][r]);
    bench::printFigure(call + ", the client's CPU beyond the floor's", us(beyond));
    for (int k = 2; k < kKinds; ++k) {
        bench::printReference(call + ", wall time", us(wall[0]), less[k] + us(wall[k]), median(wallOver[k]));
        bench::printReference(call + ", the client's CPU", us(cpu[0]), less[k] + us(cpu[k]), median(cpuOver[k]));
    }
}
BENCHMARK(BM_AgentCallOverBareExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

// The in-memory transport of BM_CallInMemory: the canned answer is read
// from memory, the request goes nowhere.
size_t g_answered = 0;
SOAP_SOCKET memoryOpen(struct soap* soap, const char*, const char*, int) {
    g_answered = 0;
    soap->error = SOAP_OK;
    return 0;
}
int memorySend(struct soap*, const char*, size_t) { return SOAP_OK; }
size_t memoryReceive(struct soap*, char* buf, size_t len) {
    const size_t n = std::min(len, kResponse.size() - g_answered);
    std::memcpy(buf, kResponse.data() + g_answered, n);
    g_answered += n;
    return n;
}
int memoryClose(struct soap* soap) {
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

// The call's work in the client alone: the context made and set up as the
// channel makes it, the request written (counted, then written), the same
// answer read, the context released; the network left out.
void BM_CallInMemory(benchmark::State& state) {
    std::string reply;
    const auto call = [&] {
        auto* s = static_cast<struct soap*>(::operator new(sizeof(struct soap)));
        soap_init(s);
        s->imode = s->omode = s->mode = SOAP_C_UTFSTRING;
        soap_set_namespaces(s, namespaces);
        s->recv_timeout = 3;
        s->send_timeout = 2;
        s->connect_timeout = -200000;
        s->transfer_timeout = -static_cast<int>(AgentCommunicator::kCommandDeadlineMs * 1000);
        s->fopen = memoryOpen;
        s->fsend = memorySend;
        s->frecv = memoryReceive;
        s->fclose = memoryClose;
        {
            const agtsvc::FreshContext fresh(s);
            struct agtsvc__fscreq req;
            soap_default_agtsvc__fscreq(s, &req);
            req.req = const_cast<char*>("chkpathprot /a");
            struct agtsvc__fscrep rep;
            soap_default_agtsvc__fscrep(s, &rep);
            if (soap_call_agtsvc__fastservicecall(s, agtsvc::agentUrl(), nullptr, &req, &rep) == SOAP_OK && rep.rep)
                reply.assign(rep.rep);
        }
        soap_destroy(s);
        soap_end(s);
        soap_done(s);
        ::operator delete(s);
    };
    constexpr int kCalls = 2000;
    for (auto _ : state) {
        const bench::Rounds r = bench::interleave(kRounds, {[&] {
                                                      for (int i = 0; i < kCalls; ++i) call();
                                                  }},
                                                  kCalls);
        state.counters["call_us"] = r.medianTime(0) * 1e6;
        bench::printFigure("AgentCommunicator::call's work in the client, on an in-memory transport",
                           bench::human(r.medianTime(0)));
    }
    if (reply != "7") state.SkipWithError("no reply");
}
BENCHMARK(BM_CallInMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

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
