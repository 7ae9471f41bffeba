// The tunables table: entries, defaults, ranges, and type names in a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "hnTunablesBase.h"

namespace {
// Prints the type followed by 255 in hex mode. The "ff" at the end shows that printing the type
// leaves the stream's number base as it was. The added zero byte ends the text so that it can be
// read as a C string.
std::string printed(HNTunableType t) {
    HNStreamLogger s;
    s << HNStreamLogger::BASE_HEX << t << " " << 255 << '\0';
    return s.data();
}

// Returns null for a name that is not in the table, so callers must check before using the entry.
const HNTunablesS* find(const char* name) {
    for (const HNTunablesS& e : tunablesBase)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}
}  // namespace

TEST(TunablesTable, EveryEntryIsConsistent) {
    std::set<std::string> names;
    std::set<const void*> values;
    for (const HNTunablesS& e : tunablesBase) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.name, nullptr);
        ASSERT_NE(e.value, nullptr);
        // Collected in sets so that a name used twice, or two entries sharing one variable, makes
        // the counts at the end too small.
        names.insert(e.name);
        values.insert(e.value);
        switch (e.type) {
            case HN_TUNABLE_TYPE_BOOL:
            case HN_TUNABLE_TYPE_STR:
                // These types have no range, and the table marks that with 0 for both limits.
                EXPECT_EQ(e.min, 0u);
                EXPECT_EQ(e.max, 0u);
                break;
            case HN_TUNABLE_TYPE_U32: {
                // Reads the live variable, so the value it holds now must lie within its own
                // limits.
                uint32_t v = *static_cast<const uint32_t*>(e.value);
                EXPECT_LE(e.min, v);
                EXPECT_LE(v, e.max);
                EXPECT_LE(e.max, 4294967295u);
                break;
            }
            case HN_TUNABLE_TYPE_U64: {
                uint64_t v = *static_cast<const uint64_t*>(e.value);
                EXPECT_LE(e.min, v);
                EXPECT_LE(v, e.max);
                break;
            }
            default: ADD_FAILURE() << "type " << e.type;
        }
    }
    // Adding or removing an entry means changing both counts, and the index of the last entry
    // checked below.
    EXPECT_EQ(names.size(), 65u);
    EXPECT_EQ(values.size(), 65u);
    EXPECT_STREQ(tunablesBase[0].name, "BASE_REENTRANT_MUTEX_THROW");
    EXPECT_STREQ(tunablesBase[64].name, "INTELLIGENTREADCACHE_TOP_N");
}

TEST(TunablesTable, EntriesPointAtTheirGlobals) {
    struct Case {
        const char* name;
        HNTunableType type;
        // For a string entry this is the array itself, while the other entries give the address of
        // a variable.
        const void* var;
        uint64_t min, max;
    } cases[] = {
        {"BASE_DEFAULT_THREAD_STACK", HN_TUNABLE_TYPE_U32, &BASE_DEFAULT_THREAD_STACK, 1048576, 1073741824},
        {"BASE_POSIX_PRIORITY_DELTA", HN_TUNABLE_TYPE_U32, &BASE_POSIX_PRIORITY_DELTA, 0, 20},
        {"BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE", HN_TUNABLE_TYPE_U64, &BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE,
         1048576, 137438953472ULL},
        {"BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY", HN_TUNABLE_TYPE_U64, &BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY, 1048576,
         34359738368ULL},
        {"BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC", HN_TUNABLE_TYPE_U32, &BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC, 60,
         4294967295ULL},
        {"BLOCKFILEMANAGER_FULL_ADE", HN_TUNABLE_TYPE_BOOL, &BLOCKFILEMANAGER_FULL_ADE, 0, 0},
        {"INDEXMANAGER_SQLITE_INDEX_LOCATION", HN_TUNABLE_TYPE_STR, INDEXMANAGER_SQLITE_INDEX_LOCATION, 0, 0},
    };
    for (const Case& c : cases) {
        const HNTunablesS* e = find(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->type, c.type) << c.name;
        EXPECT_EQ(e->value, c.var) << c.name;
        EXPECT_EQ(e->min, c.min) << c.name;
        EXPECT_EQ(e->max, c.max) << c.name;
    }
    // These are the values before any tunables text is applied, so a test that changes one of them
    // must put it back.
    EXPECT_EQ(BASE_DEFAULT_THREAD_STACK, 1048576u);
    EXPECT_EQ(BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE, 34359738368ULL);
    EXPECT_TRUE(BLOCKFILEMANAGER_FULL_ADE);
    EXPECT_TRUE(BLOCKFILEMANAGER_USE_DIRECTIO);
    EXPECT_FALSE(BASE_SIMULATE_ERRORS);
    EXPECT_STREQ(BLOCK_SQLITE_READ_STATISTICS_LOCATION, "./");
    // Room for 8192 characters and the terminating zero, matching the longest value the reader's
    // tests accept.
    EXPECT_EQ(sizeof(REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION), 8193u);
}

TEST(TunablesTable, TypeNamesInALogLine) {
    EXPECT_EQ(printed(HN_TUNABLE_TYPE_UNDEF), "HN_TUNABLE_TYPE_UNDEF ff");
    EXPECT_EQ(printed(HN_TUNABLE_TYPE_BOOL), "HN_TUNABLE_TYPE_BOOL ff");
    EXPECT_EQ(printed(HN_TUNABLE_TYPE_U32), "HN_TUNABLE_TYPE_U32 ff");
    EXPECT_EQ(printed(HN_TUNABLE_TYPE_U64), "HN_TUNABLE_TYPE_U64 ff");
    EXPECT_EQ(printed(HN_TUNABLE_TYPE_STR), "HN_TUNABLE_TYPE_STR ff");
    // An unknown type is shown by its number in decimal even in hex mode: 17 stays 17 and does not
    // become 11, and -3 keeps its sign.
    EXPECT_EQ(printed(static_cast<HNTunableType>(-3)), "HN_TUNABLE_TYPE_UNKNOWN_-3 ff");
    EXPECT_EQ(printed(static_cast<HNTunableType>(17)), "HN_TUNABLE_TYPE_UNKNOWN_17 ff");
}
