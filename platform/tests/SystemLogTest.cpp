// The extension's system log without syslog: its lines go to a file of the
// user's state, made with care, instead of being lost.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/System.h"
#include "vok/testing/TempDir.h"

namespace {

// Every test gets its own state folder and a syslog path where nothing exists, which makes NSLog
// fall back to the file. The folder is not created here, so making it is left to the logger unless
// a test does it first.
class SystemLog : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);
        // The second argument is the size limit of the log file in bytes, here 1048576, large
        // enough not to matter except where a test sets its own.
        platform::testing::resetSystemLog(dir.str() + "/no-syslog-here", 1u << 20);
    }
    void TearDown() override {
        // The log settings belong to the whole process, so later tests would otherwise keep
        // logging to a folder that is about to be removed.
        platform::testing::resetSystemLog("/dev/log", 1u << 20);
        ::unsetenv("XDG_STATE_HOME");
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // lstat looks at a link itself rather than at its target. The mask drops the file type and
    // keeps the permission bits; 0 also stands for a path that does not exist.
    static unsigned mode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    vok::testing::TempDir dir{"vok-syslog"};
    const std::string folder = dir.str() + "/state/vantrel-oskel";
    const std::string file = folder + "/" + program_invocation_short_name + ".log";
};

TEST_F(SystemLog, GoesToAPrivateFileOfTheUsersState) {
    ASSERT_EQ(file, platform::logFilePath());
    // The line break inside the argument has to be written as a backslash and an "n"; otherwise a
    // logged path could pass for a separate entry.
    NSLog("Loaded from %@.", std::string("/opt/a\nb"));
    NSLog("Ready.");
    EXPECT_EQ(0700u, mode(dir.str() + "/state"));
    EXPECT_EQ(0700u, mode(folder));
    EXPECT_EQ(0600u, mode(file));
    const std::string text = contents(file);
    EXPECT_NE(std::string::npos, text.find("] Loaded from /opt/a\\nb.\n")) << text;  // one line per entry
    EXPECT_NE(std::string::npos, text.find("] Ready.\n")) << text;

    // Without XDG_STATE_HOME (or with a relative one): under the home folder.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    // A relative value would depend on the current folder, so it is ignored and the path is built
    // from HOME.
    EXPECT_EQ(dir.str() + "/.local/state/vantrel-oskel/" + program_invocation_short_name + ".log",
              platform::logFilePath());
}

TEST_F(SystemLog, NeverWritesThroughALink) {
    // The folders are made here with the private mode the logger itself would use, so the link is
    // the one thing that can stop the write.
    ASSERT_EQ(0, ::mkdir((dir.str() + "/state").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const std::string target = dir.str() + "/elsewhere";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(0, ::symlink(target.c_str(), file.c_str()));
    NSLog("Ready.");
    EXPECT_EQ("keep\n", contents(target));

    // Nor into a folder that others may write.
    ASSERT_EQ(0, ::unlink(file.c_str()));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
    platform::testing::resetSystemLog(dir.str() + "/no-syslog-here", 1u << 20);
    NSLog("Ready.");
    // Mode 0 means lstat found nothing: the file was not even created in the folder open to
    // others.
    EXPECT_EQ(0u, mode(file));
}

TEST_F(SystemLog, StaysWithinItsLimit) {
    // Each text with its line break takes at least 18 bytes, and "] " before it 2 more, so 20
    // lines come to over 400 and cannot fit in one file.
    platform::testing::resetSystemLog(dir.str() + "/no-syslog-here", 400);
    for (int i = 0; i < 20; ++i) NSLog("line %d of the log", i);
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_LE(st.st_size, 400);
    // The full file is kept under the name ".1" and a new one begun. The limit applies to each of
    // the two, so together they may take 800 bytes.
    ASSERT_EQ(0, ::stat((file + ".1").c_str(), &st));
    EXPECT_LE(st.st_size, 400);
    // The newest line must be in the current file, so reaching the limit does not stop the
    // logging.
    EXPECT_NE(std::string::npos, contents(file).find("line 19 of the log"));
}

}  // namespace
