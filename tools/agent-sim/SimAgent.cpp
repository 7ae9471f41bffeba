#include "SimAgent.h"

#include "agent/AgentCommandNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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

bool readFile(const std::string& file, std::string& text, bool& missing) {
    missing = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        missing = errno == ENOENT;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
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

}  // namespace

bool covers(const std::string& prefix, const std::string& path) {
    const std::string p = normalise(prefix), x = normalise(path);
    if (x.compare(0, p.size(), p) != 0) return false;
    return x.size() == p.size() || p == "/" || x[p.size()] == '/';
}

// ---- rules ------------------------------------------------------------------

Rules Rules::load(const std::string& file) {
    std::string text;
    bool missing = false;
    if (!readFile(file, text, missing))
        throw LoadError(file + ": cannot read the rules file: " + std::strerror(missing ? ENOENT : errno));
    return parse(text, file);
}

Rules Rules::parse(const std::string& text, const std::string& name) {
    Rules rules;
    std::map<std::string, size_t> firstLine;
    std::istringstream in(text);
    std::string raw;
    size_t n = 0;
    while (std::getline(in, raw)) {
        ++n;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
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
    }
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

CommitStore::CommitStore(std::string file) : _file(std::move(file)) {
    if (_file.empty()) return;
    // A temporary file left by a crash mid-save is an unfinished write: the
    // store itself is still the last complete one.
    ::unlink((_file + ".tmp").c_str());
    std::string text;
    bool missing = false;
    if (!readFile(_file, text, missing)) {
        if (missing) return;
        throw LoadError(_file + ": cannot read the commit store: " + std::strerror(errno));
    }
    _entries = parse(text, _file);
}

std::string CommitStore::serialize(const std::map<std::string, std::uint64_t>& entries) {
    std::string out = "# vok-agent-sim commit store: microseconds since the epoch, TAB, path\n";
    for (const auto& [path, us] : entries) {
        out += std::to_string(us);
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
    }
    return out;
}

std::map<std::string, std::uint64_t> CommitStore::parse(const std::string& text, const std::string& name) {
    std::map<std::string, std::uint64_t> entries;
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) fail(name, n, "expected microseconds, a TAB and a path");
        const std::string usText = line.substr(0, tab);
        if (usText.empty() || usText.find_first_not_of("0123456789") != std::string::npos)
            fail(name, n, "commit time is not a number: '" + usText + "'");
        errno = 0;
        const unsigned long long us = std::strtoull(usText.c_str(), nullptr, 10);
        if (errno == ERANGE) fail(name, n, "commit time out of range: '" + usText + "'");
        std::string path;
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
            else
                fail(name, n, "bad escape in path (only \\\\, \\n and \\r)");
        }
        entries[normalise(path)] = us;
    }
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

bool CommitStore::record(const std::string& path, std::uint64_t us, std::string& error) {
    auto entries = _entries;
    const std::string p = normalise(path);
    // What lies below a folder is covered by the folder's own entry now.
    const std::string below = p == "/" ? "/" : p + "/";
    for (auto it = entries.lower_bound(below); it != entries.end() && it->first.compare(0, below.size(), below) == 0;)
        it = it->second <= us ? entries.erase(it) : std::next(it);
    entries[p] = us;
    if (!save(entries, error)) return false;
    _entries.swap(entries);
    return true;
}

bool CommitStore::save(const std::map<std::string, std::uint64_t>& entries, std::string& error) const {
    if (_file.empty()) return true;
    const std::string tmp = _file + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, serialize(entries)) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), _file.c_str()) != 0) {
        error = tmp + ": " + std::strerror(written ? errno : err);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    const auto slash = _file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : _file.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// ---- faults -------------------------------------------------------------------

const char* faultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::Stall: return "stall";
        case FaultKind::Close: return "close";
        case FaultKind::Http: return "http";
        case FaultKind::SoapFault: return "soap-fault";
        case FaultKind::Garbage: return "garbage";
        case FaultKind::NoRep: return "no-rep";
        case FaultKind::Big: return "big";
    }
    return "none";
}

