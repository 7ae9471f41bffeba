// How values print in a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>
#include <functional>
#include <string>

#include "HNStreamLogger.h"

namespace {
// The text of a line as the logger hands it on: up to the first NUL.
std::string text(HNStreamLogger& s) {
    // The NUL lands right behind the newest output, so reading data() as a C string stops there
    // and does not run on into older bytes of the buffer.
    s << '\0';
    return std::string(s.data());
}

// Runs f on a fresh logger, so that base, width or locale set by one case cannot reach the next.
// Within one f the state carries over, and several cases rely on that.
std::string printed(const std::function<void(HNStreamLogger&)>& f) {
    HNStreamLogger s;
    s.clear();
    f(s);
    return text(s);
}
}  // namespace

TEST(HNStreamLogger, PlainValues) {
    const char* nullText = nullptr;
    const unsigned char* nullBytes = nullptr;
    char buf[] = "mutable";
    const unsigned char bytes[] = "bytes";
    // Besides plain values, the cases cover state changes and enum values outside the known ones.
    // An unknown base prints a notice and leaves the base as it was: after BASE_HEX and base 7,
    // the number 16 still prints as "10".
    struct Case {
        const char* name;
        std::function<void(HNStreamLogger&)> f;
        std::string want;
    } cases[] = {
        {"char", [](HNStreamLogger& s) { s << 'A' << static_cast<unsigned char>('b'); }, "Ab"},
        {"strings", [&](HNStreamLogger& s) { s << "x" << buf << bytes << std::string("s"); }, "xmutablebytess"},
        {"null strings", [&](HNStreamLogger& s) { s << nullText << "|" << nullBytes; }, "(null)|(null)"},
        {"bool", [](HNStreamLogger& s) { s << true << " " << false; }, "true false"},
        {"integers",
         [](HNStreamLogger& s) {
             s << -5LL << " " << -6L << " " << -7 << " " << static_cast<short>(-8) << " " << 18446744073709551615ULL
               << " " << 9UL << " " << 10U << " " << static_cast<unsigned short>(11);
         },
         "-5 -6 -7 -8 18446744073709551615 9 10 11"},
        {"floats", [](HNStreamLogger& s) { s << 1.5f << " " << 3.14159265 << " " << 2.0L; }, "1.5 3.14159 2"},
        {"null pointer", [](HNStreamLogger& s) { s << static_cast<const void*>(nullptr); }, "@0"},
        {"pointer resets base",
         [](HNStreamLogger& s) {
             // Printing a pointer, even a null one, puts the base back to decimal. The first 255
             // therefore prints as "ff" and the second as "255".
             s << HNStreamLogger::BASE_HEX << 255 << " " << static_cast<void*>(nullptr) << " " << 255;
         },
         "ff @0 255"},
        {"octal", [](HNStreamLogger& s) { s << HNStreamLogger::BASE_OCT << 8 << HNStreamLogger::BASE_DEC << " " << 8; },
         "10 8"},
        {"hex convention",
         [](HNStreamLogger& s) {
             // BASE_HEX adds no prefix of its own, so callers write "0x" themselves and must
             // switch back with BASE_DEC, or the 31 would print as "1f".
             s << HNStreamLogger::BASE_HEX << "0x" << 0x1fU << HNStreamLogger::BASE_DEC << " " << 31;
         },
         "0x1f 31"},
        {"unknown base",
         [](HNStreamLogger& s) { s << HNStreamLogger::BASE_HEX << static_cast<HNStreamLogger::Base>(7) << 16; },
         " < unknown base 7 > 10"},
        {"spec",
         [](HNStreamLogger& s) {
             // SPEC_ENDL prints a newline, while an unknown spec shows up as text in the line
             // rather than being dropped.
             s << "a" << HNStreamLogger::SPEC_ENDL << "b" << static_cast<HNStreamLogger::Spec>(3);
         },
         "a\nb < unknown spec 3 > "},
        {"std manipulators stay ours", [&](HNStreamLogger& s) { s << std::hex << 255 << std::dec << nullText; },
         "ff(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.f), c.want) << c.name;
}

TEST(HNStreamLogger, PointerPrintsHexAddress) {
    int x = 0;
    char want[64];
    // The octal base set before the pointer must be gone after it: the trailing 10 would otherwise
    // print as "12".
    std::snprintf(want, sizeof want, "@0x%llx 10", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&x)));
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNStreamLogger::BASE_OCT << static_cast<void*>(&x) << " " << 10; }),
              want);
}

