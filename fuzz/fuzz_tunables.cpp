// Feeds arbitrary bytes to the tunables reader as a NUL-terminated text,
// against a table of every type, with every log line built and discarded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "HNLog.h"
#include "hnTunables.h"

namespace {

// Drives the tunables reader with one fuzz input per call, over a table whose targets are the
// globals below. Those globals are not reset between calls, so an input starts from the values
// earlier ones left.
class Discard : public HNLogCb {
public:
    void log(unsigned int, unsigned long long, const char*, const char*, const char*, int, const char*,
             const char*) override {}
};

bool b;
uint32_t u32a = 5, u32b = 5;
uint64_t u64 = 5;
char str[HN_TUNABLE_STR_SIZE];
// Three entries share u32a, and WIDE_U32 has a limit of 1 << 40, more than its 32-bit target can
// hold.
HNTunablesS table[] = {
    {0, 0, HN_TUNABLE_TYPE_BOOL, &b, "B"},
    {3, 20, HN_TUNABLE_TYPE_U32, &u32a, "U32"},
    {0, 1ULL << 40, HN_TUNABLE_TYPE_U32, &u32b, "WIDE_U32"},
    {1, ~0ULL, HN_TUNABLE_TYPE_U64, &u64, "U64"},
    {0, 0, HN_TUNABLE_TYPE_STR, str, "S"},
    {0, 0, HN_TUNABLE_TYPE_UNDEF, &u32a, "UNDEF_KEY"},
    {0, 0, static_cast<HNTunableType>(9), &u32a, "ODD"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Discard discard;
    static bool ready = [] {
        HNLog* log = HNLog::getLogger();
        if (log != nullptr) {
            log->setCallback(&discard);
            log->setLevels("PRFS:9;EXCP:9;OSAL:9;");
        }
        return true;
    }();
    (void)ready;
    std::vector<unsigned char> text(data, data + size);
    // Keeps the vector non-empty even for size 0, and ends the text exactly at the buffer's end.
    text.push_back('\0');
    HNTunables::tunablesUpdate(text.data(), table, sizeof table / sizeof table[0]);
    // Static storage starts zeroed, so this byte is NUL unless an update wrote over it.
    if (str[HN_TUNABLE_STR_SIZE - 1] != '\0') __builtin_trap();
    return 0;
}
