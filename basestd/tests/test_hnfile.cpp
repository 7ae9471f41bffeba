// HNFile: exceptions over the OS layer, retrying removal and renaming,
// copy with backup, path normalisation.
#include <errno.h>
#include <gtest/gtest.h>

#include "HNException.h"
#include "HNDir.h"
#include "HNFile.h"
#include "HNSys.h"
#include <functional>
#include "vok/testing/LogCapture.h"
#include "test_osal_fs_support.h"

using namespace fstest;

namespace {

// Drives file operations on real files in a temporary directory and checks results, exception
// texts, log lines and retry pauses. To force a failure, a test puts a substitute function into
// the osal_fsSys table; the substitute consults the shared plan g and otherwise forwards to
// osal_fsSysDefaults(). SetUp resets g before each fixture test, so a test sets its hooks and
// counters itself, after preparing its files. Exceptions are matched by text through throwsWith,
// and log lines through LogCapture, which sees only what is logged after it is created.
struct Plan {
    int failures = 0;           // calls that fail before the real call runs
    int writesBeforeFail = -1;  // writes that succeed before ENOSPC
    // Sizes asked for, recorded before the call is decided, so a write that then fails is listed
    // too.
    std::vector<size_t> writeSizes;
    // Sizes asked for, not bytes returned: the read that finds the end of the file also adds an
    // entry.
    std::vector<size_t> readSizes;
};
// Global because the substitutes below have plain system-call signatures and no other way to reach
// a test's settings.
Plan g;

class HNFileTest : public ::testing::Test {
protected:
    void SetUp() override { g = Plan(); }
    SysGuard sys;
    PauseRecorder pauses;
    TempDir tmp;
};

// Consumes one planned failure per call. With failures = 2, calls one and two give EACCES and the
// third really unlinks. The counter then runs below zero, which still means "forward".
int failingUnlink(const char* p) {
    if (g.failures-- > 0) {
        errno = EACCES;
        return -1;
    }
    return osal_fsSysDefaults().unlink(p);
}
// Same countdown as failingUnlink, but with EBUSY, and the real rename once the failures are used
// up.
int failingRename(const char* a, const char* b) {
    if (g.failures-- > 0) {
        errno = EBUSY;
        return -1;
    }
    return osal_fsSysDefaults().rename(a, b);
}
ssize_t countingWrite(int fd, const void* b, size_t n) {
    g.writeSizes.push_back(n);
    // A negative count switches the failure off before the decrement is reached. With
    // writesBeforeFail = 1, the first call sees 1 and writes, the second sees 0 and fails with
    // ENOSPC, and later calls see -1 and write again.
    if (g.writesBeforeFail >= 0 && g.writesBeforeFail-- == 0) {
        errno = ENOSPC;
        return -1;
    }
    return osal_fsSysDefaults().write(fd, b, n);
}
ssize_t countingRead(int fd, void* b, size_t n) {
    g.readSizes.push_back(n);
    return osal_fsSysDefaults().read(fd, b, n);
}

}  // namespace

// read returns what the file has when asked for more, while readFix treats the same shortage as an
// error that states both sizes.
TEST_F(HNFileTest, ReadLoopsToTheEndAndReadFixWantsEverything) {
    const std::string p = tmp / "forty";
    writeText(p, std::string(40, 'x'));
    HNFile f;
    f.open(U(p), HN_OPENMODE_RDONLY, 0);
    char buf[100];
    EXPECT_EQ(f.read(buf, 100), 40u);
    // Hooked only now, so the recorded sizes can show that a read of 0 bytes never reaches the
    // system call.
    osal_fsSys.read = countingRead;
    EXPECT_EQ(f.read(buf, 0), 0u);
    EXPECT_TRUE(g.readSizes.empty());
    // The first read left the position at the end. Without this rewind readFix would find 0 bytes
    // and not the 40 its message must name.
    f.reset();
    EXPECT_TRUE(throwsWith([&] { f.readFix(buf, 100); }, "Read size (40) != asked size (100)"));
    // Leaves exactly the last 10 of the 40 bytes, so the strict read succeeds right up to the end
    // of the file.
    f.seekSet(30);
    f.readFix(buf, 10);
    unsigned long long real = 0;
    // The second size is an optional output: null is accepted, and the returned length is 40
    // either way.
    EXPECT_EQ(f.getSize(nullptr), 40u);
    EXPECT_EQ(f.getSize(&real), 40u);
    EXPECT_GT(real, 0u);
}

