// vok-agentctl: see docs/vok-agentctl.md.
#include "AgentCtl.h"
#include "HNLog.h"

#include <cstdio>
#include <iostream>

namespace {

// Standard output carries only results, for scripts: the base library's log
// lines (a path whose type cannot be read, say) go to standard error.
class StderrLog : public HNLogCb {
public:
    void log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* file,
             int line, const char*, const char* text) override {
        std::fprintf(stderr, "0x%x,0x%llx - %s:%s [ %s:%d ] - %s\n", pid, tid, module, level, file, line, text);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static StderrLog toStderr;
    if (HNLog* log = HNLog::getLogger()) log->setCallback(&toStderr);
    return agentctl::run(argc, argv, std::cout, std::cerr);
}
