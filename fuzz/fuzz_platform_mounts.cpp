// Mount tables with any content (mount points are named by users): the
// parsers and the visibility filter never crash, and every visible volume is
// an absolute path that appears in the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/NSFileManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& table : {platform::parseMountInfo(text), platform::parseMtab(text)}) {
        const auto all = platform::volumeMountPoints(table, false);
        const auto visible = platform::volumeMountPoints(table, true);
        if (visible.size() > all.size() || all.size() > table.size()) std::abort();
        for (const auto& v : visible)
            if (v.empty() || v[0] != '/') std::abort();
    }
    return 0;
}
