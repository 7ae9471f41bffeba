// HNSys string, number and encoding functions, including bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HNException.h"
#include "HNSys.h"
#include "vok/testing/LogCapture.h"

using vok::testing::LogCapture;

namespace {
// Only changes the pointer type for functions that take unsigned char strings. Nothing is copied,
// so the result is valid just as long as s.
const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Runs f, expects an error-kind HNException and returns the EXCP lines, with
// the address of each catch report cut off.
std::vector<std::string> throwLines(const std::function<void()>& f) {
    // The capture must exist before f runs, since it has to see the lines logged during the throw.
    LogCapture cap;
    // Stays 0 if f throws nothing. An exception of another type is not caught here and leaves the
    // helper.
    int kind = 0;
    try {
        f();
    } catch (HNException& e) {
        kind = e.kind;
    }
    EXPECT_EQ(kind, HNException::HN_EXC_ERROR);
    std::vector<std::string> out;
    for (std::string l : cap.lines("EXCP")) {
        // The part up to and including " - " is kept and a bare "@" is added, so "EXCP:ERR ECT -
        // @0x7f10" becomes "EXCP:ERR ECT - @". Lines without an address pass unchanged.
        size_t at = l.find(" - @0x");
        out.push_back(at == std::string::npos ? l : l.substr(0, at + 3) + "@");
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    // Room for two digits, a space and the NUL.
    char b[4];
    // The loop variable is unsigned because a negative char would be widened with its sign: 0xC3
    // could print as FFFFFFC3 and be cut to the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}
}  // namespace

TEST(HNSysStr, ArgumentChecksThrowWithReports) {
    unsigned char buf[8] = {};
    struct Case {
        std::function<void()> f;
        std::string message;
    } cases[] = {
        {[] { HNSys::strlen(nullptr); }, "strlen: Arg is NULL"},
        {[&] { HNSys::strncpy(nullptr, u("a"), 8, true); }, "strncpy: First arg is NULL"},
        {[&] { HNSys::strncpy(buf, nullptr, 8, true); }, "strncpy: Second arg is NULL"},
        {[&] { HNSys::strIsEqual(nullptr, u("a")); }, "strIsEqual: First arg is NULL"},
        {[&] { HNSys::strIsEqual(u("a"), nullptr); }, "strIsEqual: Second arg is NULL"},
        {[&] { HNSys::strIsNEqual(nullptr, u("a"), 1); }, "strIsNEqual: First arg is NULL"},
        {[&] { HNSys::strIsNEqual(u("a"), nullptr, 1); }, "strIsNEqual: Second arg is NULL"},
        {[&] { HNSys::memcpy(nullptr, buf, 1); }, "memcpy: First arg is NULL"},
        {[&] { HNSys::memcpy(buf, nullptr, 1); }, "memcpy: Second arg is NULL"},
    };
    // These checks log the message line alone. The conversion functions tested further down add an
    // "ECT" line for each catch report as well.
    for (const Case& c : cases)
        EXPECT_EQ(throwLines(c.f), std::vector<std::string>{"EXCP:ERR NET: " + c.message}) << c.message;
}

TEST(HNSysStr, StringWrappers) {
    EXPECT_EQ(HNSys::strlen(u("")), 0u);
    EXPECT_EQ(HNSys::strlen(u("hello")), 5u);
    EXPECT_TRUE(HNSys::strIsEqual(u("abc"), u("abc")));
    EXPECT_FALSE(HNSys::strIsEqual(u("abc"), u("abd")));
    EXPECT_FALSE(HNSys::strIsEqual(u("abc"), u("ab")));
    EXPECT_TRUE(HNSys::strIsNEqual(u("abcX"), u("abcY"), 3));
    EXPECT_FALSE(HNSys::strIsNEqual(u("abcX"), u("abcY"), 4));
    EXPECT_TRUE(HNSys::strIsNEqual(u("ab"), u("ab"), 10));  // stops at the NUL
    // The x bytes show that memcpy writes exactly two bytes and adds no terminator.
    unsigned char dst[4] = {'x', 'x', 'x', 'x'};
    HNSys::memcpy(dst, "ab", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 4), "abxx");
}

TEST(HNSysStr, StrncpyFitsOrOverflows) {
    unsigned char dst[12];
    std::memset(dst, 'x', sizeof dst);
    // The rest of the 10 bytes is filled with NULs, while the two bytes beyond the size keep their
    // x. Both strings are built with an explicit length, as they would otherwise end at the first
    // NUL.
    HNSys::strncpy(dst, u("abc"), 10, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 12), std::string("abc\0\0\0\0\0\0\0xx", 12));

