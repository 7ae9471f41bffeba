// The simulated agent's last-commit times, kept in a file that survives a
// crash.
#pragma once

#include "SimFiles.h"
#include "SimJournal.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Last-commit times (microseconds since the epoch) by path. A commit of a
// folder covers everything below it. A backup is appended to FILE.journal
// and synced before it counts, so its cost does not grow with the store; now
// and then the whole store is rewritten through a temporary file, fsync and
// rename, and the journal emptied. A crash at any point loses nothing that
// was recorded: at start-up the journal is replayed over the store, and an
// entry cut short by the crash (never acknowledged) is dropped. The journal
// is also the lock that keeps a second simulator off the same store.
class CommitStore {
public:
    // The journal is folded into the store once it holds this many entries,
    // or as many as the store had when last written, whichever is more: the
    // rewrite's cost is shared by as many backups as it writes entries.
    static constexpr size_t kCompactAfter = 4096;

    // An empty `file` keeps the store in memory only. A missing file is an
    // empty store. Throws LoadError when the store or its journal is not a
    // regular file, cannot be read, or is in use by another simulator.
    explicit CommitStore(std::string file = {}, size_t compactAfter = kCompactAfter);
    // Folds the journal into the store (best effort).
    ~CommitStore();
    CommitStore(const CommitStore&) = delete;
    CommitStore& operator=(const CommitStore&) = delete;

    // Latest commit of the path or of a folder above it; 0 when none.
    std::uint64_t lastCommit(const std::string& path) const;
    // Latest commit of anything; 0 when none.
    std::uint64_t latest() const;
    // The commits that cover the path (its own and each of its folders'),
    // newest first, each time once.
    std::vector<std::uint64_t> covering(const std::string& path) const;
    // Each name directly in `folder` that has a commit of its own or further
    // down at or before `limit`, with the latest such commit.
    std::map<std::string, std::uint64_t> below(const std::string& folder, std::uint64_t limit) const;
    // False (and nothing changed) when the commit could not be made durable.
    bool record(const std::string& path, std::uint64_t us, std::string& error);
    // Keeps the journal the file at its path: one deleted or replaced while
    // running is taken anew and the store saved, so that nothing is written
    // blind and the lock does not sit on a file nobody else can see. False
    // with `error` when that cannot be done: backups are refused until it can.
    bool keepJournal(std::string& error);

    // The store's text form: "US<TAB>PATH" lines, PATH escaped with \\, \n, \r.
    static std::string serialize(const std::map<std::string, std::uint64_t>& entries);
    static std::map<std::string, std::uint64_t> parse(const std::string& text, const std::string& name);

private:
    void apply(const std::string& path, std::uint64_t us);
    bool compact(std::string& error);
    bool save(std::string& error) const;

    std::string _file;
    size_t _compactAfter;
    std::map<std::string, std::uint64_t> _entries;
    Journal _journal;
    size_t _savedEntries = 0;  // entries in the store file
    bool _unsaved = false;     // entries held only in memory: a journal was lost
};

}  // namespace sim
