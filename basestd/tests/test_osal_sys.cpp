// Host and process services: clock, sleep, priority, environment, identity,
// time zone, memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "osal_sys.h"
#include "test_osal_sys_support.h"

#include "hnTunablesBase.h"

namespace {

// Fixture for the host service tests. googletest builds a new one for each test, so the captured
// log starts afresh, while the plain globals used by the fakes below carry over and must be set by
// each test that relies on them. Many checks compare the full list of captured lines, so one extra
// log line fails them; loops over cases therefore call log.clear() first.
class OsalSys : public ::testing::Test {
protected:
    SysSeamGuard seam;
    LogCapture log{kAllLevels};
};

// --------------------------------------------------------------- clock

struct TimeOfDay {
    long long sec;
    long long usec;
    int err;  // non-zero: the call fails with it
};
// What the next fakeGettimeofday call delivers; set it before calling osal_getMs with the fake
// installed.
TimeOfDay g_tod;

// A non-zero err takes the failure path and leaves tv unwritten. With err 0 the call succeeds even
// with negative values, which lets a test check that osal_getMs rejects them itself.
int fakeGettimeofday(struct timeval* tv) {
    if (g_tod.err != 0) {
        errno = g_tod.err;
        return -1;
    }
    tv->tv_sec = static_cast<time_t>(g_tod.sec);
    tv->tv_usec = static_cast<suseconds_t>(g_tod.usec);
    return 0;
}

// 1700000000 s gives 1700000000000 ms, and 123456 us adds 123 ms. The remaining 456 us are
// dropped, not rounded. A null result pointer is accepted and still returns 0.
TEST_F(OsalSys, GetMsAddsWholeMillisecondsOfTheMicroseconds) {
    osal_sysSeam.gettimeofday = fakeGettimeofday;
    g_tod = {1700000000, 123456, 0};
    unsigned long long ms = 0;
    EXPECT_EQ(osal_getMs(&ms), 0);
    EXPECT_EQ(ms, 1700000000123ULL);
    EXPECT_EQ(osal_getMs(nullptr), 0);
}

// The first case fails in the call itself (EFAULT is 14); in the other two the call succeeds but
// one of the fields is negative. The start value 42 shows that the result is not touched on any of
// these failures.
TEST_F(OsalSys, GetMsFailuresLogAndLeaveTheResult) {
    osal_sysSeam.gettimeofday = fakeGettimeofday;
    struct Case {
        TimeOfDay tod;
        const char* line;
    } cases[] = {
        {{0, 0, EFAULT}, "OSAL:EL2 Cannot get time of day (14)"},
        {{5, -1, 0}, "OSAL:EL2 Incoherent values (tv_sec = 5, tv_usec = -1)"},
        {{-2, 7, 0}, "OSAL:EL2 Incoherent values (tv_sec = -2, tv_usec = 7)"},
    };
    for (const Case& c : cases) {
        log.clear();
        g_tod = c.tod;
        unsigned long long ms = 42;
        EXPECT_EQ(osal_getMs(&ms), -1) << c.line;
        EXPECT_EQ(ms, 42ULL);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(OsalSys, GetMsFollowsTheSystemClock) {
    unsigned long long ms = 0;
    ASSERT_EQ(osal_getMs(&ms), 0);
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long now = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + ts.tv_nsec / 1000000;
    // The reference clock is read after osal_getMs and both are cut to whole milliseconds, so ms
    // may equal now but not exceed it. The 5000 ms below it is slack for a slow or stalled test
    // machine.
    EXPECT_LE(ms, now);
    EXPECT_GT(ms + 5000, now);
}

// Every request handed to fakeNanosleep, in call order. It outlives a test, so clear it before
// counting entries.
std::vector<struct timespec> g_sleeps;
int g_sleepErr = 0;

// Records the request before deciding on failure, so failed sleeps are listed too. The
// remaining-time argument is ignored, even for EINTR.
int fakeNanosleep(const struct timespec* req, struct timespec*) {
    g_sleeps.push_back(*req);
    if (g_sleepErr != 0) {
        errno = g_sleepErr;
        return -1;
    }
    return 0;
}

// The count is split into seconds and a nanosecond rest, which must stay below 1000000000. For
// 1500 ms that is 1 s and 500000000 ns; for UINT_MAX, 4294967295 ms, it is 4294967 s and 295000000
// ns. The pair around 4294968 matters because 4294968 * 1000 no longer fits in 32 bits, while
// 4294967 * 1000 still does.
TEST_F(OsalSys, DoSleepSleepsTheWholeCountForEvery32BitValue) {
    osal_sysSeam.nanosleep = fakeNanosleep;
    g_sleepErr = 0;
    struct Case {
        unsigned int ms;
        long long sec;
        long nsec;
    } cases[] = {
        {0, 0, 0},
        {1500, 1, 500000000},
        {4294967, 4294, 967000000},
        {4294968, 4294, 968000000},  // a 32-bit microsecond product wraps here
        {UINT_MAX, 4294967, 295000000},
    };
    for (const Case& c : cases) {
        g_sleeps.clear();
        EXPECT_EQ(osal_doSleep(c.ms), 0);
        // ASSERT, not EXPECT, since the next lines index the first entry. Exactly one request also
        // means a long sleep is not cut into pieces.
        ASSERT_EQ(g_sleeps.size(), 1U);
        EXPECT_EQ(g_sleeps[0].tv_sec, c.sec) << c.ms;
        EXPECT_EQ(g_sleeps[0].tv_nsec, c.nsec) << c.ms;
    }
    EXPECT_TRUE(log.contains("OSAL:DBG Sleeping 0 ms"));
    EXPECT_TRUE(log.contains("OSAL:DBG Sleeping 4294967295 ms"));
}

// EINTR yields 0, so a caller cannot tell an interrupted sleep from a full one. Any other errno,
// here EINVAL (22), yields -1 and a log line after the usual debug line.
TEST_F(OsalSys, DoSleepCountsASignalAsSuccessAndReportsOtherFailures) {
    osal_sysSeam.nanosleep = fakeNanosleep;
    g_sleepErr = EINTR;
    EXPECT_EQ(osal_doSleep(10), 0);
    g_sleepErr = EINVAL;
    log.clear();
    EXPECT_EQ(osal_doSleep(10), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OSAL:DBG Sleeping 10 ms", "OSAL:EL2 Cannot sleep ! (22)"}));
    // The global would otherwise stay at EINVAL for whichever later test installs fakeNanosleep.
    g_sleepErr = 0;
}

// Runs with the real call. The elapsed time is measured because the return value 0 alone would
// also fit an interrupted sleep; the steady clock keeps clock adjustments out of the result.
TEST_F(OsalSys, DoSleepReallySleeps) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(osal_doSleep(2), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2));
}

// ---------------------------------------------------------- formatted time

TEST_F(OsalSys, FormatedTimeInFixedZones) {
    struct Case {
        const char* tz;
        bool forFileName;
        const char* text;
    } cases[] = {
        {kTzUtc, true, "2023-11-14_22-13-20"},
        {kTzUtc, false, "2023/11/14, 22:13:20"},
        {kTzParis, true, "2023-11-14_23-13-20"},
        {kTzParis, false, "2023/11/14, 23:13:20"},
    };
    // The zone guard is rebuilt for each case, before formatting. 1700000000000 ms is 22:13:20 UTC
    // on 14 November 2023, and Paris is one hour ahead in winter. The form for file names avoids
    // slashes, colons, commas and spaces.
    for (const Case& c : cases) {
        TzGuard tz(c.tz);
        unsigned char text[64];
        // Filling with 'x' makes the string comparison fail if the terminating NUL is not written.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(osal_formated_time(text, true, 1700000000000ULL, c.forFileName), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(text), c.text);
    }
}

// With the second argument false the millisecond argument is ignored: 0 is passed, yet the text
// shows g_now. If the time cannot be had, the result is -1 and an empty string, not stale text. A
// null buffer is also -1, and none of these cases logs anything.
TEST_F(OsalSys, FormatedTimeOfNowAndItsFailures) {
    TzGuard tz(kTzUtc);
    osal_sysSeam.time = fakeTime;
    unsigned char text[64];
    g_now = 1700000000;
    EXPECT_EQ(osal_formated_time(text, false, 0, false), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "2023/11/14, 22:13:20");

    g_now = -1;
    memset(text, 'x', sizeof text);
    EXPECT_EQ(osal_formated_time(text, false, 0, false), -1);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(osal_formated_time(nullptr, false, 1, true), -1);
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------- zones

TEST_F(OsalSys, TimeZoneOffsets) {
    osal_sysSeam.time = fakeTime;
    struct Case {
        const char* tz;
        time_t now;
        int current;
        int winter;
    } cases[] = {
        {kTzParis, 1689000000, 7200, 3600},  // July
        {kTzParis, 1700000000, 3600, 3600},  // November
        {kTzUtc, 1689000000, 0, 0},
        {"EST5EDT,M3.2.0,M11.1.0", 1689000000, -4 * 3600, -5 * 3600},
    };
    // In a POSIX zone string the number counts hours west of UTC, so EST5EDT is -5 h in winter, or
    // -18000 s, and -4 h in July, or -14400 s. osal_getIniTZOffset gives the winter offset
    // whatever the date, while osal_getTZOffset follows g_now: Paris gives 7200 in July and 3600
    // in November.
    for (const Case& c : cases) {
        TzGuard tz(c.tz);
        g_now = c.now;
        // Starting from 1 proves that the 0 expected for UTC was really written.
        int current = 1, winter = 1;
        EXPECT_EQ(osal_getTZOffset(&current), 0);
        EXPECT_EQ(osal_getIniTZOffset(&winter), 0);
        EXPECT_EQ(current, c.current) << c.tz;
        EXPECT_EQ(winter, c.winter) << c.tz;
    }
    EXPECT_EQ(osal_getTZOffset(nullptr), 0);
}

// Unlike a null pointer, which is accepted with 0, a failing time call is an error: it is logged,
// and the caller's value, here 99, stays as it was.
TEST_F(OsalSys, TimeZoneOffsetWithoutTimeLogsAndWritesNothing) {
    osal_sysSeam.time = fakeTime;
    g_now = -1;
    int seconds = 99;
    EXPECT_EQ(osal_getTZOffset(&seconds), -1);
    EXPECT_EQ(seconds, 99);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:ERR Cannot get time: 75"});
}

// ------------------------------------------------------------- priority

struct PriorityCalls {
    // The nice value reported by fakeGetpriority; -1 is a valid setting here, not an error mark.
    int current = 0;
    // Non-zero makes fakeSetpriority fail with this errno, after the attempt has been recorded.
    int setErr = 0;
    // Every value passed to fakeSetpriority, refused ones included, in call order.
    std::vector<int> sets;
};
PriorityCalls g_prio;

// Checks its arguments as well: PRIO_PGRP with id 0 means the process group of the caller, so the
// priority is read and set for the whole group.
int fakeGetpriority(int which, id_t who) {
    EXPECT_EQ(which, PRIO_PGRP);
    EXPECT_EQ(who, 0U);
    return g_prio.current;
}
int fakeSetpriority(int which, id_t who, int prio) {
    EXPECT_EQ(which, PRIO_PGRP);
    EXPECT_EQ(who, 0U);
    g_prio.sets.push_back(prio);
    if (g_prio.setErr != 0) {
        errno = g_prio.setErr;
        return -1;
    }
    return 0;
}

// Adds the priority fakes to the base fixture. The outcome of the probe is remembered across calls
// in the process, so it is reset before each test, or an earlier test would decide whether a probe
// takes place, and again afterwards so that no fake outcome remains.
class OsalPriority : public OsalSys {
protected:
    void SetUp() override {
        osal_resetPriorityProbe();
        osal_sysSeam.getpriority = fakeGetpriority;
        osal_sysSeam.setpriority = fakeSetpriority;
        g_prio = PriorityCalls();
    }
    void TearDown() override {
        osal_resetPriorityProbe();
        // One test sets the delta to 7, while others expect steps of 4, so it goes back after
        // every test.
        BASE_POSIX_PRIORITY_DELTA = 4;
    }
};

// The probe tries one step below the current nice value, 0 - 1 = -1, and is refused with EACCES.
// That answer is kept: the two later calls make no attempt at all, so the list still holds a
// single entry.
TEST_F(OsalPriority, WithoutTheRightToRaiseNothingChangesOnAnyCall) {
    g_prio.current = 0;
    g_prio.setErr = EACCES;
    osal_AdjustProcessPriority(true);
    EXPECT_EQ(g_prio.sets, std::vector<int>{-1});  // the probe only
    osal_AdjustProcessPriority(true);
    osal_AdjustProcessPriority(false);
    EXPECT_EQ(g_prio.sets, std::vector<int>{-1});
}

// From nice value 2 the probe writes 1. Then true sets the delta itself, 4, and false its
// negative, -4; both are absolute values, not offsets from 2. Changing the delta to 7 takes effect
// on the next call without a new probe.
TEST_F(OsalPriority, ProbeOnceThenSetTheDeltaReadAtEachCall) {
    g_prio.current = 2;
    osal_AdjustProcessPriority(true);
    osal_AdjustProcessPriority(false);
    BASE_POSIX_PRIORITY_DELTA = 7;
    osal_AdjustProcessPriority(true);
    EXPECT_EQ(g_prio.sets, (std::vector<int>{1, 4, -4, 7}));
    EXPECT_TRUE(log.lines().empty());
}

// getpriority can return -1 both as a real nice value and on error, so the value alone proves
// nothing. Here it is real: the probe goes on to -2, and the call then sets -4.
TEST_F(OsalPriority, ANiceValueOfMinusOneIsNoReadError) {
    g_prio.current = -1;
    osal_AdjustProcessPriority(false);
    EXPECT_EQ(g_prio.sets, (std::vector<int>{-2, -4}));
}

// ---------------------------------------------------------- environment

TEST_F(OsalSys, SetEnvRefusesNullAndBadKeys) {
    struct Case {
        const char* key;
        const char* value;
        const char* line;
    } cases[] = {
        {nullptr, "v", "OSAL:ERR Bad argument : key = \"(null)\" ; value = \"v\""},
        {"VOK_T_KEY", nullptr, "OSAL:ERR Bad argument : key = \"VOK_T_KEY\" ; value = \"(null)\""},
        {"", "v", "OSAL:ERR Could not set (22) environment variable \"\" to value : \"v\""},
        {"A=B", "v", "OSAL:ERR Could not set (22) environment variable \"A=B\" to value : \"v\""},
    };
    // Null arguments are refused with their own message, in which a null prints as "(null)". The
    // empty key and the key holding '=' get as far as setting the variable and fail with EINVAL
    // (22).
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(osal_setEnv(c.key, c.value), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

// The value has 9 characters, so size 9 is refused with the buffer untouched and size 10 is the
// smallest that works. A null buffer gives the same message whatever size is claimed, hence two
// equal log lines.
TEST_F(OsalSys, GetEnvOfASetVariableNeedsRoomForTheNul) {
    ASSERT_EQ(osal_setEnv("VOK_T_NINE", "123456789"), 0);
    char buf[12];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osal_getEnv("VOK_T_NINE", buf, 9), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(osal_getEnv("VOK_T_NINE", nullptr, 100), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>(
                               2, "OSAL:ERR Buffer too small to put result = \"123456789\" for key = \"VOK_T_NINE\""));
    EXPECT_EQ(osal_getEnv("VOK_T_NINE", buf, 10), 0);
    EXPECT_STREQ(buf, "123456789");
    // The NUL went to buf[9]; this byte lies just past the size given and must survive.
    EXPECT_EQ(buf[10], 'x');
    ASSERT_EQ(osal_setEnv("VOK_T_NINE", "replaced"), 0);
    EXPECT_EQ(osal_getEnv("VOK_T_NINE", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "replaced");
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    unsetenv("VOK_T_NINE");
}

// An unset variable is not a failure: the result is 0 with an empty string, plus a warning. A
// caller who must tell unset from empty cannot do so by the return value.
TEST_F(OsalSys, GetEnvOfAnUnsetVariable) {
    unsetenv("VOK_T_UNSET");
    char buf[10];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osal_getEnv("VOK_T_UNSET", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:WRN Could not find environment variable \"VOK_T_UNSET\""});

    // Even the empty string needs one byte for its NUL. A null buffer of claimed size 10 and a
    // real buffer of size 0 both fail, each logging the warning first and the error second.
    for (char* b : {static_cast<char*>(nullptr), buf}) {
        log.clear();
        buf[0] = 'x';
        EXPECT_EQ(osal_getEnv("VOK_T_UNSET", b, b == nullptr ? 10 : 0), -1);
        EXPECT_EQ(buf[0], 'x');
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"OSAL:WRN Could not find environment variable \"VOK_T_UNSET\"",
                                                         "OSAL:ERR Buffer too small"}));
    }
    log.clear();
    EXPECT_EQ(osal_getEnv(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:ERR Bad argument : key = \"(null)\""});
}

// ------------------------------------------------------------- identity

const char* g_hostName = "";
// A null g_hostName makes the call fail; an empty one succeeds with an empty name, so the two
// paths can be tested apart.
int fakeGethostname(char* name, size_t len) {
    if (g_hostName == nullptr) {
        errno = EFAULT;
        return -1;
    }
    snprintf(name, len, "%s", g_hostName);
    return 0;
}

TEST_F(OsalSys, ComputerNameIsTheHostName) {
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    const unsigned int len = static_cast<unsigned int>(strlen(host));
    // Room for the name, its NUL and one guard byte. Size len + 1 must succeed without touching
    // the guard, and size len must fail, as the NUL no longer fits.
    std::vector<unsigned char> buf(len + 2, 'x');
    EXPECT_EQ(osal_getcomputername(buf.data(), len + 1), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()), host);
    EXPECT_EQ(buf[len + 1], 'x');
    EXPECT_EQ(osal_getcomputername(buf.data(), len), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:ERR Buffer too short to get computer name"});
}

TEST_F(OsalSys, ComputerNameConversionAndFailures) {
    osal_sysSeam.gethostname = fakeGethostname;
    struct Case {
        const char* host;
        unsigned int size;
        int rc;
        const char* text;  // result, or the log line on failure
    } cases[] = {
        {"h\xffst", 10, 0, "h?st"},
        {"caf\xc3\xa9", 6, 0, "caf\xc3\xa9"},
        {"caf\xc3\xa9", 4, -1, "OSAL:ERR Buffer too short to get computer name"},  // no half character
        {"caf\xc3\xa9", 5, -1, "OSAL:ERR Buffer too short to get computer name"},  // no room for the NUL
        {"name", 0, -1, "OSAL:EL2 Error converting computer name"},
        {"", 10, -1, "OSAL:EL2 Error getting computer name"},
        {nullptr, 10, -1, "OSAL:EL2 Error getting computer name"},
    };
    // The name is treated as UTF-8: the stray byte 0xff becomes '?'. The accented name has 5
    // bytes, so it needs size 6; size 4 would split its last two-byte character, and size 5 leaves
    // no room for the NUL. Size 0 reports a conversion error instead, and an empty host name
    // counts as a failure.
    for (const Case& c : cases) {
        log.clear();
        g_hostName = c.host;
        unsigned char buf[16];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(osal_getcomputername(buf, c.size), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(reinterpret_cast<char*>(buf), c.text);
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.text});
        }
        // All sizes in the table are below 16, so the byte just past the stated size is checked in
        // each case, failures included.
        if (c.size < sizeof buf) {
            EXPECT_EQ(buf[c.size], 'x');
        }
    }
}

