// The simulated agent's behaviour without the network: rules, the commit
// store on disk, the answers to each command, the event log and the faults.
#include "SimAgent.h"
#include "SimSys.h"
#include "vok/testing/Files.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace sim;
using namespace std::string_literals;

using vok::testing::readText;
using vok::testing::writeText;

class TempDir : public ::testing::Test {
protected:
    // Must stay ahead of `dir`, which is initialised from it. The type is spelled out in full
    // because the fixture has the same name.
    vok::testing::TempDir tmp{"vok-sim"};
    const std::string dir = tmp.str();
};

TEST(Rules, LongestCoveringPrefixWins) {
    // The fourth line packs the awkward forms together: leading blanks, a blank inside the path, a
    // closing slash, a TAB before the code, blanks and a CR after it. It has to read as prefix
    // "/home/demo/My Files/tmp" with code 6, so the path cannot simply end at the first blank.
    const Rules rules = Rules::parse(
        "# rule codes\n"
        "\n"
        "/home/demo 2\n"
        "  /home/demo/My Files/tmp/\t6  \r\n"
        "/home/demo/My Files/tmp/keep 1\n"
        "/proc 3\n"
        "/weird -1\n",
        "rules");
    struct Case {
        const char* path;
        std::int32_t code;
    } cases[] = {
        {"/home/demo", 2},
        {"/home/demo/", 2},
        {"/home/demo/a.txt", 2},
        {"/home/demo/My Files/tmp", 6},
        {"/home/demo/My Files/tmp/x/y", 6},
        {"/home/demo/My Files/tmp/keep/z", 1},
        {"/home/demo/My Files/tmpfile", 2},  // a prefix covers whole names only
        {"/home/demonstration", 0},
        {"/proc/1/status", 3},
        {"/weird", -1},
        {"/", 0},
        {"", 0},
        {"relative/path", 0},
    };
    // A path that no prefix covers gets 0. "/home/demonstration" shares its first letters with
    // "/home/demo" but is another name, so it gets 0 and not 2.
    for (const auto& c : cases) EXPECT_EQ(c.code, rules.codeFor(c.path)) << c.path;

    // The root is the one prefix that is nothing but a slash, so the whole-name comparison has to
    // hold for it as well.
    EXPECT_EQ(7, Rules::parse("/ 7\n", "r").codeFor("/anything/at/all"));
}

// Line numbers count comments and blank lines, so that they match what an editor shows. 2147483648
// is one more than a 32-bit code can hold. "/a/" and "/a" are the same prefix, and a second rule
// for it is an error rather than an override.
TEST(Rules, BadLineStopsWithFileLineAndReason) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"/a 1\n/b\n", "rules.txt:2: expected a path prefix and a rule code"},
        {"# c\n/a x1\n", "rules.txt:2: rule code is not an integer: 'x1'"},
        {"/a 1.5\n", "rules.txt:1: rule code is not an integer: '1.5'"},
        {"/a 2147483648\n", "rules.txt:1: rule code out of range: '2147483648'"},
        {"a/b 1\n", "rules.txt:1: path prefix must start with '/': 'a/b'"},
        {"/a 1\n\n/a/ 2\n", "rules.txt:3: path prefix repeated (first on line 1): '/a'"},
    };
    for (const auto& c : cases) {
        try {
            Rules::parse(c.text, "rules.txt");
            // Reached only when nothing was thrown; without it an accepted bad line would pass the
            // test unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LoadError& e) {
            EXPECT_EQ(c.error, e.what());
        }
    }
}

TEST_F(TempDir, StoreRecordsFoldersAndSurvivesAReload) {
    const std::string file = dir + "/store";
    // Newline and backslash have escapes in the store's text form, the TAB has none, so a reader
    // must split each line at its first TAB only.
    const std::string odd = "/data/new\nline\\back\tslash @ x";
    std::string error;
    {
        // The inner scope matters: the destructor folds the journal and gives up the lock, and
        // both must have happened before the files are checked and the store opened again.
        CommitStore store(file);
        EXPECT_EQ(0u, store.lastCommit("/data/a"));
        ASSERT_TRUE(store.record("/data/a", 100, error)) << error;
        ASSERT_TRUE(store.record(odd, 150, error)) << error;
        ASSERT_TRUE(store.record("/data/", 200, error)) << error;  // covers and replaces what is below
        ASSERT_TRUE(store.record("/data/b", 300, error)) << error;
        ASSERT_TRUE(store.record("/other", 50, error)) << error;
        // A backup costs one line of the journal, not a new store.
        const std::string journal = readText(file + ".journal");
        // The newline within `odd` has to go down as an escape; written raw it would make a sixth
        // line.
        EXPECT_EQ(5, std::count(journal.begin(), journal.end(), '\n'));
        // Five entries are far below the default of 4096, so no fold has written the store file
        // yet.
        EXPECT_NE(0, ::access(file.c_str(), F_OK));
    }
    // Folded into the store when the simulator stops.
    EXPECT_NE(0, ::access((file + ".tmp").c_str(), F_OK));
    EXPECT_EQ("", readText(file + ".journal"));
    const std::string text = readText(file);
    EXPECT_EQ(std::string::npos, text.find("\t/data/a\n")) << text;  // dominated by the folder's commit

    {
        CommitStore again(file);
        struct Case {
            std::string path;
            std::uint64_t us;
        } cases[] = {
            {"/data", 200}, {"/data/a", 200}, {odd, 200}, {"/data/b", 300},  {"/data/b/c", 300},
            {"/datax", 0},  {"/other", 50},   {"/", 0},   {"/data/b/", 300},
        };
        // "/data/b" has its own 300, newer than the folder's 200; "/data/a" was recorded at 100
        // but takes the folder's 200. "/datax" is a different name, and "/" gets 0 because a
        // commit covers what is below it, never what is above.
        for (const auto& c : cases) EXPECT_EQ(c.us, again.lastCommit(c.path)) << c.path;
        EXPECT_EQ(300u, again.latest());
        // A commit of the root covers every path, so the fold that follows leaves a single entry.
        ASSERT_TRUE(again.record("/", 400, error));
    }
    // The temporary store is destroyed at the end of this statement, which releases the lock and
    // folds, so the next line reads a settled file.
    EXPECT_EQ(400u, CommitStore(file).lastCommit("/data/b/c"));
    EXPECT_EQ(CommitStore::serialize({{"/", 400}}), readText(file));
}

