/*
 * Sets up the simulated agent's rules, store and event log, and appends events to that log as one
 * JSON object per line. A single non-recursive mutex guards the changing state: faults(),
 * housekeep() and eventsLost() lock it themselves, so code already holding it, such as a command
 * handler, must not call them. logEvent() takes no lock and relies on its caller's. A lost event
 * is counted, reported and returned as false, which lets the caller decide whether the request
 * fails.
 */
#include "SimAgent.h"

#include "SimSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstring>

namespace sim {

using namespace detail;

// Steps through the text one code point at a time: utf8proc_iterate gives the bytes used, or a
// negative number for a bad sequence. Empty text passes.
bool validUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    for (utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size()); left > 0;) {
        utf8proc_int32_t c;
        const utf8proc_ssize_t n = utf8proc_iterate(s, left, &c);
        if (n <= 0 || c == 0) return false;
        s += n;
        left -= n;
    }
    return true;
}

std::uint64_t nowMicros() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

SimAgent::SimAgent(Options options)
    : _options(std::move(options)),
      _rules(_options.rulesFile.empty() ? Rules() : Rules::load(_options.rulesFile)),
      _store(_options.storeFile) {
    if (_options.eventFile == "-") {
        // A duplicate, so that the destructor can close it without closing the program's own
        // standard output.
        _eventFd = ::dup(STDOUT_FILENO);
    } else if (!_options.eventFile.empty()) {
        _eventFd = openRegular(_options.eventFile, O_WRONLY | O_APPEND | O_CREAT, "the event log");
        _eventFileRegular = true;
    }
}

SimAgent::~SimAgent() {
    if (_eventFd >= 0) ::close(_eventFd);
}

FaultSettings SimAgent::faults() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _options.faults;
}

void SimAgent::housekeep() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string error;
    _store.keepJournal(error);
    // A lasting failure is reported once; a success clears the remembered text, so the same
    // failure is told again if it returns.
    if (!error.empty() && error != _lastStoreError) report(error);
    _lastStoreError = error;
}

std::uint64_t SimAgent::eventsLost() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _eventsLost;
}

bool SimAgent::logEvent(std::uint64_t nowUs, const std::string& command, nlohmann::ordered_json fields) {
    // Having no event log counts as success, otherwise every action would be answered with a
    // fault.
    if (_eventFd < 0) return true;
    nlohmann::ordered_json event = {{"time", utcTime(nowUs, true)}, {"us", nowUs}, {"command", command}};
    event.update(fields);
    // Invalid UTF-8 in a command is replaced instead of making dump() throw, and line breaks
    // inside strings are escaped, so an event stays on one line.
    const std::string line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    int err = 0;
    if (_eventFileRegular) {
        // One write per line, so that readers never see half an event; one
        // cut short (a full disk) is taken back whole.
        struct stat st {};
        if (::fstat(_eventFd, &st) != 0) {
            err = errno;
        } else {
            const ssize_t n = simSys.write(_eventFd, line.data(), line.size());
            if (n != static_cast<ssize_t>(line.size())) {
                // A short write sets no errno, so it is taken as a full disk.
                err = n < 0 ? errno : ENOSPC;
                // With 100 bytes in the file and 30 of 80 written, this cuts it back to 100.
                if (n > 0) simSys.ftruncate(_eventFd, st.st_size);
            }
        }
    } else {
        // Standard output: a pipe or a terminal cannot be cut back, only finished.
        for (size_t off = 0; off < line.size() && !err;) {
            // Continues after a partial write and retries after a signal; a result of 0 becomes an
            // error so that the loop cannot spin.
            const ssize_t n = simSys.write(_eventFd, line.data() + off, line.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR)
                err = n == 0 ? EIO : errno;
        }
    }
    if (!err) return true;
    ++_eventsLost;
    report("cannot write the event log " +
           (_options.eventFile == "-" ? std::string("(standard output)") : _options.eventFile) + ": " +
           std::strerror(err) + " (" + command + "; " + std::to_string(_eventsLost) + " events lost so far)");
    // Kept for action(), which quotes it in the fault text it returns.
    _lastEventError = std::strerror(err);
    return false;
}

}  // namespace sim
