// Plain OS mutex and the calling thread's identity. These sit below the
// logger, so they report on standard error and never log through HNLog.
#pragma once
#include <pthread.h>
#include "hnBase.h"

class OSAL_Mutex : public hn_no_duplic {
public:
    OSAL_Mutex() = default;
    ~OSAL_Mutex() override = default;  // does not release the OS mutex
    int initMutex(const char* name);
    int lockMutex();
    int unlockMutex();
    int destroyMutex();

private:
    pthread_mutex_t _mx{};
    bool _initialised = false;
};

// Linux: the kernel thread id (gettid).
int osal_getThreadID(unsigned long long* id);
void osal_setThreadName(const char* name);
int osal_getThreadName(char* buf, unsigned long len);