const char* g_release = "";
int fakeUname(struct utsname* names) {
    if (g_release == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // Zeroing the whole structure leaves the fields not set below as valid empty strings.
    memset(names, 0, sizeof *names);
    snprintf(names->release, sizeof names->release, "%s", g_release);
    snprintf(names->sysname, sizeof names->sysname, "Linux");
    return 0;
}

// The major number is the run of digits at the start of the release: "6.1.0-18-amd64" gives 6, and
// "5" needs no dot. A result of 0, from "0.9" or from text without digits, is a failure, as is a
// failing uname, and the caller's 7 then stays. Failures here are silent.
TEST_F(OsalSys, KernelReleaseMajor) {
    osal_sysSeam.uname = fakeUname;
    struct Case {
        const char* release;
        int rc;
        int major;
    } cases[] = {
        {"6.1.0-18-amd64", 0, 6}, {"21.6.0", 0, 21}, {"5", 0, 5}, {"0.9", -1, 7}, {"abc", -1, 7}, {nullptr, -1, 7},
    };
    for (const Case& c : cases) {
        g_release = c.release;
        int major = 7;
        EXPECT_EQ(osal_macOSReleaseGet(&major), c.rc);
        EXPECT_EQ(major, c.major);
    }
    g_release = "6.1";
    EXPECT_EQ(osal_macOSReleaseGet(nullptr), 0);
    OSAL_uname names;
    EXPECT_EQ(osal_GetUname(names), 0);
    EXPECT_EQ(names.release, "6.1");
    EXPECT_EQ(names.sysname, "Linux");
    g_release = nullptr;
    EXPECT_EQ(osal_GetUname(names), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OsalSys, UnameAndReleaseOfThisHost) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    OSAL_uname names;
    ASSERT_EQ(osal_GetUname(names), 0);
    EXPECT_EQ(names.nodename, u.nodename);
    EXPECT_EQ(names.machine, u.machine);
    int major = 0;
    EXPECT_EQ(osal_macOSReleaseGet(&major), 0);
    // atoi stops at the first non-digit, so it takes the major number from the real release in the
    // same way.
    EXPECT_EQ(major, atoi(u.release));
}

bool isUpperHex32(const char* s) { return strlen(s) == 32 && strspn(s, "0123456789ABCDEF") == 32; }

// Creates a file under a unique name and returns its path; the caller must unlink it. Tests put
// the c_str() of the result into osal_sysSeam, so the returned string has to live as long as the
// calls that read that path.
std::string writeTemp(const std::string& content) {
    char path[] = "/tmp/vok_osal_sys_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

// The trailing line feed is dropped and the 32 digits are turned to upper case, so 33 bytes are
// needed with the NUL. When size 32 is refused, only the first byte is written, leaving an empty
// string.
TEST_F(OsalSys, HostUidIsTheMachineIdInUpperCase) {
    const std::string file = writeTemp("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    osal_sysSeam.machineIdPaths[0] = file.c_str();
    char buf[40];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osal_getHostUID(buf, 33), 0);
    EXPECT_STREQ(buf, "3D1219C7C4C5404AAA1F6D2A48ADFDA4");
    EXPECT_EQ(buf[33], 'x');

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osal_getHostUID(buf, 32), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    EXPECT_EQ(osal_getHostUID(nullptr, 33), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, "OSAL:ERR Buffer too short"));
    unlink(file.c_str());
}

TEST_F(OsalSys, HostUidWithoutAUsableMachineId) {
    const std::string bad = writeTemp("not-an-id\n");
    struct Case {
        const char* first;
        const char* second;
        const char* line;
    } cases[] = {
        {"/nonexistent/machine-id", "/nonexistent/dbus-id", "OSAL:ERR gethostuuid failed with error 2"},
        {bad.c_str(), "/nonexistent/dbus-id", "OSAL:ERR gethostuuid failed with error 22"},
    };
    // Error 2 is ENOENT and 22 is EINVAL. In the second case the first file is malformed and the
    // second missing, and the error reported is 22, so a bad file is not masked by a later missing
    // one.
    for (const Case& c : cases) {
        log.clear();
        osal_sysSeam.machineIdPaths[0] = c.first;
        osal_sysSeam.machineIdPaths[1] = c.second;
        char buf[33];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(osal_getHostUID(buf, sizeof buf), -1);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
    // An empty first file gives way to the second.
    const std::string empty = writeTemp("");
    const std::string good = writeTemp("00112233445566778899aabbccddeeff");
    osal_sysSeam.machineIdPaths[0] = empty.c_str();
    osal_sysSeam.machineIdPaths[1] = good.c_str();
    char buf[33];
    EXPECT_EQ(osal_getHostUID(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "00112233445566778899AABBCCDDEEFF");
    for (const std::string& f : {bad, empty, good}) unlink(f.c_str());
}

TEST_F(OsalSys, HostUidOfThisHostIsStable) {
    char a[33], b[33];
    // A host or container without a machine id is a valid place to run, so the test is skipped
    // there, not failed.
    if (osal_getHostUID(a, sizeof a) != 0) GTEST_SKIP() << "no machine id on this host";
    ASSERT_EQ(osal_getHostUID(b, sizeof b), 0);
    EXPECT_TRUE(isUpperHex32(a)) << a;
    EXPECT_STREQ(a, b);
}

// Unlike osal_getHostUID, a refused call leaves the buffer untouched. A null buffer logs the same
// message with the size passed in, so it reads 33 given and 33 needed.
TEST_F(OsalSys, GenUuidIsTimeBasedAndNeeds33Bytes) {
    char buf[40];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osal_genUUID(buf, 32), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(osal_genUUID(nullptr, 33), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"OSAL:ERR osal_genUUID -> buffer too small (32 B ; 33 B needed)",
                                        "OSAL:ERR osal_genUUID -> buffer too small (33 B ; 33 B needed)"}));
    EXPECT_EQ(osal_genUUID(buf, 33), 0);
    EXPECT_TRUE(isUpperHex32(buf)) << buf;
    EXPECT_EQ(buf[33], 'x');
    // Without hyphens, the version digit of a UUID follows the first groups of 8 and 4 digits,
    // which puts it at index 12.
    EXPECT_EQ(buf[12], '1');  // version 1
    char other[33];
    ASSERT_EQ(osal_genUUID(other, sizeof other), 0);
    EXPECT_STRNE(buf, other);
}

TEST_F(OsalSys, SerialNumberIsStrippedOfQuotesAndLineFeeds) {
    const std::string file = writeTemp("\"C02XK0ABCD12\"\n");
    osal_sysSeam.serialPath = file.c_str();
    EXPECT_EQ(osal_getSerialNumber(), "C02XK0ABCD12");
    EXPECT_TRUE(log.lines().empty());
    unlink(file.c_str());

    const std::string empty = writeTemp("\n");
    // A file holding only a line feed is empty after stripping and is treated like a missing file:
    // an empty string and one warning.
    for (const char* path : {empty.c_str(), "/nonexistent/product_serial"}) {
        log.clear();
        osal_sysSeam.serialPath = path;
        EXPECT_EQ(osal_getSerialNumber(), "");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"OSAL:WRN Unable to retrieve serial number."});
    }
    unlink(empty.c_str());
}

