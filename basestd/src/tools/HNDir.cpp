// Directories: exceptions over the status results of the OS layer, and the
// recursive walk.
#include "HNDir.h"

#include <string.h>
#include <memory>

#include "HNException.h"
#include "HNFile.h"
#include "HNLog.h"
#include "HNSys.h"

namespace {

// Counts the first try too. A pause follows each failure, the last one included, before the
// exception is thrown.
constexpr int kAttempts = 4;

// The kind also sets the level of the throw report: 3 for a warning, 2 for an error.
int kindOf(bool soft) { return soft ? HNException::HN_EXC_WARNING : HNException::HN_EXC_ERROR; }

#define DTHROW(parts) HNTHROW(HNException::HN_EXC_ERROR, parts)
#define DTHROW_SOFT(soft, parts) HNTHROW(kindOf(soft), parts)

// Tests byte by byte and stops at the first mismatch, so names such as ".git" or "..." are kept
// and nothing is read past a short name.
bool isDotOrDotDot(const unsigned char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// HNSys::strncpy fills the whole rest of the 4 KiB buffer with NULs, on every
// entry of a walk: copy just the name. What does not fit still throws there.
void appendName(unsigned char* dst, const unsigned char* name, size_t room) {
    // When n equals room, no terminator was found within the space, so the name cannot fit. With
    // room 10, a name of 9 characters is copied with its terminator and one of 10 takes the
    // throwing path.
    const size_t n = strnlen(reinterpret_cast<const char*>(name), room);
    if (n < room)
        memcpy(dst, name, n + 1);
    else
        HNSys::strncpy(dst, name, static_cast<unsigned int>(room), true);
}

// A walk follows its root, so a root link to a directory would empty a target
// that may lie outside the tree asked for. Any doubt (a failed query) leaves
// the decision to the walk and its usual checks and messages.
bool isLinkToDir(const unsigned char* path) {
    bool link = false;
    if (osal_isSymlink(path, &link, false) != 0 || !link) return false;
    HNFileType type = HN_FILETYPE_UNKNOWN;
    return osal_getFileType(path, &type, true) == 0 && type == HN_FILETYPE_DIR;
}

}  // namespace

// Closes what an early return left open; _browse relies on this when a callback stops the walk.
HNDir::~HNDir() { _close(); }

void HNDir::_open(const unsigned char* path) {
    if (opened) {
        HNLOG(HN_LOGM_OSAL, soft ? 3 : 2, "Directory handle already in use, close it");
        _close();
    }
    if (dir.openDir(path, soft) != 0) DTHROW_SOFT(soft, "Cannot open directory " << HNLogPath(path));
    // Set only after success, so a failed open leaves nothing for _close to do.
    opened = true;
}

// May be called repeatedly. A failed close is logged and the object still counts as closed, so the
// destructor does not try again.
void HNDir::_close() {
    if (!opened) return;
    if (dir.closeDir(true, soft) != 0) HNLOG(HN_LOGM_OSAL, soft ? 3 : 1, "Cannot close directory !");
    opened = false;
}

// The result points into this object and is overwritten by the next read. An empty name marks the
// end and becomes null; "." and ".." are passed on, and callers filter them.
const unsigned char* HNDir::read(HNFileType* type) {
    if (!opened) DTHROW_SOFT(soft, "Directory not opened");
    if (dir.readDir(name, sizeof name, type, soft) != 0) DTHROW_SOFT(soft, "Cannot read directory");
    return name[0] == '\0' ? nullptr : name;
}

// Existence is asked first so that a missing path gives false, while a query that fails throws.
// Something present that is not a directory gives false as well.
bool HNDir::exists(const unsigned char* path) {
    bool found = false;
    if (osal_exists(path, &found, false) != 0) DTHROW("Cannot check if directory exists : " << HNLogPath(path));
    if (!found) return false;
    HNFileType type = HN_FILETYPE_UNKNOWN;
    if (osal_getFileType(path, &type, false) != 0) DTHROW("Cannot check if is a directory : " << HNLogPath(path));
    return type == HN_FILETYPE_DIR;
}

bool HNDir::remove(const unsigned char* path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool removed = false;
        if (osal_rmdir(path, &removed) == 0) return removed;
        HNLOG(HN_LOGM_OSAL, 2, "Cannot remove directory: " << HNLogPath(path));
        HNFile::retryPause("HNDir::remove failure -> pause before retry");
    }
    DTHROW("Cannot remove directory : " << HNLogPath(path));
}

