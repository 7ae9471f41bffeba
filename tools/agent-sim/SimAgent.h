// The simulated backup agent's behaviour, apart from the network: rule codes
// from a rules file, last-commit times in a store that survives a crash, the
// event log, the boost and pause modes, and the faults it is told to inject.
// The gSOAP side (SimSoap.cpp) asks it what to answer. Its parts: the rules
// (SimRules), the store and its journal (SimStore, SimJournal), the faults
// (SimFaults), the commands of the fast service call (SimCommands.cpp), the
// other operations (SimOperations.cpp), and here the event log.
#pragma once

#include "SimFaults.h"
#include "SimRules.h"
#include "SimStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// True when `text` is UTF-8 in its strict form (shortest encodings, no
// surrogates, nothing above U+10FFFF) and holds no NUL.
bool validUtf8(const std::string& text);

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
    int value = 0;  // as FaultSettings::value
};

// ---- the operations beyond the fast service calls -----------------------------
// Times are microseconds since the epoch, as the commit store keeps them.

struct ProtectionStatus {
    std::int64_t status = 0;    // 0 backing up, 1 paused
    std::int64_t lastSync = 0;  // the latest commit; 0 for none
    std::int64_t lastSess = 0;  // the latest backup asked for since start-up, recorded or not; 0 for none
};

// A version of a path, or an entry of a folder at a point in time.
struct Item {
    std::string name;             // an entry's path below the folder browsed
    std::int64_t mirrAt = 0;      // the commit that holds it
    std::int64_t expiredAt = 0;   // the next commit of it, or when found deleted; 0 while current
    std::int32_t parent = -1;     // the index of its folder's entry; -1 when that is not listed
    std::int32_t type = 0;        // 1 a file (or anything but a folder), 2 a folder, 0 gone
    std::int64_t size = 0;        // a file's size now
    std::int32_t compstatus = 0;  // against compPit: 0 unchanged, 1 backed up since, 2 deleted
};

struct Listing {
    std::int64_t status = 0;  // 0, or the system's error number for a folder that cannot be read
    bool hasMore = false;     // cut at maxrep or at a bound
    std::vector<Item> items;
};

struct BrowseQuery {
    std::string path;
    std::int64_t pit = 0;  // 0 or less: now
    bool recurse = false, showDeleted = false;
    bool folders = true, files = true;  // neither: both
    std::int32_t maxrep = 0;            // 0 or less: up to kMaxListed
    std::int64_t compPit = 0;           // 0 or less: no comparison
};

// What one answer may cost the event loop, whatever is asked.
constexpr size_t kMaxListed = 10000;   // entries in a reply
constexpr size_t kMaxVisited = 20000;  // folder entries looked at for one browse

class SimAgent {
public:
    // Throws LoadError when the rules file, the store or the event log
    // cannot be used (unreadable, not a regular file, store in use).
    explicit SimAgent(Options options);
    ~SimAgent();
    SimAgent(const SimAgent&) = delete;
    SimAgent& operator=(const SimAgent&) = delete;

    // One command of the fast service call. `nowUs` is the wall clock.
    Response handle(const std::string& command, std::uint64_t nowUs);

    // getProtectionStatus2, listVersion2 and browseAtPit2: answered (filling
    // `out`), refused with a client fault, or faulted as --fault-only with
    // the operation's name says. Faults that shape a reply text (no-rep,
    // big, huge, attrs) do not apply.
    Response protectionStatus(std::uint64_t nowUs, ProtectionStatus& out);
    Response listVersions(const std::string& path, std::int32_t maxrep, std::uint64_t nowUs, Listing& out);
    Response browseAtPit(const BrowseQuery& q, std::uint64_t nowUs, Listing& out);

    FaultSettings faults() const;
    // Now and then, between requests: keeps the store's journal (and so its
    // lock) the file at its path; a failure is told once on standard error.
    void housekeep();
    // Events that could not be written since start-up.
    std::uint64_t eventsLost() const;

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
    // The delay and fault set for a request of this name, or none.
    Response faultFor(const std::string& name) const;
    template <class Answer>
    Response operation(const char* name, std::uint64_t nowUs, nlohmann::ordered_json fields, Answer answer);
    // Rule codes 3 to 6: kept out of the backup.
    bool excluded(const std::string& path) const;
    // A folder of a browse: its path, its name as listed, its entry's index.
    struct Folder {
        std::string path, shown;
        std::int32_t parent;
    };
    // Lists `folder` into `out`, adding its subfolders to `next` when the
    // browse recurses; 0, or the error number of a folder that cannot be read.
    int browseFolder(const BrowseQuery& q, const Folder& folder, std::uint64_t nowUs, Listing& out, size_t& visited,
                     std::vector<Folder>& next) const;
    // A question: answered with `reply`, logged only with --log-queries.
    Response query(const Request& q, const std::string& reply,
                   nlohmann::ordered_json fields = nlohmann::ordered_json::object());
    // An action: logged with `fields`, answered "ok" (a server fault when
    // its event could not be written: the user must learn of it).
    Response action(const Request& q, nlohmann::ordered_json fields, const std::string& reply = "ok");
    Response setMode(const Request& q, bool& mode);
    Response forUser(const Request& q);
    Response backup(const Request& q);
    // Appends one event whole or not at all; false, reported on standard
    // error and counted, when it could not be written.
    bool logEvent(std::uint64_t nowUs, const std::string& command, nlohmann::ordered_json fields);

    mutable std::mutex _mutex;
    Options _options;
    Rules _rules;
    CommitStore _store;
    int _eventFd = -1;
    bool _eventFileRegular = false;  // cut back to its length when a write fails
    std::uint64_t _eventsLost = 0;
    std::string _lastEventError;
    std::uint64_t _lastBackupAsked = 0;
    std::string _lastStoreError;  // told by housekeep() already
};

std::uint64_t nowMicros();

}  // namespace sim
