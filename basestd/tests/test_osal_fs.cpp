// Open files and mappings of the OS layer: modes, locks, short writes,
// injected errors, data dumps, and the state a failure leaves behind.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "osal_fs.h"
#include "vok/testing/LogCapture.h"
#include "test_osal_fs_support.h"

using namespace fstest;

namespace {

// Fault plan shared by the fake calls below.
struct Faults {
    int failErrno = 0;        // errno of a failing call
    int callsBeforeFail = 0;  // calls that still succeed
    ssize_t shortWrite = -1;  // bytes a write reports, when >= 0
    // Requested size of each fakeWrite call, recorded before the outcome is chosen, so failed
    // calls count too.
    std::vector<size_t> writeSizes;
};
Faults g;

// Decides whether the current call fails. A callsBeforeFail of 2 lets two calls through and fails
// those after them; the default 0 fails at once.
bool failNow() {
    if (g.callsBeforeFail > 0) {
        --g.callsBeforeFail;
        return false;
    }
    return true;
}

// Stands in for write. A short write takes precedence over an error and really stores that many
// bytes, so the file's content agrees with the returned count. With neither fault set, the call
// goes through unchanged.
ssize_t fakeWrite(int fd, const void* b, size_t n) {
    g.writeSizes.push_back(n);
    if (g.shortWrite >= 0) return osal_fsSysDefaults().write(fd, b, static_cast<size_t>(g.shortWrite));
    if (g.failErrno != 0 && failNow()) {
        errno = g.failErrno;
        return -1;
    }
    return osal_fsSysDefaults().write(fd, b, n);
}
ssize_t fakeRead(int, void*, size_t) {
    errno = g.failErrno;
    return -1;
}
// Has the signature of a call taking just a descriptor, which lets it replace fsync.
int failInt(int) {
    errno = g.failErrno;
    return -1;
}
int failTruncate(int, off_t) {
    errno = g.failErrno;
    return -1;
}
off_t failLseek(int, off_t, int) {
    errno = g.failErrno;
    return -1;
}
// posix_fadvise returns its error number instead of setting errno, and this replacement does the
// same.
int fakeFadvise(int, off_t, off_t, int) { return g.failErrno; }
FILE* failFdopen(int, const char*) {
    errno = g.failErrno;
    return nullptr;
}
int failFlock(int, int) {
    errno = g.failErrno;
    return -1;
}
void* failMmap(void*, size_t, int, int, int, off_t) { return MAP_FAILED; }

class OsalFile : public ::testing::Test {
protected:
    // The plan is a global, so it is reset before each test; otherwise an errno or recorded sizes
    // from one test would leak into the next.
    void SetUp() override { g = Faults(); }
    SysGuard sys;
    TempDir tmp;
};

}  // namespace

