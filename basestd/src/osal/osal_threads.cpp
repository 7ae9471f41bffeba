// Events, semaphores and thread launching on POSIX threads, Linux.
#include "osal_threads.h"

#include <cerrno>
#include <sched.h>
#include <sys/time.h>

#include "HNLog.h"
#include "osal_sys.h"

// Builds a latching event and a counting semaphore, each from a mutex and a condition, and
// launches detached threads. Timed waits share this conversion of a relative delay into the
// absolute wall-clock deadline that pthread_cond_timedwait expects; it reads osal_sysSeam, so a
// replaced clock also moves the deadlines. Flags and counts change under the object's mutex, but
// _initialised is read outside it, so initialise an object before sharing it and destroy it only
// after its last user is done. Failures return -1, and timedwait and trywait tell a unit taken (1)
// from none (0).
int MillisecsToAbsoluteTimespec(unsigned int ms, struct timespec* ts) {
    struct timeval tv {};
    osal_sysSeam.gettimeofday(&tv);
    if (tv.tv_sec < 0 || tv.tv_usec < 0) {
        HNLOG(HN_LOGM_OSAL, 1,
              "Incoherent values (tv_sec = " << static_cast<long long>(tv.tv_sec)
                                             << ", tv_usec = " << static_cast<long long>(tv.tv_usec) << ")");
        return -1;
    }
    tv.tv_sec += static_cast<time_t>(ms / 1000U);
    tv.tv_usec += static_cast<suseconds_t>(ms % 1000U) * 1000;
    // Carries at most one second, as both parts are below one second. At 10.8 s, 1500 ms gives 11
    // s and 1300000 us, which becomes 12 s and 300000 us. Without the carry, tv_nsec could reach a
    // full second and the wait would fail with EINVAL.
    if (tv.tv_usec >= 1000000) {
        tv.tv_sec += 1;
        tv.tv_usec -= 1000000;
    }
    ts->tv_sec = tv.tv_sec;
    ts->tv_nsec = static_cast<long>(tv.tv_usec) * 1000L;
    return 0;
}

// ---------------------------------------------------------------- OSAL_Event

int OSAL_Event::initEvent() {
    // Initialising a live mutex or condition again is undefined behaviour, so a second call is
    // refused until destroyEvent has run.
    if (_initialised) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::initEvent - Cannot initialize event (already initialized)");
        return -1;
    }
    int err = pthread_mutex_init(&_mx, nullptr);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::initEvent - Cannot initialize mutex (" << err << ")");
        return -1;
    }
    err = pthread_condattr_init(&_condAttr);
    if (err != 0) {
        // Each failure releases what was set up before it, in reverse order. _initialised is still
        // false then, so initEvent can be called again.
        pthread_mutex_destroy(&_mx);
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::initEvent - Cannot initialize condition attribute (" << err << ")");
        return -1;
    }
    err = pthread_cond_init(&_cond, &_condAttr);
    if (err != 0) {
        pthread_condattr_destroy(&_condAttr);
        pthread_mutex_destroy(&_mx);
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::initEvent - Cannot initialize condition (" << err << ")");
        return -1;
    }
    // An event set up again after destroyEvent starts without the notification it may have held
    // before.
    _notified = false;
    HNLOG(HN_LOGM_OSAL, 5, "OSAL_Event::initEvent - Event initialized (" << static_cast<const void*>(&_mx) << ")");
    _initialised = true;
    return 0;
}

int OSAL_Event::waitForNotification(unsigned int ms) {
    if (!_initialised) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::waitForNotification - Invalid handle");
        return -1;
    }
    int err = pthread_mutex_lock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::waitForNotification - Cannot lock mutex (" << err << ")");
        return -1;
    }
    // A notification that came before the wait is kept in the flag and used up here without
    // sleeping, whatever the value of ms.
    if (_notified) {
        _notified = false;
        HNLOG(HN_LOGM_OSAL, 5,
              "OSAL_Event::waitForNotification - already notified (" << static_cast<const void*>(&_mx) << ")");
        pthread_mutex_unlock(&_mx);
        return 0;
    }
    struct timespec ts {};
    // The deadline is taken with the mutex already held, so time spent getting the lock does not
    // shorten the delay.
    if (MillisecsToAbsoluteTimespec(ms, &ts) != 0) {
        pthread_mutex_unlock(&_mx);
        return -1;
    }
    HNLOG(HN_LOGM_OSAL, 5,
          "OSAL_Event::waitForNotification (ts.tv_sec = "
              << static_cast<long long>(ts.tv_sec) << " ; ts.tv_nsec = " << static_cast<long long>(ts.tv_nsec)
              << ") - Wait for notification (" << static_cast<const void*>(&_mx) << ")");
    // The mutex is released during the sleep, which lets notify get in, and is held again on
    // return, which is why the flag can be changed on the next line.
    const int waitErr = pthread_cond_timedwait(&_cond, &_mx, &ts);
    // Cleared on each outcome of the wait, so the notification that ended this one does not also
    // satisfy the next.
    _notified = false;
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::waitForNotification - Cannot unlock mutex (" << err << ")");
        return -1;
    }
    if (waitErr == 0) return 0;
    // A timeout returns 0 like a notification and shows only in the log, so the result says
    // whether the wait worked, not why it ended.
    if (waitErr == ETIMEDOUT) {
        HNLOG(HN_LOGM_OSAL, 3,
              "OSAL_Event::waitForNotification - Timed out (" << static_cast<const void*>(&_mx) << ")");
        return 0;
    }
    HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::waitForNotification - Cannot wait for notification (" << waitErr << ")");
    return -1;
}

