// Text for terminals: names that cannot forge lines, columns that line up
// in any script, colour only where wanted, paths as a file manager gives them.
#include "vok/tools/Text.h"
#include "vok/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using namespace vok::text;

TEST(Text, EscapesWhatATerminalWouldObey) {
    // The input with a NUL is built with an explicit length, because a plain literal would end at
    // the NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"new\nline", "new\\nline"},
        {"tab\there\r", "tab\\there\\r"},
        {"esc\x1b[31mred", "esc\\x1B[31mred"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},  // UTF-8 stays
        {"c1\xc2\x9b", "c1\\xC2\\x9B"},                                                    // CSI as C1
        {"bad\xff\xc3", "bad\\xFF\\xC3"},                                                  // not UTF-8
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    // Failures are labelled with the expected text, since the input may hold raw control
    // characters.
    for (const auto& c : cases) EXPECT_EQ(c.out, escaped(c.in)) << c.out;
}

TEST(Text, WidthCountsColumnsNotBytes) {
    EXPECT_EQ(5u, displayWidth("Check"));
    EXPECT_EQ(25u, displayWidth("V\xc3\xa9rifier la protection..."));  // 26 bytes: é takes two
    EXPECT_EQ(4u, displayWidth("\xe6\x97\xa5\xe6\x9c\xac"));           // two wide characters
    EXPECT_EQ(1u, displayWidth("e\xcc\x81"));                          // e + combining acute
    EXPECT_EQ(2u, displayWidth("\xff\xfe"));
    // Three columns but five bytes: counting bytes would add no padding here. The next line shows
    // that longer text is not cut.
    EXPECT_EQ("\xc3\xa9t\xc3\xa9  ", padded("\xc3\xa9t\xc3\xa9", 5));
    EXPECT_EQ("toolong", padded("toolong", 3));
}

TEST(Text, CountsAreGroupedByThousands) {
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {10000, "10,000"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(text, vok::text::grouped(n));
}

TEST(Text, JsonSafeReplacesOnlyBadBytes) {
    // The literals are split because a hex escape takes in every hex digit after it, and the b
    // would become part of the number.
    EXPECT_EQ(
        "a\xef\xbf\xbd"
        "b\xc3\xa9",
        jsonSafe("a\xff"
                 "b\xc3\xa9"));
}

TEST(Text, ColourOnlyWhereWanted) {
    // A regular file stands for output that is not a terminal, so the result does not depend on
    // where the tests are run.
    vok::testing::TempDir dir("vok-text");
    const int file = ::open((dir.str() + "/f").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::unsetenv("NO_COLOR");
    // NO_COLOR is cleared first, so that it cannot be the cause of this answer.
    EXPECT_FALSE(colorWanted(ColorMode::Auto, file));  // not a terminal
    EXPECT_TRUE(colorWanted(ColorMode::Always, file));
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_TRUE(colorWanted(ColorMode::Always, file));  // the user's explicit choice wins
    EXPECT_FALSE(colorWanted(ColorMode::Never, file));
    ::unsetenv("NO_COLOR");
    ::close(file);

    ColorMode m;
    EXPECT_TRUE(parseColorMode("never", m));
    EXPECT_EQ(ColorMode::Never, m);
    EXPECT_FALSE(parseColorMode("yes", m));
    // The sequence is closed by a reset, so colour does not run on into later text; with colour
    // off the text comes back unchanged.
    EXPECT_EQ("\x1b[32mok\x1b[0m", (Painter{true})("ok", "32"));
    EXPECT_EQ("ok", (Painter{false})("ok", "32"));
}

TEST(Text, AbsolutePathFoldsNamesWithoutFollowingLinks) {
    // Relative cases are expected below the current directory. When that is "/", joining with
    // another slash would give "//x", hence the two forms in the table.
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    const std::string here = cwd;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/a/b", "/a/b"},
        {"/a//b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/..", "/"},
        {"/", "/"},
        {"x", here == "/" ? "/x" : here + "/x"},
        {".", here},
        {"./x/../y/", here == "/" ? "/y" : here + "/y"},
    };
    // The paths need not exist: ".." takes away the name before it in the text alone, and the file
    // system is not asked.
    for (const auto& c : cases) EXPECT_EQ(c.out, absolutePath(c.in)) << c.in;
}

}  // namespace
