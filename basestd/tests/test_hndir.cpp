// HNDir: the recursive walk and its orders, recursive removal, creation of
// directories and parents, soft mode, and failures inside a walk.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "HNDir.h"
#include "HNException.h"
#include "vok/testing/LogCapture.h"
#include "test_osal_fs_support.h"

using namespace fstest;

namespace {

// Runs HNDir on real files under a temporary directory and compares the items passed to the
// callbacks, what is left on disk and the lines logged. The fixture builds the same small tree for
// each test; Recorder collects a walk and can stop it, and Created collects new directories.
// Failures are forced by replacing entries of osal_fsSys with lambdas that set errno, and where
// other calls should still work these pass them on to osal_fsSysDefaults. Those lambdas capture
// nothing, so any state they share has to be global.
struct Item {
    std::string path;
    HNFileType type;
    bool operator==(const Item& o) const { return path == o.path && type == o.type; }
};

// Lets a failed gtest comparison print the path and numeric type of an item.
std::ostream& operator<<(std::ostream& os, const Item& i) { return os << i.path << ":" << static_cast<int>(i.type); }

struct Recorder : ZQDir_cbArgBrowse {
    std::vector<Item> items;
    std::string stopAt;
    bool processItem(const unsigned char* path, HNFileType type) override {
        items.push_back({reinterpret_cast<const char*>(path), type});
        // The item is stored before this test, so the one that stops the walk is also the last one
        // recorded.
        return stopAt != reinterpret_cast<const char*>(path);
    }
    // Positions are compared to check the order of a walk; npos means that the path was not
    // reported.
    size_t at(const std::string& p) const {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].path == p) return i;
        return std::string::npos;
    }
};

// Keeps the order of creation, so a test can see that parents are reported before their children.
struct Created : ZQDir_cbArgCreateDirs {
    std::vector<std::string> dirs;
    void dirCreated(const unsigned char* path) override { dirs.push_back(reinterpret_cast<const char*>(path)); }
};

// Names whose system calls fail in the fakes below.
std::string g_failName;

class HNDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A global outlives the fixture, so a value left by an earlier test has to go.
        g_failName.clear();
        // r/a/x, r/b
        ::mkdir((tmp / "r").c_str(), 0777);
        ::mkdir((tmp / "r/a").c_str(), 0777);
        writeText(tmp / "r/a/x", "x");
        writeText(tmp / "r/b", "b");
        root = tmp / "r";
    }
    SysGuard sys;
    PauseRecorder pauses;
    TempDir tmp;
    std::string root;
};

// The length is tested first so that the pointer cannot move before the start of p. For "/tmp/r/a"
// and "/r/a" the lengths are 8 and 4, and the comparison starts at offset 4.
bool endsWith(const char* p, const std::string& name) {
    size_t n = strlen(p);
    return n >= name.size() && name == p + n - name.size();
}

}  // namespace

