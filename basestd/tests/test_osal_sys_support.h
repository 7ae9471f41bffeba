// Helpers for the host-service, time and thread tests: log levels, a bounded
// wait for a log line, a guard that sets TZ, a fake time(), the seam's reset.
#pragma once
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <string>

#include "vok/testing/LogCapture.h"
#include "osal_sys.h"

using vok::testing::LogCapture;

// time() for the seam: g_now, and EOVERFLOW with it when it is negative.
inline time_t g_now = 0;
inline time_t fakeTime(time_t* t) {
    if (g_now < 0) errno = EOVERFLOW;
    if (t != nullptr) *t = g_now;
    return g_now;
}

// Levels the tests of the host services, time and threads capture at.
constexpr const char* kAllLevels = "OSAL:9;IDLE:9;EXCP:9;THRD:9;";

// Matches a line against a pattern in which "{n}" stands for one or more
// decimal digits and "{x}" for one or more lower-case hexadecimal digits
// (numbers and addresses that change from run to run).
inline bool likeLine(const std::string& line, const std::string& pattern) {
    size_t i = 0, p = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "{n}") == 0 || pattern.compare(p, 3, "{x}") == 0) {
            const char* set = pattern[p + 1] == 'n' ? "0123456789" : "0123456789abcdef";
            const size_t start = i;
            while (i < line.size() && std::strchr(set, line[i]) != nullptr && line[i] != '\0') ++i;
            if (i == start) return false;
            p += 3;
        } else {
            if (i >= line.size() || line[i] != pattern[p]) return false;
            ++i;
            ++p;
        }
    }
    return i == line.size();
}

// Waits (bounded) until the capture holds a line starting with prefix.
inline bool waitForLine(const LogCapture& log, const std::string& prefix, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (const std::string& l : log.lines())
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Sets TZ for the scope of a test and puts the previous value back.
class TzGuard {
public:
    explicit TzGuard(const char* tz) {
        const char* old = getenv("TZ");
        _had = old != nullptr;
        if (_had) _old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzGuard() {
        if (_had)
            setenv("TZ", _old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool _had = false;
    std::string _old;
};

// Paris's rule written out, so that the figures hold without tzdata.
constexpr const char* kTzParis = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kTzUtc = "UTC0";

// Restores the system calls of the host services after a test.
struct SysSeamGuard {
    ~SysSeamGuard() { osal_resetSysSeam(); }
};