TEST_F(OsalFile, OpenModesUnbufferedAndBuffered) {
    const std::string p = tmp / "f";
    writeText(p, "old content");
    {
        LogCapture cap;
        OSAL_File f;
        // Without the buffered flag this mode refuses an existing file: 17 is EEXIST.
        EXPECT_EQ(f.open(U(p), HN_OPENMODE_RWNOTEXISTING, 0, false), -1);
        EXPECT_FALSE(f.isOpen());
        EXPECT_TRUE(cap.contains("OSAL:ERR Cannot open (17) file " + q(p)));
    }
    {
        OSAL_File f;
        // The mode refused above succeeds once the buffered flag is added, and the old content is
        // dropped: the file later holds just "new".
        ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWNOTEXISTING, HN_OPENFLAG_BUFFERED, false), 0);
        EXPECT_TRUE(f.buffered);
        ASSERT_NE(f.stream, nullptr);
        // A buffered handle exposes the stream's own descriptor, not a second one, so there is a
        // single descriptor to close.
        EXPECT_EQ(f.fd, fileno(f.stream));
        EXPECT_EQ(f.writeFix("new", 3), 0);
        // A zero-length write counts as success.
        EXPECT_EQ(f.writeFix("", 0), 0);
        EXPECT_EQ(f.close(false, true), 0);
    }
    EXPECT_EQ(readText(p), "new");
    {
        // An unlisted mode opens read-only.
        LogCapture cap("OSAL:4;");
        OSAL_File f;
        ASSERT_EQ(f.open(U(p), static_cast<HNOpenMode>(7), 0, false), 0);
        EXPECT_TRUE(cap.contains("OSAL:INF File opened (" + std::to_string(f.fd) + ") : " + q(p)));
        // The descriptor is read-only, so the kernel refuses the write with 9, EBADF.
        EXPECT_EQ(f.writeFix("x", 1), -1);
        EXPECT_TRUE(cap.contains("OSAL:ERR Cannot write (9) to file (" + std::to_string(f.fd) + ")"));
    }
    {
        LogCapture cap;
        OSAL_File f;
        EXPECT_EQ(f.open(nullptr, HN_OPENMODE_RDONLY, 0, false), -1);
        EXPECT_EQ(f.fd, -1);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Arguments error"});
        cap.clear();
        // With the last argument true the open still fails but logs nothing.
        EXPECT_EQ(f.open(U(tmp / "missing"), HN_OPENMODE_RDONLY, 0, true), -1);
        EXPECT_TRUE(cap.lines().empty());
    }
}

TEST_F(OsalFile, SecondOpenFailsAndKeepsFirstFile) {
    const std::string a = tmp / "a", b = tmp / "b";
    writeText(a, "A");
    writeText(b, "B");
    LogCapture cap;
    OSAL_File f;
    ASSERT_EQ(f.open(U(a), HN_OPENMODE_RDONLY, 0, false), 0);
    int fd = f.fd;
    // A handle holds one file at a time. The refusal must come before the members are touched, or
    // the first descriptor would be lost.
    EXPECT_EQ(f.open(U(b), HN_OPENMODE_RDONLY, 0, false), -1);
    EXPECT_TRUE(cap.contains("OSAL:ERR Cannot open (handle already in use) file " + q(b)));
    EXPECT_EQ(f.fd, fd);
    char c = 0;
    // The count goes in as the buffer's capacity and comes back as the number of bytes read.
    unsigned int n = 1;
    // Reading 'A' proves the handle still refers to the first file and not merely to the same
    // number.
    ASSERT_EQ(f.read(&c, &n, false), 0);
    EXPECT_EQ(c, 'A');
}

// HN_OPENFLAG_NOWAIT opens regular files and pipes, and never waits for the
// other end of a FIFO (read, one without a writer is at its end); what it
// refuses leaves no descriptor behind.
TEST_F(OsalFile, NoWaitOpensFilesAndPipesAndRefusesOtherKindsAtOnce) {
    const std::string file = tmp / "f", fifo = tmp / "fifo";
    writeText(file, "x");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Taken before the loop, so a descriptor left behind by a refused or finished open shows up in
    // the final comparison.
    const int before = openFdCount();
    for (unsigned short buffered : std::initializer_list<unsigned short>{0, HN_OPENFLAG_BUFFERED}) {
        // A directory and a character device stand for the refused kinds, tried both with and
        // without buffering.
        for (const std::string& p : {tmp.str(), std::string("/dev/null")}) {
            LogCapture cap;
            OSAL_File f;
            EXPECT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_NOWAIT | buffered, false), -1) << p;
            EXPECT_FALSE(f.isOpen());
            EXPECT_EQ(cap.lines(),
                      std::vector<std::string>{"OSAL:ERR Cannot open (not a regular file or a pipe) file " + q(p)});
        }
        {
            OSAL_File f;
            // The FIFO has no writer, so an open that waited for one would hang the test here.
            ASSERT_EQ(f.open(U(fifo), HN_OPENMODE_RDONLY, HN_OPENFLAG_NOWAIT | buffered, false), 0);
            char c = 0;
            unsigned int n = 1;
            EXPECT_EQ(f.read(&c, &n, false), 0);
            // Success with a count of zero means end of data.
            EXPECT_EQ(n, 0u);
        }
        // Declared in the loop body, so each pass ends with the handle's destruction and its
        // descriptor is released before the count is compared.
        OSAL_File f;
        ASSERT_EQ(f.open(U(file), HN_OPENMODE_RWEXISTING, HN_OPENFLAG_NOWAIT | buffered, false), 0);
        EXPECT_EQ(f.writeFix("y", 1), 0);
    }
    EXPECT_EQ(openFdCount(), before);
    // Both passes write one byte and the file still holds one, so the second overwrote the first
    // instead of appending.
    EXPECT_EQ(readText(file), "y");
}

