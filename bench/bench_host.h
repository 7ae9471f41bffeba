// The file manager as the host-core benchmarks play it: every call is
// counted or answered at once, nothing is drawn. Also the GLib main loop run
// for a while, and vok-agent-sim on the product's port 127.0.0.1:27261 (in a
// network namespace of the benchmark's own: tests/e2e/netns-run.sh).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vokhost/HostCore.h"

namespace bench {

class CountingFileManager : public vokhost::FileManager {
public:
    void invalidate(const std::string&) override { ++invalidated; }
    bool holds(const std::string&) override { return true; }
    void menusChanged() override {}
    void showAlert(const vokhost::AlertDescription&, std::function<void()> dismissed) override { dismissed(); }
    long invalidated = 0;
};

// Runs the default main context for `seconds`, or until `done` says so.
inline void runFor(double seconds, const std::function<bool()>& done = {}) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // A blocking turn wakes at least this often to look at the clock.
    const guint wake = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (g_get_monotonic_time() < end && !(done && done())) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
}

// Whether something listens on 127.0.0.1:27261.
inline bool agentPortOpen() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(27261);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// vok-agent-sim (`program`) on 127.0.0.1:27261 with rule 2 (protected by
// client rules) for everything under `top`, its files in `dir`, and `extra`
// options; returns once it listens (or after four seconds).
inline pid_t startAgent(const char* program, const std::string& dir, const std::string& top,
                        const std::vector<std::string>& extra = {}) {
    const std::string rules = dir + "/rules.txt";
    FILE* f = std::fopen(rules.c_str(), "w");
    std::fprintf(f, "%s 2\n", top.c_str());
    std::fclose(f);
    const std::string store = dir + "/store.json";
    std::vector<const char*> argv{program, "--rules", rules.c_str(), "--store", store.c_str()};
    for (const auto& a : extra) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && !agentPortOpen(); ++i) g_usleep(20000);
    return pid;
}

inline void stopAgent(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace bench
