// The simulator's system calls that tests must be able to fail, reached
// through one table: a full disk under the commit journal or the event log
// (ENOSPC, a short write, a failing sync), no descriptor left for a new
// connection (EMFILE). Production code never changes the table.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace sim {

struct SimSys {
    int (*accept4)(int fd, sockaddr* addr, socklen_t* len, int flags);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t at);
    int (*fdatasync)(int fd);
    int (*ftruncate)(int fd, off_t size);
};

// The live table.
extern SimSys simSys;
// The system's own entries.
const SimSys& simSysDefaults();

}  // namespace sim