// x, a and b are the expected paths of the file r/a/x, the directory r/a and the file r/b. The
// root is reported exactly as it was passed, with any trailing slash and even in a relative walk,
// while paths joined to it get no double slash: "r/" gives "r/a" and not "r//a".
TEST_F(HNDirTest, WalkOrdersAndRelativeItems) {
    const std::string r = root;
    struct Case {
        bool childrenFirst;
        bool relative;
        std::string rootArg;
        std::string x, a, b;
    } cases[] = {
        {true, false, r, r + "/a/x", r + "/a", r + "/b"},
        {false, false, r, r + "/a/x", r + "/a", r + "/b"},
        {true, true, r, "a/x", "a", "b"},
        {false, true, r + "/", "a/x", "a", "b"},
        {false, false, r + "/", r + "/a/x", r + "/a", r + "/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.childrenFirst) + std::to_string(c.relative) + c.rootArg);
        Recorder rec;
        EXPECT_TRUE(HNDir::browse(U(c.rootArg), true, true, c.childrenFirst, rec, c.relative, false));
        ASSERT_EQ(rec.items.size(), 4u);
        // The system lists entries in no fixed order, so the content is compared sorted. On the
        // unsorted list only the order of parent and child and the place of the root are checked.
        std::vector<Item> sorted = rec.items;
        auto byPath = [](const Item& l, const Item& rr) { return l.path < rr.path; };
        std::sort(sorted.begin(), sorted.end(), byPath);
        std::vector<Item> want = {
            {c.rootArg, HN_FILETYPE_DIR}, {c.a, HN_FILETYPE_DIR}, {c.x, HN_FILETYPE_REG}, {c.b, HN_FILETYPE_REG}};
        std::sort(want.begin(), want.end(), byPath);
        EXPECT_EQ(sorted, want);
        if (c.childrenFirst) {
            EXPECT_LT(rec.at(c.x), rec.at(c.a));
            EXPECT_EQ(rec.items.back().path, c.rootArg);
        } else {
            EXPECT_LT(rec.at(c.a), rec.at(c.x));
            EXPECT_EQ(rec.items.front().path, c.rootArg);
        }
    }
    Recorder flat;
    EXPECT_TRUE(HNDir::browse(U(r), false, false, false, flat, true, false));
    // Without recursion and without the root itself, only the direct entries a and b remain.
    EXPECT_EQ(flat.items.size(), 2u);
}

TEST_F(HNDirTest, CallbackStopsTheWholeWalk) {
    for (bool childrenFirst : {true, false}) {
        Recorder rec;
        rec.stopAt = root + "/a/x";
        EXPECT_FALSE(HNDir::browse(U(root), true, true, childrenFirst, rec, false, false));
        // A stop inside r/a has to end the loop over r as well, so nothing may follow this item.
        EXPECT_EQ(rec.items.back().path, rec.stopAt);
        // With children first, r/a is due only after its content, so the stop comes before it is
        // reported; with parents first it has already been seen.
        EXPECT_EQ(rec.at(root + "/a") == std::string::npos, childrenFirst);
    }
}

// One link leads to a directory outside the tree and the other back to the root, so a walk that
// followed them would list foreign files or go round in circles.
TEST_F(HNDirTest, LinksAreReportedNotFollowed) {
    ::mkdir((tmp / "target").c_str(), 0777);
    writeText(tmp / "target/keep", "k");
    ::symlink((tmp / "target").c_str(), (root + "/link").c_str());
    ::symlink(root.c_str(), (root + "/a/loop").c_str());
    Recorder rec;
    EXPECT_TRUE(HNDir::browse(U(root), true, false, false, rec, true, false));
    EXPECT_EQ(std::count(rec.items.begin(), rec.items.end(), Item{"link", HN_FILETYPE_SYMLINK}), 1);
    EXPECT_EQ(std::count(rec.items.begin(), rec.items.end(), Item{"a/loop", HN_FILETYPE_SYMLINK}), 1);
    // The five are a, a/x, a/loop, b and link; the root is left out of this walk.
    EXPECT_EQ(rec.items.size(), 5u);

    LogCapture quiet;
    EXPECT_TRUE(HNDir::removeRec(U(root)));
    EXPECT_FALSE(present(root));
    // Removing the tree deletes the link itself and leaves the directory it points to alone.
    EXPECT_EQ(readText(tmp / "target/keep"), "k");
}

TEST_F(HNDirTest, RemoveRecOfMissingPathsAndFiles) {
    LogCapture cap;
    // A missing path is not an error: the result is false and nothing is logged.
    EXPECT_FALSE(HNDir::removeRec(U(tmp / "missing")));
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_TRUE(
        throwsWith([&] { HNDir::removeRec(U(root + "/b")); }, "Exists and is not a directory : " + q(root + "/b")));
    EXPECT_TRUE(present(root + "/b"));
}

TEST_F(HNDirTest, RemoveRecOfARootLinkRemovesOnlyTheLink) {
    const std::string link = tmp / "link";
    ::symlink(root.c_str(), link.c_str());
    EXPECT_TRUE(HNDir::removeRec(U(link)));
    EXPECT_FALSE(present(link));
    EXPECT_EQ(readText(root + "/a/x"), "x");
    EXPECT_EQ(readText(root + "/b"), "b");

    // Links to anything but a directory keep their former results.
    const std::string toFile = tmp / "toFile";
    const std::string dangling = tmp / "dangling";
    ::symlink((root + "/b").c_str(), toFile.c_str());
    ::symlink((tmp / "nowhere").c_str(), dangling.c_str());
    LogCapture quiet;
    EXPECT_TRUE(throwsWith([&] { HNDir::removeRec(U(toFile)); }, "Exists and is not a directory : " + q(toFile)));
    // A link whose target does not exist is treated like a missing path, whereas the link to a
    // file above is refused like the file itself.
    EXPECT_FALSE(HNDir::removeRec(U(dangling)));
    struct stat st;
    // lstat examines the link itself; stat would fail on the dangling one even though the link is
    // still there.
    EXPECT_EQ(::lstat(toFile.c_str(), &st), 0);
    EXPECT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_EQ(readText(root + "/b"), "b");
}

// One file that cannot be deleted must not keep its siblings from being removed.
TEST_F(HNDirTest, RemoveRecLeavesWhatItCannotRemoveAndGoesOn) {
    writeText(root + "/a/y", "y");
    osal_fsSys.unlink = [](const char* p) {
        if (endsWith(p, "/a/x")) {
            errno = EPERM;
            return -1;
        }
        return osal_fsSysDefaults().unlink(p);
    };
    LogCapture cap("EXCP:3;");
    // True does not mean that the tree is gone: the call returns it although r/a/x and the
    // directories above it remain.
    EXPECT_TRUE(HNDir::removeRec(U(root)));
    EXPECT_TRUE(present(root + "/a/x"));
    EXPECT_FALSE(present(root + "/a/y"));
    EXPECT_FALSE(present(root + "/b"));
    EXPECT_EQ(PauseRecorder::reasons().size(), 4u);
    const std::vector<std::string> lines = cap.lines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("OSAL:ERR Cannot remove file of type HN_FILETYPE_REG : " + q(root + "/a/x")));
    EXPECT_TRUE(has("EXCP:ERR NET: Cannot remove directory : " + q(root + "/a")));
    EXPECT_TRUE(has("EXCP:ERR NET: Cannot remove directory : " + q(root)));
    size_t ignored = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("EXCP:ERR EC ignored - @0x", 0) == 0; });
    // One each for r/a/x, r/a and r, since the remaining file keeps both directories from being
    // empty.
    EXPECT_EQ(ignored, 3u);
}

