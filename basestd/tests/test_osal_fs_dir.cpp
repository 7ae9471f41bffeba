// Directory streams and path primitives of the OS layer.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "osal_fs.h"
#include "vok/testing/LogCapture.h"
#include "test_osal_fs_support.h"

using namespace fstest;

namespace {

// Runs directory streams and path calls on real entries in a temporary directory, and swaps
// entries of the shared osal_fsSys table where a failure cannot easily be produced. A stream is
// opened, read until an empty name marks its end, then closed, and the tests also try these steps
// out of order. Path calls return 0 or a negative value and hand their findings back through
// output arguments. Log lines are compared exactly, because the same failure may be an error, a
// warning or silent depending on a flag.
class OsalDir : public ::testing::Test {
protected:
    SysGuard sys;
    TempDir tmp;
};

// The replacement runner is a lambda without captures, so it leaves the arguments it received here
// for the test to compare.
std::vector<std::string> g_runArgs;

}  // namespace

TEST_F(OsalDir, ReadsEveryEntryThenAnEmptyName) {
    ::mkdir((tmp / "sub").c_str(), 0777);
    writeText(tmp / "file", "");
    ::symlink("file", (tmp / "link").c_str());
    LogCapture cap("OSAL:4;");
    OSAL_Dir d;
    ASSERT_EQ(d.openDir(U(tmp.str()), false), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.path)), tmp.str() + "/");
    // The stored path gets a "/" appended, and the length includes it.
    EXPECT_EQ(d.pathLen, tmp.str().size() + 1);
    EXPECT_TRUE(cap.contains("OSAL:INF Directory opened (" + ptrText(d.dir) + ") -> " + q(tmp.str())));
    // Directory order is not defined, so the entries are compared as a set.
    std::set<std::pair<std::string, HNFileType>> seen;
    char name[64];
    HNFileType type;
    for (;;) {
        ASSERT_EQ(d.readDir(name, sizeof name, &type, false), 0);
        // The end of the directory is a successful read with an empty name; a loop that tests only
        // the return code would not stop.
        if (name[0] == '\0') break;
        seen.insert({name, type});
    }
    // "link" is reported as a symlink, not as the type of the file it points to.
    EXPECT_EQ(seen, (std::set<std::pair<std::string, HNFileType>>{{".", HN_FILETYPE_DIR},
                                                                  {"..", HN_FILETYPE_DIR},
                                                                  {"sub", HN_FILETYPE_DIR},
                                                                  {"file", HN_FILETYPE_REG},
                                                                  {"link", HN_FILETYPE_SYMLINK}}));
    EXPECT_TRUE(cap.contains("OSAL:INF Read directory (" + ptrText(d.dir) + ") -> done"));
    EXPECT_TRUE(cap.contains("OSAL:INF Read directory (" + ptrText(d.dir) + ") -> \"sub\""));
    // Saved because the handle is no longer valid after closeDir, while the expected message still
    // needs the pointer's value.
    DIR* stream = d.dir;
    EXPECT_EQ(d.closeDir(true, false), 0);
    EXPECT_TRUE(cap.contains("OSAL:INF Directory closed (" + ptrText(stream) + ")"));
    // With false as the first argument closing a closed stream is accepted; with true, as below,
    // it is an error.
    EXPECT_EQ(d.closeDir(false, false), 0);
    cap.clear();
    EXPECT_EQ(d.closeDir(true, false), -1);
    EXPECT_EQ(d.readDir(name, sizeof name, &type, false), -1);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"OSAL:ERR Invalid handle (closeDir)", "OSAL:ERR Invalid handle (readDir)"}));
}

TEST_F(OsalDir, NameTooLongForBufferFailsAndTheNextEntryFollows) {
    writeText(tmp / "twelve_chars", "");
    writeText(tmp / "b", "");
    LogCapture cap;
    OSAL_Dir d;
    ASSERT_EQ(d.openDir(U(tmp.str()), false), 0);
    // A multiset would reveal an entry returned twice after the failure.
    std::multiset<std::string> got;
    int failures = 0;
    // "twelve_chars" needs 13 bytes with its NUL and cannot fit in 8; the other names can.
    char name[8];
    for (;;) {
        // The type output may be null when the caller wants names only.
        int rc = d.readDir(name, sizeof name, nullptr, false);
        if (rc != 0) {
            ++failures;
            // The failed read has already consumed its entry, so reading on is possible. Were the
            // same entry offered again, this loop would never end.
            continue;
        }
        if (name[0] == '\0') break;
        got.insert(name);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(got, (std::multiset<std::string>{".", "..", "b"}));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Buffer too short to read directory (" + ptrText(d.dir) +
                                                    ") -> \"twelve_chars\""});
}

