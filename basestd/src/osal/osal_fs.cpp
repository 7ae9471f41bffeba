// Linux file handles, mappings, directory streams and path operations.
#include "osal_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <algorithm>

#include "HNLog.h"
#include "osal_fs_sys.h"

// Wraps the Linux calls for files, shared mappings, directory streams and paths, turning their
// results into 0 for success and a negative number for failure, with the details sent to the log.
// System calls go through osal_fsSys. The file, mapping and directory objects keep their handle
// between calls: an open or map fills it, the other methods refuse to work without it, and a close
// resets it so that the object can be used again. Data travels either through a stdio stream or
// straight through a descriptor, as chosen when the file is opened. The path functions keep no
// state, and several of them treat an already reached goal, such as a missing file to remove, as
// success.
#define OLOG(lvl, parts) HNLOG(HN_LOGM_OSAL, lvl, parts)
// The do/while wrapper makes the macro one statement, so it can stand unbraced between if and
// else, as in the lock handling of open. When silent is true, parts is not evaluated at all, so it
// must not contain work the caller depends on.
#define OLOG_UNLESS(silent, lvl, parts)  \
    do {                                 \
        if (!(silent)) OLOG(lvl, parts); \
    } while (0)

namespace {

// One open mode in its two forms: flags serves the unbuffered path, streamMode the buffered one,
// where streamModeFlags turns it back into open flags.
struct OpenModeInfo {
    int flags;
    const char* streamMode;
};

// With the unbuffered flags, O_EXCL makes the open fail if the name is taken, and RWEXISTING,
// lacking O_CREAT, fails if it is missing. HN_OPENMODE_RDONLY has no case of its own: it shares
// the default with unlisted values, so an unexpected mode can neither create nor write.
OpenModeInfo openModeInfo(HNOpenMode mode) {
    switch (mode) {
        case HN_OPENMODE_RWNOTEXISTING: return {O_RDWR | O_CREAT | O_EXCL, "w"};
        case HN_OPENMODE_RWEXISTING: return {O_RDWR, "r+"};
        case HN_OPENMODE_RWCANCREATE: return {O_RDWR | O_CREAT, "w"};
        default: return {O_RDONLY, "r"};
    }
}

// Open flags that give a descriptor the stream mode expects.
int streamModeFlags(const char* mode) {
    // fdopen neither creates nor empties a file, whatever its mode says, so both effects of "w"
    // have to be asked for here. Reading mode[1] below stays in bounds for "r" too, since it then
    // finds the terminator.
    if (mode[0] == 'w') return O_WRONLY | O_CREAT | O_TRUNC;
    if (mode[1] == '+') return O_RDWR;
    return O_RDONLY;
}

// Buffers read or written, for the data-dump levels: the first 16 bytes at
// level 8, everything at 9.
void dumpData(const void* data, unsigned int n) {
    HNLog* log = HNLog::getLogger();
    if (log == nullptr) return;
    // The level is tested here because the amount shown depends on it. The blob only keeps the
    // pointer, so the caller's buffer has to stay valid until the line is built. At level 8 a
    // 100-byte buffer shows 16 bytes, a 10-byte one all 10.
    int level = log->level(HN_LOGM_OSAL);
    if (level < 8) return;
    uint64_t shown = level >= 9 ? n : std::min(n, 16u);
    OLOG(8, "Data (" << n << " B) = " << HNLogBlob(data, shown, 0, 0));
}

// Turns FILE*, DIR* and mapping addresses into one pointer type, so that the log prints them as
// plain addresses.
const void* ptr(const void* p) { return p; }

// Printed in decimal whatever base the line is in; the line keeps its base.
HNStreamLogger& unknownEnum(HNStreamLogger& s, const char* prefix, int value) {
    // The flags are saved and put back as a whole, because BASE_DEC would otherwise stay in force
    // for the rest of the caller's line.
    std::ios::fmtflags f = s.flags();
    s << HNStreamLogger::BASE_DEC << prefix << value;
    s.flags(f);
    return s;
}
}  // namespace

