// Events, counting semaphores and the OS-level thread launcher. Two-phase
// objects (construct, init; destroy, destruct) that report by return code
// and log under the module "OSAL"; nothing here throws.
#pragma once
#include <pthread.h>
#include <ctime>
#include "hnBase.h"

// Absolute wall-clock deadline ms milliseconds from now; 0 or -1.
int MillisecsToAbsoluteTimespec(unsigned int ms, struct timespec* ts);

// A wake-up that is remembered when nobody waits; several notifications
// before a wait count as one.
class OSAL_Event : public hn_no_duplic {
public:
    OSAL_Event() = default;
    ~OSAL_Event() override = default;  // the owner calls destroyEvent
    int initEvent();
    // 0 when notified and also when ms elapsed first; -1 on failure.
    int waitForNotification(unsigned int ms);
    int notify();
    int destroyEvent();

private:
    bool _notified = false;
    pthread_mutex_t _mx{};
    pthread_condattr_t _condAttr{};
    pthread_cond_t _cond{};
    bool _initialised = false;
};

// Counting semaphore limited to 32767.
class OSAL_Semaphore : public hn_no_duplic {
public:
    enum { MAX_COUNT = 32767 };
    OSAL_Semaphore() = default;
    ~OSAL_Semaphore() override;
    int init(unsigned int initial);
    int wait();
    // 1 when a unit was taken, 0 when ms elapsed first, -1 on failure.
    int timedwait(unsigned int ms);
    // 1 when a unit was taken, 0 when none was available, -1 on failure.
    int trywait();
    int post();
    int destroySemaphore();

private:
    int lock(int* err);
    unsigned int _count = 0;
    pthread_mutex_t _mx{};
    pthread_condattr_t _condAttr{};
    pthread_cond_t _cond{};
    bool _initialised = false;
};

enum OSAL_QOS : int {
    OSAL_QOS_UNSPECIFIED = 0,
    OSAL_QOS_EFFICIENCY = 1,
    OSAL_QOS_PERFORMANCE = 2,
    OSAL_QOS_DEFAULT = 3,
};

const char* osal_qosToString(OSAL_QOS qos);
// Gives thread the scheduling that stands for qos; 0 or an error number.
int osal_setThreadQoS(pthread_t thread, OSAL_QOS qos);
// Starts a detached thread running fn(arg); stackSize 0 keeps the system
// default. name only appears in the log.
int osal_launchThread(void* (*fn)(void*), unsigned int stackSize, void* arg, const char* name, OSAL_QOS qos);
