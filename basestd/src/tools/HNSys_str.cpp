// HNSys: checked string and memory functions, number parsers, hexadecimal
// and URL coding, and valid UTF-8 copies.
#include "HNSys.h"

#include <cstring>
#include "HNException.h"

namespace {
const int kError = HNException::HN_EXC_ERROR;
const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

// Takes digits of both cases. Anything else gives -1, the NUL included, which is how callers
// notice the end of a string.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// URL escapes are decoded only with upper-case digits.
int upperHexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Any base other than 10 is read as hexadecimal; the parsers below pass 10 or 16.
int digitValue(unsigned char c, unsigned base) {
    if (base == 10) return (c >= '0' && c <= '9') ? c - '0' : -1;
    return hexValue(c);
}

// A complete, non-overflowing number or nothing. The index is a size_t, so
// inputs of any length are walked to their end.
bool parseNumber(const char* s, unsigned base, unsigned long long& v) {
    // Cleared first and set only on success, so the wrappers that return v give 0 for bad input.
    v = 0;
    // Without this test an empty string would pass the loop and count as 0. Signs, leading spaces
    // and a "0x" prefix are refused as well, since each character must be a digit.
    if (s == nullptr || digitValue(static_cast<unsigned char>(s[0]), base) < 0) return false;
    unsigned long long acc = 0;
    for (size_t i = 0;; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\0') break;
        int d = digitValue(c, base);
        if (d < 0) return false;
        unsigned long long next = acc * base + static_cast<unsigned>(d);
        // Unsigned arithmetic wraps, and dividing back reveals it. For 18446744073709551616, acc
        // is 1844674407370955161 before the last digit, next wraps to 0, and 0 / 10 differs from
        // acc. The same number ending in 5 is the largest accepted.
        if (next / base != acc) return false;
        acc = next;
    }
    v = acc;
    return true;
}

// The slash counts as unreserved here, so the separators of a path survive encoding.
bool isUrlUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_' || c == '~';
}

// Continuation bytes have 10 as their top two bits, the range 0x80 to 0xBF; a NUL is therefore
// never one.
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

const char kReplacement[] = "\xEF\xBF\xBD";
}  // namespace

unsigned int HNSys::strlen(const unsigned char* s) {
    if (s == nullptr) HNTHROW(kError, "strlen: Arg is NULL");
    size_t n = std::strlen(reinterpret_cast<const char*>(s));
    // The result has 32 bits; a longer string must throw rather than come back with a truncated
    // length.
    if (n > 0xffffffffULL) HNTHROW(kError, "strlen: too long");
    return static_cast<unsigned int>(n);
}

void HNSys::strncpy(unsigned char* dst, const unsigned char* src, unsigned int size, bool throwOnOverflow) {
    if (dst == nullptr) HNTHROW(kError, "strncpy: First arg is NULL");
    if (src == nullptr) HNTHROW(kError, "strncpy: Second arg is NULL");
    // No room even for the NUL: nothing fits (and dst[size - 1] does not exist).
    if (size == 0) {
        if (throwOnOverflow) HNTHROW(kError, "strncpy: Cannot copy string (overflow) ");
        return;
    }
    // The standard function fills the unused rest of dst with zeros, so the last byte is NUL
    // exactly when the string and its NUL fit. "abc" fits in size 4, but in size 3 the last byte
    // is 'c'.
    std::strncpy(reinterpret_cast<char*>(dst), reinterpret_cast<const char*>(src), size);
    if (dst[size - 1] == '\0') return;
    if (throwOnOverflow) HNTHROW(kError, "strncpy: Cannot copy string (overflow) ");
}

bool HNSys::strIsEqual(const unsigned char* a, const unsigned char* b) {
    if (a == nullptr) HNTHROW(kError, "strIsEqual: First arg is NULL");
    if (b == nullptr) HNTHROW(kError, "strIsEqual: Second arg is NULL");
    return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

bool HNSys::strIsNEqual(const unsigned char* a, const unsigned char* b, unsigned int n) {
    if (a == nullptr) HNTHROW(kError, "strIsNEqual: First arg is NULL");
    if (b == nullptr) HNTHROW(kError, "strIsNEqual: Second arg is NULL");
    // Compares at most n characters and stops at a NUL, so n == 0 makes any two non-null strings
    // equal.
    return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), n) == 0;
}