int OSAL_Event::notify() {
    if (!_initialised) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::notify - Invalid handle");
        return -1;
    }
    int err = pthread_mutex_lock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::notify - Cannot lock mutex (" << err << ")");
        return -1;
    }
    // Notifications do not add up: three calls with nobody waiting let one later wait through.
    if (_notified) {
        HNLOG(HN_LOGM_OSAL, 5, "OSAL_Event::notify - Already notified (" << static_cast<const void*>(&_mx) << ")");
        pthread_mutex_unlock(&_mx);
        return 0;
    }
    HNLOG(HN_LOGM_OSAL, 5, "OSAL_Event::notify - Notify (" << static_cast<const void*>(&_mx) << ")");
    // Waking before the flag is set is harmless, because a woken waiter cannot return until the
    // mutex is released below. If the broadcast fails, the flag stays false.
    if (pthread_cond_broadcast(&_cond) != 0) {
        pthread_mutex_unlock(&_mx);
        return -1;
    }
    _notified = true;
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::notify - Cannot unlock mutex (" << err << ")");
        return -1;
    }
    return 0;
}

// Goes on after a failed step so that the others are still released, and reports -1 if one of them
// failed. The event counts as uninitialised afterwards in either case, so a second call returns 0.
// No thread may still be waiting, since destroying a condition in use is undefined.
int OSAL_Event::destroyEvent() {
    if (!_initialised) return 0;
    int result = 0;
    int err = pthread_cond_destroy(&_cond);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::destroyEvent - Cannot destroy condition (" << err << ")");
        result = -1;
    }
    err = pthread_condattr_destroy(&_condAttr);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::destroyEvent - Cannot destroy condition attribute (" << err << ")");
        result = -1;
    }
    err = pthread_mutex_destroy(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Event::destroyEvent - Cannot destroy mutex (" << err << ")");
        result = -1;
    }
    HNLOG(HN_LOGM_OSAL, 5, "OSAL_Event::destroyEvent - Event destroyed (" << static_cast<const void*>(&_mx) << ")");
    _initialised = false;
    return result;
}

// ------------------------------------------------------------ OSAL_Semaphore

namespace {
// Out of line: the log statement may rethrow a cancellation, which a
// destructor cannot let through.
void logSemaphoreNotDestroyed() {
    HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::~OSAL_Semaphore - Cannot destroy semaphore (");
}
}  // namespace

// Does nothing more if destroySemaphore was already called or init never succeeded, as
// destroySemaphore then returns 0 at once.
OSAL_Semaphore::~OSAL_Semaphore() {
    if (destroySemaphore() != 0) logSemaphoreNotDestroyed();
}

// A zero-filled glibc mutex is a valid unlocked mutex, so locking one that
// was never initialised (or was destroyed) would succeed and a wait would
// hang; refuse it with EINVAL, the lock failure of an invalid mutex.
int OSAL_Semaphore::lock(int* err) {
    *err = _initialised ? pthread_mutex_lock(&_mx) : EINVAL;
    return *err;
}

int OSAL_Semaphore::init(unsigned int initial) {
    // MAX_COUNT itself is a legal start value. This refusal, unlike the others, is not logged.
    if (initial > MAX_COUNT) return -1;
    if (_initialised) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::init - Cannot initialize semaphore (already initialized)");
        return -1;
    }
    int err = pthread_mutex_init(&_mx, nullptr);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::init - Cannot initialize mutex (" << err << ")");
        return -1;
    }
    err = pthread_condattr_init(&_condAttr);
    if (err != 0) {
        // As in the event, a failed step undoes the earlier ones and leaves the semaphore
        // uninitialised, so init can be tried again.
        pthread_mutex_destroy(&_mx);
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::init - Cannot initialize condition attribute (" << err << ")");
        return -1;
    }
    err = pthread_cond_init(&_cond, &_condAttr);
    if (err != 0) {
        pthread_condattr_destroy(&_condAttr);
        pthread_mutex_destroy(&_mx);
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::init - Cannot initialize condition (" << err << ")");
        return -1;
    }
    // Set without the lock, which is sound only because no other thread may use the semaphore
    // before init returns.
    _count = initial;
    _initialised = true;
    return 0;
}