// The switch has no default: name stays null for a value without a case, and the number is then
// appended to the prefix. A stray value n therefore prints as HN_FILETYPE_UNKNOWN_n, which can be
// told apart from the real enumerator HN_FILETYPE_UNKNOWN.
HNStreamLogger& operator<<(HNStreamLogger& s, HNFileType v) {
    const char* name = nullptr;
    switch (v) {
        case HN_FILETYPE_REG: name = "HN_FILETYPE_REG"; break;
        case HN_FILETYPE_DIR: name = "HN_FILETYPE_DIR"; break;
        case HN_FILETYPE_SYMLINK: name = "HN_FILETYPE_SYMLINK"; break;
        case HN_FILETYPE_NOTEXISTS: name = "HN_FILETYPE_NOTEXISTS"; break;
        case HN_FILETYPE_EFS: name = "HN_FILETYPE_EFS"; break;
        case HN_FILETYPE_FIFO: name = "HN_FILETYPE_FIFO"; break;
        case HN_FILETYPE_SOCK: name = "HN_FILETYPE_SOCK"; break;
        case HN_FILETYPE_BSPE: name = "HN_FILETYPE_BSPE"; break;
        case HN_FILETYPE_CSPE: name = "HN_FILETYPE_CSPE"; break;
        case HN_FILETYPE_DOOR: name = "HN_FILETYPE_DOOR"; break;
        case HN_FILETYPE_UNKNOWN: name = "HN_FILETYPE_UNKNOWN"; break;
        case HN_FILETYPE_OUTOFPROT: name = "HN_FILETYPE_OUTOFPROT"; break;
        case HN_FILETYPE_ERROR: name = "HN_FILETYPE_ERROR"; break;
        case HN_FILETYPE_RAWDISK: name = "HN_FILETYPE_RAWDISK"; break;
        case HN_FILETYPE_RAWVOL: name = "HN_FILETYPE_RAWVOL"; break;
        case HN_FILETYPE_MNTPOINT: name = "HN_FILETYPE_MNTPOINT"; break;
    }
    if (name != nullptr) return s << name;
    return unknownEnum(s, "HN_FILETYPE_UNKNOWN_", v);
}

HNStreamLogger& operator<<(HNStreamLogger& s, HNOpenMode v) {
    switch (v) {
        case HN_OPENMODE_RWNOTEXISTING: return s << "HN_OPENMODE_RWNOTEXISTING";
        case HN_OPENMODE_RWEXISTING: return s << "HN_OPENMODE_RWEXISTING";
        case HN_OPENMODE_RWCANCREATE: return s << "HN_OPENMODE_RWCANCREATE";
        case HN_OPENMODE_RDONLY: return s << "HN_OPENMODE_RDONLY";
    }
    return unknownEnum(s, "HN_OPENMODE_UNKNOWN_", v);
}

// Writes to a standard stream, not through the HNStreamLogger printers, so null has to be caught
// here: streaming a null string there is undefined. The null test must also come before the look
// at the first character.
void HNLogPath::print(std::ostringstream& os) const {
    os << '"';
    if (_path == nullptr)
        os << "(null)";
    else if (_path[0] == '\0')
        os << "(root)";
    else
        os << _path;
    os << '"';
}

// ---------------------------------------------------------------- OSAL_File

OSAL_File::~OSAL_File() { close(true, false); }