void HNSys::memcpy(void* dst, const void* src, unsigned int n) {
    // Null pointers are refused even when n is 0.
    if (dst == nullptr) HNTHROW(kError, "memcpy: First arg is NULL");
    if (src == nullptr) HNTHROW(kError, "memcpy: Second arg is NULL");
    std::memcpy(dst, src, n);
}

unsigned long long HNSys::atoll(const char* s, bool* ok) {
    unsigned long long v;
    bool good = parseNumber(s, 10, v);
    if (ok != nullptr) *ok = good;
    return v;
}

bool HNSys::atoll(const char* s, unsigned long long& v) { return parseNumber(s, 10, v); }

unsigned long long HNSys::atoll16(const char* s, bool* ok) {
    unsigned long long v;
    bool good = parseNumber(s, 16, v);
    if (ok != nullptr) *ok = good;
    return v;
}

bool HNSys::atoll16(const char* s, unsigned long long& v) { return parseNumber(s, 16, v); }

// Turns escapes such as "%41" into one byte ("A") and returns the length without the NUL. The
// output never gets longer than the input, so src and dst may be the same buffer. A plus sign is
// copied as it is.
unsigned int HNSys::decodeURLtoUTF8(const unsigned char* src, unsigned char* dst, unsigned int size) {
    try {
        if (src == nullptr) HNTHROW(kError, "decodeURLtoUTF8: First arg is NULL");
        if (dst == nullptr) HNTHROW(kError, "decodeURLtoUTF8: Second arg is NULL");
        // The final NUL needs a byte too, even for an empty input.
        if (size == 0) HNTHROW(kError, "decodeURLtoUTF8: Buffer too short");
        unsigned int room = size;
        size_t in = 0, out = 0;
        while (src[in] != '\0') {
            // One byte for this character and one for the final NUL. room stays equal to size
            // minus the bytes written so far.
            if (room < 2) HNTHROW(kError, "decodeURLtoUTF8: Buffer too short");
            int hi, lo;
            // The order of the tests matters: if the first digit is missing or is the NUL, the
            // second is not read, so the scan stays inside the string. An incomplete escape, or
            // one with lower-case digits like "%2f", falls through and is copied character by
            // character.
            if (src[in] == '%' && (hi = upperHexValue(src[in + 1])) >= 0 && (lo = upperHexValue(src[in + 2])) >= 0) {
                dst[out] = static_cast<unsigned char>(hi * 16 + lo);
                in += 3;
            } else {
                // In place, nothing moves until an escape has been decoded.
                if (dst + out != src + in) dst[out] = src[in];
                ++in;
            }
            ++out;
            --room;
        }
        dst[out] = '\0';
        return static_cast<unsigned int>(out);
    }
    HN_CATCH_ECT
}

// Works byte by byte, so a multi-byte character becomes several escapes: the bytes C3 A9 give
// "%C3%A9", and a space gives "%20". The result is the length without the NUL.
unsigned int HNSys::encodeURLfromUTF8(const unsigned char* src, unsigned char* dst, unsigned int size) {
    try {
        if (src == nullptr) HNTHROW(kError, "encodeURLfromUTF8: First arg is NULL");
        if (dst == nullptr) HNTHROW(kError, "encodeURLfromUTF8: Second arg is NULL");
        if (size == 0) HNTHROW(kError, "encodeURLfromUTF8: Buffer too short");
        unsigned int room = size;
        size_t out = 0;
        for (size_t in = 0; src[in] != '\0'; ++in) {
            // room for an escape and the final NUL
            if (room < 4) HNTHROW(kError, "encodeURLfromUTF8: Buffer too short");
            unsigned char c = src[in];
            if (isUrlUnreserved(c)) {
                dst[out++] = c;
                room -= 1;
            } else {
                dst[out++] = '%';
                dst[out++] = static_cast<unsigned char>(kHexUpper[c >> 4]);
                dst[out++] = static_cast<unsigned char>(kHexUpper[c & 0x0f]);
                room -= 3;
            }
        }
        dst[out] = '\0';
        return static_cast<unsigned int>(out);
    }
    HN_CATCH_ECT
}