bool parseFault(const std::string& text, FaultKind& kind, int& httpStatus) {
    static const FaultKind all[] = {FaultKind::None,      FaultKind::Stall,   FaultKind::Close, FaultKind::Http,
                                    FaultKind::SoapFault, FaultKind::Garbage, FaultKind::NoRep, FaultKind::Big};
    const auto eq = text.find('=');
    const std::string name = text.substr(0, eq);
    for (FaultKind k : all) {
        if (name != faultName(k)) continue;
        if (eq == std::string::npos) {
            kind = k;
            if (k == FaultKind::Http) httpStatus = 503;
            if (k == FaultKind::Big) httpStatus = kBigReplyBytes;
            return true;
        }
        if (k != FaultKind::Http && k != FaultKind::Big) return false;
        const std::string status = text.substr(eq + 1);
        char* end = nullptr;
        const long v = std::strtol(status.c_str(), &end, 10);
        const long min = k == FaultKind::Http ? 100 : 0, max = k == FaultKind::Http ? 599 : 100L * 1024 * 1024;
        if (status.empty() || *end || v < min || v > max) return false;
        kind = k;
        httpStatus = static_cast<int>(v);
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
        _eventFd = ::open(_options.eventFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (_eventFd < 0) throw LoadError(_options.eventFile + ": cannot open the event log: " + std::strerror(errno));
    }
}

SimAgent::~SimAgent() {
    if (_eventFd >= 0) ::close(_eventFd);
}

FaultSettings SimAgent::faults() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _options.faults;
}

void SimAgent::logEvent(std::uint64_t nowUs, const std::string& command, nlohmann::ordered_json fields) {
    if (_eventFd < 0) return;
    nlohmann::ordered_json event = {{"time", utcTime(nowUs, true)}, {"us", nowUs}, {"command", command}};
    event.update(fields);
    // One write per line: readers never see half an event.
    const std::string line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    writeAll(_eventFd, line);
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
        ok = parseFault(value, f.kind, f.httpStatus);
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
    if (f.kind == FaultKind::Http || f.kind == FaultKind::Big) kind += "=" + std::to_string(f.httpStatus);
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

    const FaultSettings& f = _options.faults;
    const bool faulted = f.only.empty() || command.compare(0, f.only.size(), f.only) == 0;
    const FaultKind fault = faulted ? f.kind : FaultKind::None;
    // A request whose answer is lost was not carried out either.
    Response r;
    if (fault != FaultKind::None && fault != FaultKind::Big) {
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
    if (faulted) {
        r.delayMs = f.delayMs;
        r.fault = f.kind;
        r.httpStatus = f.httpStatus;
    }
    return r;
}

Response SimAgent::query(const Request& q, const std::string& reply, nlohmann::ordered_json fields) {
    if (_options.logQueries) {
        fields["reply"] = reply;
        logEvent(q.nowUs, q.keyword, std::move(fields));
    }
    Response r;
    r.text = reply;
    return r;
}

Response SimAgent::action(const Request& q, nlohmann::ordered_json fields) {
    logEvent(q.nowUs, q.keyword, std::move(fields));
    Response r;
    r.text = "ok";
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
    logEvent(q.nowUs, q.keyword, fields);
    Response r;
    r.text = accepted ? "1" : "0";
    return r;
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
    if (_options.pause) {
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", "paused"}});
        r.text = "paused";
        return r;
    }
    std::string error;
    if (!_store.record(q.arg, q.nowUs, error)) {
        logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", false}, {"reason", error}});
        r.kind = Response::ServerFault;
        r.text = "could not save the commit store: " + error;
        return r;
    }
    logEvent(q.nowUs, q.keyword, {{"path", q.arg}, {"recorded", true}, {"commit_us", q.nowUs}});
    r.text = "ok";
    return r;
}

}  // namespace sim
