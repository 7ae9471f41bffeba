// Close-on-exec: every descriptor the library opens stays out of the
// processes it (or its program) starts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "osal_sys.h"
#include "test_osal_fs_support.h"
#include "test_osal_sys_support.h"

using namespace fstest;

namespace {

// Whether each descriptor the library closes had close-on-exec set.
struct CloseRecorder {
    // The hooks below are static functions with no object to write to, so the results go to one
    // shared list.
    static std::vector<bool>& seen() {
        static std::vector<bool> s;
        return s;
    }
    // Has to run before the real close, because the flags of a descriptor can no longer be read
    // once it is closed.
    static void note(int fd) { seen().push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0); }
    static int close(int fd) {
        note(fd);
        return osal_fsSysDefaults().close(fd);
    }
    static int fclose(FILE* s) {
        note(::fileno(s));
        return osal_fsSysDefaults().fclose(s);
    }
    static int closedir(DIR* d) {
        note(::dirfd(d));
        return osal_fsSysDefaults().closedir(d);
    }
    // Starts a fresh recording and redirects the three ways a descriptor is closed. There is no
    // destructor, so the hooks outlive the object until osal_fsSys is set again.
    CloseRecorder() {
        seen().clear();
        osal_fsSys.close = close;
        osal_fsSys.fclose = fclose;
        osal_fsSys.closedir = closedir;
    }
};

}  // namespace

// The flag is checked when a descriptor is closed, not when it is opened. The objects in each case
// are local to its lambda, so they are gone, and their descriptors recorded, by the time run
// returns.
TEST(CloseOnExec, EveryKindOfDescriptorTheLibraryOpens) {
    TempDir tmp;
    SysGuard sys;
    SysSeamGuard seam;
    const std::string file = tmp / "f", id = tmp / "machine-id";
    writeText(file, "0123456789");
    writeText(id, "0123456789abcdef0123456789abcdef\n");
    // Makes the host file case read the file written above, so its result does not depend on the
    // machine.
    osal_sysSeam.machineIdPaths[0] = id.c_str();

    struct Kind {
        const char* name;
        std::function<void()> run;
    } kinds[] = {
        {"file",
         [&] {
             OSAL_File f;
             ASSERT_EQ(f.open(U(file), HN_OPENMODE_RWEXISTING, HN_OPENFLAG_LOCK, true), 0);
         }},
        {"buffered file",
         [&] {
             OSAL_File f;
             ASSERT_EQ(f.open(U(file), HN_OPENMODE_RDONLY, HN_OPENFLAG_BUFFERED, true), 0);
         }},
        {"regular file only",
         [&] {
             OSAL_File f;
             ASSERT_EQ(f.open(U(file), HN_OPENMODE_RDONLY, HN_OPENFLAG_NOWAIT, true), 0);
         }},
        {"mapping",
         [&] {
             OSAL_Map m;
             ASSERT_EQ(m.map(U(file), false, 0, nullptr, nullptr), 0);
             m.unmap(true);
         }},
        {"directory",
         [&] {
             OSAL_Dir d;
             ASSERT_EQ(d.openDir(U(tmp.str()), false), 0);
         }},
        {"temporary file",
         [&] {
             std::string pattern = tmp / "tmpXXXXXX.x";
             ASSERT_EQ(osal_mktemp(reinterpret_cast<unsigned char*>(&pattern[0]), 2, true), 0);
         }},
        {"copy", [&] { HNFile::copy(U(file), U(tmp / "copy"), true); }},
        {"host file",
         [&] {
             // Room for the 32 characters of the id written above plus the terminating null.
             char uid[33];
             ASSERT_EQ(osal_getHostUID(uid, sizeof uid), 0);
         }},
        {"proc file",
         [&] {
             unsigned int priv = 0, res = 0;
             unsigned long long phys = 0;
             ASSERT_EQ(osal_getRAMInfos(priv, res, phys), 0);
         }},
    };
    for (const Kind& k : kinds) {
        // A new recorder for each kind empties the list, so descriptors of an earlier kind cannot
        // satisfy the checks of this one.
        CloseRecorder closes;
        k.run();
        const std::vector<bool>& seen = CloseRecorder::seen();
        // Without this check, a kind that closed nothing would pass, as the loop below would have
        // nothing to test.
        EXPECT_FALSE(seen.empty()) << k.name;
        for (bool cloexec : seen) EXPECT_TRUE(cloexec) << k.name;
    }
}
