/*
 * Keeps the latest commit time of each path in a sorted map, and on disk as a store file plus a
 * journal beside it. A new commit goes to the journal first and into the map second; once the
 * journal is long enough, the whole map is rewritten to the store file and the journal cleared.
 * Loading takes the same path: the store is parsed, then the journal replayed over it. Both files
 * share one line format, so writer and parser must stay exact inverses. Queries read the map
 * alone.
 */
#include "SimStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

using namespace detail;

namespace {

// Escaping keeps an entry on one line. A TAB in the path can stay as it is, because the parser
// splits at the first TAB and only digits come before that one.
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
    // Checked before strtoull, which would accept leading blanks and a sign and turn "-1" into a
    // huge number.
    if (usText.empty() || usText.find_first_not_of("0123456789") != std::string::npos) {
        reason = "commit time is not a number: '" + usText + "'";
        return false;
    }
    // strtoull reports overflow through errno and doesn't reset it on success, so an older ERANGE
    // would reject a good line.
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
        // A backslash that ends the line yields '\0' here and so is refused as a bad escape.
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

}  // namespace

// With an empty `file` the journal stays closed, and the store lives in memory only: nothing is
// read, appended or saved.
CommitStore::CommitStore(std::string file, size_t compactAfter) : _file(std::move(file)), _compactAfter(compactAfter) {
    if (_file.empty()) return;
    // Before anything is made beside it: a device given as the store gets no journal.
    refuseUnlessRegular(_file, "the commit store");
    _journal.open(_file + ".journal", _file);
    try {
        // A temporary file left by a crash mid-save is an unfinished write:
        // the store itself is still the last complete one.
        ::unlink((_file + ".tmp").c_str());
        std::string text;
        if (readRegular(_file, "the commit store", text)) _entries = parse(text, _file);
        _savedEntries = _entries.size();
        _journal.replay([this](const std::string& line, std::string& reason) {
            std::string path;
            std::uint64_t us = 0;
            if (!parseStoreLine(line, path, us, reason)) return false;
            apply(path, us);
            return true;
        });
        std::string error;
        // A failure is only reported: the replayed commits are still on disk, in the journal or in
        // the store just saved.
        if (_journal.entries() && !compact(error)) report(error);
    } catch (...) {
        _journal.close();
        throw;
    }
}

CommitStore::~CommitStore() {
    if (!_journal.isOpen()) return;
    std::string error;
    // Never a save without the lock: another simulator may own the store now.
    if (!keepJournal(error)) {
        report(error + "; the store is not saved");
        return;
    }
    if (_journal.entries() && !compact(error)) report(error);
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
        // For a repeated path the last line wins. Unlike apply(), this drops no entries below a
        // folder.
        entries[path] = us;
    });
    return entries;
}

// A commit of a folder covers what lies below it, so the newest time on the way up counts: with /a
// at 5 and /a/b at 9, /a/b/c gives 9. 0 means never committed.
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
    // Reverse iterators sort newest first, and unique() needs equal times side by side: 5, 9, 5
    // becomes 9, 5.
    std::sort(out.rbegin(), out.rend());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Maps each direct child's name to the newest commit at or under it, up to `limit`. For /a with
// limit 10, the entries /a/b at 3, /a/b/c at 7 and /a/d at 12 give only b at 7.
std::map<std::string, std::uint64_t> CommitStore::below(const std::string& folder, std::uint64_t limit) const {
    const std::string f = normalise(folder);
    const std::string prefix = f == "/" ? "/" : f + "/";
    std::map<std::string, std::uint64_t> out;
    for (auto it = _entries.lower_bound(prefix);
         it != _entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        // The size test skips the entry "/" itself when the root is listed, as it has no child
        // name.
        if (it->second > limit || it->first.size() == prefix.size()) continue;
        // Without a further slash, find() gives npos and the count stays huge, so substr() runs to
        // the end of the path.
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
    // Entries newer than the folder's commit stay: committing /a at 10 removes /a/b at 5 but keeps
    // /a/c at 20.
    for (auto it = _entries.lower_bound(below); it != _entries.end() && it->first.compare(0, below.size(), below) == 0;)
        it = it->second <= us ? _entries.erase(it) : std::next(it);
    _entries[p] = us;
}

bool CommitStore::keepJournal(std::string& error) {
    if (!_journal.isOpen()) return true;
    if (!_journal.atPath()) {
        if (!_journal.reopen(_file, error)) return false;
        // What only the lost journal held is in memory: into the store with it.
        _unsaved = true;
        report(_file +
               ".journal: the commit journal was deleted or replaced while running; a new one is used and "
               "the store saved");
    }
    // _unsaved stays set when compacting fails, so the next call tries again, and record() refuses
    // commits until the store is saved.
    return !_unsaved || compact(error);
}

bool CommitStore::record(const std::string& path, std::uint64_t us, std::string& error) {
    if (!keepJournal(error)) return false;
    // Appended before the map changes, so a commit that fails here is never seen by a query.
    if (_journal.isOpen() && !_journal.append(storeLine(normalise(path), us), error)) return false;
    apply(path, us);
    // A rewrite costs as much as the whole store, so the journal must first grow to the size last
    // saved: with 5000 saved entries and _compactAfter at 100, it happens at 5000.
    if (_journal.isOpen() && _journal.entries() >= std::max(_compactAfter, _savedEntries)) {
        // The commit is durable in the journal already: a failed rewrite only
        // leaves the journal longer.
        std::string ignored;
        if (!compact(ignored)) report(ignored);
    }
    return true;
}

// The store must be replaced before the journal is cleared. A crash in between leaves both, and
// replaying the journal over the new store gives the same map.
bool CommitStore::compact(std::string& error) {
    if (!save(error)) return false;
    _unsaved = false;
    if (!_journal.clear(error)) return false;
    _savedEntries = _entries.size();
    return true;
}

bool CommitStore::save(std::string& error) const {
    const std::string tmp = _file + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    // Synced before the rename, so that the store's name never points to contents not yet on disk.
    const bool written = writeAll(fd, serialize(_entries)) && ::fsync(fd) == 0;
    // Kept because close() may overwrite errno; when the write succeeded, the error reported below
    // is that of rename().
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

}  // namespace sim