TEST_F(OsalFile, ExclusiveLockFailsAtOnceOrWaits) {
    const std::string p = tmp / "locked";
    writeText(p, "x");
    // Declared outside the blocks, because the lock must stay held while the second handle is
    // refused and the waiter blocks.
    OSAL_File first;
    {
        LogCapture cap("OSAL:4;");
        ASSERT_EQ(first.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK, false), 0);
        std::ostringstream hex;
        // The lock message prints the descriptor in hexadecimal, unlike the open message, which
        // uses decimal.
        hex << std::hex << first.fd;
        EXPECT_TRUE(cap.contains("OSAL:INF File locked (0x" + hex.str() + ")"));
    }
    // Counted while the first handle is open, so the baseline includes its descriptor.
    const int fds = openFdCount();
    {
        LogCapture cap;
        OSAL_File second;
        // flock locks belong to the open file description, so a second open conflicts even within
        // one process. Without the wait flag it fails at once.
        EXPECT_EQ(second.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK, false), -1);
        EXPECT_EQ(second.fd, -1);
        EXPECT_TRUE(cap.contains("OSAL:ERR Non-blocking, but would block for file " + q(p)));
        // Checked while the second handle still exists: the failed open itself closed the
        // descriptor, not the destructor.
        EXPECT_EQ(openFdCount(), fds);
    }
    std::atomic<bool> released{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the close that frees the lock. Once the waiter gets the lock the flag must
        // already be true; a waiter that did not wait would most likely still see false.
        released = true;
        first.close(true, false);
    });
    OSAL_File waiter;
    EXPECT_EQ(waiter.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK | HN_OPENFLAG_LOCKWAIT, false), 0);
    EXPECT_TRUE(released.load());
    // The thread refers to locals of this test, so it must end before they are destroyed.
    t.join();
}

TEST_F(OsalFile, LockAndCacheFailures) {
    const std::string p = tmp / "f";
    writeText(p, "x");
    // One errno serves both fakes: fakeFadvise returns it, failFlock stores it in errno. Both
    // messages therefore show 22.
    g.failErrno = EINVAL;
    osal_fsSys.fadvise = fakeFadvise;
    osal_fsSys.flock = failFlock;
    // Level 3 is needed to see the cache warning; the lock failure is logged as an error.
    LogCapture cap("OSAL:3;");
    OSAL_File f;
    // The cache hint failing does not fail the open; the lock does.
    EXPECT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_NOCACHE, false), 0);
    EXPECT_TRUE(cap.contains("OSAL:WRN Cannot desactivate cache (22) for file " + q(p)));
    // The handle has to be closed before it is reused, since an open on a handle in use is refused
    // earlier, before the lock is attempted.
    f.close(true, false);
    EXPECT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK, false), -1);
    EXPECT_TRUE(cap.contains("OSAL:ERR Cannot get exclusive lock (22) for file " + q(p)));
    EXPECT_FALSE(f.isOpen());
}

