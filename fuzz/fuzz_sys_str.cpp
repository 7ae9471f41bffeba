// Arbitrary bytes through the HNSys parsers and converters: nothing may read
// or write outside its buffers; the UTF-8 repair gives valid UTF-8 free of the
// noncharacters it replaces, leaves such text alone and is a fixed point; the
// number parsers agree with strtoull; hex and URL coding round-trip.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HNException.h"
#include "HNSys.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Independent strict reading of UTF-8 (shortest forms, no surrogates, up to
// U+10FFFF). `nonchars` counts U+FDD0..U+FDEF and U+xFFFE/U+xFFFF.
bool validUTF8(const std::string& s, int& nonchars) {
    nonchars = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len;
        unsigned long cp, min;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else
            return false;
        if (i + len > s.size()) return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) ++nonchars;
        i += len;
    }
    return true;
}

bool strtoullAgrees(const char* s, int base, bool ok, unsigned long long v) {
    const char* digits = base == 10 ? "0123456789" : "0123456789abcdefABCDEF";
    const size_t n = std::strlen(s);
    const bool allDigits = n > 0 && std::strspn(s, digits) == n;
    if (!allDigits) return !ok && v == 0;
    errno = 0;
    const unsigned long long want = std::strtoull(s, nullptr, base);
    if (errno == ERANGE) return !ok && v == 0;
    return ok && v == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        HNLog* l = HNLog::getLogger();
        if (l != nullptr) l->setCallback(nullptr);  // throw reports would only add noise
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    // The first byte sizes the output buffers; exact-size heap buffers let
    // ASan see a single byte written past the end.
    unsigned int room = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());
    unsigned int inLen = static_cast<unsigned int>(text.size());

    // What the C-string functions see: the text up to its first NUL.
    const std::string cstr(text.c_str());

    std::string fixed, again;
    check(HNSys::fixedUTF8(in, fixed) == fixed.size());
    int nonchars = 0;
    check(validUTF8(fixed, nonchars) && nonchars == 0);
    if (validUTF8(cstr, nonchars) && nonchars == 0) check(fixed == cstr);
    HNSys::fixedUTF8(reinterpret_cast<const unsigned char*>(fixed.c_str()), again);
    check(again == fixed);

    unsigned long long v = 1;
    bool ok = HNSys::atoll(text.c_str(), v);
    check(strtoullAgrees(text.c_str(), 10, ok, v));
    v = 1;
    ok = HNSys::atoll16(text.c_str(), v);
    check(strtoullAgrees(text.c_str(), 16, ok, v));

    // Round trips through exact-size buffers.
    {
        const unsigned cl = static_cast<unsigned>(cstr.size());
        std::vector<unsigned char> enc(3 * cl + 1), dec(cl + 1);
        const unsigned n = HNSys::encodeURLfromUTF8(in, enc.data(), static_cast<unsigned>(enc.size()));
        check(n < enc.size() && enc[n] == 0);
        check(HNSys::decodeURLtoUTF8(enc.data(), dec.data(), static_cast<unsigned>(dec.size())) == cl);
        check(std::memcmp(dec.data(), in, cl + 1) == 0);

        std::vector<unsigned char> hex(inLen ? 2 * inLen : 1), bin(inLen ? inLen : 1);
        check(HNSys::convertBinToHex(in, inLen, hex.data(), 2 * inLen, (data[0] & 2) != 0) == 2 * inLen);
        check(HNSys::convertHexToBin(hex.data(), 2 * inLen, bin.data(), inLen) == inLen);
        check(std::memcmp(bin.data(), in, inLen) == 0);
    }

    std::vector<unsigned char> out(room == 0 ? 1 : room);
    unsigned char* o = room == 0 ? nullptr : out.data();
    try {
        HNSys::decodeURLtoUTF8(in, room == 0 ? out.data() : o, room);
    } catch (HNException&) {}
    try {
        HNSys::encodeURLfromUTF8(in, room == 0 ? out.data() : o, room);
    } catch (HNException&) {}
    try {
        HNSys::convertBinToHex(in, inLen, o, room, true);
    } catch (HNException&) {}
    try {
        HNSys::convertHexToBin(in, inLen, o, room);
    } catch (HNException&) {}
    try {
        HNSys::convertHexToBin(in, inLen + 64, o, room);
    } catch (HNException&) {}
    try {
        HNSys::convertHexStrNullToBin(in, inLen, o, room);
    } catch (HNException&) {}
    try {
        HNSys::strncpy(room == 0 ? out.data() : o, in, room, data[0] & 1);
    } catch (HNException&) {}

    // In-place decoding, as callers do with a path buffer.
    std::vector<unsigned char> inplace(text.begin(), text.end());
    inplace.push_back(0);
    try {
        HNSys::decodeURLtoUTF8(inplace.data(), inplace.data(), static_cast<unsigned>(inplace.size()));
    } catch (HNException&) {}
    return 0;
}