// A fixed interface list: lo and eth0, with hardware, IPv4 and IPv6 entries.
struct FakeInterfaces {
    // The entries point into these arrays, so the object must not be copied or moved, and must
    // outlive its use through g_ifs.
    struct sockaddr_ll ll[2]{};
    struct sockaddr_in in4[2]{};
    struct sockaddr_in6 in6[2]{};
    struct ifaddrs entries[7]{};
    FakeInterfaces() {
        const unsigned char mac[6] = {0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a};
        for (auto& l : ll) {
            l.sll_family = AF_PACKET;
            l.sll_halen = 6;
        }
        // Only eth0 gets a hardware address; lo keeps six zero bytes, which still appear in the
        // MAC list as 00:00:00:00:00:00.
        memcpy(ll[1].sll_addr, mac, 6);
        in4[0].sin_family = in4[1].sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &in4[0].sin_addr);
        inet_pton(AF_INET, "192.168.1.20", &in4[1].sin_addr);
        in6[0].sin6_family = in6[1].sin6_family = AF_INET6;
        inet_pton(AF_INET6, "::1", &in6[0].sin6_addr);
        inet_pton(AF_INET6, "fe80::1", &in6[1].sin6_addr);
        in6[1].sin6_scope_id = 2;  // would print as %eth0 in a zone suffix
        // Entries are grouped by address family, so each getter has to pick its own from a mixed
        // list. The null stands for an interface without an address, which getifaddrs may report;
        // reading its family without a check would crash.
        struct sockaddr* order[7] = {
            reinterpret_cast<sockaddr*>(&ll[0]),  reinterpret_cast<sockaddr*>(&ll[1]),
            reinterpret_cast<sockaddr*>(&in4[0]), reinterpret_cast<sockaddr*>(&in4[1]),
            reinterpret_cast<sockaddr*>(&in6[0]), nullptr,
            reinterpret_cast<sockaddr*>(&in6[1]),
        };
        for (int i = 0; i < 7; ++i) {
            entries[i].ifa_name = const_cast<char*>(i % 2 == 0 ? "lo" : "eth0");
            entries[i].ifa_addr = order[i];
            entries[i].ifa_next = i < 6 ? &entries[i + 1] : nullptr;
        }
    }
};
FakeInterfaces* g_ifs = nullptr;
int g_freed = 0;
// A null g_ifs stands for a failing call and leaves the caller's list pointer unset.
int fakeGetifaddrs(struct ifaddrs** list) {
    if (g_ifs == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    *list = g_ifs->entries;
    return 0;
}
void fakeFreeifaddrs(struct ifaddrs*) { ++g_freed; }

TEST_F(OsalSys, AddressListsInInterfaceOrderSeparatedBySingleSpaces) {
    FakeInterfaces ifs;
    g_ifs = &ifs;
    g_freed = 0;
    osal_sysSeam.getifaddrs = fakeGetifaddrs;
    osal_sysSeam.freeifaddrs = fakeFreeifaddrs;
    EXPECT_EQ(osal_getMACAddress(), "00:00:00:00:00:00 3c:22:fb:01:02:0a");
    EXPECT_EQ(osal_getIPv4Address(), "127.0.0.1 192.168.1.20");
    EXPECT_EQ(osal_getIPv6Address(), "::1 fe80::1");
    // One release for each of the three successful getters. The count must not rise after the
    // failed call below, where there is no list to free.
    EXPECT_EQ(g_freed, 3);
    g_ifs = nullptr;
    EXPECT_EQ(osal_getIPv4Address(), "");
    EXPECT_EQ(g_freed, 3);
}

TEST_F(OsalSys, AddressListsOfThisHostAreWellFormed) {
    const std::string macs = osal_getMACAddress();
    // An address is 6 pairs and 5 colons, 17 characters, so with the separating space each one
    // starts 18 after the last. Within one, every third character is a colon and the others are
    // lower-case hex digits. An empty list passes.
    for (size_t at = 0; at < macs.size(); at += 18) {
        const std::string one = macs.substr(at, 17);
        EXPECT_EQ(one.size(), 17U) << macs;
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_TRUE(i % 3 == 2 ? one[i] == ':' : isxdigit(one[i]) && !isupper(one[i])) << macs;
        }
        if (at + 17 < macs.size()) {
            EXPECT_EQ(macs[at + 17], ' ') << macs;
        }
    }
    for (const std::string& list : {osal_getIPv4Address(), osal_getIPv6Address()}) {
        if (list.empty()) continue;
        EXPECT_NE(list.front(), ' ');
        EXPECT_NE(list.back(), ' ');
        EXPECT_EQ(list.find("  "), std::string::npos);
        EXPECT_EQ(list.find('%'), std::string::npos);
    }
}