// Each operation must name itself in the exception, so the table's op string serves both as the
// expected text and as the label of a failed check.
TEST_F(HNFileTest, OperationsOnAClosedFileThrow) {
    HNFile f;
    char buf[4] = {0};
    struct {
        const char* op;
        std::function<void()> call;
    } cases[] = {
        {"read", [&] { f.read(buf, 4); }},
        {"readFix", [&] { f.readFix(buf, 4); }},
        {"writeFix", [&] { f.writeFix(buf, 4); }},
        {"truncate", [&] { f.truncate(0); }},
        {"reset", [&] { f.reset(); }},
        {"seekSet", [&] { f.seekSet(1); }},
        {"sync", [&] { f.sync(); }},
        {"getSize", [&] { f.getSize(nullptr); }},
    };
    for (auto& c : cases) EXPECT_TRUE(throwsWith(c.call, std::string("File not opened (") + c.op + ")")) << c.op;
    // close is the exception to the rule: on a file that was never opened it must return without
    // throwing.
    f.close();
}

TEST_F(HNFileTest, PrimitiveFailuresThrowAfterTheirOwnLine) {
    const std::string p = tmp / "f";
    HNFile f;
    // The file is opened before the hooks go in, so the failures below come from the operations
    // and not from open.
    f.open(U(p), HN_OPENMODE_RWCANCREATE, 0);
    osal_fsSys.write = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    osal_fsSys.read = [](int, void*, size_t) -> ssize_t {
        // This hook fails on every call, so the read has to report EINTR as an error; a loop that
        // retried on EINTR would never end here.
        errno = EINTR;
        return -1;
    };
    osal_fsSys.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    char buf[4] = {0};
    EXPECT_TRUE(throwsWith([&] { f.writeFix(buf, 4); }, "Cannot write to file"));
    EXPECT_TRUE(throwsWith([&] { f.read(buf, 4); }, "Cannot read file"));
    EXPECT_TRUE(throwsWith([&] { f.sync(); }, "Cannot sync"));
    // Created after the three checks above, so it holds the lines of the next write only: first
    // the OS layer's line with error 5 (EIO) and the descriptor, then the exception's own line.
    LogCapture cap;
    try {
        f.writeFix(buf, 4);
    } catch (HNException&) {}
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"OSAL:ERR Cannot write (5) to file (" + std::to_string(f.file.fd) + ")",
                                        "EXCP:ERR NET: Cannot write to file"}));
}

TEST_F(HNFileTest, OpenCreatesMissingParentsOnlyForCreatingModes) {
    const std::string p = tmp / "a/b/c/file";
    {
        LogCapture cap;
        HNFile f;
        f.open(U(p), HN_OPENMODE_RWCANCREATE, HN_OPENFLAG_MKPARENTS);
        EXPECT_TRUE(f.opened);
        EXPECT_TRUE(cap.lines().empty());  // the first, failing attempt is silent
    }
    EXPECT_TRUE(present(p));
    // The parents flag is given here too, but the mode needs an existing file. The open must fail
    // and leave not even the first directory, x, behind.
    const std::string q2 = tmp / "x/y/file";
    HNFile f;
    EXPECT_TRUE(
        throwsWith([&] { f.open(U(q2), HN_OPENMODE_RWEXISTING, HN_OPENFLAG_MKPARENTS); }, "Cannot open file " + q(q2)));
    EXPECT_FALSE(f.opened);
    EXPECT_FALSE(present(tmp / "x"));
    // Opening again closes the current file first.
    f.open(U(p), HN_OPENMODE_RDONLY, 0);
    LogCapture cap;
    f.open(U(p), HN_OPENMODE_RDONLY, 0);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR File handle already in use, close it"});
}