// Each byte gives its high digit first, then its low one: 0x3F becomes "3F", or "3f" with
// lowerCase.
unsigned int HNSys::convertBinToHex(const void* bin, unsigned int len, unsigned char* out, unsigned int outSize,
                                    bool lowerCase) {
    try {
        // Doubled in 64 bits: a length of 2 GiB or more must not wrap to a small size.
        if (2ULL * len > outSize) HNTHROW(kError, "convertBinToHex: Buffer too short");
        // Placed before the null checks, so an empty input may come with null pointers.
        if (len == 0) return 0;
        if (bin == nullptr) HNTHROW(kError, "convertBinToHex: First arg is NULL");
        if (out == nullptr) HNTHROW(kError, "convertBinToHex: Third arg is NULL");
        const char* digits = lowerCase ? kHexLower : kHexUpper;
        const unsigned char* b = static_cast<const unsigned char*>(bin);
        for (unsigned int i = 0; i < len; ++i) {
            out[2 * static_cast<size_t>(i)] = static_cast<unsigned char>(digits[b[i] >> 4]);
            out[2 * static_cast<size_t>(i) + 1] = static_cast<unsigned char>(digits[b[i] & 0x0f]);
        }
        // Cannot wrap, because the size check above has shown that the doubled length fits in
        // outSize.
        return 2 * len;
    }
    HN_CATCH_ECT
}

unsigned int HNSys::convertBinToHex(const void* bin, unsigned int len, char* out, unsigned int outSize,
                                    bool lowerCase) {
    return convertBinToHex(bin, len, reinterpret_cast<unsigned char*>(out), outSize, lowerCase);
}

unsigned int HNSys::convertBinToHex(const void* bin, unsigned int len, signed char* out, unsigned int outSize,
                                    bool lowerCase) {
    return convertBinToHex(bin, len, reinterpret_cast<unsigned char*>(out), outSize, lowerCase);
}

// An empty input is written as "00", so the text is never empty; convertHexStrNullToBin() turns
// "00" back into an empty string. No NUL is added.
unsigned int HNSys::convertBinToHexStrNull(const void* bin, unsigned int len, unsigned char* out,
                                           unsigned int outSize) {
    try {
        static const unsigned char zero = 0;
        if (len == 0) return convertBinToHex(&zero, 1, out, outSize, false);
        return convertBinToHex(bin, len, out, outSize, false);
    }
    HN_CATCH_ECT
}

unsigned int HNSys::convertHexToBin(const unsigned char* hex, unsigned int hexLen, void* out, unsigned int outSize) {
    try {
        // An odd last digit is ignored: "4A6" with hexLen 3 gives the single byte 0x4A.
        unsigned int pairs = hexLen / 2;
        if (pairs > outSize) HNTHROW(kError, "convertHexToBin: Buffer too short");
        if (pairs == 0) return 0;
        if (hex == nullptr) HNTHROW(kError, "convertHexToBin: First arg is NULL");
        if (out == nullptr) HNTHROW(kError, "convertHexToBin: Third arg is NULL");
        unsigned char* o = static_cast<unsigned char*>(out);
        unsigned int written = 0;
        for (; written < pairs; ++written) {
            // The low digit is read only after the high one proved not to be
            // the NUL of a string shorter than hexLen.
            int hi = hexValue(hex[2 * static_cast<size_t>(written)]);
            // Bad input ends the conversion without an exception. "4AZZ" gives one byte, and the
            // caller sees the stop only from the smaller count.
            if (hi < 0) break;
            int lo = hexValue(hex[2 * static_cast<size_t>(written) + 1]);
            if (lo < 0) break;
            o[written] = static_cast<unsigned char>(hi * 16 + lo);
        }
        return written;
    }
    HN_CATCH_ECT
}