TEST_F(OsalSys, ConsoleUserFromTheSeatThenTheActiveConsole) {
    const std::string seat = writeTemp("IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=0\n");
    const std::string badSeat = writeTemp("ACTIVE_UID=abc\n");
    const std::string vt = writeTemp("null\n");  // /dev/null: owned by root everywhere
    const std::string escapingVt = writeTemp("../etc/passwd\n");
    struct Case {
        const char* seat;
        const char* vt;
        const char* user;
    } cases[] = {
        {seat.c_str(), "/nonexistent/active", "root"},
        {"/nonexistent/seat0", vt.c_str(), "root"},
        {badSeat.c_str(), vt.c_str(), "root"},
        {"/nonexistent/seat0", escapingVt.c_str(), ""},
        {"/nonexistent/seat0", "/nonexistent/active", ""},
    };
    // A usable ACTIVE_UID in the seat file wins. If that file is missing or its uid is not a
    // number, the owner of the named device decides, so "null" leads to root. The name
    // "../etc/passwd" must give an empty result: that file normally belongs to root too, so
    // following the path would show up as "root".
    for (const Case& c : cases) {
        osal_sysSeam.seatPath = c.seat;
        osal_sysSeam.activeVtPath = c.vt;
        EXPECT_EQ(osal_getFinderUser(), c.user) << c.seat << " " << c.vt;
    }
    for (const std::string& f : {seat, badSeat, vt, escapingVt}) unlink(f.c_str());
}

