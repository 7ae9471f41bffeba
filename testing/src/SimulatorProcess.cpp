/*
 * Runs the simulator as a child process for the lifetime of the object. The constructor writes a
 * one-line rules file, spawns the program and polls for the ready file, from which it learns the
 * port. A port of 0 afterwards means that the start failed or took over ten seconds. The
 * destructor ends and reaps a child that is still held in _pid.
 */
#include "vok/testing/SimulatorProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vok::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reaps `pid` if it has ended by `deadline`; true when it has.
bool endedBy(pid_t pid, Clock::time_point deadline) {
    // The child is checked before the clock, so it gets one check even when the deadline has
    // already passed.
    for (;;) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& program, const std::string& root, int rule) : _dir("vok-sim") {
    std::ofstream(_dir / "rules") << root << " " << rule << "\n";
    const std::string ready = _dir / "ready";
    std::vector<std::string> args{program, "--port", "0", "--rules", _dir / "rules", "--ready-file", ready};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);

    // The simulator renames the ready file into place once it listens.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (_pid > 0 && _port == 0) {
        unsigned port = 0;
        if (std::ifstream(ready) >> port) {
            _port = static_cast<unsigned short>(port);
        } else if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
            // Already reaped, so the number may go to another process; -1 keeps the destructor
            // from signalling it.
            _pid = -1;
        } else if (Clock::now() >= deadline) {
            // _pid stays set here, so the destructor still stops a child that was merely slow.
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

SimulatorProcess::~SimulatorProcess() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    if (!endedBy(_pid, Clock::now() + std::chrono::seconds(10))) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
}

}  // namespace vok::testing