// Calls the callback without a walk, so the type need not match the file: r/b is a regular file in
// both calls. The unknown type is logged and the file kept, while the FIFO type gets it deleted.
// Both calls return true, which lets a walk go on.
TEST_F(HNDirTest, RemoveRecRejectsUnknownTypes) {
    ZQDirRemoveRecCb cb;
    LogCapture cap;
    EXPECT_TRUE(cb.processItem(U(root + "/b"), HN_FILETYPE_MNTPOINT));
    EXPECT_TRUE(present(root + "/b"));
    EXPECT_EQ(cap.lines().front(),
              "EXCP:ERR NET: Cannot remove file (unknown type HN_FILETYPE_MNTPOINT) : " + q(root + "/b"));
    EXPECT_TRUE(cb.processItem(U(root + "/b"), HN_FILETYPE_FIFO));
    EXPECT_FALSE(present(root + "/b"));
}

TEST_F(HNDirTest, ReadErrorEndsOnlyThatDirectory) {
    ::mkdir((root + "/c").c_str(), 0777);
    writeText(root + "/c/z", "z");
    // Reading r/a fails at once; the rest of the walk goes on.
    osal_fsSys.opendir = [](const char* p) {
        DIR* d = osal_fsSysDefaults().opendir(p);
        // readdir receives the stream and not the path, so the stream to fail is remembered here
        // by its address, as text.
        if (endsWith(p, "/r/a")) g_failName = std::to_string(reinterpret_cast<uintptr_t>(d));
        return d;
    };
    osal_fsSys.readdir = [](DIR * d) -> struct dirent* {
        if (g_failName == std::to_string(reinterpret_cast<uintptr_t>(d))) {
            // readdir returns null at the end of a directory too; only a non-zero errno marks an
            // error.
            errno = EIO;
            return nullptr;
        }
        return osal_fsSysDefaults().readdir(d);
    };
    LogCapture cap;
    Recorder rec;
    const int fds = openFdCount();
    EXPECT_TRUE(HNDir::browse(U(root), true, false, false, rec, true, false));
    // An equal count shows that the directory whose read failed was closed as well.
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_NE(rec.at("c/z"), std::string::npos);
    EXPECT_NE(rec.at("b"), std::string::npos);
    EXPECT_EQ(rec.at("a/x"), std::string::npos);
    const std::vector<std::string> lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("OSAL:ERR Read directory (@0x", 0), 0u);
    EXPECT_EQ(lines[1], "EXCP:ERR NET: Cannot read directory");
    EXPECT_EQ(lines[2].rfind("EXCP:ERR ECSP - @0x", 0), 0u);
    EXPECT_EQ(lines[3], "SCAN:ERR Error reading directory : " + q(root + "/a"));
}

