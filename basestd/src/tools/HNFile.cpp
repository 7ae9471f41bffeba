// Files: exceptions over the status results of the OS layer.
#include "HNFile.h"

#include <limits.h>
#include <string.h>
#include <memory>

#include "HNDir.h"
#include "HNException.h"
#include "HNLog.h"
#include "HNSys.h"

namespace {

// Buffer size of copy() in bytes, and also its loop condition: a block shorter than this ends the
// copy.
constexpr unsigned int kCopyChunk = 32768;
// Number of tries remove() and rename() make before they throw. Each failed try is followed by
// retryPause, so with the default pause a lasting failure takes about four seconds to surface.
constexpr int kAttempts = 4;

#define FTHROW(parts) HNTHROW(HNException::HN_EXC_ERROR, parts)

// Both paths name the same file once links and dot components are resolved.
bool sameFile(const unsigned char* a, const unsigned char* b) {
    unsigned char ra[PATH_MAX], rb[PATH_MAX];
    ra[0] = rb[0] = '\0';
    // A path that cannot be resolved gives false, so false can also mean that the comparison was
    // not possible.
    return osal_getRealPath(a, ra) == 0 && osal_getRealPath(b, rb) == 0 &&
           strcmp(reinterpret_cast<char*>(ra), reinterpret_cast<char*>(rb)) == 0;
}

}  // namespace

// Shared by the whole process. remove() and rename() call through it without a null check, so a
// replacement has to be a real function.
void (*HNFile::retryPause)(const char* reason) = HNFile::defaultRetryPause;

// The null terminator means that nothing can cut this pause short.
void HNFile::defaultRetryPause(const char* reason) { HNSys::sleep(1, nullptr, reason); }

// close() logs a failed close instead of reporting it with FTHROW, which suits a destructor.
HNFile::~HNFile() { close(); }

void HNFile::open(const unsigned char* path, HNOpenMode mode, unsigned short options) {
    if (opened) {
        HNLOG(HN_LOGM_OSAL, 2, "File handle already in use, close it");
        close();
    }
    // Parents are created only in the two modes that may create a file. In another mode the flag
    // does not lead to the second try below.
    const bool parents =
        (options & HN_OPENFLAG_MKPARENTS) && (mode == HN_OPENMODE_RWNOTEXISTING || mode == HN_OPENMODE_RWCANCREATE);
    int rc = file.open(path, mode, options, parents);
    // The first try assumes that the directories exist. Only its failure leads to creating them
    // and to a second, final try.
    if (rc != 0 && parents) {
        HNDir::createParentsOfPath(path, nullptr);
        rc = file.open(path, mode, options, false);
    }
    if (rc != 0) FTHROW("Cannot open file " << HNLogPath(path));
    // Set last, so after a throw the object still counts as closed and its other methods refuse to
    // work.
    opened = true;
}

void HNFile::close() {
    // Lets an explicit close() be followed by the one in the destructor.
    if (!opened) return;
    if (file.close(false, true) != 0) HNLOG(HN_LOGM_OSAL, 1, "Cannot close file !");
    // Cleared even when the OS layer reports a failure, so the handle is not closed a second time
    // and the object can be opened again.
    opened = false;
}

unsigned int HNFile::read(void* buffer, unsigned int size) {
    if (!opened) FTHROW("File not opened (read)");
    if (size == 0) return 0;
    unsigned int total = 0;
    // One OS read may deliver less than asked, so the loop goes on until the buffer is full or a
    // read yields 0 bytes. Asking for 100 bytes with 70 left returns 70.
    while (total < size) {
        unsigned int n = size - total;
        if (file.read(static_cast<unsigned char*>(buffer) + total, &n, false) != 0) FTHROW("Cannot read file");
        if (n == 0) break;
        total += n;
    }
    return total;
}

void HNFile::readFix(void* buffer, unsigned int size) {
    if (!opened) FTHROW("File not opened (readFix)");
    unsigned int n = read(buffer, size);
    // Here a short read is an error, unlike in read(). The bytes that did arrive are already in
    // the buffer and the file position has moved past them.
    if (n < size) FTHROW("Read size (" << n << ") != asked size (" << size << ")");
}

void HNFile::writeFix(const void* data, unsigned int size) {
    if (!opened) FTHROW("File not opened (writeFix)");
    if (file.writeFix(data, size) != 0) FTHROW("Cannot write to file");
}

void HNFile::truncate(unsigned long long size) {
    if (!opened) FTHROW("File not opened (truncate)");
    if (file.truncate(size) != 0) FTHROW("Cannot truncate file");
}

void HNFile::reset() {
    if (!opened) FTHROW("File not opened (reset)");
    if (file.seekSet(0) != 0) FTHROW("Cannot go to beginning of file");
}

void HNFile::seekSet(unsigned long long position) {
    if (!opened) FTHROW("File not opened (seekSet)");
    if (file.seekSet(position) != 0) FTHROW("Cannot make seekSet");
}

void HNFile::sync() {
    if (!opened) FTHROW("File not opened (sync)");
    if (file.sync() != 0) FTHROW("Cannot sync");
}

unsigned long long HNFile::getSize(unsigned long long* realSize) {
    if (!opened) FTHROW("File not opened (getSize)");
    unsigned long long size = 0;
    if (file.getSize(&size, realSize, false) != 0) FTHROW("Cannot get size");
    return size;
}

bool HNFile::exists(const unsigned char* path) {
    bool found = false;
    if (osal_exists(path, &found, false) != 0) FTHROW("Cannot check if file exists : " << HNLogPath(path));
    return found;
}

