// Mounted volumes from the mount table, existence and file types.
#include "platform/NSFileManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {
namespace {

// Held while the provider is replaced and while it runs, so a replacement waits for a running call
// to finish.
std::mutex providerMutex;
std::function<std::optional<std::vector<MountEntry>>()> mountProvider;

// The tables write blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeOctal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // The first digit stops at 3 so that the value fits a byte: \377 is 3*64 + 7*8 + 7 =
            // 255, and \040 is 32, a blank. Other sequences stay literal.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Splits at runs of blanks and tabs and yields no empty fields. The views point into the line, so
// the text behind it must outlive them. Escaped blanks are still \040 here, which is why callers
// unescape after splitting.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <typename F>
void forEachLine(std::string_view text, F f) {
    size_t start = 0;
    // A final newline adds no empty last line, while empty lines in between are passed on, so the
    // callbacks must cope with a line that has no fields.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// Matches whole path components: "/dev" covers "/dev" and "/dev/shm" but not "/devices".
bool startsWithDir(const std::string& path, const char* dir) {
    const size_t n = std::strlen(dir);
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

std::optional<std::string> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Prefers mountinfo because it also tells which directory of the file system is mounted, which
// isVisibleVolume uses; the mtab format lacks that field.
std::optional<std::vector<MountEntry>> systemMountTable() {
    if (auto text = readFile("/proc/self/mountinfo")) return parseMountInfo(*text);
    if (auto text = readFile("/etc/mtab")) return parseMtab(*text);
    return std::nullopt;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    forEachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto sep = std::find(f.begin(), f.end(), std::string_view("-"));
        // The optional fields vary in number, so type and source are located from the separator.
        // Six fields must precede it, and it must be followed by at least two, or sep[1] and
        // sep[2] would run past the end; other lines are skipped.
        if (f.size() < 6 || sep == f.end() || sep - f.begin() < 6 || f.end() - sep < 3) return;
        MountEntry e;
        e.root = unescapeOctal(f[3]);
        e.mountPoint = unescapeOctal(f[4]);
        e.fsType = std::string(sep[1]);
        e.source = unescapeOctal(sep[2]);
        out.push_back(std::move(e));
    });
    return out;
}

std::vector<MountEntry> parseMtab(std::string_view text) {
    std::vector<MountEntry> out;
    forEachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        // The count is tested first, so a blank line never reaches f[0][0]. Fields themselves are
        // never empty.
        if (f.size() < 3 || f[0][0] == '#') return;
        MountEntry e;
        e.source = unescapeOctal(f[0]);
        e.mountPoint = unescapeOctal(f[1]);
        e.fsType = std::string(f[2]);
        out.push_back(std::move(e));
    });
    return out;
}

bool isVisibleVolume(const MountEntry& e) {
    // Tested before the type list, so a root on overlay, as in a container, still counts as a
    // volume.
    if (e.mountPoint == "/") return true;
    if (e.mountPoint.empty() || e.mountPoint[0] != '/') return false;
    static const std::set<std::string> pseudo = {
        "proc",       "sysfs",         "cgroup",      "cgroup2",    "devpts", "devtmpfs",    "mqueue",
        "debugfs",    "tracefs",       "securityfs",  "pstore",     "bpf",    "configfs",    "fusectl",
        "hugetlbfs",  "autofs",        "binfmt_misc", "rpc_pipefs", "nsfs",   "efivarfs",    "selinuxfs",
        "ramfs",      "tmpfs",         "overlay",     "squashfs",   "devfs",  "fuse.portal", "fuse.gvfsd-fuse",
        "fuse.lxcfs", "fuse.snapfuse", "none"};
    if (pseudo.count(e.fsType)) return false;
    for (const char* dir : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/run", "/var/lib/docker"})
        if (startsWithDir(e.mountPoint, dir)) return false;
    // Any component that starts with a dot hides the mount, for instance "/home/u/.cache/x".
    if (e.mountPoint.find("/.") != std::string::npos) return false;
    // A mount that shows just a subdirectory of its file system, such as a bind mount of
    // "/srv/data", has that directory as its root and is left out.
    return e.root == "/";
}

std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>& table, bool visibleOnly) {
    // A later mount on the same point hides the earlier one.
    std::vector<const MountEntry*> live;
    for (const auto& e : table) {
        // The earlier entry goes before the new one is added, so a point keeps the place of its
        // last mount: mounts on /mnt, /home, /mnt give /home, /mnt. Visibility is judged on the
        // survivor, so a tmpfs over a disk hides that point.
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](const MountEntry* p) { return p->mountPoint == e.mountPoint; }),
                   live.end());
        // Points into the caller's table, which must stay unchanged until the paths are copied out
        // below.
        live.push_back(&e);
    }
    std::vector<std::string> out;
    for (const MountEntry* e : live)
        if (!visibleOnly || isVisibleVolume(*e)) out.push_back(e->mountPoint);
    return out;
}