TEST_F(HNDirTest, SubdirectoryThatCannotBeOpenedEndsTheWalk) {
    osal_fsSys.opendir = [](const char* p) -> DIR* {
        if (endsWith(p, "/r/a")) {
            errno = EACCES;
            return nullptr;
        }
        return osal_fsSysDefaults().opendir(p);
    };
    const int fds = openFdCount();
    LogCapture cap;
    Recorder rec;
    // Unlike a failed read, a failed open of a subdirectory leaves browse as an exception.
    EXPECT_THROW(HNDir::browse(U(root), true, false, true, rec, false, false), HNException);
    // r was still open when opening r/a failed, so the exception has to close it on its way out.
    EXPECT_EQ(openFdCount(), fds);
    const std::vector<std::string> lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "OSAL:ERR Cannot open (13) directory " + q(root + "/a"));
    EXPECT_EQ(lines[1], "EXCP:ERR NET: Cannot open directory " + q(root + "/a"));
    // One "ECT" report at each level the exception passes.
    EXPECT_EQ(lines[2].rfind("EXCP:ERR ECT - @0x", 0), 0u);
    // The lines are identical, address included, because each level rethrows the same object.
    EXPECT_EQ(lines[3], lines[2]);
}

TEST_F(HNDirTest, SoftWalkAndSoftObjectsWarn) {
    // Soft mode reports warnings, which are logged only from level 3 on.
    LogCapture cap("EXCP:3;OSAL:3;");
    Recorder rec;
    try {
        HNDir::browse(U(tmp / "missing"), true, true, true, rec, false, true);
        // Reached only if browse returns; the try block is written out because the handler needs
        // the kind of the exception.
        ADD_FAILURE() << "nothing thrown";
    } catch (HNException& e) {
        EXPECT_EQ(e.kind, HNException::HN_EXC_WARNING);
    }
    std::vector<std::string> lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);  // the soft existence test is silent
    EXPECT_EQ(lines[0], "EXCP:WRN SET: Not exists : " + q(tmp / "missing"));
    EXPECT_EQ(lines[1].rfind("EXCP:WRN ECT - @0x", 0), 0u);

    cap.clear();
    HNDir soft(true);
    EXPECT_THROW(soft._open(U(tmp / "missing")), HNException);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"OSAL:WRN Cannot open (2) directory " + q(tmp / "missing"),
                                                     "EXCP:WRN SET: Cannot open directory " + q(tmp / "missing")}));
    // The failed open left nothing to read from, and since the object is soft this error is a
    // warning too.
    EXPECT_TRUE(throwsWith([&] { soft.read(nullptr); }, "Directory not opened", HNException::HN_EXC_WARNING));
    EXPECT_TRUE(throwsWith([&] { HNDir::browse(U(root + "/b"), true, true, true, rec, false, false); },
                           "Exists and is not a directory : " + q(root + "/b")));
}

TEST_F(HNDirTest, ReadListsEntriesAndReopenCloses) {
    HNDir d;
    d._open(U(root));
    std::vector<std::string> names;
    HNFileType t;
    while (const unsigned char* n = d.read(&t)) names.push_back(reinterpret_cast<const char*>(n));
    std::sort(names.begin(), names.end());
    // read passes on "." and "..", which browse leaves out of its items.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
    LogCapture cap;
    // Opening a second time without closing logs an error but does not throw, and the object ends
    // up open.
    d._open(U(root));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"OSAL:ERR Directory handle already in use, close it"});
    EXPECT_TRUE(d.opened);
}

