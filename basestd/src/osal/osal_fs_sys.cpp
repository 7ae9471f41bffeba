// Linux entries of the file system call table.
#include "osal_fs_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Each entry forwards to one C library call and hands back its result, leaving errno for the
// caller to read. Entries that take a path first go through nullPath, so a null path fails like a
// refused system call. Two do more: sysPoll builds the descriptor record, and sysRun starts a
// child process and waits for it. Callers go through the changeable table osal_fsSys, which starts
// as a copy of the constant kDefaults.
extern char** environ;

namespace {

// A null path would be undefined behaviour in the C library (several of its
// functions are declared nonnull); the kernel's own answer is EFAULT.
bool nullPath(const char* p) {
    // True means errno is already set, so a wrapper only has to return its own failure value, -1
    // or a null pointer.
    if (p != nullptr) return false;
    errno = EFAULT;
    return true;
}

// The library starts processes (osal_umount, and its programs theirs): no
// descriptor it opens may leak into them, so every one is close-on-exec.
int sysOpen(const char* p, int flags, mode_t mode) { return nullPath(p) ? -1 : ::open(p, flags | O_CLOEXEC, mode); }
int sysClose(int fd) { return ::close(fd); }
ssize_t sysRead(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t sysWrite(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
FILE* sysFdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }
int sysFclose(FILE* s) { return ::fclose(s); }
size_t sysFwrite(const void* d, size_t size, size_t count, FILE* s) { return ::fwrite(d, size, count, s); }
int sysFtruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
off_t sysLseek(int fd, off_t pos, int whence) { return ::lseek(fd, pos, whence); }
int sysFsync(int fd) { return ::fsync(fd); }
int sysFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int sysFlock(int fd, int op) { return ::flock(fd, op); }
int sysFadvise(int fd, off_t off, off_t len, int advice) { return ::posix_fadvise(fd, off, len, advice); }
void* sysMmap(void* a, size_t len, int prot, int flags, int fd, off_t off) {
    // Failure is MAP_FAILED, not a null pointer.
    return ::mmap(a, len, prot, flags, fd, off);
}
int sysMunmap(void* a, size_t len) { return ::munmap(a, len); }
DIR* sysOpendir(const char* p) { return nullPath(p) ? nullptr : ::opendir(p); }
struct dirent* sysReaddir(DIR* d) {
    // Null means either the end of the directory or an error. Only errno tells them apart, so it
    // has to be 0 before the call.
    return ::readdir(d);
}
int sysClosedir(DIR* d) { return ::closedir(d); }
int sysStat(const char* p, struct stat* st) { return nullPath(p) ? -1 : ::stat(p, st); }
int sysLstat(const char* p, struct stat* st) { return nullPath(p) ? -1 : ::lstat(p, st); }
int sysMkdir(const char* p, mode_t mode) { return nullPath(p) ? -1 : ::mkdir(p, mode); }
int sysRmdir(const char* p) { return nullPath(p) ? -1 : ::rmdir(p); }
int sysUnlink(const char* p) { return nullPath(p) ? -1 : ::unlink(p); }
int sysRename(const char* f, const char* t) { return (nullPath(f) || nullPath(t)) ? -1 : ::rename(f, t); }
int sysAccess(const char* p, int how) { return nullPath(p) ? -1 : ::access(p, how); }
int sysChmod(const char* p, mode_t mode) { return nullPath(p) ? -1 : ::chmod(p, mode); }
int sysUtimes(const char* p, const struct timeval t[2]) { return nullPath(p) ? -1 : ::utimes(p, t); }
// The name is written back into p, which must be writable: with "aXXXXXX.txt" and suffix 4, the
// six X are replaced.
int sysMkstemps(char* p, int suffix) { return nullPath(p) ? -1 : ::mkostemps(p, suffix, O_CLOEXEC); }
int sysStatvfs(const char* p, struct statvfs* st) { return nullPath(p) ? -1 : ::statvfs(p, st); }
char* sysRealpath(const char* p, char* r) {
    if (nullPath(p)) return nullptr;
    return ::realpath(p, r);
}

int sysPoll(int fd, short events, int timeoutMs) {
    struct pollfd p = {fd, events, 0};
    // Gives 0 on timeout and 1 when something happened. That can also be a hang-up or an error,
    // since poll reports those unasked and revents is not passed on.
    return ::poll(&p, 1, timeoutMs);
}

int sysRun(const char* const argv[]) {
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // argv must end with a null pointer. The cast only satisfies the signature; the strings are
    // not modified.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again; giving up
    // there would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // This is the raw wait status, not the exit code: exit code 1 arrives as 256, so decode it
    // with WIFEXITED and WEXITSTATUS.
    return status;
}

// Filled by position, so the order must match the struct. Swapping entries of the same signature,
// such as sysRmdir and sysUnlink, would still compile.
constexpr OSAL_FsSys kDefaults = {
    sysOpen,    sysClose,    sysRead,   sysWrite,    sysFdopen,  sysFclose,   sysFwrite, sysFtruncate,
    sysLseek,   sysFsync,    sysFstat,  sysFlock,    sysFadvise, sysMmap,     sysMunmap, sysOpendir,
    sysReaddir, sysClosedir, sysStat,   sysLstat,    sysMkdir,   sysRmdir,    sysUnlink, sysRename,
    sysAccess,  sysChmod,    sysUtimes, sysMkstemps, sysStatvfs, sysRealpath, sysPoll,   sysRun,
};

}  // namespace

OSAL_FsSys osal_fsSys = kDefaults;

// Changes to osal_fsSys do not reach this table, so assigning it back restores every entry.
const OSAL_FsSys& osal_fsSysDefaults() { return kDefaults; }