int OSAL_Semaphore::wait() {
    int err;
    if (lock(&err) != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::wait - Cannot lock mx (" << err << ")");
        return -1;
    }
    // The count is tested again after each wake-up: a condition may wake without a signal, and
    // another thread may take the unit before the woken one gets the mutex. With one post, a
    // trywait that locks first leaves 0, and this waiter goes back to sleep instead of taking the
    // count below zero.
    while (_count == 0) {
        err = pthread_cond_wait(&_cond, &_mx);
        if (err != 0) {
            HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::wait - pthread_cond_wait failed (" << err << ")");
            pthread_mutex_unlock(&_mx);
            return -1;
        }
    }
    // Still under the same lock as the test of the loop, so two threads cannot take the same unit.
    --_count;
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::wait - Cannot unlock mx (" << err << ")");
        return -1;
    }
    return 0;
}

// Returns 1 with a unit taken, 0 on timeout and -1 on error, so a plain test for non-zero would
// take an error for success.
int OSAL_Semaphore::timedwait(unsigned int ms) {
    struct timespec ts {};
    // Computed once, before the lock and the loop, so neither waiting for the mutex nor repeated
    // wake-ups extend the total delay.
    if (MillisecsToAbsoluteTimespec(ms, &ts) != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::timedwait - MillisecsToAbsoluteTimespec failed");
        return -1;
    }
    HNLOG(HN_LOGM_OSAL, 5,
          "OSAL_Semaphore::timedwait (ts.tv_sec = " << static_cast<long long>(ts.tv_sec)
                                                    << " ; ts.tv_nsec = " << static_cast<long long>(ts.tv_nsec) << ")");
    int err;
    if (lock(&err) != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::timedwait - Cannot lock mx (" << err << ")");
        return -1;
    }
    int result = 1;
    // A free unit is taken without looking at the deadline. With ms = 0 the call therefore
    // succeeds if the count is above 0, and otherwise times out at once.
    while (_count == 0) {
        err = pthread_cond_timedwait(&_cond, &_mx, &ts);
        if (err == ETIMEDOUT) {
            result = 0;
            break;
        }
        if (err != 0) {
            HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::timedwait - pthread_cond_wait failed (" << err << ")");
            pthread_mutex_unlock(&_mx);
            return -1;
        }
    }
    // After a timeout the count is not touched, so a unit posted at that moment stays for a later
    // caller.
    if (result == 1) --_count;
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::timedwait - Cannot unlock mx (" << err << ")");
        return -1;
    }
    return result;
}

// Does not sleep on the condition, though it can block briefly on the mutex while another thread
// holds it. Returns 1, 0 or -1 as timedwait does.
int OSAL_Semaphore::trywait() {
    int err;
    if (lock(&err) != 0) return -1;
    int result = 0;
    if (_count > 0) {
        --_count;
        result = 1;
    }
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::trywait - Cannot unlock mx (" << err << ")");
        return -1;
    }
    return result;
}

int OSAL_Semaphore::post() {
    int err;
    if (lock(&err) != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::post - Cannot lock mx (" << err << ")");
        return -1;
    }
    int result = 0;
    // Every post signals: with several waiters, a second post landing before
    // the first woken waiter runs would otherwise leave a waiter asleep while
    // a unit is free.
    err = pthread_cond_signal(&_cond);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::post - Cannot post(" << err << ")");
        result = -1;
    } else if (_count >= MAX_COUNT) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::post - Cannot increment count");
        result = -1;
    } else {
        // Reached only below MAX_COUNT, so the count cannot pass that limit; a post at the limit
        // returns -1 and adds nothing.
        ++_count;
    }
    err = pthread_mutex_unlock(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::post - Cannot unlock mx (" << err << ")");
        return -1;
    }
    return result;
}

