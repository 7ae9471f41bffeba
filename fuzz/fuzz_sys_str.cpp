// Arbitrary bytes through the HNSys parsers and converters: nothing may read
// or write outside its buffers, and the UTF-8 repair must be a fixed point.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HNException.h"
#include "HNSys.h"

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

    std::string fixed, again;
    HNSys::fixedUTF8(in, fixed);
    HNSys::fixedUTF8(reinterpret_cast<const unsigned char*>(fixed.c_str()), again);
    if (again != fixed) std::abort();

    unsigned long long v;
    HNSys::atoll(text.c_str(), v);
    HNSys::atoll16(text.c_str(), v);

    std::vector<unsigned char> out(room == 0 ? 1 : room);
    unsigned char* o = room == 0 ? nullptr : out.data();
    try { HNSys::decodeURLtoUTF8(in, room == 0 ? out.data() : o, room); } catch (HNException&) {}
    try { HNSys::encodeURLfromUTF8(in, room == 0 ? out.data() : o, room); } catch (HNException&) {}
    try { HNSys::convertBinToHex(in, inLen, o, room, true); } catch (HNException&) {}
    try { HNSys::convertHexToBin(in, inLen, o, room); } catch (HNException&) {}
    try { HNSys::convertHexToBin(in, inLen + 64, o, room); } catch (HNException&) {}
    try { HNSys::convertHexStrNullToBin(in, inLen, o, room); } catch (HNException&) {}
    try { HNSys::strncpy(room == 0 ? out.data() : o, in, room, data[0] & 1); } catch (HNException&) {}

    // In-place decoding, as callers do with a path buffer.
    std::vector<unsigned char> inplace(text.begin(), text.end());
    inplace.push_back(0);
    try { HNSys::decodeURLtoUTF8(inplace.data(), inplace.data(), static_cast<unsigned>(inplace.size())); } catch (HNException&) {}
    return 0;
}