    // exactly size characters: no terminator, the byte after stays untouched
    std::memset(dst, 'x', sizeof dst);
    HNSys::strncpy(dst, u("0123456789"), 10, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 12), "0123456789xx");

    // With true as last argument the terminator has to fit too: ten characters need 11 bytes, so
    // size 10 throws. With false, the same copy passed above.
    EXPECT_EQ(throwLines([&] { HNSys::strncpy(dst, u("0123456789"), 10, true); }),
              std::vector<std::string>{"EXCP:ERR NET: strncpy: Cannot copy string (overflow) "});

    // size 0 leaves no room for anything, not even the NUL
    std::memset(dst, 'x', sizeof dst);
    HNSys::strncpy(dst, u(""), 0, false);
    EXPECT_EQ(dst[0], 'x');
    EXPECT_EQ(throwLines([&] { HNSys::strncpy(dst, u(""), 0, true); }),
              std::vector<std::string>{"EXCP:ERR NET: strncpy: Cannot copy string (overflow) "});
}

TEST(HNSysStr, NumberParsers) {
    // Each text is parsed as decimal and as hexadecimal, and a failed parse yields 0. Overflow
    // depends on the base: 1 followed by sixteen zeros is an ordinary decimal number, but as hex
    // it is 2 to the power of 64, one more than 64 bits hold. Signs, blanks and an "0x" prefix are
    // refused.
    struct Case {
        const char* s;
        bool ok10;
        unsigned long long v10;
        bool ok16;
        unsigned long long v16;
    } cases[] = {
        {"0", true, 0, true, 0},
        {"42", true, 42, true, 0x42},
        {"18446744073709551615", true, 18446744073709551615ULL, false, 0},
        {"18446744073709551616", false, 0, false, 0},
        {"99999999999999999999", false, 0, false, 0},
        {"ffffffffffffffff", false, 0, true, 0xffffffffffffffffULL},
        {"FFFFFFFFFFFFFFFF", false, 0, true, 0xffffffffffffffffULL},
        {"10000000000000000", true, 10000000000000000ULL, false, 0},
        {"12a", false, 0, true, 0x12a},
        {"0x10", false, 0, false, 0},
        {"", false, 0, false, 0},
        {nullptr, false, 0, false, 0},
        {"-1", false, 0, false, 0},
        {"+1", false, 0, false, 0},
        {" 1", false, 0, false, 0},
        {"1 ", false, 0, false, 0},
        {"g", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const char* name = c.s ? c.s : "(null)";
        // Starts as the opposite of the expected flag, so a parser that forgets to set it fails
        // the check.
        bool ok = !c.ok10;
        EXPECT_EQ(HNSys::atoll(c.s, &ok), c.v10) << name;
        EXPECT_EQ(ok, c.ok10) << name;
        // A start value that no case expects: on failure the parser has to overwrite it with 0,
        // not merely return false.
        unsigned long long v = 77;
        EXPECT_EQ(HNSys::atoll(c.s, v), c.ok10) << name;
        EXPECT_EQ(v, c.v10) << name;
        ok = !c.ok16;
        EXPECT_EQ(HNSys::atoll16(c.s, &ok), c.v16) << name;
        EXPECT_EQ(ok, c.ok16) << name;
        v = 77;
        EXPECT_EQ(HNSys::atoll16(c.s, v), c.ok16) << name;
        EXPECT_EQ(v, c.v16) << name;
    }
    // The flag pointer is optional.
    EXPECT_EQ(HNSys::atoll("7", nullptr), 7u);
    // longer than any 16-bit index could walk
    std::string zeros(70000, '0');
    bool ok = false;
    EXPECT_EQ(HNSys::atoll((zeros + "12").c_str(), &ok), 12u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(HNSys::atoll16((zeros + "1f").c_str(), &ok), 0x1fu);
    EXPECT_TRUE(ok);
}

TEST(HNSysStr, DecodeUrl) {
    // The size counts the terminating NUL, so "ab" needs 3 and fails with 2. An incomplete or
    // invalid escape is copied as it stands.
    struct Case {
        const char* src;
        unsigned int size;
        std::string want;  // empty with throws
        bool throws;
    } cases[] = {
        {"a%41%4a", 16, "aA%4a", false},  // lower-case escapes stay as they are
        {"%2F%20x+y", 16, "/ x+y", false},
        {"%", 16, "%", false},
        {"%4", 16, "%4", false},
        {"%G1", 16, "%G1", false},
        {"", 1, "", false},
        {"ab", 3, "ab", false},
        {"ab", 2, "", true},
        {"a", 1, "", true},
        {"", 0, "", true},
    };
    for (const Case& c : cases) {
        // The four extra bytes are checked after every case, including those that throw, and also
        // give size 0 a real buffer to point to.
        std::vector<unsigned char> dst(c.size + 4, 0xAA);  // guard bytes after the buffer
        if (c.throws) {
            EXPECT_EQ(throwLines([&] { HNSys::decodeURLtoUTF8(u(c.src), dst.data(), c.size); }),
                      (std::vector<std::string>{"EXCP:ERR NET: decodeURLtoUTF8: Buffer too short", "EXCP:ERR ECT - @"}))
                << c.src;
        } else {
            // The returned length leaves out the terminator.
            EXPECT_EQ(HNSys::decodeURLtoUTF8(u(c.src), dst.data(), c.size), c.want.size()) << c.src;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data())), c.want) << c.src;
        }
        for (unsigned i = c.size; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xAA) << c.src << " wrote past the buffer";
    }

    unsigned char inPlace[] = "x%41y%42%43z";
    // Source and destination may be the same buffer, because decoding never lengthens the text: an
    // escape turns three bytes into one. Here 12 characters shrink to 6.
    EXPECT_EQ(HNSys::decodeURLtoUTF8(inPlace, inPlace, sizeof inPlace), 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(inPlace), "xAyBCz");

    EXPECT_EQ(throwLines([] { HNSys::decodeURLtoUTF8(nullptr, nullptr, 4); }),
              (std::vector<std::string>{"EXCP:ERR NET: decodeURLtoUTF8: First arg is NULL", "EXCP:ERR ECT - @"}));
}