// Covers the three outcomes of remove: false at once for a missing file, true after some failed
// attempts, and an exception when the attempts run out.
TEST_F(HNFileTest, RemoveRetriesFourTimesWithPauses) {
    const std::string p = tmp / "f";
    writeText(p, "");
    EXPECT_FALSE(HNFile::remove(U(tmp / "missing")));
    EXPECT_TRUE(PauseRecorder::reasons().empty());

    osal_fsSys.unlink = failingUnlink;
    // Two attempts fail and the third removes the file, so exactly two pauses are expected.
    g.failures = 2;
    {
        LogCapture quiet;
        EXPECT_TRUE(HNFile::remove(U(p)));
    }
    EXPECT_EQ(PauseRecorder::reasons().size(), 2u);

    writeText(p, "");
    // More failures than remove has attempts, so it must give up and throw.
    g.failures = 100;
    PauseRecorder::reasons().clear();
    LogCapture cap;
    EXPECT_THROW(HNFile::remove(U(p)), HNException);
    const std::string fail = "osal_rmfile : cannot remove file (13) at path " + q(p);
    const std::string attempt = "OSAL:ERR Cannot remove file: " + q(p);
    // Four attempts give four pairs of lines, the low-level cause followed by the attempt's own
    // line, and one exception line closes the list.
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:ERR " + fail, attempt, "OSAL:ERR " + fail, attempt,
                                                     "OSAL:ERR " + fail, attempt, "OSAL:ERR " + fail, attempt,
                                                     "EXCP:ERR NET: Cannot remove file: " + q(p)}));
    // Four entries for four attempts: the pause also follows the last failure, before the
    // exception is thrown.
    EXPECT_EQ(PauseRecorder::reasons(), std::vector<std::string>(4, "HNFile::remove failure -> pause before retry"));
    EXPECT_TRUE(present(p));
}

TEST_F(HNFileTest, RenameRetriesFourTimesWithPauses) {
    const std::string a = tmp / "a", b = tmp / "b";
    writeText(a, "A");
    writeText(b, "B");
    osal_fsSys.rename = failingRename;
    // The fourth and last attempt succeeds after three pauses, and b, which already existed, is
    // replaced by the content of a.
    g.failures = 3;
    {
        LogCapture quiet;
        HNFile::rename(U(a), U(b));
    }
    EXPECT_EQ(readText(b), "A");
    EXPECT_EQ(PauseRecorder::reasons().size(), 3u);

    PauseRecorder::reasons().clear();
    // One failure more than before uses up all four attempts, so the same call now throws.
    g.failures = 4;
    // The successful rename moved a away, so the source has to be written again.
    writeText(a, "A2");
    LogCapture cap;
    const std::string line = "Cannot rename path " + q(a) + " -> path " + q(b);
    EXPECT_THROW(HNFile::rename(U(a), U(b)), HNException);
    const std::vector<std::string> lines = cap.lines();
    // Counts matching lines instead of comparing the whole list, so other lines logged between the
    // attempts do not matter.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "OSAL:ERR " + line), 4);
    EXPECT_EQ(lines.back(), "EXCP:ERR NET: " + line);
    EXPECT_EQ(PauseRecorder::reasons(), std::vector<std::string>(4, "HNFile::rename failure -> pause before retry"));
}