// The return value says whether a directory was removed, isEmpty whether there was content. A
// missing path therefore reports isEmpty true but returns false.
bool HNDir::removeIfEmpty(const unsigned char* path, bool* isEmpty) {
    bool found = false;
    if (osal_exists(path, &found, false) != 0) DTHROW("Cannot check if directory exists : " << HNLogPath(path));
    if (!found) {
        if (isEmpty != nullptr) *isEmpty = true;
        return false;
    }
    HNFileType type = HN_FILETYPE_UNKNOWN;
    if (osal_getFileType(path, &type, false) != 0) DTHROW("Cannot check if is a directory : " << HNLogPath(path));
    if (type != HN_FILETYPE_DIR) DTHROW("Exists and is not a directory : " << HNLogPath(path));
    HNDir d(false);
    d._open(path);
    while (const unsigned char* n = d.read(nullptr)) {
        if (isDotOrDotDot(n)) continue;
        if (isEmpty != nullptr) *isEmpty = false;
        d._close();
        return false;
    }
    // Set before the removal, so the caller's flag is true even if remove throws.
    if (isEmpty != nullptr) *isEmpty = true;
    d._close();
    return remove(path);
}

// Turns relative into a count of leading characters to hide: "/a/b" and "/a/b/" both give 5, so
// "/a/b/c" is handed over as "c".
bool HNDir::browse(const unsigned char* path, bool recursive, bool withRoot, bool childrenFirst,
                   ZQDir_cbArgBrowse& callback, bool relative, bool soft) {
    unsigned int prefix = 0;
    if (relative) {
        unsigned int len = HNSys::strlen(path);
        prefix = (len > 0 && path[len - 1] == '/') ? len : len + 1;
    }
    return _browse(path, recursive, withRoot, childrenFirst, callback, prefix, soft);
}

// Recursion with one open directory and its own path buffers on the stack per level, so deep trees
// cost both. False means that a callback stopped the walk, and it is passed up through every
// level. A subdirectory that fails the checks below throws and ends the whole walk.
bool HNDir::_browse(const unsigned char* path, bool recursive, bool withRoot, bool childrenFirst,
                    ZQDir_cbArgBrowse& callback, unsigned int prefixLength, bool soft) {
    HNDir d(soft);
    try {
        bool found = false;
        if (osal_exists(path, &found, soft) != 0)
            DTHROW_SOFT(soft, "Cannot check if directory exists : " << HNLogPath(path));
        if (!found) DTHROW_SOFT(soft, "Not exists : " << HNLogPath(path));
        HNFileType type = HN_FILETYPE_UNKNOWN;
        if (osal_getFileType(path, &type, soft) != 0)
            DTHROW_SOFT(soft, "Cannot check if is a directory : " << HNLogPath(path));
        if (type != HN_FILETYPE_DIR) DTHROW_SOFT(soft, "Exists and is not a directory : " << HNLogPath(path));

        // The root is handed over with its full path, even in a relative walk.
        if (withRoot && !childrenFirst && !callback.processItem(path, HN_FILETYPE_DIR)) return false;

        d._open(path);
        unsigned char entry[HN_PATH_MAX + 1];
        HNSys::strncpy(entry, path, sizeof entry, true);
        unsigned int base = HNSys::strlen(entry);
        // Adds the separator only when it is lacking, so "/" does not become "//". The test for 0
        // keeps the index from going below the buffer.
        if (base == 0 || entry[base - 1] != '/') {
            HNSys::strncpy(entry + base, reinterpret_cast<const unsigned char*>("/"), sizeof entry - base, true);
            ++base;
        }
        // _browse may be called directly with any prefix: stay in the buffer.
        const unsigned char* item = entry + (prefixLength <= base ? prefixLength : base);

        for (;;) {
            const unsigned char* n;
            HNFileType t = HN_FILETYPE_UNKNOWN;
            try {
                n = d.read(&t);
            } catch (HNException& e) {
                // A read error ends this directory only: entries already delivered stand, and the
                // walk goes on as if the end had been reached.
                HN_REPORT(e, "ECSP");
                HNLOG(HN_LOGM_SCAN, 2, "Error reading directory : " << HNLogPath(path));
                break;
            }
            if (n == nullptr) break;
            if (isDotOrDotDot(n)) continue;
            // Overwrites the previous name behind the fixed directory part, so item, which points
            // into the same buffer, shows the new entry without being set again.
            appendName(entry + base, n, sizeof entry - base);
            // Only an entry read as a directory is entered; one reported as a symbolic link is
            // handed over but not followed.
            const bool descend = recursive && t == HN_FILETYPE_DIR;
            // Nested calls pass withRoot false because the subdirectory is handed over here, in
            // its relative form. The prefix stays the same at every depth: for root "/a" it is 3,
            // so "/a/b/c" appears as "b/c".
            if (!childrenFirst) {
                if (!callback.processItem(item, t)) return false;
                if (descend && !_browse(entry, true, false, false, callback, prefixLength, soft)) return false;
            } else {
                if (descend && !_browse(entry, true, false, true, callback, prefixLength, soft)) return false;
                if (!callback.processItem(item, t)) return false;
            }
        }
        // Closed before the root is handed over, so a callback that removes it does not work on a
        // directory still open here.
        d._close();
        if (withRoot && childrenFirst) return callback.processItem(path, HN_FILETYPE_DIR);
        return true;
    } catch (HNException& e) {
        HN_REPORT(e, "ECT");
        d._close();
        throw;
    }
}

