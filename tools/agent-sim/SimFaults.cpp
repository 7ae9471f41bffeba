/*
 * Turns a fault setting from text into a kind and a value and back, driven by one table, so a
 * fault's spelling, default and range sit in a single row. parseFault looks a row up by name,
 * while faultName and faultText go through entryOf by kind, which keeps the text that is read and
 * the text that is printed in step.
 */
#include "SimFaults.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

// Each fault's name and, for those that take one, its value's default and range.
struct FaultEntry {
    FaultKind kind;
    const char* name;
    bool takesValue;
    int value, min, max;
};
const FaultEntry kFaults[] = {
    {FaultKind::None, "none", false, 0, 0, 0},
    {FaultKind::Stall, "stall", false, 0, 0, 0},
    {FaultKind::Close, "close", false, 0, 0, 0},
    {FaultKind::Http, "http", true, 503, 100, 599},
    {FaultKind::SoapFault, "soap-fault", false, 0, 0, 0},
    {FaultKind::Garbage, "garbage", false, 0, 0, 0},
    {FaultKind::NoRep, "no-rep", false, 0, 0, 0},
    {FaultKind::Big, "big", true, kBigReplyBytes, 0, 100 * 1024 * 1024},
    {FaultKind::Huge, "huge", true, kHugeReplyBytes, 0, 1024 * 1024 * 1024},
    {FaultKind::Attrs, "attrs", true, kManyAttributes, 1, 1000000},
};

const FaultEntry& entryOf(FaultKind kind) {
    for (const auto& f : kFaults)
        if (f.kind == kind) return f;
    // A kind without a row gets the first one, so None has to stay at the top of the table.
    return kFaults[0];
}

}  // namespace

const char* faultName(FaultKind kind) { return entryOf(kind).name; }

bool parseFault(const std::string& text, FaultKind& kind, int& value) {
    const auto eq = text.find('=');
    // Without an '=', eq is npos and substr takes the whole text; "http=404" gives "http".
    const std::string name = text.substr(0, eq);
    for (const FaultEntry& f : kFaults) {
        if (name != f.name) continue;
        if (eq == std::string::npos) {
            kind = f.kind;
            if (f.takesValue) value = f.value;
            return true;
        }
        if (!f.takesValue) return false;
        const std::string number = text.substr(eq + 1);
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(number.c_str(), &end, 10);
        // "http=" fails as empty, "http=50x" on the leftover "x" and "http=600" on the maximum;
        // kind and value are written only after this check.
        if (number.empty() || *end || errno == ERANGE || v < f.min || v > f.max) return false;
        kind = f.kind;
        value = static_cast<int>(v);
        return true;
    }
    return false;
}

std::string faultText(FaultKind kind, int value) {
    const FaultEntry& f = entryOf(kind);
    return f.takesValue ? std::string(f.name) + "=" + std::to_string(value) : f.name;
}

}  // namespace sim
