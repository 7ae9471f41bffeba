// The tunables reader: parsing of KEY = VALUE text, clamping, the log line
// of every decision, bad lines skipped, and the file size limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "hnTunablesBase.h"
#include "osal_fs_sys.h"
#include "vok/testing/LogCapture.h"
#include "test_osal_fs_support.h"

using namespace fstest;

namespace {

// The starting values lie inside the ranges given in the fixture's table, so a changed value or a
// clamp comes from the text under test.
struct Vars {
    uint32_t delta = 4, queue = 1000, timeout = 60000, pipe = 10000, bigU32 = 1;
    uint64_t big64 = 1;
    bool flag = false;
    char loc[HN_TUNABLE_STR_SIZE] = "./";
    uint32_t odd = 0;
};

class TunablesReader : public ::testing::Test {
protected:
    Vars v;
    // Each row gives minimum, maximum, type, target and key. BIGU32 allows up to 1099511627776,
    // more than its type can hold, so that 5000000000 passes the range check and reaches the
    // separate u32 limit. ODD has a type the reader does not handle.
    HNTunablesS table[9] = {
        {0, 20, HN_TUNABLE_TYPE_U32, &v.delta, "DELTA"},
        {100, 10000, HN_TUNABLE_TYPE_U32, &v.queue, "QUEUE"},
        {0, 300000, HN_TUNABLE_TYPE_U32, &v.timeout, "TIMEOUT"},
        {1000, 50000, HN_TUNABLE_TYPE_U32, &v.pipe, "PIPE"},
        {0, 1ULL << 40, HN_TUNABLE_TYPE_U32, &v.bigU32, "BIGU32"},
        {0, ~0ULL, HN_TUNABLE_TYPE_U64, &v.big64, "BIG64"},
        {0, 0, HN_TUNABLE_TYPE_BOOL, &v.flag, "FLAG"},
        {0, 0, HN_TUNABLE_TYPE_STR, v.loc, "LOC"},
        {0, 0, HN_TUNABLE_TYPE_UNDEF, &v.odd, "ODD"},
    };
    // Runs the reader over the text and returns the log lines captured meanwhile. Values stay in v
    // between calls, so a test that needs fresh ones must reset v itself.
    std::vector<std::string> apply(const std::string& text) {
        LogCapture cap("PRFS:5;EXCP:3;");
        HNTunables::tunablesUpdate(U(text), table, 9);
        return cap.lines();
    }
};

// Expected when a line has been split into key and value. It shows the raw text, before any
// conversion or clamping.
std::string found(const std::string& key, const std::string& value) {
    return "PRFS:DBG Tunables - value found for key = \"" + key + "\" -> \"" + value + "\"";
}
// Expected when a number is stored. It shows the final value, so DELTA=25 is found as 25 but
// updated to 20.
std::string u32(const std::string& key, const std::string& value) {
    return "PRFS:INF Tunables - \"" + key + "\" -> Value (U32) updated to : " + value;
}

}  // namespace

