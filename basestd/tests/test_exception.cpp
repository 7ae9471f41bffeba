// Throw reports and catch reports.
#include <gtest/gtest.h>

#include <cstdio>

#include "HNException.h"
#include "vok/testing/LogCapture.h"

using vok::testing::FdCapture;
using vok::testing::LogCapture;

namespace {
// Checks what reaches the log and standard error when an HNException is thrown and when a handler
// reports it. failWith throws through HNTHROW, which logs by kind; tests that want only the
// handler's line throw the object directly. Catch reports contain the address of the exception
// object, so the tests either format the same address here or compare just the start of the line.
// Tests that destroy the logger also clear HNSingletonMutex::ready, which is shared state and has
// to be set back before they end.
std::string addr(const void* p) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "@0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// The message argument is a stream expression, so the kind shows up in the log line.
void failWith(int kind) { HNTHROW(kind, "fail: " << kind); }
}  // namespace

// Kind 1 is an error and is hidden at level 1, kind 2 is a warning and needs level 3, and kinds 3
// and 4 stay out of the log even at level 9. The level affects only the report: the exception
// arrives with its kind in each case.
TEST(HNException, ThrowReportsByKind) {
    struct Case {
        int kind;
        const char* config;
        std::vector<std::string> lines;
    } cases[] = {
        {1, "", {"EXCP:ERR NET: fail: 1"}},        {2, "", {}},  // warnings need EXCP at level 3
        {2, "EXCP:3;", {"EXCP:WRN SET: fail: 2"}}, {1, "EXCP:1;", {}}, {3, "EXCP:9;", {}}, {4, "EXCP:9;", {}},
    };
    for (const Case& c : cases) {
        LogCapture cap(c.config);
        int caught = 0;
        try {
            failWith(c.kind);
        } catch (HNException& e) {
            caught = e.kind;
        }
        EXPECT_EQ(caught, c.kind);
        EXPECT_EQ(cap.lines(), c.lines) << c.kind << " " << c.config;
    }
}

TEST(HNException, ThrowsEvenWithoutALogger) {
    HNLog::destroyLogger();
    HNSingletonMutex::ready = false;
    FdCapture out(1), err(2);
    // With no logger the throw has to work all the same, and must not fall back to writing on
    // either stream.
    EXPECT_THROW(failWith(1), HNException);
    EXPECT_EQ(out.finish(), "");
    HNSingletonMutex::ready = true;
    EXPECT_EQ(err.finish(), "");
}

TEST(HNException, CatchReportsByKindAndMarker) {
    struct Case {
        int kind;
        std::string logLevel;  // "" when nothing is logged
        std::string err;       // what standard error shows
    } cases[] = {
        {1, "ERR", ""},
        {2, "WRN", ""},
        {3, "", "ECSP\n"},
        {4, "", ""},
    };
    // At level 2 the warning line disappears while the error line stays. The text for kind 3 goes
    // to standard error and not to the log, so the level does not change it.
    for (const char* config : {"EXCP:3;", "EXCP:2;"}) {
        for (const Case& c : cases) {
            LogCapture cap(config);
            FdCapture err(2);
            const void* where = nullptr;
            bool fellBack = false;
            try {
                throw HNException(c.kind);
            }
            // The argument runs inside the handler, where the macro names the caught exception
            // hne__; its address is saved there because the log line prints it.
            HN_CATCH_ECSP(where = &hne__; fellBack = true)
            EXPECT_TRUE(fellBack);
            EXPECT_EQ(err.finish(), c.err) << c.kind;
            std::vector<std::string> want;
            bool logged = !c.logLevel.empty() && (c.logLevel == "ERR" || std::string(config) == "EXCP:3;");
            if (logged) want.push_back("EXCP:" + c.logLevel + " ECSP - " + addr(where));
            EXPECT_EQ(cap.lines(), want) << c.kind << " " << config;
        }
    }
}

// The innermost handler notes the address before HN_CATCH_ECT sees the exception. Finding the same
// address outside shows that the macro passes on the current object and does not throw a copy.
TEST(HNException, EctRethrowsTheSameObject) {
    LogCapture cap;
    const void* inner = nullptr;
    const void* outer = nullptr;
    try {
        try {
            try {
                throw HNException(1);
            } catch (HNException& e) {
                inner = &e;
                throw;
            }
        }
        HN_CATCH_ECT
    } catch (HNException& e) {
        outer = &e;
    }
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"EXCP:ERR ECT - " + addr(inner)});

    cap.clear();
    int kind = 0;
    try {
        try {
            // Kind 4 is rethrown like the others but leaves no report.
            throw HNException(4);
        }
        HN_CATCH_ECT
    } catch (HNException& e) {
        kind = e.kind;
    }
    EXPECT_EQ(kind, 4);
    EXPECT_TRUE(cap.lines().empty());
}

// The three blocks log two, four and one lines, which gives the seven checked at the end.
TEST(HNException, IgnoredEceptAndOtherHandlers) {
    LogCapture cap("EXCP:3;");
    bool after = false;
    try {
        failWith(1);
    }
    HN_CATCH_IGNORED
    after = true;
    EXPECT_TRUE(after);

    try {
        try {
            failWith(2);
        } catch (HNException& e) {
            HN_REPORT(e, "ECSP");
            HNLOG(HN_LOGM_SCAN, 2, "own message");
            HN_REPORT(e, "ECEPT");
            // Goes to the empty outer handler, which adds no line of its own.
            throw;
        }
    } catch (HNException&) {}

    try {
        throw std::runtime_error("x");
    } catch (...) {
        // An exception of another type is reported as a warning with the marker alone, without an
        // address.
        HN_REPORT_OTHER("ECSP");
    }
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "EXCP:ERR NET: fail: 1");
    // rfind with position 0 tests for a prefix; the address after it varies.
    EXPECT_EQ(lines[1].rfind("EXCP:ERR EC ignored - @0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "EXCP:WRN SET: fail: 2");
    EXPECT_EQ(lines[3].rfind("EXCP:WRN ECSP - @0x", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "SCAN:ERR own message");
    EXPECT_EQ(lines[5].rfind("EXCP:WRN ECEPT - @0x", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "EXCP:WRN ECSP");
}

// Console exceptions are written straight to standard error, one marker per line, so reporting
// them works after the logger is gone.
TEST(HNException, ConsoleKindNeedsNoLogger) {
    HNLog::destroyLogger();
    HNSingletonMutex::ready = false;
    FdCapture err(2);
    HNException e(HNException::HN_EXC_CONSOLE);
    HN_REPORT(e, "EC ignored");
    HN_REPORT(e, "ECT");
    std::string got = err.finish();
    HNSingletonMutex::ready = true;
    EXPECT_EQ(got, "EC ignored\nECT\n");
}
