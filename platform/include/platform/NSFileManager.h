// The file-system questions the extension asks: which volumes are mounted
// (the visible ones), whether something exists, and what type an item is.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NSURL.h"

enum NSVolumeEnumerationOptions : unsigned {
    NSVolumeEnumerationSkipHiddenVolumes = 1u << 1,
    NSVolumeEnumerationProduceFileReferenceURLs = 1u << 2,
};

// Unscoped, so code can say NSFileTypeDirectory as on the platform.
enum NSFileAttributeType {
    NSFileTypeDirectory,
    NSFileTypeRegular,
    NSFileTypeSymbolicLink,
    NSFileTypeSocket,
    NSFileTypeCharacterSpecial,
    NSFileTypeBlockSpecial,
    NSFileTypeUnknown,  // FIFOs and anything else
};

struct NSFileAttributes {
    std::optional<NSFileAttributeType> fileType;
    uint64_t fileSize = 0;
    double modificationDate = 0;  // seconds since the epoch
};

struct NSError {
    int code = 0;  // errno
    std::string localizedDescription;
};

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    // Root URLs of the mounted volumes in mount order, or none when the
    // mount table cannot be read. With NSVolumeEnumerationSkipHiddenVolumes
    // only the visible ones (see platform::isVisibleVolume). `keys` is
    // accepted for the call's shape; no resource values are fetched.
    std::optional<std::vector<NSURL>> mountedVolumeURLsIncludingResourceValuesForKeys(
        const std::vector<std::string>& keys, unsigned options) const;

    // Follows symbolic links: a dangling link does not exist.
    bool fileExistsAtPath(const std::string& path) const;

    // Does not follow a final symbolic link. None on failure, with `error`
    // filled when given.
    std::optional<NSFileAttributes> attributesOfItemAtPath(const std::string& path, NSError* error = nullptr) const;
};

namespace platform {

struct MountEntry {
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string source;
    std::string root = "/";  // part of the file system mounted there (mountinfo only)
};

// Parsers of /proc/self/mountinfo and of /etc/mtab (fstab format); lines that
// do not parse are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);
std::vector<MountEntry> parseMtab(std::string_view text);

// A volume a user would see: the root file system, and real or network file
// systems mounted elsewhere; not pseudo or memory file systems (proc, sysfs,
// cgroup, devpts, tmpfs, ...), nothing under /proc, /sys, /dev, /run, /boot,
// /snap, nothing under a hidden (dot) directory, and no bind mount of a part
// of a file system (root other than "/", such as a container's /etc/hosts).
bool isVisibleVolume(const MountEntry& entry);

// Mount points in table order, a point mounted over counted once at its
// last place; only visible ones when `visibleOnly`.
std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>& table, bool visibleOnly);

// Replaces where the mount table comes from (tests, the test host): the
// function returns the mount points of all volumes and their types, or none
// for "cannot be read". An empty function restores the system's table.
void setMountTableProvider(std::function<std::optional<std::vector<MountEntry>>()> provider);

}  // namespace platform