// Under any formatting state a value prints as the standard stream prints it
// in the classic locale (the line buffer writes plain cases directly).
TEST(HNStreamLogger, PrintsAsTheStandardStreamUnderEveryFormat) {
    using Fmt = std::function<void(std::ostream&)>;
    // Each format takes a std::ostream&, so the same function prepares both the reference stream
    // and the logger. The width from setw holds for the next value only, which is enough because
    // one value follows each format.
    const Fmt formats[] = {
        [](std::ostream&) {},
        [](std::ostream& o) { o << std::setw(7); },
        [](std::ostream& o) { o << std::setw(7) << std::left << std::setfill('*'); },
        [](std::ostream& o) { o << std::showpos; },
        [](std::ostream& o) { o << std::hex << std::showbase << std::uppercase; },
        [](std::ostream& o) { o << std::oct; },
        [](std::ostream& o) { o.unsetf(std::ios::basefield); },
    };
    // This table and the next are paired by index, and the loop takes its bound from this one. A
    // value added here needs its twin at the same position in the other.
    const std::function<void(std::ostream&)> values[] = {
        [](std::ostream& o) { o << -5LL; },
        [](std::ostream& o) { o << -6L; },
        [](std::ostream& o) { o << -7; },
        [](std::ostream& o) { o << static_cast<short>(-8); },
        [](std::ostream& o) { o << 18446744073709551615ULL; },
        [](std::ostream& o) { o << 9UL; },
        [](std::ostream& o) { o << 10U; },
        [](std::ostream& o) { o << static_cast<unsigned short>(65535); },
        [](std::ostream& o) { o << 'c'; },
        [](std::ostream& o) { o << "text"; },
    };
    // The same operations through HNStreamLogger's own printers.
    const std::function<void(HNStreamLogger&)> ours[] = {
        [](HNStreamLogger& s) { s << -5LL; },
        [](HNStreamLogger& s) { s << -6L; },
        [](HNStreamLogger& s) { s << -7; },
        [](HNStreamLogger& s) { s << static_cast<short>(-8); },
        [](HNStreamLogger& s) { s << 18446744073709551615ULL; },
        [](HNStreamLogger& s) { s << 9UL; },
        [](HNStreamLogger& s) { s << 10U; },
        [](HNStreamLogger& s) { s << static_cast<unsigned short>(65535); },
        [](HNStreamLogger& s) { s << 'c'; },
        [](HNStreamLogger& s) { s << "text"; },
    };
    for (size_t f = 0; f < std::size(formats); ++f)
        for (size_t v = 0; v < std::size(values); ++v) {
            std::ostringstream want;
            // A new string stream takes the global locale, so the reference is pinned to the
            // classic one.
            want.imbue(std::locale::classic());
            formats[f](want);
            values[v](want);
            // Format and value go to the same logger inside one call, because the next call to
            // printed starts from a new logger with default formatting.
            EXPECT_EQ(printed([&](HNStreamLogger& s) {
                          formats[f](s);
                          ours[v](s);
                      }),
                      want.str())
                << "format " << f << ", value " << v;
        }
}

namespace {
// Number punctuation that differs visibly from the classic locale: the grouping "\3" means three
// digits per group counted from the right, so 1234567 becomes 1,234,567.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};
}  // namespace

// A program's global locale does not reach log lines; a locale given to the
// line buffer itself does.
TEST(HNStreamLogger, NumbersIgnoreTheGlobalLocale) {
    // The locale takes ownership of the facet and deletes it, so there is no delete here.
    const std::locale grouping(std::locale::classic(), new Grouping);
    // The global locale is shared by the whole process and must be put back at the end. The checks
    // in between are EXPECT, which carry on after a failure; an ASSERT would return early and skip
    // the restore.
    const std::locale previous = std::locale::global(grouping);
    // The logger is created inside printed, hence after the global locale changed, and still
    // prints without separators.
    EXPECT_EQ(printed([](HNStreamLogger& s) { s << 1234567 << " " << 1234567ULL; }), "1234567 1234567");
    EXPECT_EQ(printed([&](HNStreamLogger& s) {
                  s.imbue(grouping);
                  s << 1234567;
              }),
              "1,234,567");
    // Going back to the classic locale must also end the grouping, even though grouped output had
    // been chosen on this same stream.
    EXPECT_EQ(printed([&](HNStreamLogger& s) {
                  s.imbue(grouping);
                  s.imbue(std::locale::classic());
                  s << 1234567;
              }),
              "1234567");
    std::locale::global(previous);
}

TEST(HNStreamLogger, ClearRewindsWithoutShrinking) {
    HNStreamLogger s;
    // Fills indexes 0 to 49 with x and puts a NUL at 50. The shorter line then covers indexes 0 to
    // 10, its NUL included, so written() is 11 and 39 of the x bytes remain, at indexes 11 to 49.
    s << std::string(50, 'x') << '\0';
    s.clear();
    s << "0123456789" << '\0';
    EXPECT_EQ(std::string(s.data()), "0123456789");
    EXPECT_EQ(s.written(), 11u);
    // the older, longer line is still behind the NUL
    EXPECT_EQ(std::string(s.data() + 11, 39), std::string(39, 'x'));

    // With failbit set the stream would drop further output, so clear() has to reset the error
    // state as well as the position.
    s.setstate(std::ios::failbit);
    s.clear();
    EXPECT_TRUE(s.good());
}