TEST_F(TempDir, StoreCompactsItsJournalNowAndThen) {
    const std::string file = dir + "/store";
    std::string error;
    // The limit is the larger of 3 and the number of entries last saved. The third commit folds
    // and saves 3, the sixth folds again and saves 6, so the next fold would need six journal
    // entries and the seventh commit stays in the journal.
    CommitStore store(file, 3);
    for (std::uint64_t i = 1; i <= 7; ++i) ASSERT_TRUE(store.record("/f" + std::to_string(i), i, error)) << error;
    // Folded at the 3rd and 6th commit (the store then has more entries than 3: at its size).
    EXPECT_EQ(CommitStore::serialize({{"/f1", 1}, {"/f2", 2}, {"/f3", 3}, {"/f4", 4}, {"/f5", 5}, {"/f6", 6}}),
              readText(file));
    EXPECT_EQ("7\t/f7\n", readText(file + ".journal"));
}

// What a crash at any point, or damage after it, leaves behind, and what a
// restart makes of it: everything acknowledged that can be read, nothing
// torn; each loss told with its line.
TEST_F(TempDir, StoreAfterACrash) {
    const std::string file = dir + "/store";
    // What marks an entry as unfinished is the missing newline at its end, not its content:
    // "40\t/d" without one is dropped although it would parse.
    const std::string unfinished = "dropped an unfinished entry at line ";
    struct Case {
        const char* what;
        // Held as std::string because one journal contains zero bytes: the s suffix on that
        // literal keeps them, where a plain one would end at the first.
        std::string store, journal;
        // A time of 0 says that the path must have no commit, because its line was damaged or cut
        // short; such paths are left out when the expected store is built below.
        std::map<std::string, std::uint64_t> read;
        std::vector<std::string> told;  // after "FILE.journal: "
    } cases[] = {
        {"a save cut short leaves its temporary file", "# header\n123\t/a\n", "", {{"/a", 123}}, {}},
        {"journal after the store", "10\t/a\n", "20\t/a/b\n30\t/c\n", {{"/a", 10}, {"/a/b", 20}, {"/c", 30}}, {}},
        {"an entry cut short was never acknowledged", "", "20\t/a\n30\t/b/lo", {{"/a", 20}}, {unfinished + "2"}},
        {"an extended file never written", "", "20\t/a\n\0\0\0\0"s, {{"/a", 20}}, {unfinished + "2"}},
        {"died after the store was rewritten, before the journal was emptied",
         "10\t/a\n20\t/a/b\n",
         "5\t/a/b\n10\t/a\n20\t/a/b\n",
         {{"/a", 10}, {"/a/b", 20}},
         {}},
        {"a folder's commit replayed over what it covers", "5\t/a/b\n", "7\t/a\n", {{"/a", 7}}, {}},
        {"line 2 of 5 damaged: the entries on both sides kept",
         "",
         "10\t/a\n2x\t/b\n30\t/c\n40\t/d\n50\t/e\n",
         {{"/a", 10}, {"/b", 0}, {"/c", 30}, {"/d", 40}, {"/e", 50}},
         {"skipped a damaged entry at line 2 (commit time is not a number: '2x'): 2x\\x09/b"}},
        {"damaged lines and an unfinished one",
         "",
         "\x01\n10\t/a\n20\t/b\\q\n30\t/c\n40\t/d",
         {{"/a", 10}, {"/b", 0}, {"/c", 30}, {"/d", 0}},
         {"skipped a damaged entry at line 1 (expected microseconds, a TAB and a path): \\x01",
          "skipped a damaged entry at line 3 (bad escape in path (only \\\\, \\n and \\r)): 20\\x09/b\\x5cq",
          unfinished + "5"}},
    };
    // All cases share one set of file names, so store, journal and temporary file are written
    // afresh each time and nothing carries over from the case before.
    for (const auto& c : cases) {
        writeText(file, c.store);
        writeText(file + ".journal", c.journal);
        // Carries a newer time for /a than any case expects: if start-up read this file, /a would
        // come out as 999.
        writeText(file + ".tmp", "999\t/a\n99");
        std::string error;
        {
            ::testing::internal::CaptureStderr();
            // The messages come from the constructor, so standard error is captured around it
            // alone. They are compared as a whole, which also catches a message too many.
            CommitStore store(file);
            const std::string told = ::testing::internal::GetCapturedStderr();
            std::string expected;
            for (const auto& t : c.told) expected += "vok-agent-sim: " + file + ".journal: " + t + "\n";
            EXPECT_EQ(expected, told) << c.what;
            // Start-up has to remove the leftover, since nothing in it was ever part of the store.
            EXPECT_NE(0, ::access((file + ".tmp").c_str(), F_OK)) << c.what;
            // Replaying entries the store already holds must change nothing: with 10 for /a and 20
            // for /a/b saved, the journal's old 5 for /a/b comes and goes, and the result is 10
            // and 20 again.
            for (const auto& [path, us] : c.read) EXPECT_EQ(us, store.lastCommit(path)) << c.what << ": " << path;
            // A later entry is never glued to what was cut off.
            ASSERT_TRUE(store.record("/z", 99, error)) << error;
        }
        // Compared in full further down, so an entry that should be gone shows up too: where /a at
        // 7 was replayed over /a/b at 5, only /a and /z may remain.
        std::map<std::string, std::uint64_t> all = {{"/z", 99}};
        for (const auto& [path, us] : c.read)
            if (us) all[path] = us;
        // The start-up fold kept every entry that was read.
        EXPECT_EQ(CommitStore::serialize(all), readText(file)) << c.what;
        // Read after the store's scope has closed, so /z has been folded in as well.
        EXPECT_EQ("", readText(file + ".journal")) << c.what;
    }
}

