// Tunables: named process-wide settings with built-in defaults and ranges,
// overridden by KEY = VALUE text. A table of HNTunablesS describes where
// each value lives and how it is parsed.
#pragma once
#include <cstdint>
#include "HNStreamLogger.h"

enum HNTunableType : int {
    HN_TUNABLE_TYPE_UNDEF = 0,
    HN_TUNABLE_TYPE_BOOL = 1,
    HN_TUNABLE_TYPE_U32 = 2,
    HN_TUNABLE_TYPE_U64 = 3,
    HN_TUNABLE_TYPE_STR = 4,
};

// The enumerator name; "HN_TUNABLE_TYPE_UNKNOWN_<n>" for any other value.
HNStreamLogger& operator<<(HNStreamLogger& s, HNTunableType t);

// Room of a string tunable: 8192 characters and the NUL.
const unsigned int HN_TUNABLE_STR_SIZE = 8193;

struct HNTunablesS {
    uint64_t min;  // numbers only; 0 for booleans and strings
    uint64_t max;  // numbers only; 0 for booleans and strings
    HNTunableType type;
    void* value;       // bool, uint32_t, uint64_t or char[HN_TUNABLE_STR_SIZE]
    const char* name;  // the key, also the variable's name
};

class HNTunables {
public:
    // Applies KEY = VALUE lines to the entries of table.
    static void tunablesUpdate(const unsigned char* text, HNTunablesS* table, unsigned int count);
};