bool HNFile::remove(const unsigned char* path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool removed = false;
        // A zero status ends the retries even if nothing was removed; the flag from the OS layer
        // tells the caller which case it was.
        if (osal_rmfile(path, &removed, false) == 0) return removed;
        HNLOG(HN_LOGM_OSAL, 2, "Cannot remove file: " << HNLogPath(path));
        retryPause("HNFile::remove failure -> pause before retry");
    }
    FTHROW("Cannot remove file: " << HNLogPath(path));
}

void HNFile::rename(const unsigned char* from, const unsigned char* to) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (osal_rename(from, to, false) == 0) return;
        HNLOG(HN_LOGM_OSAL, 2, "Cannot rename path " << HNLogPath(from) << " -> path " << HNLogPath(to));
        retryPause("HNFile::rename failure -> pause before retry");
    }
    FTHROW("Cannot rename path " << HNLogPath(from) << " -> path " << HNLogPath(to));
}

bool HNFile::createEmpty(const unsigned char* path) {
    // Whatever stands at the path is left as it is, and false tells the caller that nothing was
    // created.
    if (exists(path)) return false;
    HNFile f;
    f.open(path, HN_OPENMODE_RWNOTEXISTING, HN_OPENFLAG_MKPARENTS);
    f.close();
    return true;
}

HNFileType HNFile::getType(const unsigned char* path) {
    // Asked first so that a missing path yields a type value rather than an exception.
    if (!exists(path)) return HN_FILETYPE_NOTEXISTS;
    HNFileType type = HN_FILETYPE_UNKNOWN;
    if (osal_getFileType(path, &type, false) != 0) FTHROW("Cannot get type of path : " << HNLogPath(path));
    return type;
}

void HNFile::setAllRights(const unsigned char* path, bool silent) {
    // With silent set, a failure leaves no trace for the caller: neither an exception nor a
    // result.
    if (osal_setAllRights(path, silent) != 0 && !silent) FTHROW("Cannot set all rights at path : " << HNLogPath(path));
}

void HNFile::setTimes(const unsigned char* path, unsigned long long accessTime, unsigned long long modifyTime) {
    if (osal_setTimes(path, accessTime, modifyTime) != 0) FTHROW("Cannot set times");
}

void HNFile::copy(const unsigned char* from, const unsigned char* to, bool backup) {
    // A missing source is refused here too, since getType() then returns HN_FILETYPE_NOTEXISTS.
    if (getType(from) != HN_FILETYPE_REG) FTHROW("Not a regular file : " << HNLogPath(from));
    if (exists(to)) {
        if (!backup) FTHROW("Something exists at path : " << HNLogPath(to));
        unsigned int len = HNSys::strlen(to);
        // The suffix adds four characters, and bak has one byte more for the NUL, so the backup
        // path may be exactly HN_PATH_MAX long.
        if (len + 4 > HN_PATH_MAX)
            FTHROW("Cannot create .bak (path too long), and something exists at path : " << HNLogPath(to));
        unsigned char bak[HN_PATH_MAX + 1];
        memcpy(bak, to, len);
        memcpy(bak + len, ".bak", 5);
        if (exists(bak)) {
            // Copying a file back from its own backup would remove the very
            // data it is asked to copy.
            if (sameFile(from, bak))
                FTHROW("Cannot create .bak (it is the source), and something exists at path : " << HNLogPath(to));
            remove(bak);
        }
        // The old target survives as the .bak; the new one is created
        // exclusively below, so nothing is ever written over it.
        rename(to, bak);
    }
    HNFile src;
    HNFile dst;
    // The source is opened first, so if that fails no empty file is left at the target path.
    src.open(from, HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK);
    dst.open(to, HN_OPENMODE_RWNOTEXISTING, HN_OPENFLAG_LOCK);
    // For an empty source, opening dst has already produced the whole result.
    if (src.getSize(nullptr) != 0) {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[kCopyChunk]);
        unsigned int n;
        do {
            // read() fills the buffer unless the file ends, so a short count marks the last block.
            // 70000 bytes go as 32768, 32768 and 4464; 65536 bytes need a third round that reads
            // 0.
            n = src.read(buf.get(), kCopyChunk);
            dst.writeFix(buf.get(), n);
        } while (n == kCopyChunk);
    }
    dst.close();
    src.close();
}

// Collapses runs of slashes and drops trailing ones: "//a///b/" becomes "/a/b" and "/" stays "/".
// Dot components are kept. out must hold HN_PATH_MAX + 1 bytes. A null path gives null and an
// empty one a static empty string, both without touching out, so callers must use the returned
// pointer.
const unsigned char* HNFile::cleanupPath(const unsigned char* path, unsigned char* out) {
    static const unsigned char kEmpty[1] = {0};
    if (path == nullptr) return nullptr;
    if (path[0] == '\0') return kEmpty;
    if (path[0] != '/') FTHROW("Not an absolute path: " << HNLogPath(path));
    out[0] = '/';
    size_t o = 1;
    const unsigned char* p = path;
    while (*p == '/') ++p;
    while (*p != '\0') {
        if (*p == '/') {
            while (*p == '/') ++p;
            // The slash is written only once a further component is known to follow.
            if (*p == '\0') break;
            if (o >= HN_PATH_MAX) FTHROW("Path too long: " << HNLogPath(path));
            out[o++] = '/';
            continue;
        }
        // Stopping at HN_PATH_MAX keeps the last byte of out for the NUL.
        if (o >= HN_PATH_MAX) FTHROW("Path too long: " << HNLogPath(path));
        out[o++] = *p++;
    }
    out[o] = '\0';
    return out;
}
