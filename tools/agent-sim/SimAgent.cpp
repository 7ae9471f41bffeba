#include "SimAgent.h"

#include "SimSys.h"
#include "agent/AgentCommandNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

namespace sim {

namespace {

const char* const kBlanks = " \t";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// "/a/b/" and "/a/b" are the same path; "/" stays "/".
std::string normalise(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path itself, then each folder above it up to "/".
template <typename F>
void forEachAncestor(const std::string& path, F&& visit) {
    std::string p = normalise(path);
    for (;;) {
        visit(p);
        if (p == "/") return;
        const auto slash = p.rfind('/');
        if (slash == std::string::npos) return;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

[[noreturn]] void fail(const std::string& name, size_t line, const std::string& reason) {
    throw LoadError(name + ":" + std::to_string(line) + ": " + reason);
}

// Lines of `text` without their LF, and without a CR before it: files edited
// on another system read the same.
template <typename F>
void forEachLine(const std::string& text, F&& visit) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        visit(++n, line);
        at = end + 1;
    }
}

void report(const std::string& what) { std::cerr << "vok-agent-sim: " + what + "\n" << std::flush; }

const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Refuses `file` as `what` ("the rules file", ...) when it exists and is not
// a regular file.
void refuseUnlessRegular(const std::string& file, const std::string& what) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw LoadError(file + ": " + what + " is not a regular file (" + fileKind(st.st_mode) + ")");
}

// Opens `file` as `what`, refusing anything but a regular file without ever
// blocking on it: a FIFO would hang the start, a device never end. -1 when
// it does not exist and `flags` do not create it.
int openRegular(const std::string& file, int flags, const std::string& what) {
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        // Opening a folder for writing, or a FIFO nobody reads, fails before fstat can tell.
        refuseUnlessRegular(file, what);
        if (err == ENOENT && !(flags & O_CREAT)) return -1;
        throw LoadError(file + ": cannot open " + what + ": " + std::strerror(err));
    }
    struct stat st {};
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

// The whole of a regular file; false when it does not exist.
bool readRegular(const std::string& file, const std::string& what, std::string& text) {
    const int fd = openRegular(file, O_RDONLY, what);
    if (fd < 0) return false;
    try {
        text = readAll(fd, file, what);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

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
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::string storeLine(const std::string& path, std::uint64_t us) {
    std::string out = std::to_string(us);
    out += '\t';
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    out += '\n';
    return out;
}

// One "US<TAB>PATH" line; false with `reason` when it does not read.
bool parseStoreLine(const std::string& line, std::string& path, std::uint64_t& us, std::string& reason) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
        reason = "expected microseconds, a TAB and a path";
        return false;
    }
    const std::string usText = line.substr(0, tab);
    if (usText.empty() || usText.find_first_not_of("0123456789") != std::string::npos) {
        reason = "commit time is not a number: '" + usText + "'";
        return false;
    }
    errno = 0;
    us = std::strtoull(usText.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        reason = "commit time out of range: '" + usText + "'";
        return false;
    }
    path.clear();
    for (size_t i = tab + 1; i < line.size(); ++i) {
        if (line[i] != '\\') {
            path += line[i];
            continue;
        }
        const char e = i + 1 < line.size() ? line[++i] : '\0';
        if (e == '\\')
            path += '\\';
        else if (e == 'n')
            path += '\n';
        else if (e == 'r')
            path += '\r';
        else {
            reason = "bad escape in path (only \\\\, \\n and \\r)";
            return false;
        }
    }
    path = normalise(path);
    return true;
}

// Writes all of `data` at `at`, or fails.
bool writeAllAt(int fd, const std::string& data, off_t at) {
    for (size_t off = 0; off < data.size();) {
        const ssize_t n = simSys.pwrite(fd, data.data() + off, data.size() - off, at + static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool covers(const std::string& prefix, const std::string& path) {
    const std::string p = normalise(prefix), x = normalise(path);
    if (x.compare(0, p.size(), p) != 0) return false;
    return x.size() == p.size() || p == "/" || x[p.size()] == '/';
}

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

// ---- rules ------------------------------------------------------------------

Rules Rules::load(const std::string& file) {
    std::string text;
    if (!readRegular(file, "the rules file", text))
        throw LoadError(file + ": cannot read the rules file: " + std::strerror(ENOENT));
    return parse(text, file);
}

Rules Rules::parse(const std::string& text, const std::string& name) {
    Rules rules;
    std::map<std::string, size_t> firstLine;
    forEachLine(text, [&](size_t n, const std::string& raw) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') return;
        const auto sep = line.find_last_of(kBlanks);
        if (sep == std::string::npos) fail(name, n, "expected a path prefix and a rule code");
        const std::string codeText = line.substr(sep + 1);
        const std::string prefix = normalise(trim(line.substr(0, sep)));
        char* end = nullptr;
        errno = 0;
        const long long code = std::strtoll(codeText.c_str(), &end, 10);
        if (end == codeText.c_str() || *end) fail(name, n, "rule code is not an integer: '" + codeText + "'");
        if (errno == ERANGE || code < INT32_MIN || code > INT32_MAX)
            fail(name, n, "rule code out of range: '" + codeText + "'");
        if (prefix.empty() || prefix[0] != '/') fail(name, n, "path prefix must start with '/': '" + prefix + "'");
        const auto seen = firstLine.emplace(prefix, n);
        if (!seen.second)
            fail(name, n,
                 "path prefix repeated (first on line " + std::to_string(seen.first->second) + "): '" + prefix + "'");
        rules._byPrefix[prefix] = static_cast<std::int32_t>(code);
    });
    return rules;
}

std::int32_t Rules::codeFor(const std::string& path) const {
    std::int32_t code = 0;
    bool found = false;
    forEachAncestor(path, [&](const std::string& p) {
        if (found) return;
        auto it = _byPrefix.find(p);
        if (it != _byPrefix.end()) {
            code = it->second;
            found = true;
        }
    });
    return code;
}

// ---- commit store -------------------------------------------------------------

CommitStore::CommitStore(std::string file, size_t compactAfter) : _file(std::move(file)), _compactAfter(compactAfter) {
    if (_file.empty()) return;
    // Before anything is made beside it: a device given as the store gets no journal.
    refuseUnlessRegular(_file, "the commit store");
    const std::string journal = _file + ".journal";
    _journal = openRegular(journal, O_RDWR | O_CREAT, "the commit journal");
    if (::flock(_journal, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(_journal);
        if (err == EWOULDBLOCK)
            throw LoadError(_file + ": the commit store is in use by another vok-agent-sim (" + journal +
                            " is locked)");
        throw LoadError(journal + ": cannot lock the commit journal: " + std::strerror(err));
    }
    try {
        // A temporary file left by a crash mid-save is an unfinished write:
        // the store itself is still the last complete one.
        ::unlink((_file + ".tmp").c_str());
        std::string text;
        if (readRegular(_file, "the commit store", text)) _entries = parse(text, _file);
        _savedEntries = _entries.size();
        replayJournal();
        std::string error;
        if (_journalEntries && !compact(error)) report(error);
    } catch (...) {
        ::close(_journal);
        throw;
    }
}

CommitStore::~CommitStore() {
    if (_journal < 0) return;
    std::string error;
    if (_journalEntries && !compact(error)) report(error);
    ::close(_journal);
}

void CommitStore::replayJournal() {
    const std::string name = _file + ".journal";
    const std::string text = readAll(_journal, name, "the commit journal");
    // Every entry was synced before it was acknowledged, so damage can only
    // be the tail of the one being written when the process died: it and
    // whatever follows were never acknowledged.
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string path, reason;
        std::uint64_t us = 0;
        if (!parseStoreLine(text.substr(at, end - at), path, us, reason)) break;
        apply(path, us);
        ++_journalEntries;
    }
    _journalSize = static_cast<off_t>(at);
    if (at < text.size()) {
        report(name + ": dropped an unfinished entry at line " + std::to_string(_journalEntries + 1));
        _journalTorn = true;
    }
}

std::string CommitStore::serialize(const std::map<std::string, std::uint64_t>& entries) {
    std::string out = "# vok-agent-sim commit store: microseconds since the epoch, TAB, path\n";
    for (const auto& [path, us] : entries) out += storeLine(path, us);
    return out;
}

std::map<std::string, std::uint64_t> CommitStore::parse(const std::string& text, const std::string& name) {
    std::map<std::string, std::uint64_t> entries;
    forEachLine(text, [&](size_t n, const std::string& line) {
        if (line.empty() || line[0] == '#') return;
        std::string path, reason;
        std::uint64_t us = 0;
        if (!parseStoreLine(line, path, us, reason)) fail(name, n, reason);
        entries[path] = us;
    });
    return entries;
}

std::uint64_t CommitStore::lastCommit(const std::string& path) const {
    std::uint64_t us = 0;
    forEachAncestor(path, [&](const std::string& p) {
        auto it = _entries.find(p);
        if (it != _entries.end() && it->second > us) us = it->second;
    });
    return us;
}

std::uint64_t CommitStore::latest() const {
    std::uint64_t us = 0;
    for (const auto& e : _entries) us = std::max(us, e.second);
    return us;
}

std::vector<std::uint64_t> CommitStore::covering(const std::string& path) const {
    std::vector<std::uint64_t> out;
    forEachAncestor(path, [&](const std::string& p) {
        auto it = _entries.find(p);
        if (it != _entries.end()) out.push_back(it->second);
    });
    std::sort(out.rbegin(), out.rend());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::map<std::string, std::uint64_t> CommitStore::below(const std::string& folder, std::uint64_t limit) const {
    const std::string f = normalise(folder);
    const std::string prefix = f == "/" ? "/" : f + "/";
    std::map<std::string, std::uint64_t> out;
    for (auto it = _entries.lower_bound(prefix);
         it != _entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (it->second > limit || it->first.size() == prefix.size()) continue;
        const std::string name = it->first.substr(prefix.size(), it->first.find('/', prefix.size()) - prefix.size());
        std::uint64_t& latest = out[name];
        latest = std::max(latest, it->second);
    }
    return out;
}

void CommitStore::apply(const std::string& path, std::uint64_t us) {
    const std::string p = normalise(path);
    // What lies below a folder is covered by the folder's own entry now.
    const std::string below = p == "/" ? "/" : p + "/";
    for (auto it = _entries.lower_bound(below); it != _entries.end() && it->first.compare(0, below.size(), below) == 0;)
        it = it->second <= us ? _entries.erase(it) : std::next(it);
    _entries[p] = us;
}

bool CommitStore::record(const std::string& path, std::uint64_t us, std::string& error) {
    if (_journal >= 0 && !appendJournal(storeLine(normalise(path), us), error)) return false;
    apply(path, us);
    if (_journal >= 0 && ++_journalEntries >= std::max(_compactAfter, _savedEntries)) {
        // The commit is durable in the journal already: a failed rewrite only
        // leaves the journal longer.
        std::string ignored;
        if (!compact(ignored)) report(ignored);
    }
    return true;
}

bool CommitStore::appendJournal(const std::string& line, std::string& error) {
    const std::string name = _file + ".journal";
    if (_journalTorn) {
        if (simSys.ftruncate(_journal, _journalSize) != 0) {
            error = name + ": " + std::strerror(errno);
            return false;
        }
        _journalTorn = false;
    }
    if (writeAllAt(_journal, line, _journalSize) && simSys.fdatasync(_journal) == 0) {
        _journalSize += static_cast<off_t>(line.size());
        return true;
    }
    error = name + ": " + std::strerror(errno);
    // Whole entries only: a later one must never be glued to this one's remains.
    if (simSys.ftruncate(_journal, _journalSize) != 0) _journalTorn = true;
    return false;
}

bool CommitStore::compact(std::string& error) {
    if (!save(error)) return false;
    // The store holds everything now; a journal that outlives this (the
    // truncation failing, or a crash right here) is replayed over it to the
    // same result, since replaying entries twice gives what once gives.
    if (simSys.ftruncate(_journal, 0) != 0) {
        error = _file + ".journal: " + std::strerror(errno);
        return false;
    }
    _journalSize = 0;
    _journalEntries = 0;
    _journalTorn = false;
    _savedEntries = _entries.size();
    // Not needed for safety: the old entries would only be replayed again.
    simSys.fdatasync(_journal);
    return true;
}

bool CommitStore::save(std::string& error) const {
    const std::string tmp = _file + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, serialize(_entries)) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), _file.c_str()) != 0) {
        error = tmp + ": " + std::strerror(written ? errno : err);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    syncFolderOf(_file);
    return true;
}

// ---- faults -------------------------------------------------------------------

namespace {

// Each fault's name and, for those that take one, its value's default and range.
struct FaultEntry {
    FaultKind kind;
    const char* name;
    bool takesValue;
    int value, min, max;
};
const FaultEntry kFaults[] = {
    {FaultKind::None, "none", false, 0, 0, 0},
    {FaultKind::Stall, "stall", false, 0, 0, 0},
    {FaultKind::Close, "close", false, 0, 0, 0},
    {FaultKind::Http, "http", true, 503, 100, 599},
    {FaultKind::SoapFault, "soap-fault", false, 0, 0, 0},
    {FaultKind::Garbage, "garbage", false, 0, 0, 0},
    {FaultKind::NoRep, "no-rep", false, 0, 0, 0},
    {FaultKind::Big, "big", true, kBigReplyBytes, 0, 100 * 1024 * 1024},
    {FaultKind::Huge, "huge", true, kHugeReplyBytes, 0, 1024 * 1024 * 1024},
    {FaultKind::Attrs, "attrs", true, kManyAttributes, 1, 1000000},
};

const FaultEntry& entryOf(FaultKind kind) {
    for (const auto& f : kFaults)
        if (f.kind == kind) return f;
    return kFaults[0];
}

}  // namespace

const char* faultName(FaultKind kind) { return entryOf(kind).name; }

bool parseFault(const std::string& text, FaultKind& kind, int& value) {
    const auto eq = text.find('=');
    const std::string name = text.substr(0, eq);
    for (const FaultEntry& f : kFaults) {
        if (name != f.name) continue;
        if (eq == std::string::npos) {
            kind = f.kind;
            if (f.takesValue) value = f.value;
            return true;
        }
        if (!f.takesValue) return false;
        const std::string number = text.substr(eq + 1);
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end || errno == ERANGE || v < f.min || v > f.max) return false;
        kind = f.kind;
        value = static_cast<int>(v);
        return true;
    }
    return false;
}

// ---- the agent ------------------------------------------------------------------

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

std::uint64_t SimAgent::eventsLost() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _eventsLost;
}

