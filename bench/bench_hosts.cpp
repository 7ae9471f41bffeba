// An emblem answered from the host core's record, as the file manager asks
// for it on every redraw: 10,000 files shown and badged, queried in turn,
// beside its floor in interleaved rounds: the same answers from a bare hash
// map of path to emblem name, the least any record can cost.
#include <benchmark/benchmark.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_host.h"
#include "rounds.h"
#include "vokhost/HostCore.h"

namespace {

constexpr int kItems = 10000;

std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (int i = 0; i < kItems; ++i)
        out.push_back("/home/ann/Documents/folder" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt");
    return out;
}

void BM_EmblemFromRecord(benchmark::State& state) {
    const auto all = paths();
    // The extension's side is a script: it says what a real one says, then
    // reads (and drops) what the host sends.
    char script[] = "/tmp/vok-bench-host-XXXXXX";
    const int fd = g_mkstemp(script);
    std::string lines =
        "{\"type\":\"hello\",\"version\":1,\"bundle\":\"/b\"}\n"
        "{\"type\":\"badgeImage\",\"identifier\":\"Protupd\",\"label\":\"Protected\",\"image\":{\"name\":\"protupd\","
        "\"path\":\"/b/protupd.png\"}}\n"
        "{\"type\":\"directories\",\"paths\":[\"/\"]}\n";
    for (const auto& p : all) lines += "{\"type\":\"badge\",\"path\":\"" + p + "\",\"identifier\":\"Protupd\"}\n";
    if (::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) state.SkipWithError("write");
    ::close(fd);

    bench::CountingFileManager fm;
    vokhost::HostOptions o;
    o.command = {"/bin/sh", "-c", "cat \"$0\" >&3; exec cat <&3 >/dev/null", script};
    o.log = [](const std::string&) {};
    vokhost::HostCore host(fm, o);
    for (const auto& p : all) host.emblemFor(p);  // shown before the answers come
    host.start();
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (fm.invalidated < kItems && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    ::unlink(script);
    if (host.emblemFor(all[0]) != "vok-protupd") {
        state.SkipWithError("the record was not filled");
        return;
    }
    std::unordered_map<std::string, std::string> floor;
    for (const auto& p : all) floor[p] = "vok-protupd";
    for (auto _ : state) {
        const auto r = bench::interleave(21,
                                         {[&] {
                                              for (const auto& p : all) benchmark::DoNotOptimize(host.emblemFor(p));
                                          },
                                          [&] {
                                              for (const auto& p : all)
                                                  benchmark::DoNotOptimize(std::string(floor.find(p)->second));
                                          }},
                                         kItems);
        state.counters["record_ns"] = r.medianTime(0) * 1e9;
        state.counters["floor_ns"] = r.medianTime(1) * 1e9;
        state.counters["ratio"] = r.ratio(0, 1);
        bench::printRatio("an emblem from the host core's record, 10,000 files badged", bench::human(r.medianTime(0)),
                          "a bare hash map of path to emblem name: " + bench::human(r.medianTime(1)), r.ratio(0, 1));
    }
    host.stop();
}
BENCHMARK(BM_EmblemFromRecord)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