TEST_F(TempDir, StoreFilesThatDoNotRead) {
    const std::string file = dir + "/store";
    struct Case {
        std::string text;
        std::string error;
    } bad[] = {
        {"123 /a\n", file + ":1: expected microseconds, a TAB and a path"},
        {"\n-5\t/a\n", file + ":2: commit time is not a number: '-5'"},
        {"99999999999999999999\t/a\n", file + ":1: commit time out of range: '99999999999999999999'"},
        {"1\t/a\\tb\n", file + ":1: bad escape in path (only \\\\, \\n and \\r)"},
    };
    for (const auto& c : bad) {
        writeText(file, c.text);
        try {
            CommitStore store(file);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LoadError& e) {
            EXPECT_EQ(c.error, e.what());
        }
    }
    // Written on another system: read as the rules file is, not as paths ending in CR.
    writeText(file, "# header\r\n5\t/a\r\n6\t/b\\r\r\n");
    // The raw CR before each newline belongs to the line end and is dropped, while a CR that is
    // part of a path is written as the escape \r. So the last line names "/b" followed by one CR,
    // and plain "/b" has no commit.
    CommitStore crlf(file);
    EXPECT_EQ(5u, crlf.lastCommit("/a/x"));
    EXPECT_EQ(6u, crlf.lastCommit("/b\r"));
    EXPECT_EQ(0u, crlf.lastCommit("/b"));

    try {
        // A missing store file alone would count as empty, but the journal has to be created, so
        // the missing folder shows up in the journal's message.
        CommitStore store(dir + "/no/such/dir/store");
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(dir + "/no/such/dir/store.journal: cannot open the commit journal: No such file or directory",
                  std::string(e.what()));
    }
}

TEST_F(TempDir, StoreHasOneWriter) {
    const std::string file = dir + "/store";
    std::string error;
    CommitStore first(file);
    try {
        // Fails even within one process, because a flock lock belongs to the open file description
        // and the second store opens the journal for itself.
        CommitStore second(file);
        ADD_FAILURE() << "two writers of one store";
    } catch (const LoadError& e) {
        EXPECT_EQ(file + ": the commit store is in use by another vok-agent-sim (" + file + ".journal is locked)",
                  std::string(e.what()));
    }
    // The refused attempt must leave the first store's lock and journal as they were.
    EXPECT_TRUE(first.record("/a", 1, error)) << error;
}

// A journal that is no longer the file at its path is never written blind:
// a deleted one is made anew, with the lock, and the store saved; one that
// another simulator holds, or that holds something, refuses the backup.
TEST_F(TempDir, StoreJournalDeletedOrReplacedWhileRunning) {
    const std::string file = dir + "/store", journal = file + ".journal";
    std::string error;
    {
        CommitStore store(file);
        ASSERT_TRUE(store.record("/a", 10, error)) << error;

        // The store's descriptor stays valid after this, and writes to it would still succeed;
        // only a comparison with the file at the path reveals that they would be lost.
        ASSERT_EQ(0, ::unlink(journal.c_str()));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(store.record("/b", 20, error)) << error;
        EXPECT_EQ("vok-agent-sim: " + journal +
                      ": the commit journal was deleted or replaced while running; a new one is used and the store "
                      "saved\n",
                  ::testing::internal::GetCapturedStderr());
        // Shows the order of the repair: the store was saved with what was known, /a, before the
        // new commit was appended, so /b is found in the new journal alone.
        EXPECT_EQ(CommitStore::serialize({{"/a", 10}}), readText(file));
        EXPECT_EQ("20\t/b\n", readText(journal));
        EXPECT_THROW(CommitStore second(file), LoadError);  // the lock is on the file at the path

        // Something put in its place is nobody's to overwrite.
        writeText(dir + "/other", "5\t/x\n");
        // The rename swaps in a foreign file in one step, so the path is never without a file and
        // the store meets a replaced journal, not a deleted one.
        ASSERT_EQ(0, ::rename((dir + "/other").c_str(), journal.c_str()));
        // Refusing is the only choice that loses nothing: emptying the file would destroy its
        // content, and going on with the old descriptor would write where no restart looks.
        EXPECT_FALSE(store.record("/c", 30, error));
        EXPECT_EQ(journal + ": the commit journal was replaced by a file that is not empty; it is left as it is",
                  error);
        EXPECT_EQ("5\t/x\n", readText(journal));

        // Another holder of the lock.
        ASSERT_EQ(0, ::unlink(journal.c_str()));
        // Made empty, so that this time the content is no reason to refuse and only the lock can
        // be.
        const int other = ::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        // Taken through a descriptor of its own, so it conflicts with the store's attempt just as
        // another process would.
        ASSERT_EQ(0, ::flock(other, LOCK_EX | LOCK_NB));
        EXPECT_FALSE(store.record("/d", 40, error));
        EXPECT_EQ(file + ": the commit store is in use by another vok-agent-sim (" + journal + " is locked)", error);
        ::close(other);

        ::testing::internal::CaptureStderr();
        // The file at the path is now empty and unlocked, so it can be taken. No commit is needed
        // for that; the call does the same repair as a backup would.
        EXPECT_TRUE(store.keepJournal(error)) << error;
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store.record("/e", 50, error)) << error;
    }
    // The refused /c and /d must not have slipped in through memory, nor /x from the foreign file.
    // A backup that was refused has to be absent after a restart as well.
    CommitStore again(file);
    for (const auto& [path, us] :
         std::map<std::string, std::uint64_t>{{"/a", 10}, {"/b", 20}, {"/c", 0}, {"/d", 0}, {"/e", 50}, {"/x", 0}})
        EXPECT_EQ(us, again.lastCommit(path)) << path;
}

// The system calls of the simulator fail as the test says, until it ends.
class Seam : public TempDir {
protected:
    // TearDown runs even when an ASSERT has left the test early. The table is one global, so a
    // replaced call left in it would reach every later test in the process.
    void TearDown() override { simSys = simSysDefaults(); }
};

