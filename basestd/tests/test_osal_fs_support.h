// Helpers for the file system tests: a scratch directory, whole files, the
// call table restored after each test, descriptor counting, and a recorder of
// the retry pauses (so no test sleeps).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HNException.h"
#include "HNFile.h"
#include "vok/testing/Files.h"
#include "vok/testing/LogCapture.h"
#include "vok/testing/TempDir.h"
#include "osal_fs_sys.h"

namespace fstest {

using vok::testing::LogCapture;
using vok::testing::readText;
using vok::testing::TempDir;
using vok::testing::writeText;

inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }
inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

inline bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline int openFdCount() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the descriptor of this listing
}

// Puts the system call table back, whatever a test replaced.
struct SysGuard {
    SysGuard() { osal_fsSys = osal_fsSysDefaults(); }
    ~SysGuard() { osal_fsSys = osal_fsSysDefaults(); }
};

// Records the retry pauses instead of sleeping.
struct PauseRecorder {
    static std::vector<std::string>& reasons() {
        static std::vector<std::string> r;
        return r;
    }
    static void record(const char* reason) { reasons().push_back(reason); }
    PauseRecorder() {
        reasons().clear();
        HNFile::retryPause = record;
    }
    ~PauseRecorder() { HNFile::retryPause = HNFile::defaultRetryPause; }
};

// "@0x..." as the log prints a pointer.
inline std::string ptrText(const void* p) {
    std::ostringstream os;
    if (p == nullptr) return "@0";
    os << "@0x" << std::hex << reinterpret_cast<uintptr_t>(p);
    return os.str();
}

inline std::string q(const std::string& s) { return "\"" + s + "\""; }

// f throws HNException of `kind` after the throw report "NET: "/"SET: " + text.
template <class F>
::testing::AssertionResult throwsWith(F&& f, const std::string& text, int kind = HNException::HN_EXC_ERROR) {
    LogCapture cap("EXCP:3;OSAL:1;SCAN:1;");
    try {
        f();
    } catch (HNException& e) {
        const std::string want = (kind == HNException::HN_EXC_ERROR ? "EXCP:ERR NET: " : "EXCP:WRN SET: ") + text;
        if (e.kind != kind) return ::testing::AssertionFailure() << "kind " << e.kind;
        if (cap.contains(want)) return ::testing::AssertionSuccess();
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "no line <" << want << "> in:";
        for (const std::string& l : cap.lines()) r << "\n  " << l;
        return r;
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

}  // namespace fstest
