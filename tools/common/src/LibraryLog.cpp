/*
 * Hooks one callback into the base library's logger and copies its lines to a file, to standard
 * error, to both or to neither. A further call replaces both targets.
 */
#include "vok/tools/LibraryLog.h"

#include "HNLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vok::tools {

namespace {

class Sink : public HNLogCb {
public:
    FILE* file = nullptr;
    bool toStandardError = false;

    void log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* where,
             int line, const char*, const char* text) override {
        // The library's own line, as its default output has it.
        for (FILE* f : {file, toStandardError ? stderr : nullptr}) {
            if (!f) continue;
            std::fprintf(f, "0x%x,0x%llx - %s:%s [ %s:%d ] - %s\n", pid, tid, module, level, where, line, text);
            std::fflush(f);
        }
    }
};

}  // namespace

std::string routeLibraryLog(const std::string& file, bool toStandardError) {
    // Static, so that the address handed to the logger stays good after the return.
    static Sink sink;
    sink.toStandardError = toStandardError;
    if (sink.file) std::fclose(sink.file);
    sink.file = nullptr;
    std::string problem;
    if (!file.empty()) {
        // Appends, so lines of earlier runs stay; "e" keeps child programs from inheriting the
        // file.
        sink.file = std::fopen(file.c_str(), "ae");
        if (!sink.file) problem = "cannot open the log file " + file + ": " + std::strerror(errno);
    }
    // Done even when the file did not open.
    if (HNLog* log = HNLog::getLogger()) log->setCallback(&sink);
    return problem;
}

}  // namespace vok::tools