bool SimAgent::logEvent(std::uint64_t nowUs, const std::string& command, nlohmann::ordered_json fields) {
    if (_eventFd < 0) return true;
    nlohmann::ordered_json event = {{"time", utcTime(nowUs, true)}, {"us", nowUs}, {"command", command}};
    event.update(fields);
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
                err = n < 0 ? errno : ENOSPC;
                if (n > 0) simSys.ftruncate(_eventFd, st.st_size);
            }
        }
    } else {
        // Standard output: a pipe or a terminal cannot be cut back, only finished.
        for (size_t off = 0; off < line.size() && !err;) {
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
    _lastEventError = std::strerror(err);
    return false;
}

Response SimAgent::control(const std::string& args) {
    Response r;
    const auto blank = args.find(' ');
    const std::string verb = args.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : args.substr(blank + 1);
    const std::string value = trim(rest);
    FaultSettings& f = _options.faults;
    bool ok = true;
    if (verb == "fault") {
        ok = parseFault(value, f.kind, f.value);
    } else if (verb == "delay") {
        // At most ten minutes, like --delay.
        ok = !value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(value) <= 600000;
        if (ok) f.delayMs = static_cast<unsigned>(std::stoul(value));
    } else if (verb == "only") {
        f.only = rest;  // raw: a prefix may end with a blank
    } else if (verb == "reset" && value.empty()) {
        f = FaultSettings();
    } else {
        ok = verb == "status" && value.empty();
    }
    if (!ok) {
        r.kind = Response::ClientFault;
        r.text = "simctl: expected fault KIND, delay MS, only [PREFIX], reset or status";
        return r;
    }
    std::string kind = faultName(f.kind);
    if (entryOf(f.kind).takesValue) kind += "=" + std::to_string(f.value);
    r.text = "delay=" + std::to_string(f.delayMs) + " fault=" + kind + " only=" + f.only;
    return r;
}

const std::map<std::string_view, SimAgent::Command, std::less<>>& SimAgent::commands() {
    using namespace agent_commands;
    static const std::map<std::string_view, Command, std::less<>> table = {
        {kChkPathProt,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.query(q, std::to_string(a._rules.codeFor(q.arg)), {{"path", q.arg}});
          }}},
        {kChkPathProtEx,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.query(q, std::to_string(a._store.lastCommit(q.arg)), {{"path", q.arg}});
          }}},
        {kGetGenStatus,
         {false, [](SimAgent& a, const Request& q) { return a.query(q, std::to_string(a._options.genStatus)); }}},
        {kGetVers,
         {false,
          [](SimAgent& a, const Request& q) { return a.query(q, "vok-agent-sim 1.0\nsimulated agent, agtsvc"); }}},
        {kGetSyncTime,
         {false,
          [](SimAgent& a, const Request& q) {
              const std::uint64_t latest = a._store.latest();
              return a.query(q, latest ? utcTime(latest, false) : "never");
          }}},
        {kGetBoost, {false, [](SimAgent& a, const Request& q) { return a.query(q, a._options.boost ? "1" : "0"); }}},
        {kGetPause, {false, [](SimAgent& a, const Request& q) { return a.query(q, a._options.pause ? "1" : "0"); }}},
        {kPing, {false, [](SimAgent& a, const Request& q) { return a.query(q, "pong"); }}},
        {kSetBoost, {true, [](SimAgent& a, const Request& q) { return a.setMode(q, a._options.boost); }}},
        {kSetPause, {true, [](SimAgent& a, const Request& q) { return a.setMode(q, a._options.pause); }}},
        {kShowFileVersion, {true, [](SimAgent& a, const Request& q) { return a.forUser(q); }}},
        {kRestFolder, {true, [](SimAgent& a, const Request& q) { return a.forUser(q); }}},
        {kStartWizard,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"user", q.arg}});
          }}},
        {kStartSettings,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"argument", q.arg}});
          }}},
        {kStartMonitoring,
         {true,
          [](SimAgent& a, const Request& q) {
              return a.action(q, {{"argument", q.arg}});
          }}},
        {kAddOnDemandBackup, {true, [](SimAgent& a, const Request& q) { return a.backup(q); }}},
    };
    return table;
}

