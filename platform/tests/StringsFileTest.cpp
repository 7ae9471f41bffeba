// The .strings reader on valid and broken tables.
#include <gtest/gtest.h>

#include "platform/StringsFile.h"

namespace {

using platform::parseStringsFile;
using platform::StringsTable;

struct Valid {
    const char* name;
    // A std::string, not a C string, because UTF-16 text contains zero bytes. Those cases pass the
    // length, 18 for instance: a mark of 2 bytes and 8 units of 2.
    std::string text;
    StringsTable expected;
};

TEST(StringsFileTest, ValidTables) {
    // Two cases need working out. An octal escape takes at most three digits, so \0101 is \010,
    // the byte 0x08, followed by a plain "1", while \101 is "A". The escapes \UD83D\UDE00 are two
    // halves of one character and must come out as one four-byte UTF-8 sequence, not as two
    // characters.
    const Valid cases[] = {
        {"empty", "", {}},
        {"comments only", "/* a */\n// b\n  /* multi\nline */", {}},
        {"typical",
         "/* Menu */\n\"Check Protection...\" = \"Vérifier la protection...\";\n"
         "// tool tip\n\"Click the toolbar item for a menu.\" = \"Cliquez.\";\n",
         {{"Check Protection...", "Vérifier la protection..."}, {"Click the toolbar item for a menu.", "Cliquez."}}},
        {"no blanks, comment between tokens", "\"a\"/*x*/=/*y*/\"b\";\"c\"=\"d\";", {{"a", "b"}, {"c", "d"}}},
        {"escapes", R"("k" = "q\" b\\ s\' n\n t\t r\r";)", {{"k", "q\" b\\ s' n\n t\t r\r"}}},
        {"unicode escapes, surrogate pair, octal",
         R"("k" = "\U00e9\u20AC\UD83D\UDE00\101\0101";)",
         {{"k",
           "é€\xF0\x9F\x98\x80"
           "A\x08"
           "1"}}},
        {"unknown escape is the character", R"("k" = "\x\?";)", {{"k", "x?"}}},
        {"unquoted words", "key_1 = value.2;  a/b:c-d = $+;", {{"key_1", "value.2"}, {"a/b:c-d", "$+"}}},
        {"key alone means itself", "\"OK\";", {{"OK", "OK"}}},
        {"later duplicate wins", "\"a\" = \"1\";\n\"a\" = \"2\";", {{"a", "2"}}},
        {"newline inside a string", "\"a\" = \"x\ny\";", {{"a", "x\ny"}}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
        {"UTF-16LE", std::string("\xFF\xFE\"\0a\0\"\0=\0\"\0\xE9\0\"\0;\0", 18), {{"a", "é"}}},
        {"UTF-16BE with a pair",
         std::string("\xFE\xFF\0\"\0a\0\"\0=\0\"\xD8\x3D\xDE\x00\0\"\0;", 20),
         {{"a", "\xF0\x9F\x98\x80"}}},
        {"empty key and value", "\"\" = \"\";", {{"", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringsTable table;
        std::string error;
        EXPECT_TRUE(parseStringsFile(c.text, table, &error)) << error;
        // Comparing whole tables also catches a key that should not be there.
        EXPECT_EQ(table, c.expected);
    }
}

struct Broken {
    const char* name;
    std::string text;
    // Compared in full, including the line number, so changing the wording of a message means
    // changing it here as well.
    const char* error;
};

TEST(StringsFileTest, BrokenTablesAreRefusedWhole) {
    const Broken cases[] = {
        {"unterminated string", "\"a\" = \"b\";\n\"c\" = \"d", "line 2: unterminated string"},
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: expected ';' after value"},
        {"missing equals", "\"a\" \"b\";", "line 1: expected '=' after key"},
        {"missing value", "\"a\" = ;", "line 1: unexpected character ';'"},
        {"ends after key", "\"a\" =", "line 1: expected a string, found end of file"},
        {"unterminated comment", "\"a\" = \"b\"; /* never closed", "line 1: unterminated comment"},
        {"stray character", "\"a\" = \"b\";\n\n!", "line 3: unexpected character '!'"},
        {"bad hex", R"("a" = "\U12G4";)", "line 1: bad hex digit in \\U escape"},
        {"short hex at end", R"("a" = "\U12)", "line 1: truncated \\U escape"},
        {"lone high surrogate", R"("a" = "\UD83Dx";)", "line 1: high surrogate without its low half"},
        {"lone low surrogate", R"("a" = "\UDE00";)", "line 1: lone low surrogate in \\U escape"},
        {"backslash at end", "\"a\" = \"\\", "line 1: unterminated string"},
        {"invalid UTF-8", "\"a\" = \"\xC3\";", "not valid UTF-8"},
        {"odd UTF-16", std::string("\xFF\xFE\"\0a", 5), "invalid UTF-16"},
        {"UTF-16 lone surrogate", std::string("\xFF\xFE\x00\xD8", 4), "invalid UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an entry so that the check for an empty table proves something: a refused
        // file must clear what the caller had. Some cases, such as the unterminated comment, also
        // hold a good pair before the fault, and that must not remain either.
        StringsTable table{{"stale", "x"}};
        std::string error;
        EXPECT_FALSE(parseStringsFile(c.text, table, &error));
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
