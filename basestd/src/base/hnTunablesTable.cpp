// The base library's tunables: their variables and the table, both from the
// one list in the header.
#include "hnTunablesTable.h"

#define HN_TUNABLE_DEFINE(kind, key, def, min, max) HNTunableVar_##kind key = def;
HN_TUNABLES_BASE(HN_TUNABLE_DEFINE)
#undef HN_TUNABLE_DEFINE

#define HN_TUNABLE_ENTRY(kind, key, def, min, max) {min, max, HN_TUNABLE_TYPE_##kind, &key, #key},
HNTunablesS tunablesBase[HN_TUNABLES_BASE_COUNT] = {HN_TUNABLES_BASE(HN_TUNABLE_ENTRY)};
#undef HN_TUNABLE_ENTRY

HNStreamLogger& operator<<(HNStreamLogger& s, HNTunableType t) {
    switch (t) {
        case HN_TUNABLE_TYPE_UNDEF: return s << "HN_TUNABLE_TYPE_UNDEF";
        case HN_TUNABLE_TYPE_BOOL: return s << "HN_TUNABLE_TYPE_BOOL";
        case HN_TUNABLE_TYPE_U32: return s << "HN_TUNABLE_TYPE_U32";
        case HN_TUNABLE_TYPE_U64: return s << "HN_TUNABLE_TYPE_U64";
        case HN_TUNABLE_TYPE_STR: return s << "HN_TUNABLE_TYPE_STR";
    }
    // Printed in decimal whatever base the line is in.
    std::ios::fmtflags f = s.flags();
    s << HNStreamLogger::BASE_DEC << "HN_TUNABLE_TYPE_UNKNOWN_" << static_cast<int>(t);
    s.flags(f);
    return s;
}