// Opens through a stdio stream or a bare descriptor, depending on HN_OPENFLAG_BUFFERED. The object
// must be closed first: a second open is refused rather than leaking the old handle. The no-cache
// and lock options are looked at only on the unbuffered path.
int OSAL_File::open(const unsigned char* path, HNOpenMode mode, unsigned short options, bool silent) {
    if (path == nullptr) {
        OLOG_UNLESS(silent, 2, "Arguments error");
        return -1;
    }
    if (isOpen()) {
        OLOG_UNLESS(silent, 2, "Cannot open (handle already in use) file " << HNLogPath(path));
        return -1;
    }
    const OpenModeInfo info = openModeInfo(mode);
    // Remembered for the life of the handle, since writeFix uses it to choose between fwrite and
    // write.
    buffered = (options & HN_OPENFLAG_BUFFERED) != 0;
    const char* cpath = reinterpret_cast<const char*>(path);
    const bool noWait = (options & HN_OPENFLAG_NOWAIT) != 0;
    // Opening a FIFO waits for its other end: open without waiting, then
    // refuse what is neither a regular file (where O_NONBLOCK changes
    // nothing) nor a pipe (whose reads it keeps from waiting for ever).
    // -2: refused, already logged.
    auto openDescriptor = [&](int flags) {
        // The 0777 matters only when the flags create a file, and the process umask still reduces
        // it: with umask 022 a new file gets 0755.
        int d = osal_fsSys.open(cpath, flags | (noWait ? O_NONBLOCK : 0), 0777);
        // A failed open is handed back before anything else runs, so errno still belongs to it
        // when the caller reads it. Without HN_OPENFLAG_NOWAIT the file type is not checked.
        if (d == -1 || !noWait) return d;
        struct stat st;
        // A descriptor whose type cannot be read is refused like one of the wrong type.
        if (osal_fsSys.fstat(d, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return d;
        OLOG_UNLESS(silent, 2, "Cannot open (not a regular file or a pipe) file " << HNLogPath(path));
        osal_fsSys.close(d);
        return -2;
    };

    if (buffered) {
        // Through a descriptor of our own so that new files get 0777 in both
        // modes, as unbuffered ones do.
        int d = openDescriptor(streamModeFlags(info.streamMode));
        // Has to be tested apart from -1: the refusal has been logged already, and errno no longer
        // describes a failed open.
        if (d == -2) return -1;
        FILE* s = nullptr;
        int err = errno;
        if (d != -1) {
            s = osal_fsSys.fdopen(d, info.streamMode);
            if (s == nullptr) {
                // Saved before the close, which may overwrite errno. The descriptor is closed by
                // hand because a failed fdopen does not take ownership of it.
                err = errno;
                osal_fsSys.close(d);
            }
        }
        if (s == nullptr) {
            OLOG_UNLESS(silent, 2, "Cannot open (" << err << ") file " << HNLogPath(path) << " (buffered)");
            return -1;
        }
        // From here the stream owns the descriptor. The number is kept in fd as well, because the
        // other methods and close test fd to see whether the file is open, but only fclose may
        // release it.
        stream = s;
        fd = d;
    } else {
        int d = openDescriptor(info.flags);
        if (d == -2) return -1;
        if (d == -1) {
            int err = errno;
            OLOG_UNLESS(silent, 2, "Cannot open (" << err << ") file " << HNLogPath(path));
            return -1;
        }
        fd = d;
        if (options & HN_OPENFLAG_NOCACHE) {
            // Linux has no per-descriptor switch: drop what is cached now and
            // tell the kernel the data will not be reused.
            int err = osal_fsSys.fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            // posix_fadvise returns the error number itself instead of setting errno. Caching is
            // only a matter of speed, so a failure is logged as a warning and the open goes on.
            if (err != 0)
                OLOG_UNLESS(silent, 3, "Cannot desactivate cache (" << err << ") for file " << HNLogPath(path));
        }
        if (options & HN_OPENFLAG_LOCK) {
            // The lock is exclusive and by default not waited for: if another open of the file
            // holds it, flock fails with EWOULDBLOCK and so does this open. With
            // HN_OPENFLAG_LOCKWAIT the call blocks instead. flock is advisory, so it holds off
            // only those who also ask for it.
            int op = LOCK_EX | ((options & HN_OPENFLAG_LOCKWAIT) ? 0 : LOCK_NB);
            if (osal_fsSys.flock(fd, op) != 0) {
                int err = errno;
                if (err == EWOULDBLOCK)
                    OLOG_UNLESS(silent, 2, "Non-blocking, but would block for file " << HNLogPath(path));
                else
                    OLOG_UNLESS(silent, 2, "Cannot get exclusive lock (" << err << ") for file " << HNLogPath(path));
                if (osal_fsSys.close(fd) != 0) {
                    int cerr = errno;
                    OLOG_UNLESS(silent, 1, "Cannot close (" << cerr << ") file (" << fd << ")");
                }
                // The handle is reset so that the object counts as closed and the open can be
                // tried again once the lock is free.
                fd = -1;
                return -1;
            }
            OLOG_UNLESS(silent, 4,
                        "File locked (" << HNStreamLogger::BASE_HEX << "0x" << fd << HNStreamLogger::BASE_DEC << ")");
        }
    }
    OLOG_UNLESS(silent, 4, "File opened (" << fd << ") : " << HNLogPath(path));
    return 0;
}

// Writes the whole buffer or fails. On the buffered path success means only that stdio took the
// bytes; an error in flushing them may not appear until close.
int OSAL_File::writeFix(const void* data, unsigned int length) {
    if (data == nullptr) {
        OLOG(2, "Arguments error");
        return -1;
    }
    if (buffered) {
        if (stream == nullptr) {
            OLOG(2, "Invalid handle (writeFix)");
            return -1;
        }
        // fwrite of one zero-sized item reports 0 items: nothing to write is
        // not a failure.
        if (length != 0 && osal_fsSys.fwrite(data, length, 1, stream) != 1) {
            int err = errno;
            OLOG(2, "Cannot write (" << err << ") to file (" << ptr(stream) << ")");
            return -1;
        }
        return 0;
    }
    if (fd == -1) {
        OLOG(2, "Invalid handle (writeFix)");
        return -1;
    }
    ssize_t n = osal_fsSys.write(fd, data, length);
    if (n < 0) {
        // Copied at once, because building the log line may itself change errno.
        int err = errno;
        OLOG(2, "Cannot write (" << err << ") to file (" << fd << ")");
        return -1;
    }
    // A short write is an error and is not continued: if 1000 of 4096 bytes were taken, the result
    // is -1, yet those 1000 bytes are in the file and the position has moved. The cast is valid
    // because negative results have already left.
    if (static_cast<unsigned long long>(n) < length) {
        OLOG(2,
             "Only " << static_cast<long long>(n) << "B instead of " << length << "B written to file (" << fd << ")");
        return -1;
    }
    OLOG(4, "Data written (" << length << "B) to file (" << fd << ")");
    dumpData(data, length);
    return 0;
}

// On entry *length is the room in the buffer, on success the number of bytes read. Fewer bytes
// than asked for is still success, unlike in writeFix, and 0 means the end of the file. On failure
// *length keeps its old value.
int OSAL_File::read(void* buffer, unsigned int* length, bool silent) {
    if (buffer == nullptr || length == nullptr) {
        OLOG_UNLESS(silent, 2, "Arguments error");
        return -1;
    }
    if (fd == -1) {
        OLOG_UNLESS(silent, 2, "Invalid handle (read)");
        return -1;
    }
    ssize_t n = osal_fsSys.read(fd, buffer, *length);
    // Only a pipe opened with HN_OPENFLAG_NOWAIT says EAGAIN: its writer is
    // there and has not written yet. A bounded wait gives it time.
    if (n < 0 && errno == EAGAIN && osal_fsSys.poll(fd, POLLIN, HN_PIPE_WAIT_MS) > 0)
        n = osal_fsSys.read(fd, buffer, *length);
    // Also reached when the wait ran out, as n is then still negative. If the pipe's writer closed
    // during the wait instead, poll reports that as an event, and the second read returns 0, an
    // ordinary end of file.
    if (n < 0) {
        int err = errno;
        OLOG_UNLESS(silent, 2, "Cannot read (" << err << ") from file (" << fd << ")");
        return -1;
    }
    *length = static_cast<unsigned int>(n);
    OLOG_UNLESS(silent, 4, "Data read (" << *length << "B) from file (" << fd << ")");
    if (!silent) dumpData(buffer, *length);
    return 0;
}

// Can also lengthen the file, in which case the new part reads as zeros. The read and write
// position does not move, so a caller that goes on writing after a cut has to seek first.
int OSAL_File::truncate(unsigned long long size) {
    if (fd == -1) {
        OLOG(2, "Invalid handle (truncate)");
        return -1;
    }
    if (osal_fsSys.ftruncate(fd, static_cast<off_t>(size)) != 0) {
        int err = errno;
        OLOG(2, "Cannot truncate (" << err << ") file (" << fd << ") to size " << size << "B");
        return -1;
    }
    OLOG(4, "File (" << fd << ") truncated to size " << size << "B");
    return 0;
}

// A position past the end is accepted; a later write there leaves a gap that reads as zeros. The
// position counts from the start of the file.
int OSAL_File::seekSet(unsigned long long position) {
    if (fd == -1) {
        OLOG(2, "Invalid handle (seekSet)");
        return -1;
    }
    if (osal_fsSys.lseek(fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(-1)) {
        int err = errno;
        OLOG(2, "Cannot make lseek/SEEK_SET (" << err << ") on file (" << fd << ")");
        return -1;
    }
    OLOG(4, "lseek/SEEK_SET at pos " << position << " on file (" << fd << ")");
    return 0;
}

int OSAL_File::sync() {
    if (fd == -1) return -1;
    if (osal_fsSys.fsync(fd) != 0) {
        int err = errno;
        OLOG(2, "Cannot synchronize (" << err << ") file (" << fd << ")");
        return -1;
    }
    OLOG(4, "File synchronized (" << fd << ")");
    return 0;
}

// Gives the length and the space really allocated, which differ for sparse files. Either pointer
// may be null if that figure is not wanted.
int OSAL_File::getSize(unsigned long long* size, unsigned long long* realSize, bool silent) {
    if (fd == -1) {
        OLOG(2, "Invalid handle (getSize)");
        return -1;
    }
    struct stat st;
    if (osal_fsSys.fstat(fd, &st) != 0) {
        int err = errno;
        OLOG_UNLESS(silent, 2, "Cannot get stat (" << err << ") on file (" << fd << ")");
        return -1;
    }
    if (st.st_size < 0 || st.st_blocks < 0) {
        OLOG_UNLESS(silent, 2,
                    "Incoherent values (st_size = " << static_cast<long long>(st.st_size)
                                                    << ", st_blocks = " << static_cast<long long>(st.st_blocks)
                                                    << ") for file (" << fd << ")");
        return -1;
    }
    if (size != nullptr) {
        *size = static_cast<unsigned long long>(st.st_size);
        OLOG_UNLESS(silent, 5, "get size = " << *size << " of file (" << fd << ")");
    }
    // st_blocks counts units of 512 bytes whatever the block size of the file system. A file of
    // 1048576 bytes that is one large hole with 8 blocks allocated gives a size of 1048576 and a
    // real size of 4096.
    if (realSize != nullptr) {
        *realSize = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
        OLOG_UNLESS(silent, 5, "get real size = " << *realSize << " of file (" << fd << ")");
    }
    return 0;
}

int OSAL_File::close(bool silent, bool strict) {
    if (fd == -1) {
        if (!strict) return 0;
        OLOG_UNLESS(silent, 2, "Invalid handle (close)");
        return -1;
    }
    // Kept for the log lines, since fd is reset before they are written.
    int closedFd = fd;
    // fclose flushes the stream and closes its descriptor too, so exactly one of the two calls is
    // made; closing both would hit a number that another thread may have been given meanwhile.
    int rc = stream != nullptr ? osal_fsSys.fclose(stream) : osal_fsSys.close(fd);
    int err = errno;
    // Reset even when closing failed: Linux has normally released the descriptor by then, so a
    // second attempt could close somebody else's file.
    fd = -1;
    stream = nullptr;
    if (rc != 0) {
        OLOG_UNLESS(silent, 1, "Cannot close (" << err << ") file (" << closedFd << ")");
        return -1;
    }
    OLOG_UNLESS(silent, 4, "File closed (" << closedFd << ")");
    return 0;
}

// ----------------------------------------------------------------- OSAL_Map

int OSAL_Map::map(const unsigned char* path, bool writable, unsigned int mapSize, char** outAddr,
                  unsigned int* mappedSize) {
    // A mapping, a descriptor or a leftover size marks the object as in use; unmap has to come
    // before the next map.
    if (fd != -1 || addr != nullptr || size != 0) {
        OLOG(2, "Cannot map (handle already in use) file : " << HNLogPath(path));
        return -1;
    }
    const char* cpath = reinterpret_cast<const char*>(path);
    int d = osal_fsSys.open(cpath, writable ? O_RDWR : O_RDONLY, 0);
    if (d == -1) {
        int err = errno;
        OLOG(2, "Cannot open (" << err << ") file " << HNLogPath(path));
        return -1;
    }
    fd = d;
    bool ok = false;
    struct stat st;
    if (osal_fsSys.fstat(fd, &st) != 0) {
        int err = errno;
        // The length must fit in 32 bits: 4294967295 is accepted, while 4294967296 would become 0
        // in the cast below.
        OLOG(2, "Cannot get stat (" << err << ") of file " << HNLogPath(path));
    } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) >= (1ULL << 32)) {
        OLOG(2, "Size too big or incoherent (st_size = " << static_cast<long long>(st.st_size) << ") for file "
                                                         << HNLogPath(path));
    } else {
        // A mapSize of 0 means the whole file. Otherwise a shorter file is first extended, 1000
        // bytes growing to 4096 for example, because touching pages wholly past the end of a file
        // raises SIGBUS. Extending needs a writable descriptor, so a read-only map cannot ask for
        // more than the file holds. An empty file with mapSize 0 fails, as mmap refuses a length
        // of 0.
        size = mapSize != 0 ? mapSize : static_cast<unsigned int>(st.st_size);
        if (static_cast<unsigned long long>(st.st_size) < size &&
            osal_fsSys.ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int err = errno;
            OLOG(2, "Cannot expand to size " << size << "B (" << err << ") file " << HNLogPath(path));
        } else {
            int prot = PROT_READ | (writable ? PROT_WRITE : 0);
            // MAP_SHARED makes writes through the mapping reach the file and other processes that
            // map it.
            void* a = osal_fsSys.mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
            if (a == MAP_FAILED) {
                OLOG(2, "Cannot map " << size << "B of file " << HNLogPath(path));
            } else {
                addr = a;
                ok = true;
            }
        }
    }
    // One exit for the failures after the open: size may already be set, and the checks at the top
    // would refuse the next map if it or fd were left behind. A file that was already extended
    // keeps its new length.
    if (!ok) {
        addr = nullptr;
        size = 0;
        if (osal_fsSys.close(fd) != 0) OLOG(2, "Cannot close file " << HNLogPath(path));
        fd = -1;
        return -1;
    }
    if (outAddr != nullptr) *outAddr = static_cast<char*>(addr);
    if (mappedSize != nullptr) *mappedSize = size;
    return 0;
}

// Releases the mapping, then the descriptor, and goes on to the second even if the first failed,
// so nothing is left open. With strict, a missing mapping or descriptor is an error; without it,
// calling this on an unused object returns 0.
int OSAL_Map::unmap(bool strict) {
    int rc = 0;
    if (addr != nullptr) {
        if (osal_fsSys.munmap(addr, size) != 0) {
            int err = errno;
            OLOG(2, "OSAL_Map::unmap - Cannot unmap zone " << ptr(addr) << " of size " << size << "B (" << err << ")");
            rc = -1;
        }
        // Cleared whether or not munmap worked, so a later call cannot unmap an address range that
        // has since been reused.
        addr = nullptr;
        size = 0;
    } else if (strict) {
        OLOG(2, "OSAL_Map::unmap - Map pointer is NULL");
        rc = -1;
    }
    if (fd == -1) {
        if (!strict) return rc;
        OLOG(2, "OSAL_Map::unmap - File handle invalid");
        return -1;
    }
    if (osal_fsSys.close(fd) != 0) {
        int err = errno;
        OLOG(2, "OSAL_Map::unmap - Cannot close (" << err << ") file");
        rc = -1;
    }
    fd = -1;
    return rc;
}

// ----------------------------------------------------------------- OSAL_Dir

#define DLOG(warnOnly, parts) OLOG((warnOnly) ? 3 : 2, parts)

namespace {

// Pipes, sockets and devices come out as unknown. The symlink case can be met only with a mode
// from lstat, since stat reports the target of a link.
HNFileType typeOfMode(mode_t m) {
    if (S_ISREG(m)) return HN_FILETYPE_REG;
    if (S_ISDIR(m)) return HN_FILETYPE_DIR;
    if (S_ISLNK(m)) return HN_FILETYPE_SYMLINK;
    return HN_FILETYPE_UNKNOWN;
}

}  // namespace

// Not strict, so an object that was never opened or is already closed passes silently.
OSAL_Dir::~OSAL_Dir() { closeDir(false, false); }

int OSAL_Dir::openDir(const unsigned char* p, bool warnOnly) {
    if (p == nullptr) {
        OLOG(2, "Arguments error");
        return -1;
    }
    if (dir != nullptr) {
        OLOG(2, "Cannot open (handle already in use) directory : " << HNLogPath(p));
        return -1;
    }
    DIR* d = osal_fsSys.opendir(reinterpret_cast<const char*>(p));
    if (d == nullptr) {
        int err = errno;
        DLOG(warnOnly, "Cannot open (" << err << ") directory " << HNLogPath(p));
        return -1;
    }
    dir = d;
    size_t len = strlen(reinterpret_cast<const char*>(p));
    if (len + 1 > HN_PATH_MAX) {
        DLOG(warnOnly, "Path too long : " << HNLogPath(p));
        return -1;
    }
    // The path is kept with a slash at its end so that readDir can put an entry name straight
    // behind it: "/tmp" is stored as "/tmp/" with pathLen 5.
    memcpy(path, p, len);
    path[len] = '/';
    path[len + 1] = '\0';
    pathLen = len + 1;
    OLOG(4, "Directory opened (" << ptr(dir) << ") -> " << HNLogPath(p));
    return 0;
}

// Gives one entry per call, including "." and "..", in the order of the file system. The end of
// the directory is a success with an empty name, so a loop has to test the name as well as the
// result; *type is not set then.
int OSAL_Dir::readDir(void* name, unsigned int nameSize, HNFileType* type, bool warnOnly) {
    // A zero-sized buffer cannot even hold the empty end-of-directory name.
    if (name == nullptr || nameSize == 0) {
        OLOG(2, "Arguments error");
        return -1;
    }
    if (dir == nullptr) {
        OLOG(2, "Invalid handle (readDir)");
        return -1;
    }
    char* out = static_cast<char*>(name);
    // readdir returns null both at the end and on error and sets errno only for an error, so a
    // stale errno would make the end look like a failure.
    errno = 0;
    struct dirent* e = osal_fsSys.readdir(dir);
    if (e == nullptr) {
        int err = errno;
        if (err != 0) {
            DLOG(warnOnly, "Read directory (" << ptr(dir) << ") -> error (" << err << ")");
            return -1;
        }
        out[0] = '\0';
        OLOG(4, "Read directory (" << ptr(dir) << ") -> done");
        return 0;
    }
    // strncpy would fill the rest of the (usually 4 KiB) buffer with NULs on
    // every entry, which costs more than reading it.
    const size_t len = strnlen(e->d_name, nameSize);
    // Copies the terminator only if it fits. With nameSize 8, "report" copies 7 bytes; "archives"
    // copies 8 bytes without a NUL and the call fails, so the buffer must not be read as a string
    // after -1. The entry is used up: the next call returns the one after it.
    memcpy(out, e->d_name, len < nameSize ? len + 1 : nameSize);
    if (len >= nameSize) {
        DLOG(warnOnly, "Buffer too short to read directory (" << ptr(dir) << ") -> \"" << e->d_name << "\"");
        return -1;
    }
    if (type != nullptr) {
        // The type stored in the entry saves a system call per name; file systems that do not
        // supply it report DT_UNKNOWN, and only then is the entry looked up.
        switch (e->d_type) {
            case DT_DIR: *type = HN_FILETYPE_DIR; break;
            case DT_REG: *type = HN_FILETYPE_REG; break;
            case DT_LNK: *type = HN_FILETYPE_SYMLINK; break;
            case DT_UNKNOWN: {
                // Without following a final link: a walk must see links as
                // links, or it would descend into (and remove through) them.
                char full[HN_PATH_MAX + 1 + NAME_MAX + 1];
                snprintf(full, sizeof full, "%s%s", reinterpret_cast<const char*>(path), e->d_name);
                struct stat st;
                // The entry may vanish between being listed and being looked up, so a failure here
                // makes only the type unknown; the name is still returned with success.
                if (osal_fsSys.lstat(full, &st) != 0) {
                    int err = errno;
                    OLOG(2, "Cannot get file type (" << err << ") for path :" << HNLogPath(full));
                    *type = HN_FILETYPE_UNKNOWN;
                } else {
                    *type = typeOfMode(st.st_mode);
                }
                break;
            }
            default: *type = HN_FILETYPE_UNKNOWN; break;
        }
    }
    OLOG(4, "Read directory (" << ptr(dir) << ") -> \"" << out << "\"");
    return 0;
}

int OSAL_Dir::closeDir(bool strict, bool warnOnly) {
    if (dir == nullptr) {
        if (!strict) return 0;
        OLOG(2, "Invalid handle (closeDir)");
        return -1;
    }
    DIR* d = dir;
    // Cleared before the close, so that a failed closedir cannot be repeated on a stream already
    // given up. The copy in d serves the log.
    dir = nullptr;
    if (osal_fsSys.closedir(d) != 0) {
        int err = errno;
        DLOG(warnOnly, "Cannot close (" << err << ") directory (" << ptr(d) << ")");
        return -1;
    }
    OLOG(4, "Directory closed (" << ptr(d) << ")");
    return 0;
}

// ----------------------------------------------------------- path functions

namespace {
const char* cstr(const unsigned char* p) { return reinterpret_cast<const char*>(p); }
}  // namespace

// Follows links: a link to a directory reports the directory, and a link whose target is gone
// fails. Use osal_isSymlink to ask about the link itself.
int osal_getFileType(const unsigned char* path, HNFileType* type, bool silent) {
    struct stat st;
    if (osal_fsSys.stat(cstr(path), &st) != 0) {
        int err = errno;
        OLOG_UNLESS(silent, 2, "Cannot get file type (" << err << ") for path :" << HNLogPath(path));
        return -1;
    }
    if (type != nullptr) *type = typeOfMode(st.st_mode);
    return 0;
}

int osal_isSymlink(const unsigned char* path, bool* isLink, bool silent) {
    struct stat st;
    if (osal_fsSys.lstat(cstr(path), &st) != 0) {
        int err = errno;
        OLOG_UNLESS(silent, 2, "Cannot get link status (" << err << ") for path :" << HNLogPath(path));
        return -1;
    }
    if (isLink != nullptr) *isLink = S_ISLNK(st.st_mode);
    return 0;
}

// Creates one level only, so a missing parent is an error. A name already taken counts as success
// whatever kind of entry holds it, and existed tells the two cases apart, also when two processes
// race to create it.
int osal_mkdir(const unsigned char* path, bool* existed, bool silent) {
    bool was = false;
    if (osal_fsSys.mkdir(cstr(path), 0777) != 0) {
        int err = errno;
        if (err != EEXIST) {
            OLOG_UNLESS(silent, 2, "osal_mkdir : cannot create directory (" << err << ") at path " << HNLogPath(path));
            return -1;
        }
        was = true;
    }
    if (was)
        OLOG_UNLESS(silent, 5, "osal_mkdir : directory already exists at path " << HNLogPath(path));
    else
        OLOG_UNLESS(silent, 4, "osal_mkdir : directory created at path " << HNLogPath(path));
    if (existed != nullptr) *existed = was;
    return 0;
}

int osal_rmdir(const unsigned char* path, bool* removed) {
    bool done = true;
    if (osal_fsSys.rmdir(cstr(path)) != 0) {
        int err = errno;
        // A directory that is already gone is the wanted result, so it is success with removed set
        // to false. One that still has entries fails.
        if (err != ENOENT) {
            OLOG(2, "osal_rmdir : cannot remove directory (" << err << ") at path " << HNLogPath(path));
            return -1;
        }
        done = false;
    }
    if (done)
        OLOG(4, "osal_rmdir : directory removed at path " << HNLogPath(path));
    else
        OLOG(5, "osal_rmdir : directory not exists at path " << HNLogPath(path));
    if (removed != nullptr) *removed = done;
    return 0;
}

// Removes a name, and for a link the link rather than its target. Programs that have the file open
// can go on using it. A missing file is success with removed set to false.
int osal_rmfile(const unsigned char* path, bool* removed, bool silent) {
    bool done = true;
    if (osal_fsSys.unlink(cstr(path)) != 0) {
        int err = errno;
        if (err != ENOENT) {
            OLOG_UNLESS(silent, 2, "osal_rmfile : cannot remove file (" << err << ") at path " << HNLogPath(path));
            return -1;
        }
        done = false;
    }
    OLOG_UNLESS(silent, 4,
                "osal_rmfile : file " << (done ? "removed" : "not exists") << " at path " << HNLogPath(path));
    if (removed != nullptr) *removed = done;
    return 0;
}

// Replaces an existing target in one step, so others see either the old file or the new one. Both
// paths must lie on the same file system; nothing is copied across.
int osal_rename(const unsigned char* from, const unsigned char* to, bool silent) {
    if (osal_fsSys.rename(cstr(from), cstr(to)) != 0) {
        int err = errno;
        OLOG_UNLESS(
            silent, 2,
            "osal_rename : cannot rename file (" << err << ") at path " << HNLogPath(from) << " to " << HNLogPath(to));
        return -1;
    }
    OLOG_UNLESS(silent, 4, "osal_rename : file at path " << HNLogPath(from) << " renamed to " << HNLogPath(to));
    return 0;
}

int osal_exists(const unsigned char* path, bool* exists, bool silent) {
    if (path == nullptr) {
        OLOG_UNLESS(silent, 2, "osal_exists : NULL arg");
        return -1;
    }
    bool found = true;
    if (osal_fsSys.access(cstr(path), F_OK) != 0) {
        int err = errno;
        // ENOTDIR means that a part of the path is not a directory, as in "a.txt/b" where a.txt is
        // a file, so the path cannot exist. Other errors, such as no right to search a directory,
        // leave the question open and return -1 rather than false. Links are followed, so one
        // without a target counts as missing.
        if (err != ENOENT && err != ENOTDIR) {
            OLOG_UNLESS(silent, 2, "osal_exists : cannot check file (" << err << ") at path " << HNLogPath(path));
            return -1;
        }
        found = false;
    }
    if (exists == nullptr) return 0;
    *exists = found;
    OLOG_UNLESS(silent, 5,
                "osal_exists : check file (" << (found ? "exists" : "not exists") << ") at path " << HNLogPath(path));
    return 0;
}

// chmod ignores the umask, so unlike a new file or directory the path really ends up with 0777.
int osal_setAllRights(const unsigned char* path, bool silent) {
    if (osal_fsSys.chmod(cstr(path), 0777) != 0) {
        int err = errno;
        OLOG_UNLESS(silent, 2, "Cannot make chmod/0777 (" << err << ") at path : " << HNLogPath(path));
        return -1;
    }
    OLOG_UNLESS(silent, 4, "chmod/0777 at path : " << HNLogPath(path));
    return 0;
}

int osal_setTimes(const unsigned char* path, unsigned long long accessTime, unsigned long long modifyTime) {
    struct timeval tv[2];
    // The times are nanoseconds since the epoch and utimes takes seconds and microseconds, so the
    // last three digits are dropped: 1700000000123456789 becomes 1700000000 s and 123456 us.
    tv[0].tv_sec = static_cast<time_t>(accessTime / 1000000000ULL);
    tv[0].tv_usec = static_cast<suseconds_t>((accessTime / 1000ULL) % 1000000ULL);
    tv[1].tv_sec = static_cast<time_t>(modifyTime / 1000000000ULL);
    tv[1].tv_usec = static_cast<suseconds_t>((modifyTime / 1000ULL) % 1000000ULL);
    if (osal_fsSys.utimes(cstr(path), tv) != 0) {
        int err = errno;
        OLOG(2, "Cannot change aTime & mTime (" << err << ") at path : " << HNLogPath(path));
        return -1;
    }
    OLOG(4, "Set aTime = " << accessTime << " ; mTime = " << modifyTime << " at path : " << HNLogPath(path));
    return 0;
}

// Rewrites pattern in place, so it must be writable, with XXXXXX just before the suffix;
// "fileXXXXXX.tmp" goes with a suffixLength of 4. The file is created and left there empty, which
// keeps the name taken until the caller opens it.
int osal_mktemp(unsigned char* pattern, int suffixLength, bool) {
    int d = osal_fsSys.mkstemps(reinterpret_cast<char*>(pattern), suffixLength);
    if (d == -1) return -1;
    osal_fsSys.close(d);
    return 0;
}

int osal_getFSFreeSpace(const unsigned char* path, unsigned long long* freeBytes) {
    if (path == nullptr || path[0] == '\0') {
        OLOG(3, "osal_FSGetFreeSpace : Invalid path");
        return -1;
    }
    struct statvfs st;
    if (osal_fsSys.statvfs(cstr(path), &st) != 0) {
        int err = errno;
        OLOG(3, "OSAL_FSGetFreeSpace : Cannot get fstatfs (" << err << ") on directory (" << path << ")");
        return -1;
    }
    // f_bavail is what ordinary users may still fill, without the blocks reserved for root, and is
    // counted in units of f_frsize. The cast makes the product 64 bits wide: 4096 times 2000000 is
    // 8192000000, too much for 32 bits.
    unsigned long long bytes = static_cast<unsigned long long>(st.f_frsize) * st.f_bavail;
    if (freeBytes != nullptr) *freeBytes = bytes;
    OLOG(5, "OSAL_FSGetFreeSpace : get free space = " << bytes << " on FS of directory (" << path << ")");
    return 0;
}

// Resolves links, "." and ".." to an absolute path, which works only if the whole path exists.
// resolved must have room for PATH_MAX bytes, as no size is passed.
int osal_getRealPath(const unsigned char* path, unsigned char* resolved) {
    // Without a buffer the system would allocate one that nobody frees.
    if (resolved == nullptr || osal_fsSys.realpath(cstr(path), reinterpret_cast<char*>(resolved)) == nullptr) {
        // On failure the buffer holds whatever the resolution reached, maybe
        // without a terminator: show at most the buffer.
        std::string reached;
        if (resolved != nullptr) reached.assign(cstr(resolved), strnlen(cstr(resolved), PATH_MAX - 1));
        OLOG(2, "osal_getRealPath failed (\"" << reached.c_str() << "\") on path: " << HNLogPath(path));
        return -1;
    }
    return 0;
}

// Writes to none of its outputs, so they keep what the caller put there. The result separates a
// null path, -1, from other paths, -2.
int osal_getFSInfo(const char* path, int*, int*, int*, char*, int, char*, int) { return path == nullptr ? -1 : -2; }

int osal_is_mounted(const char*, bool&) { return -1; }

int osal_mount_cifs(const char*, const char*, const char*, const char*, const char*, const char*, char*, int) {
    return -1;
}

int osal_mount_nfs(const char*, const char*, const char*, char*, int) { return -1; }

// A null path means there is nothing to unmount and counts as success. Otherwise the external
// umount command is given the path as one element of a list that ends with a null pointer.
int osal_umount(const char* path) {
    if (path == nullptr) return 0;
    // "--" keeps a path that starts with "-" from being read as an option.
    const char* const argv[] = {"umount", "--", path, nullptr};
    osal_fsSys.run(argv);
    return 0;
}