TEST_F(OsalSys, RamFiguresFollowAnAllocation) {
    unsigned int priv0 = 0, res0 = 0;
    unsigned long long phys0 = 0;
    ASSERT_EQ(osal_getRAMInfos(priv0, res0, phys0), 0);
    const size_t size = 64u << 20;
    auto* block = static_cast<volatile unsigned char*>(osal_procAlloc(size));
    ASSERT_NE(block, nullptr);
    // Memory counts as resident only once touched, so one byte is written in every 4096. The
    // volatile pointer keeps the compiler from dropping these writes.
    for (size_t i = 0; i < size; i += 4096) block[i] = 1;
    unsigned int priv1 = 0, res1 = 0;
    unsigned long long phys1 = 0;
    ASSERT_EQ(osal_getRAMInfos(priv1, res1, phys1), 0);
    osal_procFree(const_cast<unsigned char*>(block));
    // The block is 64 MiB but a rise of only 48 is asked for, which leaves slack for memory given
    // back elsewhere in the process between the two readings.
    EXPECT_GE(res1, res0 + 48);
    EXPECT_GE(priv1, priv0 + 48);
    EXPECT_EQ(phys1, phys0);
    EXPECT_GT(phys0, static_cast<unsigned long long>(res1));
}

TEST_F(OsalSys, UptimeIsTheBootClock) {
    std::ifstream in("/proc/uptime");
    double uptime = 0;
    ASSERT_TRUE(in >> uptime);
    const unsigned long secs = osal_getRunTimeSecs();
    // The first number in /proc/uptime is the seconds since boot with fractions, while the
    // function returns whole seconds, so the tolerance covers the lost fraction and the time
    // between the two readings.
    EXPECT_NEAR(static_cast<double>(secs), uptime, 2.0);
    unsigned int pid = 0;
    EXPECT_EQ(osal_getPid(&pid), 0);
    EXPECT_EQ(pid, static_cast<unsigned int>(getpid()));
    EXPECT_EQ(osal_getPid(nullptr), 0);
    EXPECT_FALSE(osal_isJemallocEnabled());
    EXPECT_TRUE(osal_EnableBackupRestorePrivileges());
}

}  // namespace
