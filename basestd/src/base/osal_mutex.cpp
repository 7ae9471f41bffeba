// Linux implementation of the plain OS mutex and of thread identity.
#include "osal_mutex.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The mutex stands below the logger: its failures go to standard error.
void mutexError(const char* what, int err) {
    if (err == 0) {
        std::fprintf(stderr, "%s\n", what);
    } else {
        std::fprintf(stderr, "%s (%d)\n", what, err);
    }
    std::fflush(stderr);
}
}  // namespace

int OSAL_Mutex::initMutex(const char* /*name*/) {
    if (_initialised) {
        mutexError("OSAL_Mutex::initMutex - Cannot initialize mutex (already initialized)", 0);
        return -1;
    }
    int err = pthread_mutex_init(&_mx, nullptr);
    if (err != 0) {
        mutexError("OSAL_Mutex::initMutex - Cannot initialize mutex", err);
        return -1;
    }
    _initialised = true;
    return 0;
}

int OSAL_Mutex::lockMutex() {
    if (!_initialised) {
        mutexError("OSAL_Mutex::lockMutex - Invalid handle", 0);
        return -1;
    }
    int err = pthread_mutex_lock(&_mx);
    if (err != 0) {
        mutexError("OSAL_Mutex::lockMutex - Cannot lock mutex", err);
        return -1;
    }
    return 0;
}

int OSAL_Mutex::unlockMutex() {
    if (!_initialised) {
        mutexError("OSAL_Mutex::unlockMutex - Invalid handle", 0);
        return -1;
    }
    int err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        mutexError("OSAL_Mutex::unlockMutex - Cannot unlock mutex", err);
        return -1;
    }
    return 0;
}

int OSAL_Mutex::destroyMutex() {
    if (!_initialised) return 0;
    _initialised = false;
    int err = pthread_mutex_destroy(&_mx);
    if (err != 0) {
        mutexError("OSAL_Mutex::destroyMutex - Cannot cleanup mutex", err);
        return -1;
    }
    return 0;
}

namespace {
// Every log line asks for the thread id and a system call costs more than
// building the line, so each thread remembers its id. A fork child gets a
// new id: the fork generation tells the forking thread's copy is stale.
std::atomic<unsigned> forkGeneration{1};
thread_local unsigned cachedGeneration = 0;
thread_local unsigned long long cachedTid = 0;

void afterForkInChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

int osal_getThreadID(unsigned long long* id) {
    if (id == nullptr) return 0;
    unsigned gen = forkGeneration.load(std::memory_order_relaxed);
    if (cachedGeneration != gen) {
        static const int registered = pthread_atfork(nullptr, nullptr, afterForkInChild);
        (void)registered;
        gen = forkGeneration.load(std::memory_order_relaxed);
        long tid = syscall(SYS_gettid);
        cachedTid = tid > 0 ? static_cast<unsigned long long>(tid) : static_cast<unsigned long long>(pthread_self());
        cachedGeneration = gen;
    }
    *id = cachedTid;
    return 0;
}

void osal_setThreadName(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    // Linux keeps at most 15 characters and refuses longer names outright,
    // so a long name is cut rather than lost.
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

int osal_getThreadName(char* buf, unsigned long len) {
    if (buf == nullptr) return EINVAL;
    return pthread_getname_np(pthread_self(), buf, len);
}
