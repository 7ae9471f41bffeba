// Lock interface, the silent mutex the library uses internally, and the
// guard that serialises the creation of singletons.
#pragma once
#include "hnBase.h"
#include "osal_mutex.h"

class HNLockIntf : public hn_interface_base_qualifier {
public:
    virtual int lock() = 0;
    virtual int unlock() = 0;
};

// Initialised in its constructor; becomes a no-op lock when that failed.
class HNMutexSilent : public HNLockIntf, public hn_no_duplic {
public:
    HNMutexSilent();
    ~HNMutexSilent() override;
    int lock() override;
    int unlock() override;

protected:
    OSAL_Mutex _mutex;
    bool _usable = false;
};

class HNMutexSilentUq : public HNMutexSilent {
public:
    HNMutexSilentUq();
    ~HNMutexSilentUq() override;
};

struct HNSingletonMutex {
    static bool ready;              // true exactly while _mutex exists
    static HNMutexSilentUq _mutex;  // constructed by the thread module's static initialiser
};
