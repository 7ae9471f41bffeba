// Abbreviated strings in log lines.
#include <gtest/gtest.h>

#include <string>

#include "HNLogHStr.h"
#include "vok/testing/LogCapture.h"

using vok::testing::LogCapture;

namespace {
// Checks the exact text an abbreviated string produces. printed() renders one value through a
// private HNStreamLogger for the table and large-size tests, while the last test sends the same
// type through HNLOG and compares the captured line.
std::string printed(const HNLogHStr& h) {
    HNStreamLogger s;
    // The explicit NUL ends the text, since data() is then read as a C string.
    s << h << '\0';
    return s.data();
}
}  // namespace

TEST(HNLogHStr, ShortWholeLongAbbreviated) {
    // A string is quoted whole only when its length is below head + tail: 4 < 3 + 2 keeps "abcd",
    // but 5 < 5 is false, so "abcde" gets dots although nothing is dropped. By the same rule ""
    // with 0 and 0 prints only dots.
    struct Case {
        const char* s;
        uint32_t head, tail;
        std::string want;
    } cases[] = {
        {"abcd", 3, 2, "\"abcd\""},
        {"abcde", 3, 2, "abc...de"},
        {"abcdefghij", 3, 2, "abc...ij"},
        {"", 0, 0, "..."},
        {"", 1, 0, "\"\""},
        {"abc", 0, 0, "..."},
        {"abc", 3, 0, "abc..."},
        {"abc", 0, 3, "...abc"},
        {nullptr, 3, 2, "\"<null>\""},
        {"abc", 0xffffffffu, 0xffffffffu, "\"abc\""},  // no 32-bit wrap of head + tail
    };
    for (const Case& c : cases) EXPECT_EQ(printed(HNLogHStr(c.s, c.head, c.tail)), c.want) << (c.s ? c.s : "null");
}

TEST(HNLogHStr, LargeHeadAndTail) {
    std::string s(200000, 'a');
    s[0] = 'B';
    s.back() = 'E';
    std::string got = printed(HNLogHStr(s.c_str(), 70000, 70000));
    // 70000 + 3 dots + 70000 = 140003, with the dots at indexes 70000 to 70002.
    ASSERT_EQ(got.size(), 140003u);
    EXPECT_EQ(got.substr(69999, 5), "a...a");
    EXPECT_EQ(got.front(), 'B');
    EXPECT_EQ(got.back(), 'E');
}

TEST(HNLogHStr, InALogStatement) {
    LogCapture cap;
    HNLOG(HN_LOGM_ROOT, 2, "path " << HNLogHStr("/very/long/path/to/file", 5, 4) << " end");
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"ROOT:ERR path /very...file end"});
}