TEST_F(OsalDir, ReadErrorsAndUnknownEntryTypes) {
    ::mkdir((tmp / "d").c_str(), 0777);
    ::symlink("d", (tmp / "ld").c_str());
    // A file system that reports no entry types: links must still be links.
    osal_fsSys.readdir = [](DIR* dir) {
        struct dirent* e = osal_fsSysDefaults().readdir(dir);
        // The end of the stream yields null, which must be passed on without touching the entry.
        if (e != nullptr) e->d_type = DT_UNKNOWN;
        return e;
    };
    OSAL_Dir d;
    ASSERT_EQ(d.openDir(U(tmp.str()), false), 0);
    std::set<std::pair<std::string, HNFileType>> seen;
    char name[64];
    HNFileType type;
    while (d.readDir(name, sizeof name, &type, false) == 0 && name[0] != '\0') seen.insert({name, type});
    EXPECT_TRUE(seen.count({"d", HN_FILETYPE_DIR}));
    // "ld" points to a directory, so the fallback has to examine the link itself; following it
    // would give the directory type.
    EXPECT_TRUE(seen.count({"ld", HN_FILETYPE_SYMLINK}));

    osal_fsSys.readdir = [](DIR*) -> struct dirent* {
        // readdir returns null both at the end and on error, and only errno tells them apart. Here
        // it is 5, EIO, so the read must fail instead of reporting the end.
        errno = EIO;
        return nullptr;
    };
    for (bool warnOnly : {false, true}) {
        LogCapture cap("OSAL:3;");
        // The last argument changes only the level of the message; the result is -1 either way.
        EXPECT_EQ(d.readDir(name, sizeof name, &type, warnOnly), -1);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{std::string(warnOnly ? "OSAL:WRN " : "OSAL:ERR ") +
                                                        "Read directory (" + ptrText(d.dir) + ") -> error (5)"});
    }
}

TEST_F(OsalDir, OpenFailures) {
    LogCapture cap("OSAL:3;");
    OSAL_Dir d;
    EXPECT_EQ(d.openDir(nullptr, false), -1);
    // True lowers a failed open to a warning. The captured level of 3 includes it.
    EXPECT_EQ(d.openDir(U(tmp / "missing"), true), -1);
    EXPECT_EQ(d.openDir(U(tmp / "missing"), false), -1);
    ASSERT_EQ(d.openDir(U(tmp.str()), false), 0);
    // The stream opened just before is still in use, so a second open is refused even for the same
    // directory.
    EXPECT_EQ(d.openDir(U(tmp.str()), false), -1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "OSAL:ERR Arguments error",
                               "OSAL:WRN Cannot open (2) directory " + q(tmp / "missing"),
                               "OSAL:ERR Cannot open (2) directory " + q(tmp / "missing"),
                               "OSAL:ERR Cannot open (handle already in use) directory : " + q(tmp.str()),
                           }));
}

TEST_F(OsalDir, OverlongPathKeepsTheStreamUntilClosed) {
    const int fds = openFdCount();
    // One slash and 4095 letters make 4096 characters, so the appended "/" would need a 4097th.
    const std::string longPath = "/" + std::string(4095, 'a');
    // Linux refuses a path of this length, so opendir is redirected to "/" to get past the open
    // and reach the length check.
    osal_fsSys.opendir = [](const char*) { return osal_fsSysDefaults().opendir("/"); };
    {
        LogCapture cap;
        OSAL_Dir d;
        EXPECT_EQ(d.openDir(U(longPath), false), -1);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Path too long : " + q(longPath)});
        // The length check comes after the stream was opened, so a failed openDir can leave a live
        // stream behind. It stays with the object until that is closed or destroyed.
        EXPECT_NE(d.dir, nullptr);
        EXPECT_EQ(d.pathLen, 0u);
        // 4095 characters and the "/" still fit.
        OSAL_Dir fits;
        // Dropping the leading slash leaves 4095 characters, which with the appended one make
        // exactly 4096.
        EXPECT_EQ(fits.openDir(U(longPath.substr(1)), false), 0);
        EXPECT_EQ(fits.pathLen, 4096u);
    }
    // Both objects are gone by now, so the stream kept by the failed open has been released as
    // well.
    EXPECT_EQ(openFdCount(), fds);
}

