// The simulator's own costs, each beside its floor in interleaved rounds;
// the figure is the median of the per-round ratios.
// - One exchange with vok-agent-sim (a process, on loopback, a new
//   connection each time) against the same exchange with a minimal peer
//   that answers canned bytes (bench::MinimalPeer). VOK_AGENT_SIM in the environment names
//   another build of the simulator to measure.
// - One on-demand backup (recorded durably before it is answered) against
//   appending its store line to a file and syncing it; the store grows by
//   every round, and the last round must cost what the first did.
// - The worst requests of the largest size that the bounds let through to
//   the runtime, against a plain request of that size: the one event loop
//   is held up for as long as one of them is parsed.
// - The largest folder listing (browseAtPit2) the bounds let through, made
//   and written as an answer, against reading the folder's entries and their
//   status, which the listing cannot do without.
#include "ChannelRequest.h"
#include "SimAgent.h"
#include "SimRequest.h"
#include "SimSoap.h"
#include "minimal_peer.h"
#include "raw_server.h"
#include "vok/testing/SimulatorProcess.h"
#include "vok/testing/TempDir.h"
#include "rounds.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 8;

using bench::human;
using bench::median;

// Microseconds per call of `work`, `n` calls.
template <typename F>
double perCall(int n, F&& work) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) work(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// The times of `system` and `floor` in round `round`, the one that goes
// first alternating from round to round.
template <typename S, typename F>
std::pair<double, double> inTurn(int round, S&& system, F&& floor) {
    if (round % 2 == 0) {
        const double s = system();
        return {s, floor()};
    }
    const double f = floor();
    return {system(), f};
}

void BM_ExchangeWithSimulator(benchmark::State& state) {
    const char* other = std::getenv("VOK_AGENT_SIM");
    vok::testing::TempDir root("vok-bench-sim");
    vok::testing::SimulatorProcess sim(other ? other : VOK_AGENT_SIM, root.str(), 2);
    if (sim.port() == 0) {
        state.SkipWithError("vok-agent-sim did not start");
        return;
    }
    bench::MinimalPeer floor(httpOk(envelope("<agtsvc:fscrep><rep>2</rep></agtsvc:fscrep>")));
    const std::string request = channelRequestBytes("chkpathprot " + root.str() + "/a");
    const int n = static_cast<int>(state.range(0));
    std::string in;
    const auto exchangesWith = [&](unsigned short port) {
        return [&, port] {
            const sockaddr_in to = loopback::address(port);
            for (int i = 0; i < n; ++i)
                if (!loopback::exchange(to, request, in) || in.find("<rep>2</rep>") == std::string::npos)
                    state.SkipWithError("exchange failed");
        };
    };
    bench::Rounds r;
    for (auto _ : state) r = bench::interleave(kRounds, {exchangesWith(sim.port()), exchangesWith(floor.port())}, n);
    bench::printTimes("exchange", r, {"vok-agent-sim", "minimal peer"});
    state.counters["sim_us"] = r.medianTime(0) * 1e6;
    state.counters["floor_us"] = r.medianTime(1) * 1e6;
    state.counters["ratio"] = r.ratio(0, 1);
    bench::printRatio("vok-agent-sim: one fast service call, new connection each", human(r.medianTime(0)),
                      "a minimal loopback peer, same bytes: " + human(r.medianTime(1)), r.ratio(0, 1));
}
// Each exchange leaves a connection in TIME_WAIT: rounds of a few hundred.
BENCHMARK(BM_ExchangeWithSimulator)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BackupRounds(benchmark::State& state) {
    vok::testing::TempDir dir("vok-bench-store");
    sim::Options o;
    o.storeFile = dir / "store";
    const int n = static_cast<int>(state.range(0));
    std::vector<double> ratios, simUs;
    for (auto _ : state) {
        sim::SimAgent agent(o);
        const int fd = ::open((dir / "floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        off_t end = 0;
        std::uint64_t us = sim::nowMicros();
        for (int r = 0; r < kRounds; ++r) {
            const std::string folder = "/data/round-" + std::to_string(r) + "/file-";
            const auto backups = [&] {
                return perCall(n, [&](int i) {
                    if (agent.handle("addOnDemandBackup " + folder + std::to_string(i), ++us).text != "ok")
                        state.SkipWithError("backup failed");
                });
            };
            const auto lines = [&] {
                return perCall(n, [&](int i) {
                    const std::string line = std::to_string(++us) + "\t" + folder + std::to_string(i) + "\n";
                    if (::pwrite(fd, line.data(), line.size(), end) != static_cast<ssize_t>(line.size()) ||
                        ::fdatasync(fd) != 0)
                        state.SkipWithError("floor write failed");
                    end += static_cast<off_t>(line.size());
                });
            };
            const auto [backupUs, floorUs] = inTurn(r, backups, lines);
            simUs.push_back(backupUs);
            ratios.push_back(backupUs / floorUs);
        }
        ::close(fd);
    }
    state.counters["first_round_us"] = simUs.front();
    state.counters["last_round_us"] = simUs.back();
    state.counters["ratio"] = median(ratios);
    state.counters["store_entries"] = kRounds * n;
    bench::printRatio("vok-agent-sim: an acknowledged backup, " + std::to_string(kRounds) + " rounds of " +
                          std::to_string(n) + " (first round / last round)",
                      human(simUs.front() * 1e-6) + " / " + human(simUs.back() * 1e-6),
                      "one line appended and fdatasync'd", median(ratios));
}
// 8 rounds of 1,000: the journal is folded into the store once on the way.
BENCHMARK(BM_BackupRounds)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Just under the size bound: what fits of `element`, repeated inside a fast
// service call.
constexpr size_t kContent = 1024 * 1024 - 2048;

std::string filled(const std::string& element) {
    std::string inner;
    while (inner.size() + element.size() <= kContent) inner += element;
    const std::string body =
        envelope("<agtsvc:fastservicecall>" + inner + "<q><req>ping</req></q></agtsvc:fastservicecall>");
    return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string withIds() {
    std::string s;
    for (int i = 0; s.size() + 20 <= kContent; ++i) s += "<x id=\"i" + std::to_string(i) + "\"/>";
    return filled(s);
}

void BM_WorstRequest(benchmark::State& state) {
    std::string attrs;
    for (int i = 0; i < 32; ++i) attrs += " a" + std::to_string(i) + "=\"\"";
    const std::string worst[] = {
        filled("<x" + attrs + "/>"),                             // the most attributes allowed, everywhere
        withIds(),                                               // multi-reference identifiers
        filled("<x a=\"" + std::string(1000000, 'v') + "\"/>"),  // one long attribute value
    };
    const std::string& request = worst[state.range(0)];
    const std::string plain = filled("<x>" + std::string(1000, 't') + "</x>");
    sim::SimAgent agent(sim::Options{});
    sim::SoapResponder responder;
    const auto answer = [&](const std::string& bytes) {
        sim::RequestReader reader{sim::RequestLimits{}};
        reader.take(bytes.data(), bytes.size());
        if (reader.state() != sim::RequestReader::State::Complete ||
            responder.answer(agent, reader.request(), false).head.find("<rep>pong</rep>") == std::string::npos)
            state.SkipWithError("not answered");
    };
    std::vector<double> ratios, worstUs, plainUs;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const auto [w, p] = inTurn(
                r, [&] { return perCall(3, [&](int) { answer(request); }); },
                [&] { return perCall(3, [&](int) { answer(plain); }); });
            worstUs.push_back(w);
            plainUs.push_back(p);
            ratios.push_back(w / p);
        }
    }
    state.counters["worst_ms"] = median(worstUs) / 1000;
    state.counters["plain_ms"] = median(plainUs) / 1000;
    state.counters["ratio"] = median(ratios);
    const char* kinds[] = {"32 attributes on every element", "multi-reference identifiers", "a 1 MB attribute value"};
    bench::printRatio(std::string("vok-agent-sim: the worst request the bounds let through, ") + kinds[state.range(0)],
                      human(median(worstUs) * 1e-6),
                      "a plain request of the same size: " + human(median(plainUs) * 1e-6), median(ratios));
}
// 0: 32 attributes on every element; 1: identifiers; 2: a long attribute value.
BENCHMARK(BM_WorstRequest)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LargestBrowse(benchmark::State& state) {
    vok::testing::TempDir dir("vok-bench-browse");
    const std::string folder = dir / "f";
    ::mkdir(folder.c_str(), 0755);
    // More entries than a browse looks at.
    for (size_t i = 0; i < sim::kMaxVisited + 5000; ++i)
        ::close(::open((folder + "/file-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    sim::SimAgent agent(sim::Options{});
    agent.handle("addOnDemandBackup " + folder, sim::nowMicros());
    const std::string body =
        envelope("<agtsvc:browseAtPit2><q><path>" + folder + "</path><recurse>1</recurse></q></agtsvc:browseAtPit2>");
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sim::SoapResponder responder;
    size_t bytes = 0;
    const auto browse = [&](int) {
        const sim::Reply reply = responder.answer(agent, request, false);
        bytes = reply.size();
        if (reply.head.find("<hasmore>1</hasmore>") == std::string::npos) state.SkipWithError("not cut at the bound");
    };
    const auto floor = [&](int) {
        DIR* d = ::opendir(folder.c_str());
        size_t n = 0;
        struct stat st {};
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && ++n <= sim::kMaxVisited)
                ::lstat((folder + "/" + e->d_name).c_str(), &st);
        ::closedir(d);
    };
    std::vector<double> ratios, browseUs, floorUs;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const auto [b, f] = inTurn(
                r, [&] { return perCall(3, browse); }, [&] { return perCall(3, floor); });
            browseUs.push_back(b);
            floorUs.push_back(f);
            ratios.push_back(b / f);
        }
    }
    state.counters["browse_ms"] = median(browseUs) / 1000;
    state.counters["floor_ms"] = median(floorUs) / 1000;
    state.counters["ratio"] = median(ratios);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    bench::printRatio("vok-agent-sim: the largest browse the bounds let through (" + std::to_string(bytes) + " bytes)",
                      human(median(browseUs) * 1e-6),
                      "readdir and lstat of the same entries: " + human(median(floorUs) * 1e-6), median(ratios));
}
BENCHMARK(BM_LargestBrowse)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
