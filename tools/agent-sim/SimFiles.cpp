/*
 * Opens, reads and writes files through POSIX calls, and holds the small text, time and error
 * helpers that go with them. Opening and reading report trouble by throwing LoadError with the
 * file and the reason, whereas the two write loops return false and leave the reason in errno.
 * readRegular is openRegular followed by readAll, and it owns the descriptor in between.
 */
#include "SimFiles.h"

#include "SimSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace sim::detail {

const char* const kBlanks = " \t";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    // At least one character is not blank here, so the second search finds one too: " ab " has b =
    // 1 and its last at 2, which gives length 2.
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string normalise(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

[[noreturn]] void fail(const std::string& name, size_t line, const std::string& reason) {
    throw LoadError(name + ":" + std::to_string(line) + ": " + reason);
}

void report(const std::string& what) { std::cerr << "vok-agent-sim: " + what + "\n" << std::flush; }

namespace {

const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

// A stat that fails is not an error here: the function just returns, and the caller reports its
// own reason.
void refuseUnlessRegular(const std::string& file, const std::string& what) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw LoadError(file + ": " + what + " is not a regular file (" + fileKind(st.st_mode) + ")");
}

int openRegular(const std::string& file, int flags, const std::string& what) {
    // O_NONBLOCK lets the open of a FIFO for reading return at once, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The mode counts only when O_CREAT makes the file.
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Kept before the stat below, which may overwrite errno.
        const int err = errno;
        // Opening a folder for writing, or a FIFO nobody reads, fails before fstat can tell.
        refuseUnlessRegular(file, what);
        if (err == ENOENT && !(flags & O_CREAT)) return -1;
        throw LoadError(file + ": cannot open " + what + ": " + std::strerror(err));
    }
    struct stat st {};
    // Asked of the descriptor and not of the path, so the answer is about the file really opened
    // even if the path has changed since.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LoadError(file + ": " + what + " is not a regular file (" + fileKind(st.st_mode) + ")");
    }
    return fd;
}

std::string readAll(int fd, const std::string& file, const std::string& what) {
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw LoadError(file + ": cannot read " + what + ": " + std::strerror(errno));
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

bool readRegular(const std::string& file, const std::string& what, std::string& text) {
    const int fd = openRegular(file, O_RDONLY, what);
    if (fd < 0) return false;
    try {
        // `text` is assigned only once the whole file has been read; a read that throws leaves it
        // as it was.
        text = readAll(fd, file, what);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

// Takes microseconds since the epoch: 1500000 gives "1970-01-01T00:00:01.500000Z" with micros and
// "1970-01-01 00:00:01 UTC" without, the fraction being cut and not rounded.
std::string utcTime(std::uint64_t us, bool withMicros) {
    const time_t sec = static_cast<time_t>(us / 1000000u);
    struct tm tm {};
    gmtime_r(&sec, &tm);
    char buf[64];
    if (withMicros) {
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        char out[80];
        std::snprintf(out, sizeof out, "%s.%06uZ", buf, static_cast<unsigned>(us % 1000000u));
        return out;
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

bool writeAll(int fd, const std::string& data) {
    for (size_t off = 0; off < data.size();) {
        // One write may take only part of the data, so each round goes on from `off`.
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool writeAllAt(int fd, const std::string& data, off_t at) {
    for (size_t off = 0; off < data.size();) {
        const ssize_t n = simSys.pwrite(fd, data.data() + off, data.size() - off, at + static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing would repeat forever. errno is set by hand because
        // Journal::append builds its message from it.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sim::detail
