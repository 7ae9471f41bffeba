// The lowest layer of the base library's file handling: open files, memory
// mappings, directory streams and path operations over the system calls.
// Nothing here throws: every operation returns 0 or -1 and logs what
// happened under the module "OSAL" with the system error number. HNFile and
// HNDir turn these statuses into exceptions.
#pragma once
#include <stdio.h>
#include <dirent.h>
#include "hnBase.h"
#include "HNStreamLogger.h"

enum HNFileType : int {
    HN_FILETYPE_REG = 1,
    HN_FILETYPE_DIR = 2,
    HN_FILETYPE_SYMLINK = 3,
    HN_FILETYPE_NOTEXISTS = 4,
    HN_FILETYPE_EFS = 10,
    HN_FILETYPE_FIFO = 21,
    HN_FILETYPE_SOCK = 22,
    HN_FILETYPE_BSPE = 23,
    HN_FILETYPE_CSPE = 24,
    HN_FILETYPE_DOOR = 25,
    HN_FILETYPE_UNKNOWN = 50,
    HN_FILETYPE_OUTOFPROT = 98,
    HN_FILETYPE_ERROR = 99,
    HN_FILETYPE_RAWDISK = 401,
    HN_FILETYPE_RAWVOL = 402,
    HN_FILETYPE_MNTPOINT = 500,
};

enum HNOpenMode : int {
    HN_OPENMODE_RWNOTEXISTING = 1,
    HN_OPENMODE_RWEXISTING = 2,
    HN_OPENMODE_RWCANCREATE = 3,
    HN_OPENMODE_RDONLY = 4,
};

enum : unsigned short {
    HN_OPENFLAG_NOCACHE = 0x0001,
    HN_OPENFLAG_LOCK = 0x0010,
    HN_OPENFLAG_LOCKWAIT = 0x0020,
    HN_OPENFLAG_BUFFERED = 0x0040,
    HN_OPENFLAG_MKPARENTS = 0x0100,
    // For reading what must not hold the program up: opens a regular file or
    // a pipe without waiting for a writer, and refuses the rest (a device, a
    // directory). A read of such a pipe ends at once when it has no writer,
    // and waits HN_PIPE_WAIT_MS at most for a writer that says nothing.
    HN_OPENFLAG_NOWAIT = 0x0200,
};

enum { HN_PIPE_WAIT_MS = 2000 };

// Path and text buffers of the layer hold this many bytes plus the NUL.
enum { HN_PATH_MAX = 4096 };

HNStreamLogger& operator<<(HNStreamLogger& s, HNFileType v);
HNStreamLogger& operator<<(HNStreamLogger& s, HNOpenMode v);

// A path as log lines show it: in double quotes, an empty path as (root).
class HNLogPath : public HNStreamLoggerImpl {
public:
    explicit HNLogPath(const void* path) : _path(static_cast<const char*>(path)) {}
    void print(std::ostringstream& os) const override;

private:
    const char* _path;
};

class OSAL_File : public hn_no_duplic {
public:
    OSAL_File() = default;
    ~OSAL_File() override;

    int open(const unsigned char* path, HNOpenMode mode, unsigned short options, bool silent);
    int writeFix(const void* data, unsigned int length);
    int read(void* buffer, unsigned int* length, bool silent);
    int truncate(unsigned long long size);
    int seekSet(unsigned long long position);
    int sync();
    int getSize(unsigned long long* size, unsigned long long* realSize, bool silent);
    int close(bool silent, bool strict);

    bool isOpen() const { return fd != -1 || stream != nullptr; }

    int fd = -1;
    FILE* stream = nullptr;
    bool buffered = false;
};

class OSAL_Map {
public:
    OSAL_Map() = default;

    int map(const unsigned char* path, bool writable, unsigned int size, char** addr, unsigned int* mappedSize);
    int unmap(bool strict);

    int fd = -1;
    void* addr = nullptr;
    unsigned int size = 0;
};

class OSAL_Dir : public hn_no_duplic {
public:
    OSAL_Dir() = default;
    ~OSAL_Dir() override;

    int openDir(const unsigned char* path, bool warnOnly);
    int readDir(void* name, unsigned int nameSize, HNFileType* type, bool warnOnly);
    int closeDir(bool strict, bool warnOnly);

    DIR* dir = nullptr;
    unsigned char path[HN_PATH_MAX + 1] = {0};
    unsigned long long pathLen = 0;
};

int osal_getFileType(const unsigned char* path, HNFileType* type, bool silent);
// Like osal_getFileType, but a final symbolic link is not followed.
int osal_isSymlink(const unsigned char* path, bool* isLink, bool silent);
int osal_mkdir(const unsigned char* path, bool* existed, bool silent);
int osal_rmdir(const unsigned char* path, bool* removed);
int osal_rmfile(const unsigned char* path, bool* removed, bool silent);
int osal_rename(const unsigned char* from, const unsigned char* to, bool silent);
int osal_exists(const unsigned char* path, bool* exists, bool silent);
int osal_setAllRights(const unsigned char* path, bool silent);
int osal_setTimes(const unsigned char* path, unsigned long long accessTime, unsigned long long modifyTime);
int osal_mktemp(unsigned char* pattern, int suffixLength, bool silent);
int osal_getFSFreeSpace(const unsigned char* path, unsigned long long* freeBytes);
// `resolved` must hold PATH_MAX bytes (4096 on Linux).
int osal_getRealPath(const unsigned char* path, unsigned char* resolved);

// Mount services are not offered on this platform; the argument lists are
// those of the program family.
int osal_getFSInfo(const char* path, int* a, int* b, int* c, char* d, int dSize, char* e, int eSize);
int osal_is_mounted(const char* path, bool& mounted);
int osal_mount_cifs(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f, char* err,
                    int errSize);
int osal_mount_nfs(const char* a, const char* b, const char* c, char* err, int errSize);
int osal_umount(const char* path);