TEST_F(TunablesReader, OneLineCases) {
    // 23 digits cannot fit in a u64, whose largest value, 18446744073709551615, has 20. The reader
    // cuts the digits down to a number that fits instead of storing the maximum.
    const std::string nines(23, '9');
    // Numbers stop at the first character that is not a digit: "12abc // twelve" gives 12 and
    // "abc" gives 0. That 0 is fine for TIMEOUT, whose minimum is 0, but is raised to 1000 for
    // PIPE. A BOOL must match as a whole, so "TRUE" and "true // on" are refused.
    struct Case {
        std::string text;
        // The complete expected output in order, so an additional line fails the case too. An
        // unknown key is reported as found and then nothing more, while a key followed by a tab
        // (0x9) or an x (0x78) instead of '=' is skipped.
        std::vector<std::string> lines;
    } cases[] = {
        {"DELTA = 7\n", {found("DELTA", "7"), u32("DELTA", "7")}},
        {"DELTA=25",
         {found("DELTA", "25"), "PRFS:WRN Tunables - \"DELTA\" -> Value too big for max = 20 (25) ; set to max value",
          u32("DELTA", "20")}},
        {"QUEUE=5",
         {found("QUEUE", "5"), "PRFS:WRN Tunables - \"QUEUE\" -> Value too low for min = 100 (5) ; set to min value",
          u32("QUEUE", "100")}},
        {"TIMEOUT=abc", {found("TIMEOUT", "abc"), u32("TIMEOUT", "0")}},
        {"PIPE=abc",
         {found("PIPE", "abc"), "PRFS:WRN Tunables - \"PIPE\" -> Value too low for min = 1000 (0) ; set to min value",
          u32("PIPE", "1000")}},
        {"DELTA=12abc // twelve", {found("DELTA", "12abc // twelve"), u32("DELTA", "12")}},
        {"BIGU32=5000000000",
         {found("BIGU32", "5000000000"),
          "PRFS:ERR Tunables - \"BIGU32\" -> Value too big for u32 (5000000000) ; set to max u32",
          u32("BIGU32", "4294967295")}},
        {"BIG64=" + nines,
         {found("BIG64", nines),
          "PRFS:ERR Tunables - \"BIG64\" -> Value too big for u64 (\"" + nines +
              "\") ; truncate to 9999999999999999999",
          "PRFS:INF Tunables - \"BIG64\" -> Value (U64) updated to : 9999999999999999999"}},
        {"FLAG = true", {found("FLAG", "true"), "PRFS:INF Tunables - \"FLAG\" -> Value (BOOL) updated to true"}},
        {"FLAG = TRUE",
         {found("FLAG", "TRUE"),
          "PRFS:ERR Tunables - \"FLAG\" -> Value (BOOL) cannot be updated (bad value) : \"TRUE\""}},
        {"FLAG=true // on",
         {found("FLAG", "true // on"),
          "PRFS:ERR Tunables - \"FLAG\" -> Value (BOOL) cannot be updated (bad value) : \"true // on\""}},
        {"LOC = /data/idx  \n",
         {found("LOC", "/data/idx  "), "PRFS:INF Tunables - \"LOC\" -> Value (STR) updated to : \"/data/idx  \""}},
        {"DELTA\t= 3", {"PRFS:ERR Tunables - cannot find '=' ('0x9') for key = \"DELTA\" -> skip line"}},
        {"DELTAx=3", {"PRFS:ERR Tunables - cannot find '=' ('0x78') for key = \"DELTA\" -> skip line"}},
        {"delta=3", {"PRFS:ERR Tunables - bad read name -> skip line : UNDEF"}},
        {"ODD=1", {found("ODD", "1"), "PRFS:ERR Tunables - unmanaged type = HN_TUNABLE_TYPE_UNDEF"}},
        {"UNKNOWN_KEY=1", {found("UNKNOWN_KEY", "1")}},
        {"// DELTA=1", {"PRFS:INF Tunables - // comment found -> skip line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Assigns into the same object, so the pointers held by the table stay valid while the
        // values return to their defaults.
        v = Vars();
        EXPECT_EQ(apply(c.text), c.lines);
    }
}

TEST_F(TunablesReader, StoredValues) {
    apply("DELTA=25\nQUEUE=5\nPIPE=abc\nBIGU32=5000000000\nFLAG=true\nLOC = /data/idx  \n");
    EXPECT_EQ(v.delta, 20u);
    EXPECT_EQ(v.queue, 100u);
    EXPECT_EQ(v.pipe, 1000u);
    EXPECT_EQ(v.bigU32, 4294967295u);
    EXPECT_TRUE(v.flag);
    EXPECT_STREQ(v.loc, "/data/idx  ");
    // Runs on top of the first text without a reset: the refused "TRUE" must leave the earlier
    // true alone, while DELTA moves from 20 to 12.
    apply("FLAG=TRUE\nDELTA=12abc");
    EXPECT_TRUE(v.flag);
    EXPECT_EQ(v.delta, 12u);
}

TEST_F(TunablesReader, LinesCommentsDuplicatesAndBlankLines) {
    // All found lines come before the first update line, so the text is read to its end before
    // values are stored. Both bad-name errors precede DELTA and belong to the blank lines at the
    // start; the blank lines after DELTA = 3 log nothing.
    const std::vector<std::string> lines =
        apply("\r\n   \nDELTA = 3\r\n\r\n\n// note\r\nDELTA = 9\r\nQUEUE=200\r\n  FLAG=false\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PRFS:ERR Tunables - bad read name -> skip line : UNDEF",
                         "PRFS:ERR Tunables - bad read name -> skip line : UNDEF",
                         found("DELTA", "3"),
                         "PRFS:INF Tunables - // comment found -> skip line",
                         found("DELTA", "9"),
                         found("QUEUE", "200"),
                         found("FLAG", "false"),
                         u32("DELTA", "3"),
                         u32("QUEUE", "200"),
                         "PRFS:INF Tunables - \"FLAG\" -> Value (BOOL) updated to false",
                     }));
    // With a duplicate key the first value wins: 9 is reported as found, but only 3 is stored.
    EXPECT_EQ(v.delta, 3u);
}