TEST_F(OsalDir, FileTypes) {
    ::mkdir((tmp / "d").c_str(), 0777);
    writeText(tmp / "f", "");
    ::mkfifo((tmp / "p").c_str(), 0600);
    ::symlink("d", (tmp / "ld").c_str());
    ::symlink("nowhere", (tmp / "dangling").c_str());
    // Links are followed here, so "ld" counts as a directory. A FIFO is reported as unknown, yet
    // the call itself succeeds.
    struct {
        const char* name;
        HNFileType type;
    } cases[] = {{"d", HN_FILETYPE_DIR}, {"f", HN_FILETYPE_REG}, {"p", HN_FILETYPE_UNKNOWN}, {"ld", HN_FILETYPE_DIR}};
    for (const auto& c : cases) {
        // Preset to a value no case expects, so an output that was not stored is noticed.
        HNFileType t = HN_FILETYPE_ERROR;
        EXPECT_EQ(osal_getFileType(U(tmp / c.name), &t, false), 0) << c.name;
        EXPECT_EQ(t, c.type) << c.name;
    }
    LogCapture cap;
    HNFileType t = HN_FILETYPE_ERROR;
    // Following the link leads nowhere, so the call fails with 2, ENOENT.
    EXPECT_EQ(osal_getFileType(U(tmp / "dangling"), &t, false), -1);
    EXPECT_EQ(osal_getFileType(nullptr, &t, true), -1);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"OSAL:ERR Cannot get file type (2) for path :" + q(tmp / "dangling")});

    struct {
        const char* name;
        bool link;
    } links[] = {{"d", false}, {"f", false}, {"ld", true}, {"dangling", true}};
    for (const auto& c : links) {
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // stores a result.
        bool link = !c.link;
        // This call examines the link itself, so a dangling one still succeeds and is reported as
        // a link.
        EXPECT_EQ(osal_isSymlink(U(tmp / c.name), &link, false), 0) << c.name;
        EXPECT_EQ(link, c.link) << c.name;
    }
    LogCapture capLink;
    bool link = false;
    EXPECT_EQ(osal_isSymlink(U(tmp / "missing"), &link, false), -1);
    EXPECT_EQ(osal_isSymlink(U(tmp / "missing"), &link, true), -1);
    EXPECT_EQ(capLink.lines(),
              std::vector<std::string>{"OSAL:ERR Cannot get link status (2) for path :" + q(tmp / "missing")});
}