TEST_F(HNDirTest, ExistsAndRemoveIfEmpty) {
    EXPECT_TRUE(HNDir::exists(U(root)));
    EXPECT_FALSE(HNDir::exists(U(root + "/b")));
    EXPECT_FALSE(HNDir::exists(U(tmp / "missing")));

    bool empty = false;
    EXPECT_FALSE(HNDir::removeIfEmpty(U(tmp / "missing"), &empty));
    // A missing directory counts as empty, although the result is false because nothing was
    // removed.
    EXPECT_TRUE(empty);
    EXPECT_FALSE(HNDir::removeIfEmpty(U(root), &empty));
    // empty was true after the call before, so the false must have been written by this one.
    EXPECT_FALSE(empty);
    EXPECT_TRUE(present(root));
    ::mkdir((tmp / "e").c_str(), 0777);
    EXPECT_TRUE(HNDir::removeIfEmpty(U(tmp / "e"), &empty));
    EXPECT_TRUE(empty);
    EXPECT_FALSE(present(tmp / "e"));
    EXPECT_TRUE(throwsWith([&] { HNDir::removeIfEmpty(U(root + "/b"), nullptr); },
                           "Exists and is not a directory : " + q(root + "/b")));
}

TEST_F(HNDirTest, RemoveRetriesFourTimes) {
    ::mkdir((tmp / "e").c_str(), 0777);
    // Fails for any path, so each retry meets the same error.
    osal_fsSys.rmdir = [](const char*) {
        errno = EBUSY;
        return -1;
    };
    EXPECT_TRUE(throwsWith([&] { HNDir::remove(U(tmp / "e")); }, "Cannot remove directory : " + q(tmp / "e")));
    // Each of the four pauses comes with a failed attempt, and the exception follows only after
    // them.
    EXPECT_EQ(PauseRecorder::reasons(), std::vector<std::string>(4, "HNDir::remove failure -> pause before retry"));
    // With the real calls back, the same directory can be removed; the second removal finds it
    // missing and returns false.
    osal_fsSys = osal_fsSysDefaults();
    EXPECT_TRUE(HNDir::remove(U(tmp / "e")));
    EXPECT_FALSE(HNDir::remove(U(tmp / "e")));
}

TEST_F(HNDirTest, CreateWithParentsReportsEachNewDirectory) {
    const std::string a = tmp / "a";
    ::mkdir(a.c_str(), 0777);
    Created cb;
    // False means that the directory did not exist before, and the repeated call below returns
    // true. Only b and b/c are reported, as a was already there.
    EXPECT_FALSE(HNDir::create(U(a + "/b/c"), true, &cb));
    EXPECT_EQ(cb.dirs, (std::vector<std::string>{a + "/b", a + "/b/c"}));
    cb.dirs.clear();
    EXPECT_TRUE(HNDir::create(U(a + "/b/c"), true, &cb));
    EXPECT_TRUE(cb.dirs.empty());

    writeText(tmp / "file", "");
    // A regular file stands where a parent directory is needed, so the creation fails and the
    // callback must not be told of a new directory.
    EXPECT_TRUE(throwsWith([&] { HNDir::create(U(tmp / "file/sub"), true, &cb); },
                           "Cannot create directory : " + q(tmp / "file/sub")));
    EXPECT_TRUE(cb.dirs.empty());
    // With the second argument false the missing parent is not created, so this fails as well.
    EXPECT_TRUE(throwsWith([&] { HNDir::create(U(tmp / "no/sub"), false, &cb); },
                           "Cannot create directory : " + q(tmp / "no/sub")));

    // A trailing "/" makes the last component a parent too.
    HNDir::createParentsOfPath(U(tmp / "p/q/"), &cb);
    EXPECT_EQ(cb.dirs, (std::vector<std::string>{tmp / "p", tmp / "p/q"}));
    // At 4097 characters the path does not fit the buffer it is copied into, and the call throws
    // instead of cutting it short.
    const std::string tooLong = "/" + std::string(4096, 'x');
    EXPECT_TRUE(throwsWith([&] { HNDir::createParentsOfPath(U(tooLong), nullptr); },
                           "strncpy: Cannot copy string (overflow) "));
}

TEST_F(HNDirTest, CreatesSplitsAtSemicolons) {
    const std::string x = tmp / "x", y = tmp / "y/z";
    // Empty parts are skipped, so this list creates just x and y/z. The parent y is missing at
    // first and is made because the second argument is true.
    EXPECT_FALSE(HNDir::creates(U(x + ";;" + y + ";"), true, nullptr));
    EXPECT_TRUE(present(x));
    EXPECT_TRUE(present(y));
    // x exists by now, so the result is true, as with create.
    EXPECT_TRUE(HNDir::creates(U(x), false, nullptr));
    // A list holding nothing but separators creates nothing and returns false without an error.
    EXPECT_FALSE(HNDir::creates(U(";;"), false, nullptr));
}