// Returns whether the path existed at the start, not whether everything is gone, since the remover
// swallows its failures. The walk goes children first because a directory must be emptied before
// it can be removed.
bool HNDir::removeRec(const unsigned char* path) {
    bool found = false;
    if (osal_exists(path, &found, false) != 0) DTHROW("Cannot check if directory exists : " << HNLogPath(path));
    if (found) {
        ZQDirRemoveRecCb remover;
        if (isLinkToDir(path))
            remover.processItem(path, HN_FILETYPE_SYMLINK);
        else
            browse(path, true, true, true, remover, false, false);
    }
    return found;
}

// Returns true even after a failure, so one stubborn file does not stop the rest; its parent
// directories then stay too, as they are not empty.
bool ZQDirRemoveRecCb::processItem(const unsigned char* path, HNFileType type) {
    try {
        switch (type) {
            case HN_FILETYPE_REG:
            case HN_FILETYPE_SYMLINK:
            case HN_FILETYPE_EFS:
            case HN_FILETYPE_FIFO:
            case HN_FILETYPE_SOCK:
            case HN_FILETYPE_BSPE:
            case HN_FILETYPE_CSPE:
            case HN_FILETYPE_DOOR: try { HNFile::remove(path);
                } catch (HNException& e) {
                    // The rethrow below ends in the outer handler, which reports the exception
                    // once more and drops it.
                    HN_REPORT(e, "ECSP");
                    HNLOG(HN_LOGM_OSAL, 2, "Cannot remove file of type " << type << " : " << HNLogPath(path));
                    HN_REPORT(e, "ECEPT");
                    throw;
                }
                break;
            case HN_FILETYPE_DIR:
                if (osal_rmdir(path, nullptr) != 0) DTHROW("Cannot remove directory : " << HNLogPath(path));
                break;
            default: DTHROW("Cannot remove file (unknown type " << type << ") : " << HNLogPath(path));
        }
    }
    HN_CATCH_IGNORED
    return true;
}

// If the system layer fails to make the path with its parents, they are made here one by one and
// the last step is tried again. Returns true when the directory was already there, and then the
// callback is not told.
bool HNDir::create(const unsigned char* path, bool withParents, ZQDir_cbArgCreateDirs* callback) {
    bool existed = false;
    int rc = osal_mkdir(path, &existed, withParents);
    if (rc != 0 && withParents) {
        createParentsOfPath(path, callback);
        rc = osal_mkdir(path, &existed, false);
    }
    if (rc == 0 && !existed && callback != nullptr) callback->dirCreated(path);
    if (rc != 0) DTHROW("Cannot create directory : " << HNLogPath(path));
    return existed;
}

bool HNDir::creates(const unsigned char* paths, bool withParents, ZQDir_cbArgCreateDirs* callback) {
    unsigned int len = HNSys::strlen(paths);
    // The list is cut in place, hence the copy; the smart pointer frees it when create throws.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[len + 1]);
    memcpy(copy.get(), paths, len + 1);
    bool last = false;
    unsigned char* piece = copy.get();
    // The loop includes the terminator, so the last piece is handled like the others. "/x;/y" is
    // cut at 2 and 5, and empty pieces, as in "a;;b", are skipped.
    for (unsigned int i = 0; i <= len; ++i) {
        if (copy[i] != ';' && copy[i] != '\0') continue;
        copy[i] = '\0';
        if (piece[0] != '\0') last = create(piece, withParents, callback);
        piece = copy.get() + i + 1;
    }
    // Only the result of the last non-empty piece is returned, false if there was none. A piece
    // that throws leaves the later ones untried.
    return last;
}

void HNDir::createParentsOfPath(const unsigned char* path, ZQDir_cbArgCreateDirs* callback) {
    unsigned char buf[HN_PATH_MAX + 1];
    HNSys::strncpy(buf, path, sizeof buf, true);
    _createParentsOfPathRec(buf, HNSys::strlen(buf), callback);
}

// Makes the missing parents, outermost first, but not the path itself. For "/a/b/c" it cuts to
// "/a/b", then "/a", then stops at the root slash; on the way back it creates "/a" and "/a/b".
// path must be writable and is restored before leaving.
void HNDir::_createParentsOfPathRec(unsigned char* path, unsigned int length, ZQDir_cbArgCreateDirs* callback) {
    unsigned int cut = length;
    while (cut > 0 && path[cut - 1] != '/') --cut;
    // cut is one past the last "/", or 0 when there is none.
    if (cut <= 1) return;
    unsigned int slash = cut - 1;
    path[slash] = '\0';
    try {
        // An existing parent ends the recursion, as its own parents must exist too.
        if (!HNFile::exists(path)) {
            _createParentsOfPathRec(path, slash, callback);
            // The null callback keeps create from announcing the directory, which the next step
            // does; passing it on would tell of it twice.
            create(path, false, nullptr);
            if (callback != nullptr) callback->dirCreated(path);
        }
    } catch (...) {
        path[slash] = '/';
        throw;
    }
    // The level above creates its longer path right after this returns, so the slash must be back:
    // otherwise it would see "/a" instead of "/a/b".
    path[slash] = '/';
}