TEST_F(Seam, StoreThatCannotBeWrittenChangesNothing) {
    const std::string file = dir + "/store";
    std::string error;
    CommitStore store(file);
    // Covers /a/b as well, so after a failed backup of /a/b at 2 the right answer is 1, neither 2
    // nor 0.
    ASSERT_TRUE(store.record("/a", 1, error)) << error;
    // Static because the table holds plain function pointers: a lambda converts to one only if it
    // captures nothing, and such a lambda can still reach a static.
    static int calls;
    struct Case {
        const char* what;
        SimSys sys;
    } cases[] = {
        {"a full disk part way",
         [] {
             // Each case starts from the real calls and replaces only what it needs; the lambda is
             // called on the spot to give the finished table.
             SimSys s = simSysDefaults();
             calls = 0;
             // Half the entry goes down, then the disk is full.
             s.pwrite = [](int fd, const void* b, size_t n, off_t at) -> ssize_t {
                 // The first call reports a short count, which is not an error, so the writer has
                 // to come back for the rest; that second call is the one that meets the full
                 // disk.
                 if (calls++) return errno = ENOSPC, -1;
                 return ::pwrite(fd, b, n / 2, at);
             };
             return s;
         }()},
        {"the sync fails",
         [] {
             SimSys s = simSysDefaults();
             // Here the whole entry has been written and could be read back, but it is not known
             // to be durable, so it has to be taken out again and the backup refused.
             s.fdatasync = [](int) { return errno = EIO, -1; };
             return s;
         }()},
    };
    for (const auto& c : cases) {
        simSys = c.sys;
        EXPECT_FALSE(store.record("/a/b", 2, error)) << c.what;
        EXPECT_NE(std::string::npos, error.find(file + ".journal: ")) << error;
        EXPECT_EQ(1u, store.lastCommit("/a/b")) << c.what;
        // A failed entry leaves no bytes behind; otherwise a restart could read a commit that was
        // reported as refused.
        EXPECT_EQ("1\t/a\n", readText(file + ".journal")) << c.what;
        simSys = simSysDefaults();
    }
    // The truncation fails too: the remains are cut before the next entry.
    simSys.pwrite = [](int fd, const void* b, size_t n, off_t at) -> ssize_t {
        ::pwrite(fd, b, n / 2, at);
        // Half the bytes are in the file although the call reports failure, so the journal cannot
        // conclude from an error that nothing was written.
        return errno = ENOSPC, -1;
    };
    // Takes away the clean-up as well, so the torn piece stays in the file after this backup has
    // been refused.
    simSys.ftruncate = [](int, off_t) { return errno = EIO, -1; };
    EXPECT_FALSE(store.record("/a/b", 2, error));
    simSys = simSysDefaults();
    // With the system's calls back, this backup has to cut the remains first. The journal then
    // reads as if the refused /a/b had never been tried.
    ASSERT_TRUE(store.record("/c", 3, error)) << error;
    EXPECT_EQ("1\t/a\n3\t/c\n", readText(file + ".journal"));
}

// Overlong forms matter in paths: c0 af carries the bits of 0x2f, which is '/', so accepting it
// would give the separator a second spelling. A zero byte is refused too, although UTF-8 itself
// allows it; that case states its length because the literal would otherwise end there.
TEST(Utf8, StrictForm) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"/home/\xc3\xa9t\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", true},
        {"/a\xff", false},
        {"/a\xc3", false},              // cut short
        {"/a\xc0\xaf", false},          // overlong '/'
        {"/a\xe0\x80\xaf", false},      // overlong '/'
        {"/a\xed\xa0\x80", false},      // a surrogate
        {"/a\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"/a\x80", false},
        {std::string("/a\0b", 4), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.valid, validUtf8(c.text)) << c.text;
}