TEST_F(TunablesReader, KeyAndValueLengthLimits) {
    // 64 characters is the longest key accepted; one more makes the whole line be skipped.
    const std::string key64(64, 'K'), key65(65, 'K');
    // The key is not in the table, so being found is all that can be logged for it.
    EXPECT_EQ(apply(key64 + "=1"), std::vector<std::string>{found(key64, "1")});
    std::string dump;
    // Builds the hex dump expected for the 65 bytes of the long key: four rows of 16 and a last
    // row, at offset 0040, with one. 4B is the code of 'K', and each missing byte is padded with
    // three spaces to keep the text column aligned.
    for (int line = 0; line < 5; ++line) {
        int n = line < 4 ? 16 : 1;
        char off[8];
        snprintf(off, sizeof off, "%04X", line * 16);
        dump += std::string("\n") + off + "   ";
        for (int i = 0; i < 16; ++i) dump += i < n ? "4B " : "   ";
        dump += "   " + std::string(n, 'K');
    }
    // Skipping the long key must not lose the line after it, so DELTA is still read and updated.
    EXPECT_EQ(apply(key65 + "=1\nDELTA=2"),
              (std::vector<std::string>{"PRFS:ERR Tunables - bad read name -> skip line : " + dump, found("DELTA", "2"),
                                        u32("DELTA", "2")}));

    const std::string longest(8192, 'v');
    apply("LOC=" + longest + "\n");
    EXPECT_EQ(std::string(v.loc), longest);
    // One character over the limit. The value is refused whole, not shortened, and the next line
    // is still applied, which makes three log lines: the error, then found and updated for DELTA.
    const std::vector<std::string> tooLong = apply("LOC=" + longest + "w\nDELTA=5");
    ASSERT_EQ(tooLong.size(), 3u);
    EXPECT_EQ(tooLong[0].rfind("PRFS:ERR Tunables - read value too long -> skip line : \n0000   76 76", 0), 0u);
    // Offset 2000 in hex is 8192, so this row holds only the final 'w' (77).
    EXPECT_NE(tooLong[0].find("\n2000   77 "), std::string::npos);  // the 8193rd byte is dumped
    EXPECT_EQ(std::string(v.loc), longest);
    EXPECT_EQ(v.delta, 5u);
}

TEST_F(TunablesReader, JunkNeverStopsTheReader) {
    std::string junk;
    // Zero is left out because the reader gets a pointer without a length, and a zero byte would
    // end the text there.
    for (int i = 1; i < 256; ++i) junk += static_cast<char>(i);
    // The valid line sits between two blocks of junk on a line of its own, so 6 is stored only if
    // the reader recovers from the first block.
    apply(junk + "\nDELTA=6\n=\n==\nA=\n" + junk);
    EXPECT_EQ(v.delta, 6u);
    // Neither a null text nor an empty null table may crash the reader or change a value.
    HNTunables::tunablesUpdate(nullptr, table, 9);
    HNTunables::tunablesUpdate(U("DELTA=1"), nullptr, 0);
    EXPECT_EQ(v.delta, 6u);
}

