#include "SimJournal.h"

#include "SimFiles.h"
#include "SimSys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

using namespace detail;

Journal::~Journal() { close(); }

namespace {

// The journal at `path`, opened and locked; throws LoadError.
int openLocked(const std::string& path, const std::string& store) {
    const int fd = openRegular(path, O_RDWR | O_CREAT, "the commit journal");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            throw LoadError(store + ": the commit store is in use by another vok-agent-sim (" + path + " is locked)");
        throw LoadError(path + ": cannot lock the commit journal: " + std::strerror(err));
    }
    return fd;
}

// A damaged line as it may be shown on a terminal, and not at any length.
std::string shown(const std::string& line) {
    std::string out;
    for (unsigned char c : line.substr(0, 120)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return line.size() > 120 ? out + "..." : out;
}

}  // namespace

void Journal::open(const std::string& path, const std::string& store) {
    _path = path;
    _fd = openLocked(path, store);
}

void Journal::close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

void Journal::replay(const LineReader& read) {
    const std::string text = readAll(_fd, _path, "the commit journal");
    // Every entry was synced before it was acknowledged: a line without its
    // LF is the tail of the one being written when the process died, never
    // acknowledged. A whole line that does not read was damaged after it
    // was written; the entries around it were acknowledged and are kept.
    size_t at = 0, line = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        ++line;
        std::string reason;
        const std::string entry = text.substr(at, end - at);
        if (read(entry, reason))
            ++_entries;
        else
            report(_path + ": skipped a damaged entry at line " + std::to_string(line) + " (" + reason +
                   "): " + shown(entry));
    }
    _size = static_cast<off_t>(at);
    if (at < text.size()) {
        report(_path + ": dropped an unfinished entry at line " + std::to_string(line + 1));
        _torn = true;
    }
}

bool Journal::atPath() const {
    struct stat held {
    }, there{};
    return ::fstat(_fd, &held) == 0 && held.st_nlink > 0 && ::stat(_path.c_str(), &there) == 0 &&
           held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

bool Journal::reopen(const std::string& store, std::string& error) {
    int fd = -1;
    try {
        fd = openLocked(_path, store);
    } catch (const LoadError& e) {
        error = e.what();
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != 0) {
        ::close(fd);
        error = _path + ": the commit journal was replaced by a file that is not empty; it is left as it is";
        return false;
    }
    ::close(_fd);
    _fd = fd;
    _size = 0;
    _entries = 0;
    _torn = false;
    return true;
}

bool Journal::append(const std::string& line, std::string& error) {
    if (_torn) {
        if (simSys.ftruncate(_fd, _size) != 0) {
            error = _path + ": " + std::strerror(errno);
            return false;
        }
        _torn = false;
    }
    if (writeAllAt(_fd, line, _size) && simSys.fdatasync(_fd) == 0) {
        _size += static_cast<off_t>(line.size());
        ++_entries;
        return true;
    }
    error = _path + ": " + std::strerror(errno);
    // Whole entries only: a later one must never be glued to this one's remains.
    if (simSys.ftruncate(_fd, _size) != 0) _torn = true;
    return false;
}

bool Journal::clear(std::string& error) {
    // A journal that outlives this (the truncation failing, or a crash right
    // here) is replayed over the store to the same result, since replaying
    // entries twice gives what once gives.
    if (simSys.ftruncate(_fd, 0) != 0) {
        error = _path + ": " + std::strerror(errno);
        return false;
    }
    _size = 0;
    _entries = 0;
    _torn = false;
    // Not needed for safety: the old entries would only be replayed again.
    simSys.fdatasync(_fd);
    return true;
}

}  // namespace sim