Response SimAgent::handle(const std::string& command, std::uint64_t nowUs) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto blank = command.find(' ');
    const Request q{command.substr(0, blank), blank == std::string::npos ? "" : command.substr(blank + 1), nowUs};
    if (q.keyword == agent_commands::kSimCtl) return control(q.arg);

    const Response shaped = faultFor(command);
    const FaultKind fault = shaped.fault;
    // A request whose answer is lost was not carried out either; the
    // oversized answers are still answers.
    const bool answered =
        fault == FaultKind::None || fault == FaultKind::Big || fault == FaultKind::Huge || fault == FaultKind::Attrs;
    Response r;
    if (!answered) {
        logEvent(nowUs, q.keyword, {{"argument", q.arg}, {"fault", faultName(fault)}});
    } else {
        const auto it = commands().find(q.keyword);
        if (it != commands().end() && (it->second.takesArgument || blank == std::string::npos)) {
            r = it->second.handler(*this, q);
        } else {
            r.kind = Response::ClientFault;
            r.text = "unknown command: " + q.keyword;
        }
    }
    r.delayMs = shaped.delayMs;
    r.fault = shaped.fault;
    r.value = shaped.value;
    return r;
}

Response SimAgent::faultFor(const std::string& name) const {
    const FaultSettings& f = _options.faults;
    Response r;
    if (!f.only.empty() && name.compare(0, f.only.size(), f.only) != 0) return r;
    r.delayMs = f.delayMs;
    r.fault = f.kind;
    r.value = f.value;
    return r;
}