TEST(TunablesFile, SizeLimitsAndUnreadableFiles) {
    TempDir tmp;
    // This is a global of the whole process, so its value is kept and put back at the end for the
    // other tests.
    const uint32_t saved = HTTP_CLT_CONNTIMEOUT_SEC;
    const std::string line = "HTTP_CLT_CONNTIMEOUT_SEC = 7\n";
    const std::string p = tmp / "tunables";

    // Padded with spaces to exactly 4096 bytes, which is refused although the line itself is
    // valid. The 4095 bytes written further down are accepted, so the limit lies between the two.
    writeText(p, line + std::string(4096 - line.size(), ' '));
    EXPECT_FALSE(HNTunablesBase::tunablesUpdateFromFile(U(p)));
    EXPECT_EQ(HTTP_CLT_CONNTIMEOUT_SEC, saved);

    writeText(p, "");
    EXPECT_FALSE(HNTunablesBase::tunablesUpdateFromFile(U(p)));
    EXPECT_FALSE(HNTunablesBase::tunablesUpdateFromFile(U(tmp / "missing")));

    {
        LogCapture cap("EXCP:3;");
        // Here the path is a directory. The failure must come back as false, with the exception
        // logged as ignored and not passed to the caller.
        EXPECT_FALSE(HNTunablesBase::tunablesUpdateFromFile(U(tmp.str())));
        const std::vector<std::string> lines = cap.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("EXCP:ERR EC ignored - @0x", 0), 0u);
    }
    // Taken before the successful read and compared afterwards, to show that the reader closes its
    // descriptor.
    const int fds = openFdCount();
    writeText(p, line + std::string(4095 - line.size(), ' '));
    {
        LogCapture cap("PRFS:4;");
        EXPECT_TRUE(HNTunablesBase::tunablesUpdateFromFile(U(p)));
        EXPECT_TRUE(cap.contains("PRFS:INF Tunables - \"HTTP_CLT_CONNTIMEOUT_SEC\" -> Value (U32) updated to : 7"));
    }
    EXPECT_EQ(HTTP_CLT_CONNTIMEOUT_SEC, 7u);
    EXPECT_EQ(openFdCount(), fds);
    HNTunablesBase::tunablesUpdate(U("HTTP_CLT_CONNTIMEOUT_SEC=" + std::to_string(saved)));
    EXPECT_EQ(HTTP_CLT_CONNTIMEOUT_SEC, saved);
}

