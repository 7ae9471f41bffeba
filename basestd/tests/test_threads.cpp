// Thread launching: QoS names and scheduling, stack sizes, the private data
// copy and its release, the exception barrier, thread ids.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "HNException.h"
#include "HNThread.h"
#include "osal_sys.h"
#include "test_osal_sys_support.h"

#include "hnTunablesBase.h"

namespace {

// Records the allocations and releases of the process heap functions.
struct HeapLog {
    // Guards the lists and the flag in both hooks, because a launched thread releases its blocks
    // while the test is still running.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<void*, size_t>> allocs;
    std::vector<void*> frees;
    bool failAlloc = false;
};
// The hooks take no context argument, so they reach the running fixture's log through this
// pointer. It is set only between SetUp and TearDown.
HeapLog* g_heap = nullptr;

// A refused request returns before anything is recorded, so allocs holds only blocks that must
// later show up in frees.
void* recordingAlloc(size_t size) {
    std::lock_guard<std::mutex> g(g_heap->m);
    if (g_heap->failAlloc) return nullptr;
    void* p = malloc(size);
    g_heap->allocs.emplace_back(p, size);
    return p;
}
// Null is ignored, so the number of frees can be compared with the number of allocs. The lock is
// held over both the record and the release, so a woken waiter finds the block already gone.
void recordingFree(void* p) {
    if (p == nullptr) return;
    std::lock_guard<std::mutex> g(g_heap->m);
    g_heap->frees.push_back(p);
    free(p);
    g_heap->cv.notify_all();
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        g_heap = &heap;
        osal_sysSeam.alloc = recordingAlloc;
        osal_sysSeam.free = recordingFree;
    }
    void TearDown() override {
        // A thread may still be releasing its start record.
        {
            std::unique_lock<std::mutex> g(heap.m);
            // Both hooks use g_heap, so they must stay in place until each recorded block has come
            // back. The ten second limit turns a leak into a delay instead of a hang.
            heap.cv.wait_for(g, std::chrono::seconds(10), [&] { return heap.frees.size() >= heap.allocs.size(); });
        }
        osal_resetSysSeam();
        g_heap = nullptr;
        // Undoes the change made by the stack size test, so later tests see the 1048576 that the
        // tunables table test also expects.
        BASE_DEFAULT_THREAD_STACK = 1048576;
    }
    // Counts releases since frees was last cleared, not since the call. Returns false if fewer
    // than n arrive within ten seconds.
    bool waitForFrees(size_t n) {
        std::unique_lock<std::mutex> g(heap.m);
        return heap.cv.wait_for(g, std::chrono::seconds(10), [&] { return heap.frees.size() >= n; });
    }
    // Returns a copy taken under the lock, so the caller can examine it while a thread is still
    // releasing.
    std::vector<void*> freed() {
        std::lock_guard<std::mutex> g(heap.m);
        return heap.frees;
    }
    HeapLog heap;
    LogCapture log{kAllLevels};
};

TEST(Qos, Names) {
    struct Case {
        // 7 and -1 lie outside the four named values and must give an empty string, not a null
        // pointer, which EXPECT_STREQ would tell apart.
        int qos;
        const char* name;
    } cases[] = {{0, "unspecified"}, {1, "efficiency"}, {2, "performance"}, {3, "default"}, {7, ""}, {-1, ""}};
    for (const Case& c : cases) EXPECT_STREQ(osal_qosToString(static_cast<OSAL_QOS>(c.qos)), c.name);
}

// What a launched thread saw of itself.
struct Seen {
    // Fulfilled after the other fields are written, so a test that has seen the future become
    // ready may read them without a lock.
    std::promise<void> done;
    size_t stack = 0;
    unsigned long long tid = 0;
    std::string data;
    void* dataPtr = nullptr;
    void* userArg = nullptr;
};