TEST_F(OsalDir, MkdirRmdirRmfileAndExists) {
    // Level 5 includes the DBG lines, which report the outcomes that needed no action.
    LogCapture cap("OSAL:5;");
    bool flag = false;
    writeText(tmp / "file", "");
    // The path is a regular file, yet the call returns 0 with the flag set. The flag says that
    // something was already there, not that it is a directory.
    EXPECT_EQ(osal_mkdir(U(tmp / "file"), &flag, false), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(osal_mkdir(U(tmp / "d"), &flag, false), 0);
    EXPECT_FALSE(flag);
    // For removal the flag has another sense: true means that this call removed the directory.
    // Removing it again below is still a success, with false.
    EXPECT_EQ(osal_rmdir(U(tmp / "d"), &flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(osal_rmdir(U(tmp / "d"), &flag), 0);
    EXPECT_FALSE(flag);
    // A missing file is not an error for removal either; the flag is what tells the cases apart.
    EXPECT_EQ(osal_rmfile(U(tmp / "nothing"), &flag, false), 0);
    EXPECT_FALSE(flag);
    // A path beneath a regular file cannot exist, so this is a successful "no" rather than an
    // error.
    EXPECT_EQ(osal_exists(U(tmp / "file/below"), &flag, false), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(osal_exists(U(tmp / "file"), &flag, false), 0);
    EXPECT_TRUE(flag);
    // Creating at that same path does fail, with 20, ENOTDIR.
    EXPECT_EQ(osal_mkdir(U(tmp / "file/below"), &flag, false), -1);
    EXPECT_EQ(osal_exists(nullptr, &flag, false), -1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "OSAL:DBG osal_mkdir : directory already exists at path " + q(tmp / "file"),
                               "OSAL:INF osal_mkdir : directory created at path " + q(tmp / "d"),
                               "OSAL:INF osal_rmdir : directory removed at path " + q(tmp / "d"),
                               "OSAL:DBG osal_rmdir : directory not exists at path " + q(tmp / "d"),
                               "OSAL:INF osal_rmfile : file not exists at path " + q(tmp / "nothing"),
                               "OSAL:DBG osal_exists : check file (not exists) at path " + q(tmp / "file/below"),
                               "OSAL:DBG osal_exists : check file (exists) at path " + q(tmp / "file"),
                               "OSAL:ERR osal_mkdir : cannot create directory (20) at path " + q(tmp / "file/below"),
                               "OSAL:ERR osal_exists : NULL arg",
                           }));
}

TEST_F(OsalDir, InjectedRemoveAndRenameFailures) {
    writeText(tmp / "f", "");
    osal_fsSys.unlink = [](const char*) {
        errno = EACCES;
        return -1;
    };
    // Both slots take a path and return an int, so the failing unlink serves for rmdir too.
    osal_fsSys.rmdir = osal_fsSys.unlink;
    osal_fsSys.access = [](const char*, int) {
        errno = EACCES;
        return -1;
    };
    LogCapture cap;
    bool flag = true;
    EXPECT_EQ(osal_rmfile(U(tmp / "f"), &flag, false), -1);
    // "d" was not created, and a real rmdir would make this a success with a false flag. The
    // injected 13, EACCES, makes it an error.
    EXPECT_EQ(osal_rmdir(U(tmp / "d"), &flag), -1);
    // rename is not replaced; it fails on its own with 2 because the source is missing.
    EXPECT_EQ(osal_rename(U(tmp / "missing"), U(tmp / "g"), false), -1);
    // A denied check leaves the question open, so it is an error and not reported as "does not
    // exist".
    EXPECT_EQ(osal_exists(U(tmp / "f"), &flag, false), -1);
    // The last argument silences this failure, so five failing calls leave four lines.
    EXPECT_EQ(osal_rmfile(U(tmp / "f"), &flag, true), -1);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  "OSAL:ERR osal_rmfile : cannot remove file (13) at path " + q(tmp / "f"),
                  "OSAL:ERR osal_rmdir : cannot remove directory (13) at path " + q(tmp / "d"),
                  "OSAL:ERR osal_rename : cannot rename file (2) at path " + q(tmp / "missing") + " to " + q(tmp / "g"),
                  "OSAL:ERR osal_exists : cannot check file (13) at path " + q(tmp / "f"),
              }));
    EXPECT_TRUE(present(tmp / "f"));
}

TEST_F(OsalDir, TimesRightsAndTemporaryFiles) {
    const std::string f = tmp / "f";
    writeText(f, "");
    LogCapture cap("OSAL:4;");
    // Times are in nanoseconds but are stored in whole microseconds: 2000999999 becomes 2 s and
    // 999000 ns, and the last 999 ns of 3000000999 are cut off, leaving exactly 3 s.
    ASSERT_EQ(osal_setTimes(U(f), 2000999999ULL, 3000000999ULL), 0);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 2);
    EXPECT_EQ(st.st_atim.tv_nsec, 999000);
    EXPECT_EQ(st.st_mtim.tv_sec, 3);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    ::chmod(f.c_str(), 0);
    EXPECT_EQ(osal_setAllRights(U(f), false), 0);
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permission bits along with set-id and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(osal_setTimes(U(tmp / "none"), 0, 0), -1);
    EXPECT_EQ(osal_setAllRights(U(tmp / "none"), false), -1);
    // The silent variant of the call before it, so "none" has a single chmod line in the log.
    EXPECT_EQ(osal_setAllRights(U(tmp / "none"), true), -1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "OSAL:INF Set aTime = 2000999999 ; mTime = 3000000999 at path : " + q(f),
                               "OSAL:INF chmod/0777 at path : " + q(f),
                               "OSAL:ERR Cannot change aTime & mTime (2) at path : " + q(tmp / "none"),
                               "OSAL:ERR Cannot make chmod/0777 (2) at path : " + q(tmp / "none"),
                           }));

    // Must be writable, since the placeholder is replaced in place.
    std::string pattern = tmp / "tmpXXXXXX.log";
    const int fds = openFdCount();
    // The 4 is the length of ".log", the part after the placeholder that has to be kept.
    ASSERT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(&pattern[0]), 4, false), 0);
    // The file is created but not left open, so the caller gets a name and no descriptor.
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_EQ(pattern.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(pattern.substr(pattern.size() - 4), ".log");
    EXPECT_TRUE(present(pattern));
    std::string bad = tmp / "noX";
    // Without the placeholder there is nothing to replace, and the call fails.
    EXPECT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(&bad[0]), 0, false), -1);
    EXPECT_EQ(osal_mktemp(nullptr, 0, false), -1);
}