unsigned int HNSys::convertHexStrNullToBin(const unsigned char* hex, unsigned int hexLen, void* out,
                                           unsigned int outSize) {
    try {
        if (out == nullptr) HNTHROW(kError, "convertHexStrNullToBin: Third arg is NULL");
        // Even the empty result needs its NUL.
        if (outSize == 0) HNTHROW(kError, "convertHexStrNullToBin: Buffer too small");
        unsigned char* o = static_cast<unsigned char*>(out);
        // Makes the result an empty string already, in case the conversion below throws for lack
        // of room.
        o[0] = '\0';
        unsigned int n = convertHexToBin(hex, hexLen, out, outSize);
        // convertHexToBin() accepts a result that fills the buffer completely, but here one byte
        // must remain for the NUL: 8 digits need an outSize of at least 5.
        if (n >= outSize) HNTHROW(kError, "convertHexStrNullToBin: Buffer too small");
        o[n] = '\0';
        // Measured again instead of returning n, so the length ends at the first zero byte. "00"
        // decodes to one byte but returns 0.
        return HNSys::strlen(o);
    }
    HN_CATCH_ECT
}

// Copies well-formed sequences unchanged and puts kReplacement in place of each malformed one and
// of each code point that is a noncharacter. The output can be longer than the input, since one
// bad byte may turn into three.
size_t HNSys::fixedUTF8(const unsigned char* in, std::string& out) {
    out.clear();
    if (in == nullptr) return 0;
    const unsigned char* p = in;
    // Every look-ahead stops at the first byte that is not a continuation
    // byte, so the NUL is never passed.
    while (*p != '\0') {
        unsigned char c = p[0];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++p;
            continue;
        }
        // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80,
        // which must take a single byte.
        if (c >= 0xC2 && c <= 0xDF && isContinuation(p[1])) {
            out.append(reinterpret_cast<const char*>(p), 2);
            p += 2;
            continue;
        }
        // After 0xE0, a second byte below 0xA0 would encode a value under 0x800 in too many bytes.
        // After 0xED, one above 0x9F would give a surrogate, D800 to DFFF.
        if (c >= 0xE0 && c <= 0xEF && isContinuation(p[1]) && isContinuation(p[2]) && !(c == 0xE0 && p[1] < 0xA0) &&
            !(c == 0xED && p[1] > 0x9F)) {
            // Joins 4, 6 and 6 payload bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
            unsigned cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            // Noncharacters are correctly encoded, so the whole sequence is consumed and gives one
            // replacement.
            if (cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xFDD0 && cp <= 0xFDEF)) {
                out += kReplacement;
            } else {
                out.append(reinterpret_cast<const char*>(p), 3);
            }
            p += 3;
            continue;
        }
        // The second byte is limited here as well: after 0xF0 it must reach 0x90, or the value
        // would fit in three bytes; after 0xF4 it may not pass 0x8F, or the value would exceed
        // 0x10FFFF.
        if (c >= 0xF0 && c <= 0xF4 && isContinuation(p[1]) && isContinuation(p[2]) && isContinuation(p[3]) &&
            !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] > 0x8F)) {
            unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            // The last two code points of every plane are noncharacters. Masking off the plane and
            // the lowest bit catches both: 0x1FFFE and 0x1FFFF each give 0xFFFE.
            if ((cp & 0xFFFEu) == 0xFFFEu) {
                out += kReplacement;
            } else {
                out.append(reinterpret_cast<const char*>(p), 4);
            }
            p += 4;
            continue;
        }
        out += kReplacement;
        // The lead byte tells how long the sequence claimed to be, so its continuation bytes are
        // skipped with it and one broken sequence yields one replacement. ED A0 80 gives one, not
        // three. The 5 and 6 byte forms are never valid but are skipped the same way.
        int expected = 1;
        if ((c & 0xE0) == 0xC0)
            expected = 2;
        else if ((c & 0xF0) == 0xE0)
            expected = 3;
        else if ((c & 0xF8) == 0xF0)
            expected = 4;
        else if ((c & 0xFC) == 0xF8)
            expected = 5;
        else if ((c & 0xFE) == 0xFC)
            expected = 6;
        ++p;
        // Stops at the first byte that is not a continuation, so good text after a cut sequence is
        // kept: C3 followed by "A" gives the replacement and then "A".
        for (int k = 1; k < expected && isContinuation(*p); ++k) ++p;
    }
    return out.size();
}
