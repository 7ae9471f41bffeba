// Reads KEY = VALUE text into a tunables table: numbers clamped into their
// range, every decision logged under "PRFS", no input ever stops a program.
#include <map>
#include <string>

#include "HNException.h"
#include "HNFile.h"
#include "HNLog.h"
#include "HNSys.h"
#include "hnTunables.h"
#include "hnTunablesBase.h"

namespace {

#define TLOG(lvl, parts) HNLOG(HN_LOGM_PRFS, lvl, parts)

// One more than the longest legal key, so that a key of 65 characters fills the whole window and
// shows itself as too long, while one of 64 still passes.
constexpr unsigned int kNameRead = 65;    // a key has at most 64 characters
constexpr unsigned int kValueMax = 8192;  // characters of a value
constexpr unsigned int kFileMax = 4096;   // a file must be shorter

// Lower-case letters end a key: "Abc = 1" gives the key "A", then finds 'b' where '=' is due, and
// the line is dropped.
bool isKeyChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
// The terminator counts as a line end, which is what stops the scanning loops at the end of the
// text.
bool isEol(unsigned char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Steps over a whole run of line breaks, so CR LF pairs and blank lines after a line vanish here.
// It stops on the terminator and never passes it, so calling it at the end of the text does no
// harm.
const unsigned char* skipLine(const unsigned char* p) {
    while (!isEol(*p)) ++p;
    while (*p == '\n' || *p == '\r') ++p;
    return p;
}

// Holds only a reference, so use it inside a single log expression and do not store it.
struct Quoted {
    const std::string& s;
};
HNStreamLogger& operator<<(HNStreamLogger& os, Quoted q) { return os << '"' << q.s.c_str() << '"'; }

typedef std::map<std::string, std::string> Pairs;

// Each turn of the loop deals with one line and leaves through skipLine, whether the line was kept
// or dropped; that is what guarantees progress. Only blanks are skipped around the key and '='; a
// tab before '=' makes the line fail.
void collect(const unsigned char* text, Pairs& pairs) {
    const unsigned char* p = text;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        // Comments count only at the start of a line. In "A = 5 // five" the value is "5 // five",
        // which still reads as the number 5, but the same tail after "true" spoils a BOOL.
        if (p[0] == '/' && p[1] == '/') {
            TLOG(4, "Tunables - // comment found -> skip line");
            p = skipLine(p);
            continue;
        }
        std::string key;
        try {
            unsigned char name[kNameRead + 1] = {0};
            HNSys::strncpy(name, p, kNameRead, false);
            unsigned int n = 0;
            while (n < kNameRead && isKeyChar(name[n])) ++n;
            if (n == 0 || n == kNameRead) {
                TLOG(2, "Tunables - bad read name -> skip line : " << HNLogBlob(name, n, 0, 0));
                p = skipLine(p);
                continue;
            }
            key.assign(reinterpret_cast<const char*>(name), n);
            // Advance by the key alone, because name may also hold what follows it on the line.
            p += n;
        } catch (HNException& e) {
            HN_REPORT(e, "ECSP");
            TLOG(2, "Tunables - cannot read name -> skip line");
            p = skipLine(p);
            continue;
        }
        while (*p == ' ') ++p;
        if (*p != '=') {
            TLOG(2, "Tunables - cannot find '=' ('" << HNStreamLogger::BASE_HEX << "0x" << static_cast<unsigned int>(*p)
                                                    << HNStreamLogger::BASE_DEC << "') for key = " << Quoted{key}
                                                    << " -> skip line");
            p = skipLine(p);
            continue;
        }
        ++p;
        while (*p == ' ') ++p;
        std::string value;
        try {
            // The scan gives up at 8193 characters, so 8192 is the longest value accepted.
            unsigned int len = 0;
            while (len <= kValueMax && !isEol(p[len])) ++len;
            if (len > kValueMax) {
                TLOG(2, "Tunables - read value too long -> skip line : " << HNLogBlob(p, kValueMax + 1, 0, 0));
                p = skipLine(p);
                continue;
            }
            // Trailing blanks stay in the value: "true " is refused as a BOOL, whereas a number
            // simply ends at the blank.
            value.assign(reinterpret_cast<const char*>(p), len);
            p += len;
        } catch (HNException& e) {
            HN_REPORT(e, "ECSP");
            TLOG(2, "Tunables - cannot read value -> skip line");
            p = skipLine(p);
            continue;
        }
        // Logged before the insertion, so a repeated key shows all its values here although later
        // ones are not stored.
        TLOG(5, "Tunables - value found for key = " << Quoted{key} << " -> " << Quoted{value});
        pairs.emplace(key, value);  // the first occurrence of a key wins
        p = skipLine(p);
    }
}

// Reads the leading digits and ignores the rest: "12ab" gives 12. An empty text or "-5" gives 0,
// which the caller then raises to the minimum.
unsigned long long parseNumber(const std::string& key, const std::string& v) {
    unsigned long long x = 0;
    for (size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        // Below 2^60 another digit cannot overflow: the largest result is 11529215046068469759,
        // under the 64-bit limit. From 2^60 on, the digits read so far are kept.
        if (x >= (1ULL << 60)) {
            TLOG(2,
                 "Tunables - " << Quoted{key} << " -> Value too big for u64 (" << Quoted{v} << ") ; truncate to " << x);
            break;
        }
        x = x * 10 + static_cast<unsigned long long>(v[i] - '0');
    }
    return x;
}

// The entry's type alone decides how t.value is cast, so it must match the variable behind the
// pointer. min and max are used for the two number types only.
void apply(const HNTunablesS& t, const std::string& key, const std::string& v) {
    switch (t.type) {
        case HN_TUNABLE_TYPE_U32:
        case HN_TUNABLE_TYPE_U64: {
            unsigned long long x = parseNumber(key, v);
            // With min 10 and max 100, "500" becomes 100 and "abc", read as 0, becomes 10.
            if (x > t.max) {
                TLOG(3, "Tunables - " << Quoted{key} << " -> Value too big for max = " << t.max << " (" << x
                                      << ") ; set to max value");
                x = t.max;
            } else if (x < t.min) {
                TLOG(3, "Tunables - " << Quoted{key} << " -> Value too low for min = " << t.min << " (" << x
                                      << ") ; set to min value");
                x = t.min;
            }
            if (t.type == HN_TUNABLE_TYPE_U32) {
                // Needed when the entry's max is itself above 32 bits: without it the cast would
                // turn 4294967296 into 0.
                if (x > 4294967295ULL) {
                    TLOG(2, "Tunables - " << Quoted{key} << " -> Value too big for u32 (" << x << ") ; set to max u32");
                    x = 4294967295ULL;
                }
                *static_cast<uint32_t*>(t.value) = static_cast<uint32_t>(x);
                TLOG(4, "Tunables - " << Quoted{key} << " -> Value (U32) updated to : " << x);
            } else {
                *static_cast<uint64_t*>(t.value) = x;
                TLOG(4, "Tunables - " << Quoted{key} << " -> Value (U64) updated to : " << x);
            }
            break;
        }
        case HN_TUNABLE_TYPE_BOOL:
            // The match is exact, so "TRUE" or "1" leaves the old value in place.
            if (v == "true" || v == "false") {
                *static_cast<bool*>(t.value) = v == "true";
                TLOG(4, "Tunables - " << Quoted{key} << " -> Value (BOOL) updated to " << v.c_str());
            } else {
                TLOG(2,
                     "Tunables - " << Quoted{key} << " -> Value (BOOL) cannot be updated (bad value) : " << Quoted{v});
            }
            break;
        case HN_TUNABLE_TYPE_STR:
            try {
                // The size passed is 8193, room for the longest accepted value and its terminator;
                // the destination of a STR entry must be that large.
                HNSys::strncpy(static_cast<unsigned char*>(t.value), reinterpret_cast<const unsigned char*>(v.c_str()),
                               kValueMax + 1, true);
                TLOG(4, "Tunables - " << Quoted{key} << " -> Value (STR) updated to : " << Quoted{v});
            } catch (HNException& e) {
                HN_REPORT(e, "ECSP");
                TLOG(2,
                     "Tunables - " << Quoted{key}
                                   << " -> Error updating with string (inconsistant truncated value) : " << Quoted{v});
            }
            break;
        default: TLOG(2, "Tunables - unmanaged type = " << t.type); break;
    }
}

}  // namespace

