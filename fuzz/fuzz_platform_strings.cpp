// .strings tables from anywhere: the reader never crashes, refuses with a
// reason, and a table it accepts, written back out, reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/StringsFile.h"

static std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    platform::StringsTable table;
    std::string error;
    if (!platform::parseStringsFile(input, table, &error)) {
        if (error.empty() || !table.empty()) std::abort();
        return 0;
    }
    std::string text = "/* written back */\n";
    for (const auto& [key, value] : table) text += quote(key) + " = " + quote(value) + ";\n";
    platform::StringsTable again;
    if (!platform::parseStringsFile(text, again, &error) || again != table) std::abort();
    return 0;
}