TEST(HNSysStr, EncodeUrl) {
    unsigned char dst[32];
    // The space grows to three characters and the slash passes through, which gives 7. Size 10 is
    // accepted, yet 9 is refused below, although the result and its NUL take only 8 bytes: the
    // function asks for more room than this result uses.
    EXPECT_EQ(HNSys::encodeURLfromUTF8(u("a b/c"), dst, 10), 7u);
    EXPECT_STREQ(reinterpret_cast<char*>(dst), "a%20b/c");
    // The first nine characters pass unchanged. The percent sign, the plus and the two bytes of
    // the accented letter become three characters each, so 9 + 4 * 3 = 21.
    EXPECT_EQ(HNSys::encodeURLfromUTF8(u("Az09-._~/%+\xC3\xA9"), dst, sizeof dst), 21u);
    EXPECT_STREQ(reinterpret_cast<char*>(dst), "Az09-._~/%25%2B%C3%A9");
    EXPECT_EQ(HNSys::encodeURLfromUTF8(u(""), dst, 1), 0u);
    EXPECT_EQ(dst[0], '\0');

    // Size 0 is paired with the empty string, to show that even a lone terminator needs a byte.
    for (unsigned int size : {9u, 3u, 0u}) {
        std::vector<unsigned char> out(size + 4, 0xAA);
        EXPECT_EQ(throwLines([&] { HNSys::encodeURLfromUTF8(u(size ? "a b/c" : ""), out.data(), size); }),
                  (std::vector<std::string>{"EXCP:ERR NET: encodeURLfromUTF8: Buffer too short", "EXCP:ERR ECT - @"}))
            << size;
        for (unsigned i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << size;
    }
}

// Covers digit case, the three character types accepted for output, and the size check. Doubling
// the length 0x80000001 gives 0x100000002, which cut to 32 bits would be 2 and seem to fit the
// 8-byte buffer.
TEST(HNSysStr, BinaryToHex) {
    const unsigned char bytes[] = {0x01, 0xAB};
    unsigned char out[8] = {};
    // Two bytes give four digits, and a size of exactly 4 is enough since no NUL is added. The
    // last argument selects lower-case digits when true.
    EXPECT_EQ(HNSys::convertBinToHex(bytes, 2, out, 4, false), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "01AB");
    char sout[8] = {};
    EXPECT_EQ(HNSys::convertBinToHex(bytes, 2, sout, 4, true), 4u);
    EXPECT_EQ(std::string(sout, 4), "01ab");
    signed char ssout[4];
    EXPECT_EQ(HNSys::convertBinToHex(bytes, 2, ssout, 4, false), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssout), 4), "01AB");
    EXPECT_EQ(out[4], 0);  // no terminator written
    EXPECT_EQ(throwLines([&] { HNSys::convertBinToHex(bytes, 2, out, 3, false); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertBinToHex: Buffer too short", "EXCP:ERR ECT - @"}));
    // 2 * len beyond 32 bits must not wrap around to a size that fits
    EXPECT_EQ(throwLines([&] { HNSys::convertBinToHex(bytes, 0x80000001u, out, 8, false); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertBinToHex: Buffer too short", "EXCP:ERR ECT - @"}));

    unsigned char z[4] = {'x', 'x', 'x', 'x'};
    // Empty input is written as "00" instead of nothing. The untouched x bytes show that no
    // terminator follows.
    EXPECT_EQ(HNSys::convertBinToHexStrNull(nullptr, 0, z, 4), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(z), 4), "00xx");
    EXPECT_EQ(HNSys::convertBinToHexStrNull(bytes, 1, z, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(z), 2), "01");
    // The message names convertBinToHex and two catch reports follow it, so the error arises in
    // the inner function and is reported again on its way out.
    EXPECT_EQ(throwLines([&] { HNSys::convertBinToHexStrNull(nullptr, 0, z, 1); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertBinToHex: Buffer too short", "EXCP:ERR ECT - @",
                                        "EXCP:ERR ECT - @"}));
}

TEST(HNSysStr, HexToBinary) {
    unsigned char out[8];
    // Digits are taken in pairs, and conversion ends at the first pair that is not hex and does
    // not resume: "41zz42" gives only "A". An odd last digit is dropped, so "ABC" gives the single
    // byte AB.
    struct Case {
        const char* hex;
        unsigned int outSize;
        std::string want;
    } cases[] = {
        {"0G12", 8, ""}, {"ABC", 8, "\xAB"}, {"abCD01", 3, "\xAB\xCD\x01"}, {"41zz42", 8, "A"}, {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::memset(out, 0xEE, sizeof out);
        unsigned int n = HNSys::convertHexToBin(u(c.hex), static_cast<unsigned>(std::strlen(c.hex)), out, c.outSize);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want) << c.hex;
    }
    // hexLen beyond the string: conversion stops at its NUL
    EXPECT_EQ(HNSys::convertHexToBin(u("4142"), 1000, out, 500), 2u);
    // Six digits make three bytes, one more than the given size.
    EXPECT_EQ(throwLines([&] { HNSys::convertHexToBin(u("414243"), 6, out, 2); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertHexToBin: Buffer too short", "EXCP:ERR ECT - @"}));
}

TEST(HNSysStr, HexToNulTerminatedString) {
    unsigned char out[8];
    // Three decoded bytes plus the terminator fill the size of 4 exactly.
    EXPECT_EQ(HNSys::convertHexStrNullToBin(u("414243"), 6, out, 4), 3u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "ABC");
    EXPECT_EQ(HNSys::convertHexStrNullToBin(u("41004243"), 8, out, 8), 1u);  // length stops at the decoded zero
    // Nothing is decoded, but the terminator is still written and needs the one byte. It replaces
    // the 0x41 left by the call before.
    EXPECT_EQ(HNSys::convertHexStrNullToBin(u("zz"), 2, out, 1), 0u);
    EXPECT_EQ(out[0], 0);

    // The three bytes fit and only the terminator does not, so the outer function reports the
    // error itself, with "too small".
    EXPECT_EQ(throwLines([&] { HNSys::convertHexStrNullToBin(u("414243"), 6, out, 3); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertHexStrNullToBin: Buffer too small", "EXCP:ERR ECT - @"}));
    // Here the data alone exceeds the buffer. The inner convertHexToBin fails first, with "too
    // short", and its error passes through two catch reports.
    EXPECT_EQ(throwLines([&] { HNSys::convertHexStrNullToBin(u("41424344"), 8, out, 3); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertHexToBin: Buffer too short", "EXCP:ERR ECT - @",
                                        "EXCP:ERR ECT - @"}));
    // With size 0 not even the terminator may be stored, and the filler byte must survive.
    unsigned char guard[2] = {0xAA, 0xAA};
    EXPECT_EQ(throwLines([&] { HNSys::convertHexStrNullToBin(u(""), 0, guard, 0); }),
              (std::vector<std::string>{"EXCP:ERR NET: convertHexStrNullToBin: Buffer too small", "EXCP:ERR ECT - @"}));
    EXPECT_EQ(guard[0], 0xAA);
}

TEST(HNSysStr, FixedUtf8) {
    // Each bad sequence becomes one replacement character, EF BF BD, and reading goes on behind
    // it, so the "(" after a lone C3 is kept. A six-byte form starting with FC is replaced as a
    // whole. F8 takes only four following bytes, so the fifth is a stray and gets a replacement of
    // its own. Noncharacters such as U+FFFE are replaced although their encoding is well formed.
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},          // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},          // U+FFFE
        {"\xEF\xB7\x90", "\xEF\xBF\xBD"},          // U+FDD0
        {"\xEF\xB7\xB0", "\xEF\xB7\xB0"},          // U+FDF0 is fine
        {"\xE0\x80\x80", "\xEF\xBF\xBD"},          // overlong
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // euro sign
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
        {"\xF0\x9F\xBF\xBE", "\xEF\xBF\xBD"},      // U+1FFFE
        {"\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"},      // U+10FFFF
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},      // beyond U+10FFFF
        {"\xC0\xAF!", "\xEF\xBF\xBD!"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFC\x80\x80\x80\x80\x80x", "\xEF\xBF\xBDx"},
        {"\xF8\x80\x80\x80\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut short by the end
        {"\xFFok", "\xEF\xBF\xBDok"},
    };
    // The old content must not show in the first result: the function replaces the string and does
    // not append to it. The same string is then reused for all cases.
    std::string out = "old";
    for (const Case& c : cases) {
        EXPECT_EQ(HNSys::fixedUTF8(u(c.in.c_str()), out), c.want.size()) << hex(c.in);
        // Compared as hex, so that a failure shows the bytes and not unprintable text.
        EXPECT_EQ(hex(out), hex(c.want)) << hex(c.in);
    }
    // A null source is no error here, unlike in the functions above that throw. It returns 0 and
    // empties the output.
    EXPECT_EQ(HNSys::fixedUTF8(nullptr, out), 0u);
    EXPECT_EQ(out, "");
}