// Carries on past a failed step and marks the semaphore uninitialised even when it returns -1.
// Later calls to wait or post then fail in lock with EINVAL instead of touching a destroyed mutex.
// Nobody may be waiting when it is called.
int OSAL_Semaphore::destroySemaphore() {
    if (!_initialised) return 0;
    int result = 0;
    int err = pthread_cond_destroy(&_cond);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::destroySemaphore - Cannot destroy condition (" << err << ")");
        result = -1;
    }
    err = pthread_condattr_destroy(&_condAttr);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::destroySemaphore - Cannot destroy condition attribute (" << err << ")");
        result = -1;
    }
    err = pthread_mutex_destroy(&_mx);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "OSAL_Semaphore::destroySemaphore - Cannot destroy mutex (" << err << ")");
        result = -1;
    }
    HNLOG(HN_LOGM_OSAL, 5,
          "OSAL_Semaphore::destroySemaphore - Semaphore destroyed (" << static_cast<const void*>(&_mx) << ")");
    _initialised = false;
    return result;
}

// ----------------------------------------------------------------- threads

const char* osal_qosToString(OSAL_QOS qos) {
    switch (qos) {
        case OSAL_QOS_UNSPECIFIED: return "unspecified";
        case OSAL_QOS_EFFICIENCY: return "efficiency";
        case OSAL_QOS_PERFORMANCE: return "performance";
        case OSAL_QOS_DEFAULT: return "default";
    }
    // Reached for a value outside the enumerators. All results are string literals, so the caller
    // must not free them.
    return "";
}

// Returns 0 or a pthread error number, not -1, and leaves the logging to the caller.
int osal_setThreadQoS(pthread_t thread, OSAL_QOS qos) {
    // Linux has no QoS classes. Efficiency (background work) runs under
    // SCHED_BATCH: lower priority in contention but never starved, unlike
    // SCHED_IDLE. The other classes keep the inherited scheduling, since
    // raising it needs privileges a thread launcher should not assume.
    if (qos != OSAL_QOS_EFFICIENCY) return 0;
    struct sched_param param {};
    // SCHED_BATCH accepts no static priority other than 0.
    param.sched_priority = 0;
    return pthread_setschedparam(thread, SCHED_BATCH, &param);
}

// The thread is detached, so nobody can join it: a caller that needs to know when it ends has to
// use an event or semaphore. Whatever arg points to must stay valid for as long as fn uses it. The
// name appears only in the log and is not given to the thread.
int osal_launchThread(void* (*fn)(void*), unsigned int stackSize, void* arg, const char* name, OSAL_QOS qos) {
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "Cannot initialize thread attributes (" << err << ")");
        return -1;
    }
    size_t defaultStack = 0;
    err = pthread_attr_getstacksize(&attr, &defaultStack);
    if (err != 0) HNLOG(HN_LOGM_OSAL, 3, "Cannot get stack size attribute (" << err << ")");
    // 0 keeps the default stack size. A size the system refuses, such as one below its minimum,
    // stops the launch instead of falling back to the default.
    if (stackSize != 0) {
        err = pthread_attr_setstacksize(&attr, stackSize);
        if (err != 0) {
            HNLOG(HN_LOGM_OSAL, 1, "Cannot set stack size thread attribute (" << err << ")");
            pthread_attr_destroy(&attr);
            return -1;
        }
    }
    pthread_t thread;
    // fn may run, and even finish, before this call returns, so arg has to be complete beforehand.
    err = pthread_create(&thread, &attr, fn, arg);
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 1, "Cannot launch thread (" << err << ")");
        pthread_attr_destroy(&attr);
        return -1;
    }
    // glibc's attributes take no SCHED_BATCH, so the class is given to the
    // thread itself, before it is detached (its handle is valid until then).
    err = osal_setThreadQoS(thread, qos);
    // A refused class is only logged: the thread is already running, and the launch still returns
    // 0.
    if (err != 0) {
        HNLOG(HN_LOGM_OSAL, 3, "Cannot set QoS thread attribute (" << err << ")");
    } else {
        HNLOG(HN_LOGM_OSAL, 5, "Set QoS to " << osal_qosToString(qos) << " for thread \"" << name << "\"");
    }
    // The attributes were used up by pthread_create, so destroying them does not affect the
    // running thread.
    err = pthread_attr_destroy(&attr);
    if (err != 0) HNLOG(HN_LOGM_OSAL, 1, "Cannot destroy thread attributes (" << err << ")");
    // Lets the system release the thread's resources when it ends. The handle must not be used
    // after this.
    err = pthread_detach(thread);
    if (err != 0) HNLOG(HN_LOGM_OSAL, 1, "Cannot detach thread (" << err << ")");
    return 0;
}