// A pipe that holds a text, as a shell's <(printf ...) gives it, is read to
// its end and applied like a file, whether its writer has already written
// and gone or does so while the reader waits for it.
TEST(TunablesFile, ReadsAPipeThatHoldsAText) {
    const uint32_t saved = HTTP_CLT_CONNTIMEOUT_SEC;
    // Reached from a captureless hook, hence static.
    struct Writer {
        // A local class cannot have static data members, so the descriptor lives in a function. -1
        // means that the writer has finished or was never set.
        static int& end() {
            static int fd = -1;
            return fd;
        }
        static void writeAndGo() {
            // The hook may run more than once during a read, but the text must be written and the
            // descriptor closed only once.
            if (end() == -1) return;
            const std::string text = "HTTP_CLT_CONNTIMEOUT_SEC = 7\n";
            // The write end is closed right after this, which is what lets the reader see the end
            // of the text.
            EXPECT_EQ(::write(end(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(end());
            end() = -1;
        }
    };
    for (bool writtenFirst : {true, false}) {
        SCOPED_TRACE(writtenFirst ? "written first" : "written while waited for");
        // Goes back to the saved value in each round, so the 7 left by the first round cannot pass
        // for a success of the second.
        HNTunablesBase::tunablesUpdate(U("HTTP_CLT_CONNTIMEOUT_SEC=" + std::to_string(saved)));
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        Writer::end() = ends[1];
        if (writtenFirst)
            Writer::writeAndGo();
        else
            osal_fsSys.poll = [](int fd, short events, int timeoutMs) {
                // Writing from inside the reader's own wait fixes the order without a second
                // thread: the reader has already begun to wait, and the real poll then finds the
                // text.
                Writer::writeAndGo();
                return osal_fsSysDefaults().poll(fd, events, timeoutMs);
            };
        {
            LogCapture cap("PRFS:4;");
            EXPECT_TRUE(HNTunablesBase::tunablesUpdateFromFile(U("/dev/fd/" + std::to_string(ends[0]))));
            EXPECT_TRUE(cap.contains("PRFS:INF Tunables - \"HTTP_CLT_CONNTIMEOUT_SEC\" -> Value (U32) updated to : 7"));
        }
        osal_fsSys = osal_fsSysDefaults();
        EXPECT_EQ(HTTP_CLT_CONNTIMEOUT_SEC, 7u);
        // In the second round only the hook runs the writer, so -1 also proves that the reader did
        // wait through poll.
        EXPECT_EQ(Writer::end(), -1);
        ::close(ends[0]);
    }
    HNTunablesBase::tunablesUpdate(U("HTTP_CLT_CONNTIMEOUT_SEC=" + std::to_string(saved)));
}

// What would hold the reader is not waited for: a FIFO with no writer ends
// at once as an empty file; a pipe whose writer says nothing is given up
// after a bounded wait (cut short here) through the reader's error path; a
// device, which never ends, is refused at the open.
TEST(TunablesFile, NeverWaitsForWhatWouldHoldItUp) {
    TempDir tmp;
    const uint32_t saved = HTTP_CLT_CONNTIMEOUT_SEC;
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int silent[2];
    // The write end stays open and unused during the cases, so the reader gets neither data nor an
    // end of file.
    ASSERT_EQ(::pipe(silent), 0);
    const std::string silentPipe = "/dev/fd/" + std::to_string(silent[0]);
    struct Case {
        std::string path;
        std::string logged;  // "" : nothing from OSAL at level 2
    };
    const Case cases[] = {
        {fifo, ""},
        {silentPipe, "OSAL:ERR Cannot read (11) from file ("},
        {"/dev/zero", "OSAL:ERR Cannot open (not a regular file or a pipe) file \"/dev/zero\""},
    };
    // A result of 0 is how poll reports a timeout, so the silent pipe is given up at once. The
    // read then fails with 11, EAGAIN on Linux.
    osal_fsSys.poll = [](int, short, int) { return 0; };  // the wait ran out
    for (const Case& c : cases) {
        LogCapture cap("EXCP:3;OSAL:2;");
        // Reads on another thread, so that a reader that blocks is reported as a failure instead
        // of hanging the test run.
        auto reading =
            std::async(std::launch::async, [&] { return HNTunablesBase::tunablesUpdateFromFile(U(c.path)); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The reader has to be freed before get() below, which would otherwise wait forever.
            // Opening and closing the FIFO's write end, and closing that of the pipe, gives either
            // one its end of file.
            ADD_FAILURE() << c.path << ": the reader waits";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
            ::close(silent[1]);
        }
        EXPECT_FALSE(reading.get()) << c.path;
        const std::vector<std::string> lines = cap.lines();
        // The FIFO without a writer must be as quiet as an empty file, with no exception logged;
        // the other two must end with the ignored exception as their last line.
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.path << ": " << (lines.empty() ? "" : lines.front());
        } else {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(c.logged, 0) == 0;
            })) << c.path;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("EXCP:ERR EC ignored - @0x", 0), 0u) << c.path;
        }
    }
    osal_fsSys = osal_fsSysDefaults();
    ::close(silent[0]);
    ::close(silent[1]);
    EXPECT_EQ(HTTP_CLT_CONNTIMEOUT_SEC, saved);
}
