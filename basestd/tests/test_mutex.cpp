// OS mutex, silent mutex, singleton guard and thread identity.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "HNMutex.h"
#include "osal_mutex.h"
#include "vok/testing/LogCapture.h"

using vok::testing::FdCapture;
using vok::testing::LogCapture;

// Covers the locking classes and thread identity calls against the real OS. The mutex tests walk
// through valid and invalid call orders, comparing return codes and, where messages matter, the
// exact bytes sent to descriptor 2. The thread tests compare the wrappers with the kernel's own
// answers, doing the work inside a second thread and joining it before its results are used.
TEST(OsalMutex, LifecycleAndMisuseMessages) {
    OSAL_Mutex m;
    FdCapture err(2);
    EXPECT_EQ(m.destroyMutex(), 0);  // never initialised: nothing to do, nothing said
    EXPECT_EQ(m.lockMutex(), -1);
    EXPECT_EQ(m.unlockMutex(), -1);
    EXPECT_EQ(m.initMutex("m"), 0);
    EXPECT_EQ(m.initMutex("m"), -1);
    EXPECT_EQ(m.lockMutex(), 0);
    EXPECT_EQ(m.unlockMutex(), 0);
    EXPECT_EQ(m.destroyMutex(), 0);
    EXPECT_EQ(m.lockMutex(), -1);        // released: invalid again
    EXPECT_EQ(m.initMutex("again"), 0);  // and it can be initialised again
    EXPECT_EQ(m.destroyMutex(), 0);
    // Four of the calls above fail and each writes one line; the calls that return 0 add nothing.
    EXPECT_EQ(err.finish(),
              "OSAL_Mutex::lockMutex - Invalid handle\n"
              "OSAL_Mutex::unlockMutex - Invalid handle\n"
              "OSAL_Mutex::initMutex - Cannot initialize mutex (already initialized)\n"
              "OSAL_Mutex::lockMutex - Invalid handle\n");
}

namespace {
// A silent mutex whose initialisation failed.
struct UnusableMutex : HNMutexSilent {
    // The base constructor has already run, so the working mutex is released first and the flag
    // cleared afterwards. From then on lock() and unlock() return 0 without locking.
    UnusableMutex() {
        _mutex.destroyMutex();
        _usable = false;
    }
};
}  // namespace

TEST(HNMutexSilent, FailedInitialisationMakesANoOpLock) {
    UnusableMutex m;
    FdCapture err(2);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);  // would block forever on a real, non-recursive mutex
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(err.finish(), "");
}

TEST(HNMutexSilent, SerialisesThreads) {
    HNMutexSilent m;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            // ASSERT_EQ leaves only this lambda, so a failed lock ends one worker and the other
            // threads carry on.
            ASSERT_EQ(m.lock(), 0);
            ++counter;
            ASSERT_EQ(m.unlock(), 0);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    // 3 threads times 20000 rounds; an increment lost to a race would leave the total lower.
    EXPECT_EQ(counter, 60000);
}

TEST(HNSingletonMutex, ReadyOnceStaticInitialisationRan) {
    EXPECT_TRUE(HNSingletonMutex::ready);
    EXPECT_EQ(HNSingletonMutex::_mutex.lock(), 0);
    EXPECT_EQ(HNSingletonMutex::_mutex.unlock(), 0);
}

TEST(ThreadIdentity, KernelThreadIds) {
    FdCapture err(2);
    EXPECT_EQ(osal_getThreadID(nullptr), 0);
    unsigned long long mine = 0, other = 0, otherKernel = 0;
    EXPECT_EQ(osal_getThreadID(&mine), 0);
    // The raw system call gives a reference that does not depend on the wrapper.
    EXPECT_EQ(mine, static_cast<unsigned long long>(syscall(SYS_gettid)));
    std::thread t([&] {
        osal_getThreadID(&other);
        // The kernel id must be read on the new thread itself, because gettid answers for its
        // caller.
        otherKernel = static_cast<unsigned long long>(syscall(SYS_gettid));
    });
    t.join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, mine);
    EXPECT_EQ(err.finish(), "");
}

TEST(ThreadIdentity, NamesTheCallingThread) {
    // A separate thread takes the names, so the thread running the tests keeps its own.
    std::thread t([] {
        char buf[64];
        osal_setThreadName("worker-1");
        ASSERT_EQ(osal_getThreadName(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "worker-1");

        // Null and empty names change nothing.
        osal_setThreadName(nullptr);
        osal_setThreadName("");
        ASSERT_EQ(osal_getThreadName(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "worker-1");

        // Linux keeps 15 characters: a longer name is cut, not refused.
        osal_setThreadName("a-very-long-thread-name");
        ASSERT_EQ(osal_getThreadName(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "a-very-long-thr");

        // The current name needs 15 characters plus the NUL, so 4 bytes give ERANGE instead of a
        // cut name.
        EXPECT_EQ(osal_getThreadName(buf, 4), ERANGE);
        EXPECT_NE(osal_getThreadName(nullptr, 64), 0);
    });
    t.join();
}