TEST(HNLogBlob, HexStringAndUndefined) {
    const unsigned char bytes[] = {0x0a, 0xff, 0x00, 0x10};
    // The arguments after the data are length, offset and mode. Length 2 at offset 2 picks 00 10,
    // and mode 1 prints that as "0x0010". No data or no length gives "UNDEF", and modes 2 and -1
    // print nothing.
    struct Case {
        HNLogBlob blob;
        std::string want;
    } cases[] = {
        {HNLogBlob(bytes, 2, 0, 1), "0x0aff"}, {HNLogBlob(bytes, 2, 2, 1), "0x0010"},
        {HNLogBlob(bytes, 0, 0, 1), "UNDEF"},  {HNLogBlob(nullptr, 4, 0, 0), "UNDEF"},
        {HNLogBlob(bytes, 4, 0, 2), ""},       {HNLogBlob(bytes, 4, 0, -1), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(printed([&](HNStreamLogger& s) { s << c.blob; }), c.want);
    // the printer leaves the stream as it found it: decimal, lower case, space fill
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogBlob(bytes, 4) << " " << 255; }).substr(0, 4), "0000");
    // After a blob the base is decimal even if hex was chosen before it, so 255 does not print as
    // "ff".
    EXPECT_EQ(printed([&](HNStreamLogger& s) {
                  s << HNStreamLogger::BASE_HEX << HNLogBlob(bytes, 2, 0, 1) << 255
                    << static_cast<const void*>(nullptr);
              }),
              "0x0aff255@0");
}

TEST(HNLogBlob, HexDump) {
    const char* abc = "ABCDEFGHIJKLMNOPQRST";
    // Twenty bytes fill one row of 16 and leave 4 in the second. The 12 unused places take three
    // blanks each, which keeps the text column aligned.
    std::string empty3x12;
    for (int i = 0; i < 12; ++i) empty3x12 += "   ";
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogBlob(abc, 20); }),
              "\n0000   41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP"
              "\n0010   51 52 53 54 " +
                  empty3x12 + "   QRST");

    // 16 bytes: one line, no leading newline; non-printable bytes show as "."
    unsigned char sixteen[17];
    // The values run from 0x1E up, across the border between control characters and the space at
    // 0x20. The last one is replaced by 0x7F, so a dot is expected at both ends of the text
    // column.
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<unsigned char>(0x1e + i);
    sixteen[15] = 0x7f;
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogBlob(sixteen, 16); }),
              "0000   1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 7F    .. !\"#$%&'()*+,.");

    // 17 bytes: two lines, the second with one byte and fifteen empty places
    sixteen[16] = 'z';
    // The 10 after the dump checks that the hex formatting of the dump does not stay on the
    // stream, where it would print as "A".
    std::string dump = printed([&](HNStreamLogger& s) { s << HNLogBlob(sixteen, 17) << " " << 10; });
    std::string second = "\n0010   7A " + std::string(15 * 3, ' ') + "   z 10";
    // Must stop the test here: with a shorter dump the unsigned subtraction below would wrap, and
    // substr would throw.
    ASSERT_GT(dump.size(), second.size());
    EXPECT_EQ(dump.substr(0, 6), "\n0000 ");
    EXPECT_EQ(dump.substr(dump.size() - second.size()), second);
}

TEST(HNLogTabl, JoinsWithSeparator) {
    // The null third entry is only reached with a count of 3, where it prints as "(null)".
    const unsigned char* items[] = {reinterpret_cast<const unsigned char*>("a"),
                                    reinterpret_cast<const unsigned char*>("bc"), nullptr};
    // The separator goes between items only: two items have one, while one item or none has no
    // separator at all.
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogTabl<const unsigned char*>(items, 2, ", "); }), "a, bc");
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogTabl<const unsigned char*>(items, 1, ", "); }), "a");
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << "[" << HNLogTabl<const unsigned char*>(items, 0, ", ") << "]"; }),
              "[]");
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNLogTabl<const unsigned char*>(items, 3, "/"); }), "a/bc/(null)");
    HNLogTabl<const unsigned char*> t(items, 2, "+");
    // The adapter is given the table's address, so the table is a named object that lives until
    // the line has been printed.
    EXPECT_EQ(printed([&](HNStreamLogger& s) { s << HNStreamLoggerAdapter{&t}; }), "a+bc");
}
