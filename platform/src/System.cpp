// Login name and the system log.
#include "platform/System.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Finds the user's login name and carries log lines to their destination. logLine gives a line to
// the capture if one is set; otherwise the first line decides between the syslog socket and a
// private file, and the choice then holds until resetSystemLog. A copy may go to standard error in
// either case. The capture, the choice and the open descriptors are shared state behind logMutex.
// appendFormatted stands apart from this: it builds a message from a format, one argument at a
// time.
std::string NSUserName() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested. The
    // name points into buf and is copied into the result before buf goes.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return {};
}

namespace platform {

namespace {
// Held for the whole of logLine, the capture's run included, so a capture must not call logLine or
// setLogCapture: the mutex is not recursive.
std::mutex logMutex;
std::function<void(const std::string&)> logCapture;
std::atomic<int> logToStderr{-1};  // -1: not decided yet, read the environment
bool syslogOpen = false;

// Where the lines go without a capture; decided at the first line.
enum class Sink { Undecided, Syslog, File };
Sink sink = Sink::Undecided;
std::string syslogSocket = "/dev/log";
size_t logFileLimit = 1u << 20;
int logDir = -1;  // the log file's folder, for moving the full file aside
int logFile = -1;

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return {};
}

// syslog(3) drops lines silently when nothing listens on its socket.
bool syslogListens(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A log socket may be of either type, and connecting with the wrong one fails, so both are
    // tried.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
    }
    return false;
}

// Each missing folder of `path` made 0700, as the base directories of user
// state are meant to be.
void makeFolders(const std::string& path) {
    // For "/a/b" this calls mkdir on "/a" and then on "/a/b". Failures, such as a folder that
    // exists already, are ignored; openLogFile finds out if the last one cannot be opened.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}

std::string logFileName() { return std::string(program_invocation_short_name) + ".log"; }

// Only a folder and a file of our own, reached without links: the log must
// not become a way to write somewhere else.
bool openLogFile() {
    const std::string path = logFilePath();
    if (path.empty()) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    makeFolders(folder);
    logDir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Mask 022 is the write bits of group and others: 0755 passes, 0775 leaves 020 and is refused.
    if (logDir < 0 || ::fstat(logDir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        if (logDir >= 0) ::close(logDir);
        logDir = -1;
        return false;
    }
    logFile = ::openat(logDir, logFileName().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFile >= 0 && (::fstat(logFile, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(logFile);
        logFile = -1;
    }
    return logFile >= 0;
}

void closeLogFile() {
    if (logFile >= 0) ::close(logFile);
    if (logDir >= 0) ::close(logDir);
    logFile = logDir = -1;
}

void appendToLogFile(const std::string& line) {
    if (logFile < 0 && !openLogFile()) return;
    struct stat st {};
    // With the limit of 1048576, a file of 1048500 bytes and a line of 100 give 1048600, so the
    // file is moved aside first. The rename replaces an earlier ".1", which leaves at most one old
    // file.
    if (::fstat(logFile, &st) == 0 && static_cast<size_t>(st.st_size) + line.size() > logFileLimit) {
        const std::string name = logFileName();
        ::renameat(logDir, name.c_str(), logDir, (name + ".1").c_str());
        closeLogFile();
        if (!openLogFile()) return;
    }
    ssize_t n;
    do {
        n = ::write(logFile, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// The head has a fixed size but the text is joined as a string, so a long message is not cut.
// Milliseconds are padded to three digits: 45600000 ns gives "045".
std::string stampedLine(const std::string& text) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char head[96];
    std::snprintf(head, sizeof head, "%s.%03ld %s[%d] ", stamp, ts.tv_nsec / 1000000L, program_invocation_short_name,
                  static_cast<int>(getpid()));
    return head + text + "\n";
}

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
    // A capture gets the raw text without a stamp, and nothing reaches syslog, the file or
    // standard error.
    if (logCapture) {
        logCapture(text);
        return;
    }
    if (sink == Sink::Undecided) sink = syslogListens(syslogSocket) ? Sink::Syslog : Sink::File;
    if (sink == Sink::Syslog) {
        if (!syslogOpen) {
            openlog(program_invocation_short_name, LOG_PID, LOG_USER);
            syslogOpen = true;
        }
        // The text goes in as an argument, so a percent sign in it is not read as a conversion.
        syslog(LOG_NOTICE, "%s", text.c_str());
    }
    const bool toStderr = stderrWanted();
    if (sink != Sink::File && !toStderr) return;
    // One line per entry, whatever a path in it holds.
    std::string oneLine;
    for (char c : text) oneLine += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string line = stampedLine(oneLine);
    if (sink == Sink::File) appendToLogFile(line);
    if (toStderr) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

// An empty result means that no home was found either, and openLogFile then gives up. Any other
// result contains a '/', which its search for the folder relies on.
std::string logFilePath() {
    std::string base;
    // Relative values are to be ignored, as the base directory rules say.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const std::string home = homeDirectory(); !home.empty())
        base = home + "/.local/state";
    else
        return {};
    return base + "/vantrel-oskel/" + logFileName();
}

namespace testing {
void resetSystemLog(const std::string& socket, size_t limit) {
    std::lock_guard<std::mutex> lock(logMutex);
    closeLogFile();
    sink = Sink::Undecided;
    syslogSocket = socket;
    logFileLimit = limit;
}
}  // namespace testing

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
            // Only the percent sign is copied; scanning resumes at the next character, so
            // "trailing %" comes out unchanged.
            out += *format++;
            continue;
        }
        if (!arg) {
            out.append(format, static_cast<size_t>(p + 1 - format));
            format = p + 1;
            continue;
        }
        // Flags, width and precision are parsed but not applied: "%05d" with "7" gives "7". The
        // format pointer stops after the conversion, so the next call carries on with the next
        // argument.
        out += *arg;
        format = p + 1;
        return;
    }
}

}  // namespace detail
}  // namespace platform
