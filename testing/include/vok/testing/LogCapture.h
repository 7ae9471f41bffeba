// Test helper: captures every log line of the process while it lives.
//
//   LogCapture cap("OSAL:9;");          // optional level configuration
//   ... code that logs ...
//   EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:EL2 Cannot ..."}));
//
// Installs itself as the logger's callback (under the logger mutex) and, on
// destruction, puts back the previous callback and every module level.
#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "HNLog.h"

namespace vok::testing {

class LogCapture : public HNLogCb {
public:
    struct Record {
        unsigned int pid;
        unsigned long long tid;
        std::string module;
        std::string level;
        std::string file;
        int line;
        std::string text;
    };

    // config, when given, is applied with HNLog::setLevels.
    explicit LogCapture(const char* config = nullptr);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "MODULE:LEVEL text", one per line, in order.
    std::vector<std::string> lines() const;
    std::vector<Record> records() const;
    // Lines of one module only ("EXCP", "OSAL", ...).
    std::vector<std::string> lines(const std::string& module) const;
    bool contains(const std::string& line) const;
    void clear();

    void log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* file,
             int line, const char* func, const char* text) override;

private:
    mutable std::mutex _mx;
    std::vector<Record> _records;
    HNLog* _logger = nullptr;
    HNLogCb* _previous = nullptr;
    int _savedLevels[HN_LOGM_COUNT];
};

// Captures what the process writes to a file descriptor (1 or 2) between
// construction and finish(); works for stdio and for raw writes.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    // Stops capturing and returns everything written.
    std::string finish();

private:
    int _fd;
    int _saved = -1;
    int _file = -1;
};

}  // namespace vok::testing