void* observe(void* data, void* arg) {
    auto* seen = static_cast<Seen*>(arg);
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one it really got and not
    // the one requested.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen->stack);
        pthread_attr_destroy(&attr);
    }
    seen->tid = HNGetCurrentThreadId();
    seen->dataPtr = data;
    seen->userArg = arg;
    // Must stay the last use of seen: the waiting test may read it, and then let it go out of
    // scope, as soon as this is set.
    seen->done.set_value();
    return nullptr;
}

// Publishes its thread id, then holds until released.
struct Holder {
    std::mutex m;
    std::condition_variable cv;
    // Zero means that the thread has not started yet; the test waits for another value.
    unsigned long long tid = 0;
    bool release = false;
};

void* hold(void*, void* arg) {
    auto* h = static_cast<Holder*>(arg);
    std::unique_lock<std::mutex> g(h->m);
    h->tid = HNGetCurrentThreadId();
    h->cv.notify_all();
    // The wait gives up the mutex, which lets the test in to read tid, and keeps the thread alive
    // while its scheduling policy is queried.
    h->cv.wait_for(g, std::chrono::seconds(10), [&] { return h->release; });
    return nullptr;
}

TEST_F(Threads, QosMapsToTheSchedulingPolicy) {
    struct Case {
        HNThread::HN_QOS qos;
        int policy;
        const char* line;
    } cases[] = {
        {HNThread::HN_QOS_EFFICIENCY, SCHED_BATCH, "OSAL:DBG Set QoS to efficiency for thread \"q\""},
        {HNThread::HN_QOS_DEFAULT, SCHED_OTHER, "OSAL:DBG Set QoS to default for thread \"q\""},
        {HNThread::HN_QOS_PERFORMANCE, SCHED_OTHER, "OSAL:DBG Set QoS to performance for thread \"q\""},
        {HNThread::HN_QOS_UNSPECIFIED, SCHED_OTHER, "OSAL:DBG Set QoS to unspecified for thread \"q\""},
        {static_cast<HNThread::HN_QOS>(7), SCHED_OTHER, "OSAL:DBG Set QoS to  for thread \"q\""},
    };
    for (const Case& c : cases) {
        log.clear();
        Holder h;
        HNThread::launchThread(hold, 0, nullptr, 0, "q", c.qos, &h);
        std::unique_lock<std::mutex> g(h.m);
        // The id has to be known, and the thread still held, before the scheduler can be asked
        // about it.
        ASSERT_TRUE(h.cv.wait_for(g, std::chrono::seconds(10), [&] { return h.tid != 0; }));
        // On Linux this call accepts a kernel thread id, so it reports the policy of that one
        // thread. Only efficiency is expected to leave SCHED_OTHER.
        EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(h.tid)), c.policy) << c.line;
        h.release = true;
        h.cv.notify_all();
        g.unlock();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        // With no data to copy, a launch makes a single allocation, its start record. Waiting for
        // its release keeps it out of the next round's counts.
        ASSERT_TRUE(waitForFrees(1));
        heap.allocs.clear();
        heap.frees.clear();
    }
}