// Adds rules, store and event log in the test's own folder. Only one agent at a time can be open
// on them, since the store's journal is locked: a test that wants a second one destroys the first
// before.
class Agent : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        writeText(dir + "/rules", "/home 2\n/home/u/tmp 6\n");
    }
    // Takes the options by value and overwrites just the three file names, so a test passes in
    // only what it wants different.
    std::unique_ptr<SimAgent> make(Options o = {}) {
        o.rulesFile = dir + "/rules";
        o.storeFile = dir + "/store";
        o.eventFile = dir + "/events";
        return std::make_unique<SimAgent>(o);
    }
    void TearDown() override { simSys = simSysDefaults(); }
    // Parses the log again from the start at each call. A torn line makes the parser throw, so
    // reading the events also checks that each one is whole.
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        std::istringstream in(readText(dir + "/events"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(Agent, AnswersTheContract) {
    Options o;
    o.genStatus = -7;
    auto agent = make(o);
    // 1,800,000,000 seconds in microseconds, which is 2027-01-15 08:00:00 UTC. Passing the time in
    // makes the replies and the log's time stamps predictable.
    const std::uint64_t T = 1'800'000'000'000'000;
    struct Case {
        std::string command;
        Response::Kind kind;
        std::string reply;
    } cases[] = {
        {"chkpathprot /home/u/a b@c", Response::Reply, "2"},
        {"chkpathprot /home/u/tmp/x", Response::Reply, "6"},
        {"chkpathprot /etc", Response::Reply, "0"},
        {"chkpathprotex /home/u/f", Response::Reply, "0"},
        {"getSyncTime", Response::Reply, "never"},
        {"addOnDemandBackup /home/u", Response::Reply, "ok"},
        {"chkpathprotex /home/u/f", Response::Reply, std::to_string(T)},
        {"getSyncTime", Response::Reply, "2027-01-15 08:00:00 UTC"},
        {"getGenStatus", Response::Reply, "-7"},
        {"getVers", Response::Reply, "vok-agent-sim 1.0\nsimulated agent, agtsvc"},
        {"getBoost", Response::Reply, "0"},
        {"setBoost 1 ", Response::Reply, "1"},
        {"getBoost", Response::Reply, "1"},
        {"setBoost maybe", Response::Reply, "0"},
        {"getBoost", Response::Reply, "1"},
        {"setPause 1 ", Response::Reply, "1"},
        {"getPause", Response::Reply, "1"},
        {"addOnDemandBackup /home/v", Response::Reply, "paused"},
        {"chkpathprotex /home/v", Response::Reply, "0"},
        {"setPause 0 ", Response::Reply, "1"},
        {"ping", Response::Reply, "pong"},
        {"showFileVersion u@/home/u/a@b c", Response::Reply, "ok"},
        {"restFolder u@/home/u/d", Response::Reply, "ok"},
        {"restFolder /home/u/d", Response::ClientFault, "restFolder: expected USER@PATH"},
        {"startWizard u", Response::Reply, "ok"},
        {"startSettings x y", Response::Reply, "ok"},
        {"startMonitoring ", Response::Reply, "ok"},
        {"frobnicate /x", Response::ClientFault, "unknown command: frobnicate"},
    };
    // The order of the cases counts, since all go to one agent: chkpathprotex answers 0 until
    // /home/u is backed up and T from then on. "setBoost maybe" is answered with 0 and leaves
    // boost on, as the next getBoost shows. A paused backup is still a normal reply, but records
    // nothing.
    for (const auto& c : cases) {
        const Response r = agent->handle(c.command, T);
        EXPECT_EQ(c.kind, r.kind) << c.command;
        EXPECT_EQ(c.reply, r.text) << c.command;
        EXPECT_EQ(FaultKind::None, r.fault) << c.command;
    }

    // Only the actions are logged (no --log-queries).
    std::vector<std::string> logged;
    for (const auto& e : events()) {
        EXPECT_EQ("2027-01-15T08:00:00.000000Z", e["time"]);
        // Takes the first of path, user and argument that the event has. "setBoost 1 " has none of
        // them, only the field "on", so its entry ends after the blank.
        logged.push_back(e["command"].get<std::string>() + " " +
                         e.value("path", e.value("user", e.value("argument", ""))));
    }
    const std::vector<std::string> expected = {
        "addOnDemandBackup /home/u",
        "setBoost ",
        "setBoost maybe",
        "setPause ",
        "addOnDemandBackup /home/v",
        "setPause ",
        "showFileVersion /home/u/a@b c",
        "restFolder /home/u/d",
        "startWizard u",
        "startSettings x y",
        "startMonitoring ",
    };
    // The unknown frobnicate and the restFolder without USER@ are absent, while the paused backup
    // and the unaccepted "setBoost maybe" are there.
    EXPECT_EQ(expected, logged);
    const auto ev = events();
    // The indexes follow the list above: 0 is the backup of /home/u, 1 and 2 the two setBoost
    // commands, 4 the paused backup, 6 showFileVersion.
    EXPECT_EQ(true, ev[0]["recorded"]);
    EXPECT_EQ(T, ev[0]["commit_us"]);
    EXPECT_EQ(true, ev[1]["on"]);
    EXPECT_EQ(false, ev[2]["accepted"]);
    EXPECT_EQ(false, ev[4]["recorded"]);
    // The argument was "u@/home/u/a@b c": it is split at the first '@', so the one in the file
    // name stays part of the path.
    EXPECT_EQ("u", ev[6]["user"]);

    // The commit outlives the agent.
    agent.reset();
    // The first agent had to go before this one could lock the store. The path was never backed up
    // itself; it is covered by the commit of /home/u.
    EXPECT_EQ(std::to_string(T), make()->handle("chkpathprotex /home/u/deep/er", T + 1).text);
}

TEST_F(Agent, FaultsAndTheirControl) {
    Options o;
    o.logQueries = true;
    o.faults.kind = FaultKind::Close;
    auto agent = make(o);
    // A lost answer means the request was not carried out.
    EXPECT_EQ(FaultKind::Close, agent->handle("addOnDemandBackup /home/u", 1).fault);
    // Works although every answer is being dropped at this point: control commands are exempt, or
    // a running fault could never be switched off.
    ASSERT_EQ(Response::Reply, agent->handle("simctl fault none", 2).kind);
    // The dropped backup came at time 1; had it been carried out, the answer would be 1.
    EXPECT_EQ("0", agent->handle("chkpathprotex /home/u", 3).text);

    // The steps build on each other: the delay of 250 and the no-rep fault stay on until something
    // changes them. Once `only` is "restFolder ", ping comes back with neither, and restFolder has
    // both. "fault none" leaves the delay in force; reset clears all three settings.
    struct Step {
        std::string control;  // sent first, through the command channel
        std::string status;   // its reply
        std::string command;
        FaultKind fault;
        unsigned delay;
        int value;
    } steps[] = {
        {"simctl fault stall", "delay=0 fault=stall only=", "ping", FaultKind::Stall, 0, 0},
        {"simctl fault http", "delay=0 fault=http=503 only=", "ping", FaultKind::Http, 0, 503},
        {"simctl fault http=404", "delay=0 fault=http=404 only=", "ping", FaultKind::Http, 0, 404},
        {"simctl fault soap-fault", "delay=0 fault=soap-fault only=", "ping", FaultKind::SoapFault, 0, 0},
        {"simctl fault garbage", "delay=0 fault=garbage only=", "ping", FaultKind::Garbage, 0, 0},
        {"simctl fault big=1000", "delay=0 fault=big=1000 only=", "ping", FaultKind::Big, 0, 1000},
        {"simctl fault big", "delay=0 fault=big=10485760 only=", "ping", FaultKind::Big, 0, 10485760},
        {"simctl fault huge", "delay=0 fault=huge=314572800 only=", "ping", FaultKind::Huge, 0, 314572800},
        {"simctl fault attrs", "delay=0 fault=attrs=80000 only=", "ping", FaultKind::Attrs, 0, 80000},
        {"simctl fault attrs=3", "delay=0 fault=attrs=3 only=", "ping", FaultKind::Attrs, 0, 3},
        {"simctl fault no-rep", "delay=0 fault=no-rep only=", "ping", FaultKind::NoRep, 0, 0},
        {"simctl delay 250", "delay=250 fault=no-rep only=", "ping", FaultKind::NoRep, 250, 0},
        {"simctl only restFolder ", "delay=250 fault=no-rep only=restFolder ", "ping", FaultKind::None, 0, 0},
        {"simctl status", "delay=250 fault=no-rep only=restFolder ", "restFolder u@/x", FaultKind::NoRep, 250, 0},
        {"simctl fault none", "delay=250 fault=none only=restFolder ", "restFolder u@/x", FaultKind::None, 250, 0},
        {"simctl reset", "delay=0 fault=none only=", "restFolder u@/x", FaultKind::None, 0, 0},
    };
    for (const auto& s : steps) {
        const Response c = agent->handle(s.control, 10);
        EXPECT_EQ(Response::Reply, c.kind) << s.control;
        EXPECT_EQ(s.status, c.text) << s.control;
        EXPECT_EQ(FaultKind::None, c.fault) << "control commands are never faulted";
        const Response r = agent->handle(s.command, 10);
        EXPECT_EQ(s.fault, r.fault) << s.control;
        EXPECT_EQ(s.delay, r.delayMs) << s.control;
        // Compared only for the kinds that carry a number: a status, a size or a count. The
        // defaults are spelled out in bytes: 10485760 is 10 MiB and 314572800 is 300 MiB.
        if (s.fault == FaultKind::Http || s.fault == FaultKind::Big || s.fault == FaultKind::Huge ||
            s.fault == FaultKind::Attrs) {
            EXPECT_EQ(s.value, r.value) << s.control;
        }
        if (s.fault == FaultKind::Big || s.fault == FaultKind::Huge || s.fault == FaultKind::Attrs) {
            EXPECT_EQ("pong", r.text) << "an oversized reply still carries the command out";
        }
    }
    // Two of these are one byte over a round limit: 104857601 is 100 MiB plus one, 1073741825 is 1
    // GiB plus one. "stall=2" is refused because stall takes no value, "reset now" because nothing
    // may follow reset.
    for (const char* bad :
         {"simctl", "simctl fault", "simctl fault http=99", "simctl fault stall=2", "simctl fault big=x",
          "simctl fault big=104857601", "simctl fault huge=1073741825", "simctl fault attrs=0", "simctl delay x",
          "simctl delay -1", "simctl reset now", "simctl frob"})
        EXPECT_EQ(Response::ClientFault, agent->handle(bad, 20).kind) << bad;

    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    // The dropped backup is in the log with the fault that hit it, so the log tells what was asked
    // for even when it was not done.
    EXPECT_EQ("addOnDemandBackup", ev[0]["command"]);
    EXPECT_EQ("close", ev[0]["fault"]);
}

TEST_F(Agent, BackupRefusesPathsThatWouldChangeWhatIsRecorded) {
    auto agent = make();
    ASSERT_EQ("ok", agent->handle("addOnDemandBackup /home/u/a", 100).text);
    struct Case {
        std::string command, fault;
    } cases[] = {
        // The root of every commit: it would erase them all.
        {"addOnDemandBackup ", "addOnDemandBackup: the path is empty"},
        {"addOnDemandBackup", "addOnDemandBackup: the path is empty"},
        {"addOnDemandBackup /home/u/\xff", "addOnDemandBackup: the path is not valid UTF-8"},
        {"addOnDemandBackup /home/\xc0\xafu", "addOnDemandBackup: the path is not valid UTF-8"},
        {"addOnDemandBackup /home/u/a\xed\xa0\x80", "addOnDemandBackup: the path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Later than the first backup, so a commit that slipped through would raise the answers
        // below from 100 to 200.
        const Response r = agent->handle(c.command, 200);
        EXPECT_EQ(Response::ClientFault, r.kind) << c.command;
        EXPECT_EQ(c.fault, r.text) << c.command;
    }
    EXPECT_EQ("100", agent->handle("chkpathprotex /home/u/a", 300).text);
    EXPECT_EQ("100", agent->handle("chkpathprotex /home/u/a/b", 300).text);
    agent.reset();
    // Readable here because destroying the agent has folded the journal into the store.
    EXPECT_EQ(CommitStore::serialize({{"/home/u/a", 100}}), readText(dir + "/store"));
    const auto ev = events();
    // One accepted backup and five refused ones: a refusal is logged too, with its reason.
    ASSERT_EQ(6u, ev.size());
    EXPECT_EQ(false, ev[1]["recorded"]);
    EXPECT_EQ("the path is empty", ev[1]["reason"]);
}

TEST_F(Agent, EventWrittenWholeOrNotAtAll) {
    // An event from before must survive: undoing a torn write may cut the file back only to where
    // that write began.
    writeText(dir + "/events", "{\"before\":1}\n");
    Options o;
    o.eventFile = dir + "/events";
    o.logQueries = true;
    // Made directly and not through make(): with no store file the commits stay in memory, so the
    // failing write is met by the event log alone.
    SimAgent agent(o);
    // Half an event reaches the disk, then it is full.
    simSys.write = [](int fd, const void* b, size_t n) { return ::write(fd, b, n / 2); };
    ::testing::internal::CaptureStderr();
    const Response action = agent.handle("startWizard jo", 1);
    const Response query = agent.handle("ping", 2);
    simSys.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
    const Response mode = agent.handle("setBoost 1 ", 3);
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ("{\"before\":1}\n", readText(dir + "/events"));
    // The user learns of it: an action is not reported done, the log says why.
    EXPECT_EQ(Response::ServerFault, action.kind);
    // The replaced write only came up short and set no errno, so naming a full disk is the log's
    // own reading of a short write.
    EXPECT_EQ("startWizard: the event log could not be written (No space left on device)", action.text);
    EXPECT_EQ(Response::ServerFault, mode.kind);
    EXPECT_EQ("setBoost: the event log could not be written (No space left on device)", mode.text);
    // A question is still answered: a full disk is not a dead agent.
    EXPECT_EQ(Response::Reply, query.kind);
    EXPECT_EQ("pong", query.text);
    // The wizard, the ping and the boost: a question whose event is lost counts as well, although
    // it was answered.
    EXPECT_EQ(3u, agent.eventsLost());
    EXPECT_NE(std::string::npos, told.find("vok-agent-sim: cannot write the event log " + dir +
                                           "/events: No space left on device (setBoost; 3 events lost so far)"))
        << told;

    simSys = simSysDefaults();
    EXPECT_EQ("ok", agent.handle("startWizard jo", 4).text);
    // The line from before and the event just written; the lost ones are not made up for later.
    EXPECT_EQ(2u, events().size());
}

// The operations a debugging session needs, answered from the store, the
// rules and the disk: a tree with a file backed up on its own, then its
// folder, a file in a subfolder later, one backed up and gone since, and a
// folder the rules keep out.
class Operations : public Agent {
protected:
    void SetUp() override {
        Agent::SetUp();
        d = dir + "/d";
        // The empty name comes first because it makes the parent of the other two.
        for (const char* sub : {"", "/sub", "/tmp"}) ASSERT_EQ(0, ::mkdir((d + sub).c_str(), 0755));
        writeText(d + "/a.txt", "abc");
        writeText(d + "/sub/b.txt", "hello");
        writeText(d + "/tmp/x", "");
        // Replaces the rules the base fixture wrote, and must come before make(), which reads
        // them.
        writeText(dir + "/rules", d + " 2\n" + d + "/tmp 6\n");
        Options o;
        o.logQueries = true;
        agent = make(o);
        // The times rise with the order of the calls. The folder's commit at 200 takes the place
        // of a.txt's own at 100; the files backed up later keep theirs. These five commands are
        // also the first five events of the log.
        for (auto [path, us] : {std::pair{d + "/a.txt", 100},
                                {d, 200},
                                {d + "/sub/b.txt", 300},
                                {d + "/gone.txt", 400},
                                {d + "/tmp/x", 500}})
            ASSERT_EQ("ok", agent->handle("addOnDemandBackup " + path, us).text);
    }

    // "name mirrAt expiredAt parent type size compstatus" for each item.
    static std::vector<std::string> rows(const Listing& l) {
        std::vector<std::string> out;
        for (const auto& i : l.items)
            out.push_back(i.name + " " + std::to_string(i.mirrAt) + " " + std::to_string(i.expiredAt) + " " +
                          std::to_string(i.parent) + " " + std::to_string(i.type) + " " + std::to_string(i.size) + " " +
                          std::to_string(i.compstatus));
        return out;
    }

    std::string d;
    std::unique_ptr<SimAgent> agent;
};

TEST_F(Operations, ProtectionStatusFollowsBackupsAndPause) {
    ProtectionStatus s;
    EXPECT_EQ(Response::Reply, agent->protectionStatus(600, s).kind);
    EXPECT_EQ(0, s.status);
    // The latest commit of anything, here that of tmp/x, although the rules keep that file out of
    // listings.
    EXPECT_EQ(500, s.lastSync);
    EXPECT_EQ(500, s.lastSess);
    ASSERT_EQ("1", agent->handle("setPause 1 ", 700).text);
    ASSERT_EQ("paused", agent->handle("addOnDemandBackup " + d, 800).text);
    agent->protectionStatus(900, s);
    // Asked for, not made.
    EXPECT_EQ(1, s.status);
    EXPECT_EQ(500, s.lastSync);
    // The two times part here: the paused backup moves the last request to 800, while the last
    // commit stays at 500.
    EXPECT_EQ(800, s.lastSess);
    // A new run knows the commits, not the backups asked of the last one.
    agent.reset();
    // A fresh struct, so that the 0 below has to come from the new agent and is not left over from
    // the calls above.
    ProtectionStatus again;
    make()->protectionStatus(1000, again);
    EXPECT_EQ(500, again.lastSync);
    EXPECT_EQ(0, again.lastSess);
}

TEST_F(Operations, VersionsAreTheCommitsThatCoveredAPath) {
    struct Case {
        std::string path;
        // The most versions to return; 0 sets no limit.
        std::int32_t maxrep;
        std::vector<std::string> rows;
        bool hasMore;
    } cases[] = {
        {d + "/sub/b.txt", 0, {" 300 0 -1 1 5 0", " 200 300 -1 1 5 0"}, false},
        {d + "/sub/b.txt", 1, {" 300 0 -1 1 5 0"}, true},
        // Its own commit of 100 was folded into the folder's of 200.
        {d + "/a.txt", 0, {" 200 0 -1 1 3 0"}, false},
        {d + "/sub", 5, {" 200 0 -1 2 0 0"}, false},
        {d + "/gone.txt", 0, {" 400 0 -1 0 0 0", " 200 400 -1 0 0 0"}, false},
        {d + "/tmp/x", 0, {}, false},  // kept out by the rules
        {dir + "/elsewhere", 0, {}, false},
    };
    for (const auto& c : cases) {
        Listing l;
        EXPECT_EQ(Response::Reply, agent->listVersions(c.path, c.maxrep, 1000, l).kind) << c.path;
        EXPECT_EQ(0, l.status);
        // Newest first. For sub/b.txt that is its own commit at 300, still current and so with an
        // expiry of 0, then the folder's at 200, which expired when the next one came at 300. Type
        // is 1 for a file, 2 for a folder and 0 for what is no longer on disk; gone.txt has no
        // size for the same reason.
        EXPECT_EQ(c.rows, rows(l)) << c.path;
        // True only when the limit cut something off: a limit of 1 hides the second version of
        // sub/b.txt, a limit of 5 on sub hides nothing.
        EXPECT_EQ(c.hasMore, l.hasMore) << c.path;
    }
    Listing l;
    // A relative path is a fault of the caller, unlike an absolute path without commits, which
    // gives an empty listing and status 0.
    const Response r = agent->listVersions("d/a.txt", 0, 1000, l);
    EXPECT_EQ(Response::ClientFault, r.kind);
    EXPECT_EQ("listVersion2: expected an absolute path, got 'd/a.txt'", r.text);
    EXPECT_TRUE(l.items.empty());
}

TEST_F(Operations, BrowseShowsAFolderAsBackedUpAtAPointInTime) {
    // In a browse a folder shows the latest commit at or below it: sub has 300 from b.txt,
    // although its versions list only the 200 of the folder above. tmp appears in no case because
    // the rules keep it out.
    const std::string sub = "sub 300 0 -1 2 0 0", a = "a.txt 200 0 -1 1 3 0";
    // Each query starts from the defaults with only the path set, so a case shows just what it
    // changes.
    const auto q = [&](auto change) {
        BrowseQuery b;
        b.path = d;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        BrowseQuery query;
        std::vector<std::string> rows;
        bool hasMore;
    } cases[] = {
        {"now", q([](BrowseQuery&) {}), {a, sub}, false},
        {"recursive", q([](BrowseQuery& b) { b.recurse = true; }), {a, sub, "sub/b.txt 300 0 1 1 5 0"}, false},
        {"before the subfolder's file",
         q([](BrowseQuery& b) {
             // At 250 the file's own commit of 300 does not exist yet, so both it and sub fall
             // back to the 200 of the folder above. The 1 in the file's row is the index of sub in
             // the list, its parent; -1 marks an entry without a listed parent.
             b.pit = 250;
             b.recurse = true;
         }),
         {a, "sub 200 0 -1 2 0 0", "sub/b.txt 200 0 1 1 5 0"},
         false},
        {"before any", q([](BrowseQuery& b) { b.pit = 150; }), {}, false},
        {"with the deleted, against a point",
         q([](BrowseQuery& b) {
             // The last number compares with the state at 250: a.txt at 200 is unchanged (0), sub
             // at 300 changed since (1), gone.txt is deleted (2). When the deletion happened is
             // not known, so the time of the query, 1000, stands as its expiry.
             b.showDeleted = true;
             b.compPit = 250;
         }),
         {"a.txt 200 0 -1 1 3 0", "sub 300 0 -1 2 0 1", "gone.txt 400 1000 -1 0 0 2"},
         false},
        {"folders only", q([](BrowseQuery& b) { b.files = false; }), {sub}, false},
        {"files only, recursive",
         q([](BrowseQuery& b) {
             // Subfolders are still searched when folders are not listed, but sub has no row then,
             // so the parent of its file is -1 rather than an index.
             b.folders = false;
             b.recurse = true;
         }),
         {a, "sub/b.txt 300 0 -1 1 5 0"},
         false},
        {"cut", q([](BrowseQuery& b) { b.maxrep = 1; }), {a}, true},
    };
    for (const auto& c : cases) {
        Listing l;
        EXPECT_EQ(Response::Reply, agent->browseAtPit(c.query, 1000, l).kind) << c.what;
        EXPECT_EQ(0, l.status) << c.what;
        EXPECT_EQ(c.rows, rows(l)) << c.what;
        EXPECT_EQ(c.hasMore, l.hasMore) << c.what;
    }
    // A folder that cannot be read says why in its status.
    for (auto [path, err] : {std::pair{d + "/a.txt", ENOTDIR}, {d + "/none", ENOENT}}) {
        Listing l;
        EXPECT_EQ(Response::Reply, agent->browseAtPit(q([&](BrowseQuery& b) { b.path = path; }), 1000, l).kind);
        EXPECT_EQ(err, l.status) << path;
        EXPECT_TRUE(l.items.empty());
    }
    Listing l;
    EXPECT_EQ(Response::ClientFault, agent->browseAtPit(BrowseQuery{}, 1000, l).kind);
}

TEST_F(Operations, FaultedLikeCommandsOfTheirName) {
    // Limits delay and fault to this one operation; the status query in the loop checks that
    // others stay untouched.
    ASSERT_EQ(Response::Reply, agent->handle("simctl only listVersion2", 1).kind);
    ASSERT_EQ(Response::Reply, agent->handle("simctl delay 20", 1).kind);
    for (const char* kind : {"stall", "close", "http=404", "soap-fault", "garbage"}) {
        ASSERT_EQ(Response::Reply, agent->handle(std::string("simctl fault ") + kind, 1).kind);
        Listing l;
        const Response r = agent->listVersions(d + "/a.txt", 0, 2000, l);
        EXPECT_NE(FaultKind::None, r.fault) << kind;
        EXPECT_EQ(20u, r.delayMs) << kind;
        // With each of these kinds the real answer does not go out, so no items may be filled in.
        EXPECT_TRUE(l.items.empty()) << kind;
        ProtectionStatus s;
        EXPECT_EQ(FaultKind::None, agent->protectionStatus(2000, s).fault) << "only listVersion2 is faulted";
    }
    // What shapes a reply text leaves these answers alone.
    for (const char* kind : {"no-rep", "big", "huge", "attrs"}) {
        ASSERT_EQ(Response::Reply, agent->handle(std::string("simctl fault ") + kind, 1).kind);
        Listing l;
        const Response r = agent->listVersions(d + "/a.txt", 0, 2000, l);
        EXPECT_EQ(FaultKind::None, r.fault) << kind;
        EXPECT_EQ(1u, l.items.size()) << kind;
    }
    // Queries logged (--log-queries), faulted ones always.
    const auto ev = events();
    // Five backups, two calls for each of the first five kinds and one for each of the last four
    // make 19. Control commands are not logged, so the first listVersion2 is at index 5, right
    // after the backups.
    ASSERT_GE(ev.size(), 15u);
    EXPECT_EQ("listVersion2", ev[5]["command"]);
    EXPECT_EQ(d + "/a.txt", ev[5]["path"]);
    EXPECT_EQ("stall", ev[5]["fault"]);
    EXPECT_EQ("getProtectionStatus2", ev[6]["command"]);
    EXPECT_EQ(500, ev[6]["lastSync"]);
    EXPECT_EQ(1, ev.back()["listed"]);
}

TEST_F(Agent, UnreadableFilesStopStartUp) {
    // Overwrites the good rules from SetUp; the second line lacks its code.
    writeText(dir + "/rules", "/home 2\n/x\n");
    try {
        make();
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(dir + "/rules:2: expected a path prefix and a rule code", e.what());
    }
    Options o;
    o.rulesFile = dir + "/missing";
    // A missing rules file is an error, whereas a missing store file simply counts as an empty
    // store.
    EXPECT_THROW(SimAgent{o}, LoadError);
}

// A folder, a FIFO or a device given for a file is refused at once: a FIFO
// would hang the start, /dev/zero never end.
TEST_F(TempDir, OnlyRegularFiles) {
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir((dir + "/folder").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((dir + "/store-dir").c_str(), 0700));
    // There is no file "s" itself, so the store passes as empty and the refusal has to come from
    // the check on its journal.
    ASSERT_EQ(0, ::mkfifo((dir + "/store-dir/s.journal").c_str(), 0600));
    struct Case {
        // A pointer to member, so that one loop can put the path into whichever file option the
        // case is about.
        std::string Options::*file;
        std::string path, error;
    } cases[] = {
        {&Options::rulesFile, dir + "/folder", ": the rules file is not a regular file (a directory)"},
        {&Options::rulesFile, dir + "/fifo", ": the rules file is not a regular file (a FIFO)"},
        {&Options::rulesFile, "/dev/zero", ": the rules file is not a regular file (a character device)"},
        {&Options::storeFile, dir + "/folder", ": the commit store is not a regular file (a directory)"},
        {&Options::storeFile, dir + "/fifo", ": the commit store is not a regular file (a FIFO)"},
        {&Options::storeFile, "/dev/zero", ": the commit store is not a regular file (a character device)"},
        {&Options::storeFile, dir + "/store-dir/s", ".journal: the commit journal is not a regular file (a FIFO)"},
        {&Options::eventFile, dir + "/folder", ": the event log is not a regular file (a directory)"},
        {&Options::eventFile, dir + "/fifo", ": the event log is not a regular file (a FIFO)"},
        {&Options::eventFile, "/dev/null", ": the event log is not a regular file (a character device)"},
    };
    for (const auto& c : cases) {
        Options o;
        // Only this option is set; the others keep their defaults, so the error can come from no
        // other file.
        o.*c.file = c.path;
        try {
            SimAgent agent(o);
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const LoadError& e) {
            EXPECT_EQ(c.path + c.error, e.what());
        }
    }
}

}  // namespace