// An empty function restores the system's own table.
void setMountTableProvider(std::function<std::optional<std::vector<MountEntry>>()> provider) {
    std::lock_guard<std::mutex> lock(providerMutex);
    mountProvider = std::move(provider);
}

}  // namespace platform

NSFileManager& NSFileManager::defaultManager() {
    static NSFileManager manager;
    return manager;
}

std::optional<std::vector<NSURL>> NSFileManager::mountedVolumeURLsIncludingResourceValuesForKeys(
    const std::vector<std::string>& /*keys*/, unsigned options) const {
    std::optional<std::vector<platform::MountEntry>> table;
    {
        std::lock_guard<std::mutex> lock(platform::providerMutex);
        // The provider runs under the lock and must not call setMountTableProvider, which would
        // wait for the same mutex.
        table = platform::mountProvider ? platform::mountProvider() : platform::systemMountTable();
    }
    // No table at all is reported as nullopt, distinct from an empty list when nothing qualifies.
    if (!table) return std::nullopt;
    std::vector<NSURL> urls;
    for (const auto& point : platform::volumeMountPoints(*table, (options & NSVolumeEnumerationSkipHiddenVolumes) != 0))
        urls.push_back(NSURL::fileURLWithPath(point, true));
    return urls;
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const {
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone does not exist here, although
    // attributesOfItemAtPath still describes it.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const std::string& path, NSError* error) const {
    struct stat st {};
    // lstat looks at the link itself; with stat the symbolic link case below could not occur.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        if (error) {
            // An empty path makes no system call, so errno would hold a stale value; ENOENT is
            // given instead.
            error->code = path.empty() ? ENOENT : errno;
            error->localizedDescription = std::string(std::strerror(error->code)) + ": " + path;
        }
        return std::nullopt;
    }
    NSFileAttributes a;
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR: a.fileType = NSFileAttributeType::NSFileTypeDirectory; break;
        case S_IFREG: a.fileType = NSFileAttributeType::NSFileTypeRegular; break;
        case S_IFLNK: a.fileType = NSFileAttributeType::NSFileTypeSymbolicLink; break;
        case S_IFSOCK: a.fileType = NSFileAttributeType::NSFileTypeSocket; break;
        case S_IFCHR: a.fileType = NSFileAttributeType::NSFileTypeCharacterSpecial; break;
        case S_IFBLK: a.fileType = NSFileAttributeType::NSFileTypeBlockSpecial; break;
        // Types without a case, such as a FIFO, end up here.
        default: a.fileType = NSFileAttributeType::NSFileTypeUnknown; break;
    }
    a.fileSize = static_cast<uint64_t>(st.st_size);
    // Seconds since the Unix epoch with the nanoseconds as a fraction: 10 s and 500000000 ns give
    // 10.5.
    a.modificationDate = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return a;
}