TEST_F(OsalFile, ShortAndFailedWrites) {
    const std::string p = tmp / "w";
    OSAL_File f;
    ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWCANCREATE, 0, false), 0);
    const std::string fd = std::to_string(f.fd);
    char data[100];
    memset(data, 'z', sizeof data);
    // Replaced after the open, so only the writes under test reach the fake.
    osal_fsSys.write = fakeWrite;
    {
        LogCapture cap;
        g.shortWrite = 60;
        // A partial write is a failure, and the remaining 40 bytes are not attempted. The 60
        // already written stay in the file, so a caller cannot assume that a failed write changed
        // nothing.
        EXPECT_EQ(f.writeFix(data, 100), -1);
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>{"OSAL:ERR Only 60B instead of 100B written to file (" + fd + ")"});
    }
    EXPECT_EQ(readText(p).size(), 60u);
    for (int err : {ENOSPC, EINTR}) {
        LogCapture cap;
        // fakeWrite looks at shortWrite first, so it must be negative again before failErrno has
        // an effect.
        g.shortWrite = -1;
        g.failErrno = err;
        EXPECT_EQ(f.writeFix(data, 10), -1);
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>{"OSAL:ERR Cannot write (" + std::to_string(err) + ") to file (" + fd + ")"});
    }
    // One short write and two failed ones make three calls; a retry after EINTR would add a
    // fourth.
    EXPECT_EQ(g.writeSizes.size(), 3u);  // no retry after EINTR
    LogCapture cap;
    EXPECT_EQ(f.writeFix(nullptr, 1), -1);
    EXPECT_TRUE(cap.contains("OSAL:ERR Arguments error"));
    OSAL_File closed;
    EXPECT_EQ(closed.writeFix(data, 1), -1);
    EXPECT_TRUE(cap.contains("OSAL:ERR Invalid handle (writeFix)"));
}

TEST_F(OsalFile, DataDumpsFollowTheModuleLevel) {
    const std::string p = tmp / "d";
    const char* text = "ABCDEFGHIJKLMNOPQRST";
    const std::string line0 = "0000   41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP";
    // This row holds 4 of 16 bytes. Each of the 12 missing ones leaves 3 blanks, and with the
    // usual 4 before the text that makes 40, so the text column lines up with the row above.
    const std::string line1 = "0010   51 52 53 54" + std::string(1 + 12 * 3 + 3, ' ') + "QRST";
    // Level 8 puts just the first 16 bytes on the message line, level 9 starts a new line and
    // prints all rows, and level 7 prints no dump.
    struct Case {
        const char* config;
        std::string dump;
    } cases[] = {
        {"OSAL:8;", "OSAL:DGB Data (20 B) = " + line0},
        {"OSAL:9;", "OSAL:DGB Data (20 B) = \n" + line0 + "\n" + line1},
        {"OSAL:7;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ::unlink(p.c_str());
        OSAL_File f;
        ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWCANCREATE, 0, true), 0);
        // Capturing starts after the open, so the first captured line is the one about the write.
        LogCapture cap(c.config);
        ASSERT_EQ(f.writeFix(text, 20), 0);
        std::vector<std::string> dgb;
        // Keeps only the dump entries, because the INF line about the write is captured at these
        // levels too.
        for (const std::string& l : cap.lines())
            if (l.rfind("OSAL:DGB", 0) == 0) dgb.push_back(l);
        if (c.dump.empty()) {
            EXPECT_TRUE(dgb.empty());
        } else {
            // A dump of several rows is one log entry with line breaks inside, hence a single
            // element.
            EXPECT_EQ(dgb, std::vector<std::string>{c.dump});
            EXPECT_EQ(cap.lines()[0], "OSAL:INF Data written (20B) to file (" + std::to_string(f.fd) + ")");
        }
    }
}

