// Process services of the extension: the user's login name and the system
// log. NSLog writes to syslog, and also to standard error when
// platform::setLogToStandardError(true) or $VOK_LOG_STDERR=1 asks for it;
// tests capture the lines instead. Where syslog has no socket to take the
// lines (no /dev/log, as in many containers), they go to a file instead of
// being lost: $XDG_STATE_HOME/vantrel-oskel/<program>.log, or
// ~/.local/state/vantrel-oskel/<program>.log; folder 0700, file 0600, never
// through a link, and at most about 1 MiB (the full file is kept as
// <program>.log.1).
#pragma once
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

// The login name of the effective user (passwd entry), else $USER, else "".
std::string NSUserName();

namespace platform {

void logLine(const std::string& text);
void setLogToStandardError(bool on);
// While set, lines go to `capture` only (not to syslog nor standard error).
void setLogCapture(std::function<void(const std::string&)> capture);

// The file the log goes to without syslog, whether or not it is in use.
std::string logFilePath();

namespace testing {
// Decides afresh, on the next line, between syslog (when `socket` takes
// connections) and the log file, which is moved aside past `limit` bytes.
void resetSystemLog(const std::string& socket, size_t limit);
}  // namespace testing

// Replaces each conversion in `format` ("%@", "%d", "%s", "%lu", ...) by the
// next argument as written by operator<<; "%%" is "%". Missing arguments
// leave the conversion as it is; extra ones are ignored.
template <typename... Args>
std::string formatLogLine(const char* format, const Args&... args);

namespace detail {
void appendFormatted(std::string& out, const char*& format, const std::string* arg);
}

template <typename... Args>
std::string formatLogLine(const char* format, const Args&... args) {
    std::string out;
    auto one = [&](const auto& a) {
        std::ostringstream os;
        os << a;
        const std::string s = os.str();
        detail::appendFormatted(out, format, &s);
    };
    (void)one;  // unused when there are no arguments
    (one(args), ...);
    detail::appendFormatted(out, format, nullptr);
    return out;
}

}  // namespace platform

// NSLog("Loaded from %@.", bundlePath): one line to the system log.
template <typename... Args>
void NSLog(const char* format, const Args&... args) {
    platform::logLine(platform::formatLogLine(format, args...));
}