TEST_F(HNFileTest, ExistsTypeAndCreateEmpty) {
    ::mkdir((tmp / "d").c_str(), 0777);
    ::symlink("nowhere", (tmp / "dangling").c_str());
    // createEmpty returns false when anything is already at the path, a directory included. It
    // returns true only when it made the file, creating missing parents on the way.
    EXPECT_FALSE(HNFile::createEmpty(U(tmp / "d")));
    EXPECT_TRUE(HNFile::createEmpty(U(tmp / "new/deep/file")));
    EXPECT_FALSE(HNFile::createEmpty(U(tmp / "new/deep/file")));
    EXPECT_EQ(HNFile::getType(U(tmp / "d")), HN_FILETYPE_DIR);
    EXPECT_EQ(HNFile::getType(U(tmp / "new/deep/file")), HN_FILETYPE_REG);
    // The link itself is there but its target is not, and the type reported is that of the target.
    EXPECT_EQ(HNFile::getType(U(tmp / "dangling")), HN_FILETYPE_NOTEXISTS);
    EXPECT_TRUE(HNFile::exists(U(tmp / "d")));
    EXPECT_TRUE(throwsWith([] { HNFile::exists(nullptr); }, "Cannot check if file exists : \"(null)\""));
}

TEST_F(HNFileTest, RightsAndTimes) {
    const std::string none = tmp / "none";
    EXPECT_TRUE(
        throwsWith([&] { HNFile::setAllRights(U(none), false); }, "Cannot set all rights at path : " + q(none)));
    LogCapture cap;
    // With true as the second argument a missing path is tolerated completely: no exception and no
    // log line.
    HNFile::setAllRights(U(none), true);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_TRUE(throwsWith([&] { HNFile::setTimes(U(none), 0, 0); }, "Cannot set times"));
}

// Checks the exact request sizes as well as the content, so a change of buffer size or loop shape
// shows up here.
TEST_F(HNFileTest, CopyMovesDataInFixedChunks) {
    const std::string src = tmp / "src", dst = tmp / "dst";
    std::string data(70000, '\0');
    // Multiplying by 7 runs through all 256 byte values, NUL included, so a copy that treated the
    // data as text would be noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    writeText(src, data);
    osal_fsSys.write = countingWrite;
    osal_fsSys.read = countingRead;
    HNFile::copy(U(src), U(dst), false);
    EXPECT_EQ(readText(dst), data);
    // 70000 = 32768 + 32768 + 4464.
    EXPECT_EQ(g.writeSizes, (std::vector<size_t>{32768, 32768, 4464}));
    // The third read asks for 32768 and gets 4464. The loop then asks for the missing 32768 - 4464
    // = 28304 bytes, gets none, and takes that as the end.
    EXPECT_EQ(g.readSizes, (std::vector<size_t>{32768, 32768, 32768, 28304}));

    // Clears the recorded sizes while the two hooks stay installed, so the empty copy is measured
    // from zero.
    g = Plan();
    const std::string empty = tmp / "empty", emptyCopy = tmp / "emptyCopy";
    writeText(empty, "");
    HNFile::copy(U(empty), U(emptyCopy), false);
    EXPECT_TRUE(present(emptyCopy));
    // An empty source still creates the target, but without a single read or write call.
    EXPECT_TRUE(g.readSizes.empty());
    EXPECT_TRUE(g.writeSizes.empty());
}

TEST_F(HNFileTest, CopyRefusesBadSourcesAndExistingTargets) {
    const std::string src = tmp / "src", dst = tmp / "dst";
    writeText(src, "S");
    writeText(dst, "D");
    ::mkdir((tmp / "dir").c_str(), 0777);
    EXPECT_TRUE(throwsWith([&] { HNFile::copy(U(tmp / "missing"), U(dst), true); },
                           "Not a regular file : " + q(tmp / "missing")));
    EXPECT_TRUE(
        throwsWith([&] { HNFile::copy(U(tmp / "dir"), U(dst), true); }, "Not a regular file : " + q(tmp / "dir")));
    EXPECT_TRUE(throwsWith([&] { HNFile::copy(U(src), U(dst), false); }, "Something exists at path : " + q(dst)));
    // This path has 4094 characters and fits the limit of 4096, but with ".bak" added it would
    // need 4098.
    const std::string longTo = "/" + std::string(4093, 'l');
    EXPECT_TRUE(throwsWith(
        [&] {
            // Makes the path look occupied without creating it, as a name of 4093 characters is
            // more than common file systems accept.
            osal_fsSys.access = [](const char*, int) { return 0; };
            HNFile::copy(U(src), U(longTo), true);
        },
        "Cannot create .bak (path too long), and something exists at path : " + q(longTo)));
    // Several refused calls asked for a backup. The target must still be in place, so the checks
    // have to come before it is renamed.
    EXPECT_EQ(readText(dst), "D");
}

