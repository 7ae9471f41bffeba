// Login name and the system log.
#include "platform/System.h"

#include <pwd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

std::string NSUserName() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return {};
}

namespace platform {

namespace {
std::mutex logMutex;
std::function<void(const std::string&)> logCapture;
std::atomic<int> logToStderr{-1};  // -1: not decided yet, read the environment
bool syslogOpen = false;

bool stderrWanted() {
    int v = logToStderr.load();
    if (v < 0) {
        const char* env = std::getenv("VOK_LOG_STDERR");
        v = env && std::strcmp(env, "1") == 0 ? 1 : 0;
        logToStderr = v;
    }
    return v == 1;
}
}  // namespace

void setLogToStandardError(bool on) { logToStderr = on ? 1 : 0; }

void setLogCapture(std::function<void(const std::string&)> capture) {
    std::lock_guard<std::mutex> lock(logMutex);
    logCapture = std::move(capture);
}

void logLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logCapture) {
        logCapture(text);
        return;
    }
    if (!syslogOpen) {
        openlog(program_invocation_short_name, LOG_PID, LOG_USER);
        syslogOpen = true;
    }
    syslog(LOG_NOTICE, "%s", text.c_str());
    if (stderrWanted()) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, ts.tv_nsec / 1000000L, program_invocation_short_name,
                     static_cast<int>(getpid()), text.c_str());
        std::fflush(stderr);
    }
}

namespace detail {

// Copies `format` into `out` up to the first conversion and puts `arg` in
// its place (arg null: copies the rest, conversions and all).
void appendFormatted(std::string& out, const char*& format, const std::string* arg) {
    while (*format) {
        if (*format != '%') {
            out += *format++;
            continue;
        }
        if (format[1] == '%') {
            out += '%';
            format += 2;
            continue;
        }
        const char* p = format + 1;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p && std::strchr("hlqLzjt", *p)) ++p;
        const bool valid = *p == '@' || (*p && std::strchr("diouxXeEfgGcsp", *p));
        if (!valid) {
            out += *format++;
            continue;
        }
        if (!arg) {
            out.append(format, static_cast<size_t>(p + 1 - format));
            format = p + 1;
            continue;
        }
        out += *arg;
        format = p + 1;
        return;
    }
}

}  // namespace detail
}  // namespace platform