Response SimAgent::query(const Request& q, const std::string& reply, nlohmann::ordered_json fields) {
    // A question's lost event is reported, but the question is still
    // answered: a full disk must not look like a dead agent.
    if (_options.logQueries) {
        fields["reply"] = reply;
        logEvent(q.nowUs, q.keyword, std::move(fields));
    }
    Response r;
    r.text = reply;
    return r;
}

Response SimAgent::action(const Request& q, nlohmann::ordered_json fields, const std::string& reply) {
    Response r;
    if (!logEvent(q.nowUs, q.keyword, std::move(fields))) {
        r.kind = Response::ServerFault;
        r.text = q.keyword + ": the event log could not be written (" + _lastEventError + ")";
        return r;
    }
    r.text = reply;
    return r;
}

Response SimAgent::setMode(const Request& q, bool& mode) {
    const std::string v = trim(q.arg);
    const bool accepted = v == "1" || v == "0";
    if (accepted) mode = v == "1";
    nlohmann::ordered_json fields = {{"accepted", accepted}};
    if (accepted)
        fields["on"] = v == "1";
    else
        fields["argument"] = q.arg;
    return action(q, fields, accepted ? "1" : "0");
}

Response SimAgent::forUser(const Request& q) {
    const auto at = q.arg.find('@');
    if (at == std::string::npos) {
        Response r;
        r.kind = Response::ClientFault;
        r.text = q.keyword + ": expected USER@PATH";
        return r;
    }
    return action(q, {{"user", q.arg.substr(0, at)}, {"path", q.arg.substr(at + 1)}});
}

