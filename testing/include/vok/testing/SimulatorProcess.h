// vok-agent-sim run as a process of its own on a loopback port of the
// system's choosing, with one rule code for everything under a folder: the
// agent the benchmarks and the scale run talk to through the real bridge.
// Stopped with SIGTERM when the object goes.
#pragma once
#include <sys/types.h>

#include <string>

#include "vok/testing/TempDir.h"

namespace vok::testing {

class SimulatorProcess {
public:
    // `program`: the vok-agent-sim of the build. Returns once the simulator
    // listens, or has ended, or ten seconds have passed: port() tells which.
    SimulatorProcess(const std::string& program, const std::string& root, int rule);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // 0 when it is not listening.
    unsigned short port() const { return _port; }
    pid_t pid() const { return _pid; }

private:
    TempDir _dir;  // rules and ready file
    pid_t _pid = -1;
    unsigned short _port = 0;
};

}  // namespace vok::testing