// The old target is moved to .bak, replacing any earlier .bak, before new data is written.
TEST_F(HNFileTest, CopyWithBackupKeepsTheOldTargetAsBak) {
    const std::string src = tmp / "src", dst = tmp / "dst", bak = tmp / "dst.bak";
    writeText(src, "new");
    writeText(dst, "old");
    writeText(bak, "older");
    HNFile::copy(U(src), U(dst), true);
    EXPECT_EQ(readText(dst), "new");
    EXPECT_EQ(readText(bak), "old");

    // A copy that fails half way still leaves the previous target as the .bak.
    std::string big(100000, 'b');
    writeText(src, big);
    osal_fsSys.write = countingWrite;
    // The first 32768-byte chunk is written and the second fails with ENOSPC, so the copy stops
    // with a partial target.
    g.writesBeforeFail = 1;
    const int fds = openFdCount();
    EXPECT_TRUE(throwsWith([&] { HNFile::copy(U(src), U(dst), true); }, "Cannot write to file"));
    // The exception must not leave the source or target descriptor open.
    EXPECT_EQ(openFdCount(), fds);
    // The target held "new" from the first copy, so that is what this second backup keeps. The
    // partial 32768 bytes stay at dst and are not removed.
    EXPECT_EQ(readText(bak), "new");
    EXPECT_EQ(readText(dst).size(), 32768u);
    EXPECT_EQ(readText(src), big);
}

// Backing up dst would rename it over dst.bak, which here is the source, and destroy the saved
// data before it could be copied.
TEST_F(HNFileTest, CopyBackFromItsOwnBackupLosesNothing) {
    const std::string dst = tmp / "dst", bak = tmp / "dst.bak";
    writeText(dst, "current");
    writeText(bak, "saved");
    ::symlink("dst.bak", (tmp / "alias").c_str());
    // The same file under three names: directly, through a symbolic link, and with a "./" in the
    // path. Comparing path strings would miss the last two.
    for (const std::string& from : {bak, tmp / "alias", tmp / "./dst.bak"}) {
        EXPECT_TRUE(throwsWith([&] { HNFile::copy(U(from), U(dst), true); },
                               "Cannot create .bak (it is the source), and something exists at path : " + q(dst)));
        EXPECT_EQ(readText(dst), "current");
        EXPECT_EQ(readText(bak), "saved");
    }
}

TEST_F(HNFileTest, CopyFailsAtOnceOnALockedSource) {
    const std::string src = tmp / "src", dst = tmp / "dst";
    writeText(src, "S");
    OSAL_File holder;
    // Asserted, not just expected, because without the lock being held the rest of the test would
    // prove nothing.
    ASSERT_EQ(holder.open(U(src), HN_OPENMODE_RDONLY, HN_OPENFLAG_LOCK, true), 0);
    EXPECT_TRUE(throwsWith([&] { HNFile::copy(U(src), U(dst), false); }, "Cannot open file " + q(src)));
    // The source is opened before the target is created, so a locked source leaves no empty target
    // behind.
    EXPECT_FALSE(present(dst));
}

