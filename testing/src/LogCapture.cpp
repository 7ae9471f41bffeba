/*
 * Two captures that let tests look at output. LogCapture installs itself as the logger's callback,
 * collects messages as records under a mutex, and puts the previous callback and levels back when
 * destroyed. FdCapture points a descriptor at a temporary file until finish() restores it and
 * returns the text written meanwhile; its destructor finishes a capture still running.
 */
#include "vok/testing/LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vok::testing {

LogCapture::LogCapture(const char* config) : _logger(HNLog::getLogger()) {
    // Saved before setLevels() below can change them, as the destructor restores from this array.
    for (int m = 0; m < HN_LOGM_COUNT; ++m) _savedLevels[m] = _logger != nullptr ? _logger->level(m) : 2;
    if (_logger != nullptr) {
        _previous = _logger->setCallback(this);
        if (config != nullptr) _logger->setLevels(config);
    }
}

LogCapture::~LogCapture() {
    // A test that destroyed the logger meanwhile left a fresh one with the
    // default callback; the saved callback may belong to the deleted one.
    if (_logger == nullptr || HNLog::_singleton != _logger) return;
    _logger->setCallback(_previous);
    for (int m = 0; m < HN_LOGM_COUNT; ++m) _logger->setLevel(m, _savedLevels[m]);
}

void LogCapture::log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* file,
                     int line, const char* /*func*/, const char* text) {
    std::lock_guard<std::mutex> g(_mx);
    _records.push_back(Record{pid, tid, module, level, file, line, text});
}

std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard<std::mutex> g(_mx);
    return _records;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    // records() returns a copy taken under the lock, so other threads can go on logging while the
    // lines are built.
    for (const Record& r : records()) out.push_back(r.module + ":" + r.level + " " + r.text);
    return out;
}

std::vector<std::string> LogCapture::lines(const std::string& module) const {
    std::vector<std::string> out;
    for (const Record& r : records())
        if (r.module == module) out.push_back(r.module + ":" + r.level + " " + r.text);
    return out;
}

bool LogCapture::contains(const std::string& line) const {
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> g(_mx);
    _records.clear();
}

FdCapture::FdCapture(int fd) : _fd(fd) {
    // Text still buffered from before the capture must go out now, or a later flush would put it
    // in the file.
    std::fflush(nullptr);
    char path[] = "/tmp/vok-fdcapture-XXXXXX";
    _file = mkstemp(path);
    if (_file < 0) std::abort();
    // The open descriptor keeps the nameless file alive, and nothing stays in /tmp even if the
    // test crashes.
    unlink(path);
    _saved = dup(fd);
    dup2(_file, fd);
}

FdCapture::~FdCapture() {
    if (_saved >= 0) finish();
}

std::string FdCapture::finish() {
    if (_saved < 0) return std::string();
    // Flushed while the descriptor still points at the file, so buffered output belongs to the
    // capture.
    std::fflush(nullptr);
    dup2(_saved, _fd);
    close(_saved);
    _saved = -1;
    std::string out;
    char buf[4096];
    // Duplicated descriptors share one file offset, which the writes left at the end; pread with
    // its own offset reads from the start regardless.
    off_t at = 0;
    ssize_t n;
    while ((n = pread(_file, buf, sizeof(buf), at)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    close(_file);
    _file = -1;
    return out;
}

}  // namespace vok::testing