Response SimAgent::backup(const Request& q) {
    Response r;
    // An empty path would be the root of every commit; bytes that are not
    // UTF-8 would be filed under another path than the one meant.
    const char* refused = q.arg.empty()       ? "the path is empty"
                          : !validUtf8(q.arg) ? "the path is not valid UTF-8"
                                              : nullptr;
    if (refused) {
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", refused}});
        r.kind = Response::ClientFault;
        r.text = q.keyword + ": " + refused;
        return r;
    }
    _lastBackupAsked = q.nowUs;
    if (_options.pause) return action(q, {{"path", q.arg}, {"recorded", false}, {"reason", "paused"}}, "paused");
    std::string error;
    if (!_store.record(q.arg, q.nowUs, error)) {
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", error}});
        r.kind = Response::ServerFault;
        r.text = "could not save the commit store: " + error;
        return r;
    }
    return action(q, {{"path", q.arg}, {"recorded", true}, {"commit_us", q.nowUs}});
}

// ---- the operations beyond the fast service calls -------------------------------

namespace {

// A request for a path that is not absolute is refused: the agent files
// everything by its absolute path.
bool absolute(const char* operation, const std::string& path, Response& r) {
    if (!path.empty() && path[0] == '/') return true;
    r.kind = Response::ClientFault;
    r.text = std::string(operation) + ": expected an absolute path, got '" + path + "'";
    return false;
}

size_t listed(std::int32_t maxrep) {
    return maxrep > 0 ? std::min(static_cast<size_t>(maxrep), kMaxListed) : kMaxListed;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace

template <class Answer>
Response SimAgent::operation(const char* name, std::uint64_t nowUs, nlohmann::ordered_json fields, Answer answer) {
    Response r = faultFor(name);
    // These shape the text of a fast service call's reply, which an
    // operation's answer does not have.
    if (r.fault == FaultKind::NoRep || r.fault == FaultKind::Big || r.fault == FaultKind::Huge ||
        r.fault == FaultKind::Attrs)
        r.fault = FaultKind::None;
    if (r.fault != FaultKind::None) {
        fields["fault"] = faultName(r.fault);
        logEvent(nowUs, name, std::move(fields));
        return r;
    }
    answer(r, fields);
    if (r.kind != Response::Reply) fields["reason"] = r.text;
    if (_options.logQueries) logEvent(nowUs, name, std::move(fields));
    return r;
}

bool SimAgent::excluded(const std::string& path) const {
    const std::int32_t code = _rules.codeFor(path);
    return code >= 3 && code <= 6;
}

Response SimAgent::protectionStatus(std::uint64_t nowUs, ProtectionStatus& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    return operation("getProtectionStatus2", nowUs, {}, [&](Response&, nlohmann::ordered_json& fields) {
        out.status = _options.pause ? 1 : 0;
        out.lastSync = static_cast<std::int64_t>(_store.latest());
        out.lastSess = static_cast<std::int64_t>(_lastBackupAsked);
        fields.update({{"status", out.status}, {"lastSync", out.lastSync}, {"lastSess", out.lastSess}});
    });
}

Response SimAgent::listVersions(const std::string& path, std::int32_t maxrep, std::uint64_t nowUs, Listing& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    return operation("listVersion2", nowUs, {{"path", path}}, [&](Response& r, nlohmann::ordered_json& fields) {
        if (!absolute("listVersion2", path, r)) return;
        // Every commit that covered the path is a version of it, unless the
        // rules keep it out of the backup; each lasted until the next.
        const auto commits = excluded(path) ? std::vector<std::uint64_t>() : _store.covering(path);
        struct stat st {};
        const bool there = ::lstat(path.c_str(), &st) == 0;
        for (size_t i = 0; i < commits.size(); ++i) {
            if (out.items.size() == listed(maxrep)) {
                out.hasMore = true;
                break;
            }
            Item v;
            v.mirrAt = static_cast<std::int64_t>(commits[i]);
            v.expiredAt = i ? static_cast<std::int64_t>(commits[i - 1]) : 0;
            v.type = !there ? 0 : S_ISDIR(st.st_mode) ? 2 : 1;
            v.size = there && !S_ISDIR(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
            out.items.push_back(v);
        }
        fields["listed"] = out.items.size();
    });
}

Response SimAgent::browseAtPit(const BrowseQuery& q, std::uint64_t nowUs, Listing& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    return operation("browseAtPit2", nowUs, {{"path", q.path}, {"pit", q.pit}},
                     [&](Response& r, nlohmann::ordered_json& fields) {
                         if (!absolute("browseAtPit2", q.path, r)) return;
                         // Breadth first: a folder's entries, then those of its subfolders.
                         std::vector<Folder> folders{{normalise(q.path), "", -1}};
                         size_t visited = 0;
                         for (size_t i = 0; i < folders.size() && !out.hasMore; ++i) {
                             const Folder folder = folders[i];  // a copy: browsing it adds to `folders`
                             const int err = browseFolder(q, folder, nowUs, out, visited, folders);
                             if (err && i == 0) out.status = err;
                         }
                         fields["listed"] = out.items.size();
                     });
}

int SimAgent::browseFolder(const BrowseQuery& q, const Folder& folder, std::uint64_t nowUs, Listing& out,
                           size_t& visited, std::vector<Folder>& next) const {
    DIR* d = ::opendir(folder.path.c_str());
    if (!d) return errno;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (++visited > kMaxVisited) {
            out.hasMore = true;
            break;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());

    const std::uint64_t limit = q.pit > 0 ? static_cast<std::uint64_t>(q.pit) : UINT64_MAX;
    const bool both = q.folders == q.files;
    auto compared = [&](std::uint64_t at) { return q.compPit > 0 && at > static_cast<std::uint64_t>(q.compPit); };
    auto add = [&](Item item) {
        if (out.items.size() == listed(q.maxrep)) {
            out.hasMore = true;
            return -1;
        }
        out.items.push_back(std::move(item));
        return static_cast<std::int32_t>(out.items.size() - 1);
    };
    // Names with commits of their own or further down; those left once the
    // folder is read are gone from the disk.
    std::map<std::string, std::uint64_t> committed = _store.below(folder.path, limit);
    for (const auto& name : names) {
        auto below = committed.find(name);
        std::uint64_t at = below == committed.end() ? 0 : below->second;
        if (below != committed.end()) committed.erase(below);
        const std::string path = inFolder(folder.path, name);
        if (excluded(path)) continue;
        for (std::uint64_t us : _store.covering(path))
            if (us <= limit) {
                at = std::max(at, us);
                break;
            }
        struct stat st {};
        if (!at || ::lstat(path.c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        Item item;
        item.name = folder.shown.empty() ? name : folder.shown + "/" + name;
        item.mirrAt = static_cast<std::int64_t>(at);
        item.parent = folder.parent;
        item.type = isFolder ? 2 : 1;
        item.size = isFolder ? 0 : static_cast<std::int64_t>(st.st_size);
        item.compstatus = compared(at) ? 1 : 0;
        std::int32_t index = -1;
        if (both || (isFolder ? q.folders : q.files))
            if ((index = add(item)) < 0) return 0;
        if (isFolder && q.recurse) next.push_back({path, item.name, index});
    }
    // A folder not read to its end cannot tell what is gone.
    if (!q.showDeleted || out.hasMore) return 0;
    for (const auto& [name, at] : committed) {
        if (excluded(inFolder(folder.path, name))) continue;
        Item item;
        item.name = folder.shown.empty() ? name : folder.shown + "/" + name;
        item.mirrAt = static_cast<std::int64_t>(at);
        item.expiredAt = static_cast<std::int64_t>(nowUs);
        item.parent = folder.parent;
        item.compstatus = q.compPit > 0 ? 2 : 0;
        if (add(item) < 0) return 0;
    }
    return 0;
}

}  // namespace sim
