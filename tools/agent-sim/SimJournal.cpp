#include "SimJournal.h"

#include "SimFiles.h"
#include "SimSys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

using namespace detail;

Journal::~Journal() { close(); }

void Journal::open(const std::string& path, const std::string& store) {
    _path = path;
    _fd = openRegular(path, O_RDWR | O_CREAT, "the commit journal");
    if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close();
        if (err == EWOULDBLOCK)
            throw LoadError(store + ": the commit store is in use by another vok-agent-sim (" + path + " is locked)");
        throw LoadError(path + ": cannot lock the commit journal: " + std::strerror(err));
    }
}

void Journal::close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

void Journal::replay(const LineReader& read) {
    const std::string text = readAll(_fd, _path, "the commit journal");
    // Every entry was synced before it was acknowledged, so damage can only
    // be the tail of the one being written when the process died: it and
    // whatever follows were never acknowledged.
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string reason;
        if (!read(text.substr(at, end - at), reason)) break;
        ++_entries;
    }
    _size = static_cast<off_t>(at);
    if (at < text.size()) {
        report(_path + ": dropped an unfinished entry at line " + std::to_string(_entries + 1));
        _torn = true;
    }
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
