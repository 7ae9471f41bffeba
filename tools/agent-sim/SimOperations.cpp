// The operations beyond the fast service calls: protection status, versions
// of a path, a folder browsed at a point in time.
#include "SimAgent.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace sim {

using namespace detail;

namespace {

// A request for a path that is not absolute is refused: the agent files
// everything by its absolute path.
bool absolute(const char* operation, const std::string& path, Response& r) {
    if (!path.empty() && path[0] == '/') return true;
    r.kind = Response::ClientFault;
    r.text = std::string(operation) + ": expected an absolute path, got '" + path + "'";
    return false;
}

// A maxrep of zero or less means no limit from the caller, and kMaxListed caps both cases.
size_t listed(std::int32_t maxrep) {
    return maxrep > 0 ? std::min(static_cast<size_t>(maxrep), kMaxListed) : kMaxListed;
}

// The root is dropped before joining, so "/" and "etc" give "/etc" and not "//etc".
std::string inFolder(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace

// The frame around every operation here; the caller already holds _mutex. A fault that applies is
// logged and returned without running `answer`, so the output stays untouched. Otherwise `answer`
// fills the output, may turn `r` into a fault of its own, and adds to `fields`, which it gets by
// reference so that the log entry shows its results.
template <class Answer>
Response SimAgent::operation(const char* name, std::uint64_t nowUs, nlohmann::ordered_json fields, Answer answer) {
    Response r = faultFor(name);
    // These shape the text of a fast service call's reply, which an
    // operation's answer does not have.
    if (r.fault == FaultKind::NoRep || r.fault == FaultKind::Big || r.fault == FaultKind::Huge ||
        r.fault == FaultKind::Attrs)
        r.fault = FaultKind::None;
    // An injected fault is logged whatever logQueries says; only ordinary answers depend on that
    // option.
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
    // Codes 3 to 6 keep a path out of listings; other codes let it through.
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
        // The refusal is already in `r`, and operation() copies its text into the log as the
        // reason.
        if (!absolute("listVersion2", path, r)) return;
        // Every commit that covered the path is a version of it, unless the
        // rules keep it out of the backup; each lasted until the next.
        const auto commits = excluded(path) ? std::vector<std::uint64_t>() : _store.covering(path);
        struct stat st {};
        // The disk supplies only type and size, as they are now, for every version alike. A path
        // that is gone still lists its versions, with type 0 and size 0. lstat describes a
        // symbolic link itself, not its target.
        const bool there = ::lstat(path.c_str(), &st) == 0;
        for (size_t i = 0; i < commits.size(); ++i) {
            // Tested before adding, so hasMore means that a further commit exists: with maxrep 2,
            // two commits leave it unset and a third sets it.
            if (out.items.size() == listed(maxrep)) {
                out.hasMore = true;
                break;
            }
            Item v;
            v.mirrAt = static_cast<std::int64_t>(commits[i]);
            // Relies on covering() giving the newest first: commits 300, 200, 100 get the ends 0,
            // 300, 200, where 0 marks the version still current.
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
                         // Shared by all folders of the walk, so kMaxVisited bounds the whole
                         // request and not each folder.
                         size_t visited = 0;
                         // browseFolder appends subfolders to the vector being walked, so its size
                         // is read anew each round. A listing that is full, or a visit limit
                         // reached, ends the walk.
                         for (size_t i = 0; i < folders.size() && !out.hasMore; ++i) {
                             const Folder folder = folders[i];  // a copy: browsing it adds to `folders`
                             // Only an error on the folder asked for becomes the status; a
                             // subfolder that cannot be opened is passed over.
                             const int err = browseFolder(q, folder, nowUs, out, visited, folders);
                             if (err && i == 0) out.status = err;
                         }
                         fields["listed"] = out.items.size();
                     });
}

// Lists one folder by matching the names on disk with the names the store has commits for. Returns
// errno when the folder cannot be opened and 0 otherwise, also when the listing was cut short,
// which out.hasMore tells.
int SimAgent::browseFolder(const BrowseQuery& q, const Folder& folder, std::uint64_t nowUs, Listing& out,
                           size_t& visited, std::vector<Folder>& next) const {
    DIR* d = ::opendir(folder.path.c_str());
    if (!d) return errno;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        // The entry that exceeds the limit is not kept, but the names gathered before it are still
        // listed.
        if (++visited > kMaxVisited) {
            out.hasMore = true;
            break;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes a listing cut at maxrep keep the same names each
    // time.
    std::sort(names.begin(), names.end());

    // A pit of zero or less means no limit in time.
    const std::uint64_t limit = q.pit > 0 ? static_cast<std::uint64_t>(q.pit) : UINT64_MAX;
    // Asking for neither folders nor files counts as asking for both.
    const bool both = q.folders == q.files;
    auto compared = [&](std::uint64_t at) { return q.compPit > 0 && at > static_cast<std::uint64_t>(q.compPit); };
    // Gives the new item's index, which its children use as their parent, or -1 with hasMore set
    // when the listing is full.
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
        // Taken out before any of the checks below, so a name still on the disk never shows up as
        // deleted, even when it is excluded.
        if (below != committed.end()) committed.erase(below);
        const std::string path = inFolder(folder.path, name);
        if (excluded(path)) continue;
        // The first commit within the limit is the newest one that counts. With limit 250, commits
        // 300 and 100 on the path and 200 from further down, `at` ends as 200.
        for (std::uint64_t us : _store.covering(path))
            if (us <= limit) {
                at = std::max(at, us);
                break;
            }
        struct stat st {};
        // Skips what had no commit by that time, and what vanished after the folder was read.
        if (!at || ::lstat(path.c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        Item item;
        item.name = folder.shown.empty() ? name : folder.shown + "/" + name;
        item.mirrAt = static_cast<std::int64_t>(at);
        item.parent = folder.parent;
        item.type = isFolder ? 2 : 1;
        item.size = isFolder ? 0 : static_cast<std::int64_t>(st.st_size);
        item.compstatus = compared(at) ? 1 : 0;
        // Stays -1 for a folder that is filtered out; with `recurse` it is still browsed, and its
        // entries then have no parent in the listing.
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
        // The end given to a deleted item is the time of this request, not the time it left the
        // disk.
        item.expiredAt = static_cast<std::int64_t>(nowUs);
        item.parent = folder.parent;
        item.compstatus = q.compPit > 0 ? 2 : 0;
        if (add(item) < 0) return 0;
    }
    return 0;
}

}  // namespace sim
