// The system calls of the file system layer, reached through one table so
// that tests can replace single entries (inject EINTR, EACCES, ENOSPC, short
// writes, failing directory reads) and reach the error paths for real.
// Production code never changes the table.
#pragma once
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>

struct OSAL_FsSys {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    FILE* (*fdopen)(int fd, const char* mode);
    int (*fclose)(FILE* stream);
    size_t (*fwrite)(const void* data, size_t size, size_t count, FILE* stream);
    int (*ftruncate)(int fd, off_t size);
    off_t (*lseek)(int fd, off_t pos, int whence);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*flock)(int fd, int op);
    int (*fadvise)(int fd, off_t offset, off_t len, int advice);  // returns an error number
    void* (*mmap)(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t len);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*access)(const char* path, int how);
    int (*chmod)(const char* path, mode_t mode);
    int (*utimes)(const char* path, const struct timeval times[2]);
    int (*mkstemps)(char* pattern, int suffixLength);
    int (*statvfs)(const char* path, struct statvfs* st);
    char* (*realpath)(const char* path, char* resolved);
    // poll() on one descriptor.
    int (*poll)(int fd, short events, int timeoutMs);
    // Runs argv[0] (looked up in PATH) with the given arguments, no shell,
    // standard output and error discarded; waits for it. Returns the wait
    // status, or -1 when it could not be started.
    int (*run)(const char* const argv[]);
};

// The live table, used by every osal_fs call.
extern OSAL_FsSys osal_fsSys;
// The system's own entries.
const OSAL_FsSys& osal_fsSysDefaults();