TEST_F(OsalFile, ReadIsOneCallWithoutRetry) {
    const std::string p = tmp / "r";
    writeText(p, "hello");
    OSAL_File f;
    ASSERT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_BUFFERED, false), 0);
    char buf[16];
    unsigned int n = sizeof buf;
    ASSERT_EQ(f.read(buf, &n, false), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    // The previous read replaced the capacity with 5, so it must be set again before the next
    // call.
    n = sizeof buf;
    ASSERT_EQ(f.read(buf, &n, false), 0);
    // End of file is a success with a count of zero, not an error.
    EXPECT_EQ(n, 0u);
    g.failErrno = EINTR;
    // Installed after the two real reads, so the same open handle now meets an interrupted call.
    // The 4 in the message is EINTR, passed on to the caller instead of being retried.
    osal_fsSys.read = fakeRead;
    LogCapture cap;
    n = sizeof buf;
    EXPECT_EQ(f.read(buf, &n, false), -1);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"OSAL:ERR Cannot read (4) from file (" + std::to_string(f.fd) + ")"});
    cap.clear();
    // With the last argument true both the failed read and the null buffer below return -1 without
    // a log line.
    EXPECT_EQ(f.read(buf, &n, true), -1);
    EXPECT_EQ(f.read(nullptr, &n, true), -1);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(OsalFile, TruncateSeekSyncReportFailures) {
    const std::string p = tmp / "t";
    OSAL_File f;
    ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWCANCREATE, 0, true), 0);
    const std::string fd = std::to_string(f.fd);
    {
        LogCapture cap("OSAL:4;");
        EXPECT_EQ(f.truncate(10), 0);
        EXPECT_EQ(f.seekSet(4), 0);
        EXPECT_EQ(f.sync(), 0);
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:INF File (" + fd + ") truncated to size 10B",
                                                         "OSAL:INF lseek/SEEK_SET at pos 4 on file (" + fd + ")",
                                                         "OSAL:INF File synchronized (" + fd + ")"}));
    }
    // EIO, 5 in the messages, is shared by the three replacements below.
    g.failErrno = EIO;
    osal_fsSys.ftruncate = failTruncate;
    osal_fsSys.lseek = failLseek;
    osal_fsSys.fsync = failInt;
    LogCapture cap;
    EXPECT_EQ(f.truncate(10), -1);
    EXPECT_EQ(f.seekSet(4), -1);
    EXPECT_EQ(f.sync(), -1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:ERR Cannot truncate (5) file (" + fd + ") to size 10B",
                                                     "OSAL:ERR Cannot make lseek/SEEK_SET (5) on file (" + fd + ")",
                                                     "OSAL:ERR Cannot synchronize (5) file (" + fd + ")"}));
    cap.clear();
    OSAL_File closed;
    EXPECT_EQ(closed.truncate(1), -1);
    EXPECT_EQ(closed.seekSet(1), -1);
    // sync() on a closed handle fails silently, which is why three failing calls leave two lines.
    EXPECT_EQ(closed.sync(), -1);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"OSAL:ERR Invalid handle (truncate)", "OSAL:ERR Invalid handle (seekSet)"}));
}