// glibc reuses the stack of an ended thread when it is big enough, so the
// sizes asked here exceed any stack of the tests' other threads.
TEST_F(Threads, StackSizeZeroTakesTheTunableDefault) {
    // 64 MiB, or 67108864 bytes. A launch with size 0 must pick this up at the time of the call.
    BASE_DEFAULT_THREAD_STACK = 64u << 20;
    Seen seen;
    HNThread::launchThread(observe, 0, nullptr, 0, "stack", HNThread::HN_QOS_DEFAULT, &seen);
    ASSERT_EQ(seen.done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(seen.stack, static_cast<size_t>(64u << 20));

    Seen explicitSize;
    HNThread::launchThread(observe, 40u << 20, nullptr, 0, "stack", HNThread::HN_QOS_DEFAULT, &explicitSize);
    ASSERT_EQ(explicitSize.done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(explicitSize.stack, static_cast<size_t>(40u << 20));
}

TEST_F(Threads, ARejectedStackSizeFailsAndFreesEverything) {
    void* fn = nullptr;
    // A stack of 1 byte is below the system minimum, so setting the attribute fails with 22
    // (EINVAL) and the call returns -1.
    EXPECT_EQ(osal_launchThread([](void*) -> void* { return nullptr; }, 1, fn, "tiny", OSAL_QOS_DEFAULT), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:EL2 Cannot set stack size thread attribute (22)"});

    log.clear();
    unsigned char data[16] = {1, 2, 3};
    try {
        HNThread::launchThread(observe, 1, data, sizeof data, "tiny", HNThread::HN_QOS_DEFAULT, nullptr);
        FAIL() << "no exception";
    } catch (HNException& e) {
        EXPECT_EQ(e.kind, HNException::HN_EXC_ERROR);
    }
    const std::vector<std::string> excp = log.lines("EXCP");
    ASSERT_EQ(excp.size(), 2U);
    EXPECT_EQ(excp[0], "EXCP:ERR NET: launchThread: Cannot launch thread");
    EXPECT_TRUE(likeLine(excp[1], "EXCP:ERR ECT - @0x{x}")) << excp[1];
    // The log was not cleared after the direct osal_launchThread call, so a total of two also
    // shows that the earlier call took nothing from this heap.
    ASSERT_EQ(heap.allocs.size(), 2U);  // the copy and the start record
    EXPECT_EQ(heap.allocs[0].second, sizeof data);
    // Both blocks must be back, but the order of release on this path is left open, hence the
    // searches.
    std::vector<void*> f = freed();
    ASSERT_EQ(f.size(), 2U);
    EXPECT_NE(std::find(f.begin(), f.end(), heap.allocs[0].first), f.end());
    EXPECT_NE(std::find(f.begin(), f.end(), heap.allocs[1].first), f.end());
}

TEST_F(Threads, AllocationFailureThrows) {
    // The first allocation already fails, so the launch throws with nothing recorded and nothing
    // to release.
    heap.failAlloc = true;
    unsigned char data[4] = {};
    EXPECT_THROW(HNThread::launchThread(observe, 0, data, sizeof data, "nomem", HNThread::HN_QOS_DEFAULT, nullptr),
                 HNException);
    EXPECT_EQ(log.lines("EXCP").at(0), "EXCP:ERR NET: launchThread: Memory allocation error");
    EXPECT_TRUE(freed().empty());

    // Data to copy but no data: the copy is released, nothing starts.
    heap.failAlloc = false;
    EXPECT_THROW(HNThread::launchThread(observe, 0, nullptr, 16, "null", HNThread::HN_QOS_DEFAULT, nullptr),
                 HNException);
    // A single allocation means the launch gave up after making room for the copy and before
    // creating a start record.
    ASSERT_EQ(heap.allocs.size(), 1U);
    EXPECT_EQ(freed(), std::vector<void*>{heap.allocs[0].first});
}

// Waits for the go signal, then reads its data (and throws if asked to).
struct CopyProbe {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool throwIt = false;
    bool returned = false;
    std::string read;
    void* dataPtr = nullptr;
};

void* readLater(void* data, void* arg) {
    auto* p = static_cast<CopyProbe*>(arg);
    std::unique_lock<std::mutex> g(p->m);
    // Holding the read back until go is set guarantees that the caller's buffer has been
    // overwritten by then.
    p->cv.wait_for(g, std::chrono::seconds(10), [&] { return p->go; });
    p->read.assign(static_cast<const char*>(data), 16);
    p->dataPtr = data;
    // Set before the throw, so the test can tell that the function reached its end in both rounds.
    p->returned = true;
    // Thrown with the mutex held; unwinding destroys g and unlocks it, so the test can take the
    // lock afterwards.
    if (p->throwIt) throw HNException(HNException::HN_EXC_ERROR);
    return nullptr;
}

TEST_F(Threads, TheThreadOwnsACopyFreedAfterItsFunctionEvenWhenItThrew) {
    for (bool throwIt : {false, true}) {
        heap.allocs.clear();
        heap.frees.clear();
        log.clear();
        CopyProbe probe;
        probe.throwIt = throwIt;
        char buffer[16];
        memcpy(buffer, "0123456789abcdef", 16);
        HNThread::launchThread(readLater, 0, buffer, sizeof buffer, "copy", HNThread::HN_QOS_DEFAULT, &probe);
        memcpy(buffer, "XXXXXXXXXXXXXXXX", 16);  // the caller reuses its buffer at once
        {
            std::lock_guard<std::mutex> g(probe.m);
            probe.go = true;
        }
        probe.cv.notify_all();
        // Two releases are due, the data copy and the start record, and they must come whether or
        // not the function threw.
        ASSERT_TRUE(waitForFrees(2));
        std::lock_guard<std::mutex> g(probe.m);
        EXPECT_TRUE(probe.returned);
        EXPECT_EQ(probe.read, "0123456789abcdef");
        EXPECT_NE(probe.dataPtr, static_cast<void*>(buffer));
        EXPECT_EQ(heap.allocs.at(0).first, probe.dataPtr);
        // The order is exact here: the copy was allocated first and is released first, followed by
        // the start record.
        EXPECT_EQ(freed(), (std::vector<void*>{heap.allocs.at(0).first, heap.allocs.at(1).first}));
        const std::vector<std::string> thrd = log.lines("THRD");
        if (throwIt) {
            EXPECT_EQ(thrd, std::vector<std::string>{"THRD:ERR Exception occured during thread execution"});
        } else {
            EXPECT_TRUE(thrd.empty());
        }
    }
}

void* throwAnything(void*, void* arg) {
    static_cast<std::promise<void>*>(arg)->set_value();
    // An int is not an HNException, so this checks that the barrier stops any type. An exception
    // leaving a thread function would otherwise end the process.
    throw 42;
}

TEST_F(Threads, WithoutACopyTheCallersDataIsPassedAndOnlyTheRecordFreed) {
    Seen seen;
    int value = 5;
    // A size of 0 asks for no copy, even though the data pointer is set, so the thread gets the
    // address of value itself.
    HNThread::launchThread(observe, 0, &value, 0, "nocopy", HNThread::HN_QOS_DEFAULT, &seen);
    ASSERT_TRUE(waitForFrees(1));
    EXPECT_EQ(seen.dataPtr, static_cast<void*>(&value));
    EXPECT_EQ(seen.userArg, static_cast<void*>(&seen));
    EXPECT_EQ(freed(), std::vector<void*>{heap.allocs.at(0).first});

    std::promise<void> started;
    HNThread::launchThread(throwAnything, 0, nullptr, 0, "int", HNThread::HN_QOS_DEFAULT, &started);
    // The count runs on from the first launch: one record from there and one from here.
    ASSERT_TRUE(waitForFrees(2));
    EXPECT_EQ(log.lines("THRD"), std::vector<std::string>{"THRD:ERR Exception occured during thread execution"});
}

TEST_F(Threads, CurrentThreadIdIsTheKernelThreadId) {
    // The calling thread can be compared with gettid directly; the launched one only has to report
    // a different, nonzero id.
    EXPECT_EQ(HNGetCurrentThreadId(), static_cast<unsigned long long>(syscall(SYS_gettid)));
    Seen seen;
    HNThread::launchThread(observe, 0, nullptr, 0, "tid", HNThread::HN_QOS_DEFAULT, &seen);
    ASSERT_EQ(seen.done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(seen.tid, 0ULL);
    EXPECT_NE(seen.tid, HNGetCurrentThreadId());
}

}  // namespace