// Parses the whole text first, then walks the table, so settings change in table order and not in
// text order. Keys without an entry are ignored, and entries without a key keep their value.
void HNTunables::tunablesUpdate(const unsigned char* text, HNTunablesS* table, unsigned int count) {
    if (text == nullptr || (table == nullptr && count != 0)) return;
    try {
        Pairs pairs;
        collect(text, pairs);
        for (unsigned int i = 0; i < count; ++i) {
            const HNTunablesS& t = table[i];
            // An entry lacking a name or a destination is passed over; building the lookup string
            // from a null name would be undefined.
            if (t.name == nullptr || t.value == nullptr) continue;
            Pairs::const_iterator it = pairs.find(t.name);
            if (it != pairs.end()) apply(t, it->first, it->second);
        }
    } catch (...) {
        // Also catches what collect lets through, such as a failed allocation. Entries applied
        // before the error keep their new values.
        TLOG(2, "Tunables - unexpected error while updating");
    }
}

void HNTunablesBase::tunablesUpdate(const unsigned char* text) {
    // The division gives the entry count only while tunablesBase is visible as an array and not as
    // a pointer.
    HNTunables::tunablesUpdate(text, tunablesBase, sizeof tunablesBase / sizeof tunablesBase[0]);
}

// True means that the text was handed to the parser, not that a setting changed.
bool HNTunablesBase::tunablesUpdateFromFile(const unsigned char* path) {
    bool parsed = false;
    try {
        if (!HNFile::exists(path)) return false;
        HNFile f;
        // A FIFO without a writer or a device at the path must not hold the
        // program up; a pipe that holds a text (a shell's <(...)) is read.
        f.open(path, HN_OPENMODE_RDONLY, HN_OPENFLAG_NOWAIT);
        unsigned char buf[kFileMax + 1];
        unsigned int n = f.read(buf, kFileMax);
        // A count of 4096 cannot tell a file that just fits from one that was cut, so it is
        // refused; 4095 is the most accepted. An empty file also yields false.
        if (n >= 1 && n < kFileMax) {
            buf[n] = '\0';
            tunablesUpdate(buf);
            parsed = true;
        }
        f.close();
    }
    HN_CATCH_IGNORED
    return parsed;
}