// Repeated slashes are merged and a trailing slash is dropped, except for the root itself. "." and
// ".." are left as they are.
TEST(HNFileCleanupPath, Normalises) {
    // One byte more than the longest path, for the terminating NUL.
    unsigned char out[HN_PATH_MAX + 1];
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"//a///b/", "/a/b"}, {"/", "/"}, {"///", "/"}, {"/a/./../b", "/a/./../b"}, {"/x", "/x"}};
    for (const auto& c : cases) {
        const unsigned char* r = HNFile::cleanupPath(U(c.in), out);
        EXPECT_EQ(r, out);
        EXPECT_STREQ(reinterpret_cast<const char*>(r), c.out) << c.in;
    }
    // A marker to show that empty input leaves the buffer alone: the result is an empty string
    // stored elsewhere, so callers must use the returned pointer and not out.
    out[0] = 'k';
    const unsigned char* e = HNFile::cleanupPath(U(""), out);
    EXPECT_NE(e, out);
    EXPECT_EQ(e[0], '\0');
    EXPECT_EQ(out[0], 'k');
    EXPECT_EQ(HNFile::cleanupPath(nullptr, out), nullptr);
    EXPECT_TRUE(throwsWith([&] { HNFile::cleanupPath(U("a/b"), out); }, "Not an absolute path: \"a/b\""));

    // 4096 characters after normalisation fit, 4097 do not.
    const std::string fits = "//" + std::string(4095, 'f') + "//";
    EXPECT_EQ(HNSys::strlen(HNFile::cleanupPath(U(fits), out)), 4096u);
    // 1 + 2000 + 1 + 2095 = 4097, one character too many.
    const std::string tooLong = "/" + std::string(2000, 'a') + "/" + std::string(2095, 'b');
    EXPECT_TRUE(throwsWith([&] { HNFile::cleanupPath(U(tooLong), out); }, "Path too long: " + q(tooLong)));
    // Here the first 4096 characters fill the limit exactly and the next one is a separator, the
    // case where a check made only for ordinary characters would slip.
    const std::string slashAtLimit = "/" + std::string(4095, 'a') + "/b";
    EXPECT_TRUE(throwsWith([&] { HNFile::cleanupPath(U(slashAtLimit), out); }, "Path too long: " + q(slashAtLimit)));
}

// Runs a null path and one of 5001 characters through the same calls. Both must be refused with
// the text of the operation, and null is shown as "(null)".
TEST_F(HNFileTest, NullAndOverlongPathsAreRefused) {
    const std::string longPath = "/" + std::string(5000, 'p');
    for (const unsigned char* p : {static_cast<const unsigned char*>(nullptr), U(longPath)}) {
        const std::string shown = p == nullptr ? "\"(null)\"" : q(longPath);
        SCOPED_TRACE(shown.substr(0, 10));
        EXPECT_TRUE(throwsWith([&] { HNFile::exists(p); }, "Cannot check if file exists : " + shown));
        EXPECT_TRUE(throwsWith([&] { HNFile::getType(p); }, "Cannot check if file exists : " + shown));
        EXPECT_TRUE(throwsWith([&] { HNFile::remove(p); }, "Cannot remove file: " + shown));
        EXPECT_TRUE(
            throwsWith([&] { HNFile::copy(p, U(tmp / "x"), false); }, "Cannot check if file exists : " + shown));
        EXPECT_TRUE(throwsWith([&] { HNDir::removeRec(p); }, "Cannot check if directory exists : " + shown));
        EXPECT_TRUE(throwsWith([&] { HNDir::create(p, false, nullptr); }, "Cannot create directory : " + shown));
        LogCapture cap;
        HNFile f;
        EXPECT_THROW(f.open(p, HN_OPENMODE_RWCANCREATE, HN_OPENFLAG_MKPARENTS), HNException);
        EXPECT_FALSE(f.opened);
        OSAL_File raw;
        // Drops the lines logged by the failed open above, so only those of the raw open are
        // compared.
        cap.clear();
        // The OS layer's open reports by return value instead of throwing, and tells the two cases
        // apart: an argument error for null, error 36 with the path for the long one.
        EXPECT_EQ(raw.open(p, HN_OPENMODE_RDONLY, 0, false), -1);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{p == nullptr ? "OSAL:ERR Arguments error"
                                                                     : "OSAL:ERR Cannot open (36) file " + shown});
    }
}
