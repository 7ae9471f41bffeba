// The library-level thread launcher: detached threads with a private copy of
// their data, the tunable default stack size and an exception barrier.
#pragma once
#include "osal_threads.h"

class HNThread {
public:
    // Same values as OSAL_QOS, passed through unchanged.
    enum HN_QOS : int {
        HN_QOS_UNSPECIFIED = OSAL_QOS_UNSPECIFIED,
        HN_QOS_EFFICIENCY = OSAL_QOS_EFFICIENCY,
        HN_QOS_PERFORMANCE = OSAL_QOS_PERFORMANCE,
        HN_QOS_DEFAULT = OSAL_QOS_DEFAULT,
    };

    // Runs fn(data, userArg) on a new detached thread. With dataSize non-zero
    // the thread gets its own copy of data, freed when fn returns, so the
    // caller may reuse its buffer at once; userArg is passed as is. A
    // stackSize of 0 takes BASE_DEFAULT_THREAD_STACK. Throws HNException.
    static void launchThread(void* (*fn)(void*, void*), unsigned int stackSize, void* data, unsigned int dataSize,
                             const char* name, HN_QOS qos, void* userArg);

    // Entry of every thread started by launchThread; owns and frees record.
    static void* threadMgrFunc(void* record);
};

// System-wide id of the calling thread; throws HNException on failure.
unsigned long long HNGetCurrentThreadId();
