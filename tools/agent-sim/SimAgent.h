// The simulated backup agent's behaviour, apart from the network: rule codes
// from a rules file, last-commit times in a store that survives a crash, the
// event log, the boost and pause modes, and the faults it is told to inject.
// The gSOAP server (SimServer.cpp) asks it what to answer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim {

// A rules file or store that cannot be read; what() names file, line and reason.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Path prefix -> rule code. A prefix covers itself and everything below it
// (on '/' boundaries); the longest covering prefix wins; nothing covering
// gives 0 (no information).
class Rules {
public:
    Rules() = default;
    // One rule per line: PREFIX CODE (the code is the last word, the prefix
    // may hold blanks). Blank lines and lines starting with # are skipped.
    static Rules load(const std::string& file);
    static Rules parse(const std::string& text, const std::string& name);

    std::int32_t codeFor(const std::string& path) const;
    size_t size() const { return _byPrefix.size(); }

private:
    std::map<std::string, std::int32_t> _byPrefix;
};

// True when `prefix` is `path` or one of its ancestors.
bool covers(const std::string& prefix, const std::string& path);

// Last-commit times (microseconds since the epoch) by path. A commit of a
// folder covers everything below it. Every change rewrites the file through
// a temporary file, fsync and rename, so a crash leaves the old or the new
// store, never a torn one.
class CommitStore {
public:
    // An empty `file` keeps the store in memory only. A missing file is an
    // empty store.
    explicit CommitStore(std::string file = {});

    // Latest commit of the path or of a folder above it; 0 when none.
    std::uint64_t lastCommit(const std::string& path) const;
    // Latest commit of anything; 0 when none.
    std::uint64_t latest() const;
    // False (and nothing changed) when the store could not be written.
    bool record(const std::string& path, std::uint64_t us, std::string& error);

    // The store's text form: "US<TAB>PATH" lines, PATH escaped with \\, \n, \r.
    static std::string serialize(const std::map<std::string, std::uint64_t>& entries);
    static std::map<std::string, std::uint64_t> parse(const std::string& text, const std::string& name);

private:
    bool save(const std::map<std::string, std::uint64_t>& entries, std::string& error) const;

    std::string _file;
    std::map<std::string, std::uint64_t> _entries;
};

// What the transport does instead of (or before) a plain answer. Big is the
// one that still carries the command out: its reply comes padded to a size.
enum class FaultKind { None, Stall, Close, Http, SoapFault, Garbage, NoRep, Big };

const char* faultName(FaultKind kind);
// Accepts none, stall, close, http[=STATUS], soap-fault, garbage, no-rep,
// big[=BYTES]. `value` gets the status or the size (defaults 503, 10 MiB).
bool parseFault(const std::string& text, FaultKind& kind, int& value);

constexpr int kBigReplyBytes = 10 * 1024 * 1024;

struct FaultSettings {
    unsigned delayMs = 0;
    FaultKind kind = FaultKind::None;
    int httpStatus = 503;  // also the reply size of Big
    // Only commands starting with this are affected; empty: all of them.
    std::string only;
};

struct Options {
    std::string rulesFile;    // empty: every path has code 0
    std::string storeFile;    // empty: in memory only
    std::string eventFile;    // empty: no event log; "-": standard output
    bool logQueries = false;  // log the questions too, not only the actions
    std::int32_t genStatus = 0;
    bool boost = false;
    bool pause = false;
    FaultSettings faults;
};

// The answer to one request, for the transport to carry out.
struct Response {
    enum Kind { Reply, ClientFault, ServerFault } kind = Reply;
    std::string text;  // reply text, or fault string
    unsigned delayMs = 0;
    FaultKind fault = FaultKind::None;
    int httpStatus = 0;  // or, for Big, the size the reply is padded to
};

class SimAgent {
public:
    // Throws LoadError when the rules file or the store is unreadable.
    explicit SimAgent(Options options);
    ~SimAgent();
    SimAgent(const SimAgent&) = delete;
    SimAgent& operator=(const SimAgent&) = delete;

    // One command of the fast service call. `nowUs` is the wall clock.
    Response handle(const std::string& command, std::uint64_t nowUs);

    FaultSettings faults() const;

private:
    // A command as its handler sees it: the keyword, the rest after its blank.
    struct Request {
        std::string keyword, arg;
        std::uint64_t nowUs;
    };
    struct Command {
        bool takesArgument;  // false: answered only when sent alone, without a blank
        Response (*handler)(SimAgent&, const Request&);
    };
    static const std::map<std::string_view, Command, std::less<>>& commands();

    Response control(const std::string& args);
    // A question: answered with `reply`, logged only with --log-queries.
    Response query(const Request& q, const std::string& reply,
                   nlohmann::ordered_json fields = nlohmann::ordered_json::object());
    // An action: logged with `fields`, answered "ok".
    Response action(const Request& q, nlohmann::ordered_json fields);
    Response setMode(const Request& q, bool& mode);
    Response forUser(const Request& q);
    Response backup(const Request& q);
    void logEvent(std::uint64_t nowUs, const std::string& command, nlohmann::ordered_json fields);

    mutable std::mutex _mutex;
    Options _options;
    Rules _rules;
    CommitStore _store;
    int _eventFd = -1;
};

std::uint64_t nowMicros();

}  // namespace sim