TEST_F(OsalFile, GetSizeOfSparseAndEmptyFiles) {
    const std::string p = tmp / "s";
    OSAL_File f;
    ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWCANCREATE, 0, true), 0);
    // Starting from 1 shows that the zeros for an empty file were really stored.
    unsigned long long size = 1, real = 1;
    ASSERT_EQ(f.getSize(&size, &real, false), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(real, 0u);
    // Extending by truncation sets the length to 10485760 bytes without writing data, leaving a
    // hole.
    ASSERT_EQ(f.truncate(10 * 1024 * 1024), 0);
    // Either output pointer may be null, so a caller can ask for one figure alone.
    ASSERT_EQ(f.getSize(&size, nullptr, false), 0);
    ASSERT_EQ(f.getSize(nullptr, &real, false), 0);
    EXPECT_EQ(size, 10u * 1024 * 1024);
    // The second figure reflects allocated space, so the hole makes it smaller than the length.
    EXPECT_LT(real, size);
    LogCapture cap;
    OSAL_File closed;
    // Passing true here does not silence the invalid handle message.
    EXPECT_EQ(closed.getSize(&size, &real, true), -1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Invalid handle (getSize)"});
}

TEST_F(OsalFile, CloseOfClosedHandleAndFailedClose) {
    LogCapture cap;
    OSAL_File f;
    // The second argument decides whether closing a closed handle is an error, and the first
    // silences the message. So false, false returns 0; true, true fails quietly; and false, true
    // fails with a line.
    EXPECT_EQ(f.close(false, false), 0);
    EXPECT_EQ(f.close(true, true), -1);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(f.close(false, true), -1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Invalid handle (close)"});

    const std::string p = tmp / "c";
    ASSERT_EQ(f.open(U(p), HN_OPENMODE_RWCANCREATE, 0, true), 0);
    const int fd = f.fd;
    // The replacement does close the descriptor before reporting EINTR, so the test leaks nothing.
    osal_fsSys.close = [](int d) {
        osal_fsSysDefaults().close(d);  // the descriptor is gone either way
        errno = EINTR;
        return -1;
    };
    cap.clear();
    EXPECT_EQ(f.close(false, true), -1);
    // The handle is given up even though close failed. Keeping the number would risk a second
    // close hitting a descriptor that has since been reused.
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:EL2 Cannot close (4) file (" + std::to_string(fd) + ")"});
}

TEST_F(OsalFile, MapExtendsWritableFilesAndFailsOnEmptyOnes) {
    const std::string p = tmp / "m";
    writeText(p, "abc");
    {
        OSAL_Map m;
        char* addr = nullptr;
        unsigned int size = 0;
        // The file has 3 bytes and 8 are requested, so it is extended before mapping and the added
        // bytes read as zero.
        ASSERT_EQ(m.map(U(p), true, 8, &addr, &size), 0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(std::string(addr, 3), "abc");
        // Written to the last mapped byte, to show that the extension is backed by the file and
        // that changes reach it.
        addr[7] = 'Z';
        EXPECT_EQ(m.unmap(true), 0);
        EXPECT_EQ(m.fd, -1);
        EXPECT_EQ(m.addr, nullptr);
    }
    // The length is given explicitly because the expected text contains NULs: 3 letters, 4 zeros
    // and the Z make 8.
    EXPECT_EQ(readText(p), std::string("abc\0\0\0\0Z", 8));

    const std::string e = tmp / "empty";
    writeText(e, "");
    const int fds = openFdCount();
    LogCapture cap;
    OSAL_Map m;
    // A size of 0 asks for the file's own length, which is 0 here, and an empty range cannot be
    // mapped. Null output pointers are accepted.
    EXPECT_EQ(m.map(U(e), false, 0, nullptr, nullptr), -1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Cannot map 0B of file " + q(e)});
    EXPECT_EQ(m.fd, -1);
    EXPECT_EQ(m.addr, nullptr);
    EXPECT_EQ(m.size, 0u);
    // Read-only: the file cannot be extended.
    cap.clear();
    // The extension fails with 22, EINVAL, which ftruncate gives for a descriptor not open for
    // writing.
    EXPECT_EQ(m.map(U(e), false, 16, nullptr, nullptr), -1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Cannot expand to size 16B (22) file " + q(e)});
    EXPECT_EQ(m.size, 0u);
    // Both failed maps are compared at once, while the map object still exists, so they closed
    // their descriptors themselves.
    EXPECT_EQ(openFdCount(), fds);
}

TEST_F(OsalFile, UnmapOfEmptyMap) {
    LogCapture cap;
    OSAL_Map m;
    EXPECT_EQ(m.unmap(false), 0);
    EXPECT_TRUE(cap.lines().empty());
    // Passing true makes an empty map an error, and the missing address and missing descriptor are
    // both reported, not just the first.
    EXPECT_EQ(m.unmap(true), -1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:ERR OSAL_Map::unmap - Map pointer is NULL",
                                                     "OSAL:ERR OSAL_Map::unmap - File handle invalid"}));
    const std::string p = tmp / "m";
    writeText(p, "abc");
    ASSERT_EQ(m.map(U(p), false, 0, nullptr, nullptr), 0);
    cap.clear();
    // As with files, a map in use refuses another map, even of the same path.
    EXPECT_EQ(m.map(U(p), false, 0, nullptr, nullptr), -1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Cannot map (handle already in use) file : " + q(p)});
    EXPECT_EQ(m.unmap(false), 0);
}

TEST_F(OsalFile, NoDescriptorLeaksOnErrorPaths) {
    const std::string p = tmp / "f";
    writeText(p, "data");
    // Compared after the inner block ends, so descriptors released by the handles' destructors
    // count as released.
    const int before = openFdCount();
    {
        LogCapture quiet;
        g.failErrno = ENOMEM;
        // fdopen fails after the descriptor has been obtained, so the open has to close it on the
        // way out.
        osal_fsSys.fdopen = failFdopen;
        OSAL_File f;
        EXPECT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_BUFFERED, true), -1);
        EXPECT_FALSE(f.isOpen());
        osal_fsSys.flock = failFlock;
        // The fdopen fake is still installed, but this open is unbuffered, so the lock is the step
        // that fails.
        EXPECT_EQ(f.open(U(p), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK, true), -1);
        EXPECT_FALSE(f.isOpen());
        osal_fsSys.mmap = failMmap;
        OSAL_Map m;
        EXPECT_EQ(m.map(U(p), false, 0, nullptr, nullptr), -1);
        // Makes the second map fail on the size query, a different error path from the mmap
        // failure before it.
        osal_fsSys.fstat = [](int, struct stat*) {
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(m.map(U(p), false, 0, nullptr, nullptr), -1);
        // A handle dropped while open releases its descriptor.
        osal_fsSys = osal_fsSysDefaults();
        OSAL_File open;
        ASSERT_EQ(open.open(U(p), HN_OPENMODE_RDONLY, 0, true), 0);
    }
    EXPECT_EQ(openFdCount(), before);
}

TEST(OsalFileNames, TypesAndModesPrintTheirNames) {
    struct {
        HNFileType type;
        const char* text;
    } types[] = {{HN_FILETYPE_REG, "HN_FILETYPE_REG"},
                 {HN_FILETYPE_DOOR, "HN_FILETYPE_DOOR"},
                 {HN_FILETYPE_MNTPOINT, "HN_FILETYPE_MNTPOINT"},
                 {static_cast<HNFileType>(-7), "HN_FILETYPE_UNKNOWN_-7"}};
    for (const auto& c : types) {
        // A fresh capture for each row keeps the comparison to a single line.
        LogCapture cap;
        HNLOG(HN_LOGM_OSAL, 2, c.type);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{std::string("OSAL:ERR ") + c.text});
    }
    LogCapture cap;
    // Streams several values in one statement to show that they add no separators of their own,
    // and that an empty path prints as (root).
    HNLOG(HN_LOGM_OSAL, 2,
          HN_OPENMODE_RWCANCREATE << " " << static_cast<HNOpenMode>(7) << " " << HNLogPath("") << HNLogPath("/a"));
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"OSAL:ERR HN_OPENMODE_RWCANCREATE HN_OPENMODE_UNKNOWN_7 \"(root)\"\"/a\""});
    // Unknown values print in signed decimal whatever base the line is in,
    // and the line keeps its base afterwards.
    LogCapture hex;
    // The hexadecimal base set at the start would turn 26 into 1a. Unknown values still print in
    // decimal, while the 255 at the end comes out as ff, so the base was restored and not just
    // reset.
    HNLOG(HN_LOGM_OSAL, 2,
          HNStreamLogger::BASE_HEX << static_cast<HNFileType>(-7) << " " << static_cast<HNOpenMode>(26) << " " << 255);
    EXPECT_EQ(hex.lines(), std::vector<std::string>{"OSAL:ERR HN_FILETYPE_UNKNOWN_-7 HN_OPENMODE_UNKNOWN_26 ff"});
}
