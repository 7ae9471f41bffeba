// vok-agentctl: see docs/vok-agentctl.md.
#include "AgentCtl.h"

#include <unistd.h>

#include <iostream>

// Passes on the standard streams; run's result becomes the exit status.
int main(int argc, char** argv) {
    return agentctl::run(argc, argv, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1);
}
