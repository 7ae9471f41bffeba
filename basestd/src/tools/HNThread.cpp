// Thread launching with a data copy and an exception barrier.
#include "HNThread.h"

#include "HNException.h"
#include "HNSys.h"
#include "osal_mutex.h"
#include "hnTunablesTable.h"
#include "osal_sys.h"

namespace {

// Carries a function, its data and its user argument to a new thread in one heap record, since the
// thread entry takes a single pointer. launchThread fills the record, and ownership of it and of
// the private copy passes to threadMgrFunc once osal_launchThread returns 0; before that, the
// launcher frees both. dataSize travels along because it alone tells the thread whether data is a
// copy to free or the caller's own pointer.
struct ThreadStart {
    void* (*fn)(void*, void*);
    void* data;
    unsigned int dataSize;  // non-zero: data is a private copy to free
    void* userArg;
};

}  // namespace

void HNThread::launchThread(void* (*fn)(void*, void*), unsigned int stackSize, void* data, unsigned int dataSize,
                            const char* name, HN_QOS qos, void* userArg) {
    // Declared outside the try so that the handler can reach it.
    void* copy = nullptr;
    try {
        if (dataSize != 0) {
            copy = osal_procAlloc(dataSize);
            if (copy == nullptr) HNTHROW(HNException::HN_EXC_ERROR, "launchThread: Memory allocation error");
            HNSys::memcpy(copy, data, dataSize);
        }
        auto* record = static_cast<ThreadStart*>(osal_procAlloc(sizeof(ThreadStart)));
        if (record == nullptr) HNTHROW(HNException::HN_EXC_ERROR, "launchThread: Memory allocation error");
        record->fn = fn;
        record->data = dataSize != 0 ? copy : data;
        record->dataSize = dataSize;
        record->userArg = userArg;
        if (stackSize == 0) stackSize = BASE_DEFAULT_THREAD_STACK;
        if (osal_launchThread(HNThread::threadMgrFunc, stackSize, record, name, static_cast<OSAL_QOS>(qos)) != 0) {
            // The handler frees only the copy, and record is out of scope there.
            osal_procFree(record);
            HNTHROW(HNException::HN_EXC_ERROR, "launchThread: Cannot launch thread");
        }
    } catch (HNException& e) {
        // Until the thread runs, the copy is ours to free.
        osal_procFree(copy);
        HN_REPORT(e, "ECT");
        throw;
    }
}

void* HNThread::threadMgrFunc(void* record) {
    auto* start = static_cast<ThreadStart*>(record);
    try {
        start->fn(start->data, start->userArg);
    } catch (...) {
        // Ending the exception here lets the two frees below run and keeps it from leaving the
        // thread's entry function.
        HNLOG(HN_LOGM_THRD, 2, "Exception occured during thread execution");
    }
    if (start->dataSize != 0) osal_procFree(start->data);
    osal_procFree(start);
    return nullptr;
}

// A failure is thrown inside the try so that HN_CATCH_ECT reports and rethrows it; the return is
// reached only after a successful call.
unsigned long long HNGetCurrentThreadId() {
    unsigned long long id = 0;
    try {
        if (osal_getThreadID(&id) != 0) HNTHROW(HNException::HN_EXC_ERROR, "osal_getThreadID failure");
    }
    HN_CATCH_ECT
    return id;
}