TEST_F(OsalDir, FreeSpaceRealPathAndStubs) {
    LogCapture cap("OSAL:5;");
    unsigned long long freeBytes = 0;
    EXPECT_EQ(osal_getFSFreeSpace(U(tmp.str()), &freeBytes), 0);
    EXPECT_GT(freeBytes, 0u);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"OSAL:DBG OSAL_FSGetFreeSpace : get free space = " + std::to_string(freeBytes) +
                                       " on FS of directory (" + tmp.str() + ")"});
    cap.clear();
    // An empty path is rejected with the same warning as a null one, before the file system is
    // asked.
    EXPECT_EQ(osal_getFSFreeSpace(U(""), &freeBytes), -1);
    EXPECT_EQ(osal_getFSFreeSpace(nullptr, &freeBytes), -1);
    EXPECT_EQ(osal_getFSFreeSpace(U(tmp / "none"), &freeBytes), -1);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  "OSAL:WRN osal_FSGetFreeSpace : Invalid path",
                  "OSAL:WRN osal_FSGetFreeSpace : Invalid path",
                  "OSAL:WRN OSAL_FSGetFreeSpace : Cannot get fstatfs (2) on directory (" + tmp.str() + "/none)",
              }));

    ::mkdir((tmp / "d").c_str(), 0777);
    unsigned char resolved[PATH_MAX];
    // The doubled slash, the step up and the trailing slash all disappear. "d" has to exist first,
    // because each component is looked up.
    ASSERT_EQ(osal_getRealPath(U(tmp.str() + "//d/../d/"), resolved), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(resolved), (tmp / "d").c_str());
    cap.clear();
    EXPECT_EQ(osal_getRealPath(U(tmp / "none/x"), resolved), -1);
    // Asserted, so the indexing below cannot run on an empty list.
    ASSERT_EQ(cap.lines().size(), 1u);
    // The system's error text sits between these two fragments and is left unchecked, so only the
    // start of the line and its end are compared.
    EXPECT_EQ(cap.lines()[0].rfind("OSAL:ERR osal_getRealPath failed (\"", 0), 0u);
    EXPECT_NE(cap.lines()[0].find("\") on path: " + q(tmp / "none/x")), std::string::npos);
    EXPECT_EQ(osal_getRealPath(U(tmp.str()), nullptr), -1);

    // Known values for the outputs of the calls below, which all fail; the checks at the end show
    // that they were left alone.
    int a = 7;
    char buf[4] = "abc";
    bool mounted = true;
    EXPECT_EQ(osal_getFSInfo(nullptr, &a, &a, &a, buf, 4, buf, 4), -1);
    // A null path gives -1 and a real one -2, so callers must test for a negative value, not just
    // for -1.
    EXPECT_EQ(osal_getFSInfo("/", &a, &a, &a, buf, 4, buf, 4), -2);
    EXPECT_EQ(osal_is_mounted("/", mounted), -1);
    EXPECT_EQ(osal_mount_cifs("a", "b", "c", "d", "e", "f", buf, 4), -1);
    EXPECT_EQ(osal_mount_nfs("a", "b", "c", buf, 4), -1);
    EXPECT_EQ(a, 7);
    EXPECT_TRUE(mounted);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(OsalDir, UmountPassesThePathAsOneArgumentWithoutShell) {
    osal_fsSys.run = [](const char* const argv[]) {
        g_runArgs.clear();
        for (int i = 0; argv[i] != nullptr; ++i) g_runArgs.push_back(argv[i]);
        // A non-zero result from the command, which osal_umount does not pass on: it still returns
        // 0.
        return 256;
    };
    g_runArgs.clear();
    // The path starts with a dash and holds shell characters. It has to arrive as one untouched
    // argument, and the "--" before it keeps umount from reading it as an option.
    EXPECT_EQ(osal_umount("-a; rm -rf /x $(id)"), 0);
    EXPECT_EQ(g_runArgs, (std::vector<std::string>{"umount", "--", "-a; rm -rf /x $(id)"}));
    // The real runner: a command that does not exist is an ignored outcome.
    osal_fsSys = osal_fsSysDefaults();
    const char* const argv[] = {"/nonexistent/vok-cmd", nullptr};
    // The runner itself reports a command that cannot be started as -1.
    EXPECT_EQ(osal_fsSys.run(argv), -1);
    // Given without a directory, so this also shows that the runner searches PATH.
    const char* const ok[] = {"true", nullptr};
    EXPECT_EQ(osal_fsSys.run(ok), 0);
}
