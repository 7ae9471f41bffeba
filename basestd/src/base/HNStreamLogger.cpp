// Printers of the stream logger.
#include "HNStreamLogger.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <locale>

namespace {
// Reads the put area of a string buffer without copying it: str() would
// allocate on every line.
struct PutArea : std::stringbuf {
    // Turns the parts of a log statement into bytes in the stream's string buffer, which the
    // logger reads in place through data() and written(). Characters, C strings and integers are
    // copied straight into the buffer when the stream's state and formatting would not alter them;
    // otherwise, and for floating-point values, the standard inserters do the work. A line starts
    // with clear() and needs a closing NUL before data() can be read as a C string. Blob and table
    // printers write into the same stream.
    static const char* begin(const std::stringbuf* b) { return (b->*&PutArea::pbase)(); }
    // Naming pptr through the derived struct satisfies protected access, yet the member pointer
    // has the base class's type, so it works on a buffer that is not a PutArea.
    static const char* cur(const std::stringbuf* b) { return (b->*&PutArea::pptr)(); }
};

// Selects the standard inserters. Without the cast, the operators below would pick themselves
// again and recurse without end.
std::ostream& base(HNStreamLogger& s) { return static_cast<std::ostream&>(s); }

// Fast paths. The standard inserters reach the buffer through a sentry, the
// locale's facets and several layers of calls, which cost more than the line
// itself; where they could not change a byte (a good stream, no field width,
// the classic locale, plain decimal numbers) the text goes straight into the
// buffer. Anything else takes the standard road.
int localeWord() {
    // One index for the whole process; each stream keeps its own value under it.
    static const int index = std::ios_base::xalloc();
    return index;
}
// The word is 0 while the stream has the classic locale.
void onLocaleChange(std::ios_base::event e, std::ios_base& s, int index) {
    // The erase event is skipped because the stream's words are about to be discarded. On imbue,
    // getloc() already returns the new locale.
    if (e != std::ios_base::erase_event) s.iword(index) = s.getloc() == std::locale::classic() ? 0 : 1;
}
// A pending width sends the value down the standard road, which pads it and resets the width to 0,
// so the fast path applies again to the next item.
bool plain(HNStreamLogger& s) { return s.good() && s.width() == 0 && s.iword(localeWord()) == 0; }
bool plainDecimal(HNStreamLogger& s) {
    // An empty base field also prints decimal. With showpos, 5 must appear as "+5", and with hex,
    // 255 as "ff", so both are left to the standard inserter.
    const std::ios::fmtflags f = s.flags() & (std::ios::basefield | std::ios::showpos);
    return (f == std::ios::dec || f == 0) && plain(s);
}
// Reports a short write as ostream::write does. On a stream with exceptions enabled for badbit, as
// the logger's is, setstate throws here.
void write(HNStreamLogger& s, const char* p, size_t n) {
    if (s.rdbuf()->sputn(p, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
        s.setstate(std::ios::badbit);
}
template <typename T>
HNStreamLogger& number(HNStreamLogger& s, T v) {
    if (plainDecimal(s)) {
        // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
        // cannot run out of room.
        char digits[24];
        std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
        write(s, digits, static_cast<size_t>(r.ptr - digits));
    } else {
        base(s) << v;
    }
    return s;
}

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Keeps a blob's formatting from leaking into the numbers that follow it in the line.
void decimalAgain(std::ostream& os) {
    os.setf(std::ios::dec, std::ios::basefield);
    os.unsetf(std::ios::showbase | std::ios::uppercase);
    os.fill(' ');
}
}  // namespace

HNStreamLogger::HNStreamLogger() {
    // Registered before the imbue so that this and later locale changes update the word;
    // registering alone does not run the callback.
    register_callback(onLocaleChange, localeWord());
    imbue(std::locale::classic());
}

void HNStreamLogger::clear() {
    // A stream left failed by the previous line refuses to seek, and the
    // logger's stream throws on failure: rewind the buffer itself, so that
    // clearing never depends on the previous line's outcome nor throws.
    std::ostringstream::clear();
    // Only the put position moves back, so the memory is reused and the old bytes remain. After a
    // 10-byte line, a 4-byte one leaves bytes 4 to 9 as they were, which is why readers need
    // written() or a closing NUL. Base, fill and width also survive a clear.
    rdbuf()->pubseekpos(0, std::ios::out);
    std::ostringstream::clear();
}

// Points into the live buffer: a later write may move it, and the text has no NUL unless one was
// streamed.
const char* HNStreamLogger::data() const { return PutArea::begin(rdbuf()); }

size_t HNStreamLogger::written() const {
    const char* b = PutArea::begin(rdbuf());
    return b == nullptr ? 0 : static_cast<size_t>(PutArea::cur(rdbuf()) - b);
}

HNStreamLogger& operator<<(HNStreamLogger& s, char v) {
    if (plain(s))
        write(s, &v, 1);
    else
        base(s) << v;
    return s;
}
// Prints the character, not its number: 65 gives "A".
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned char v) { return s << static_cast<char>(v); }
HNStreamLogger& operator<<(HNStreamLogger& s, const char* v) {
    // The standard inserter and strlen both require a non-null pointer.
    if (v == nullptr) v = "(null)";
    if (plain(s))
        write(s, v, std::strlen(v));
    else
        base(s) << v;
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, char* v) { return s << static_cast<const char*>(v); }
HNStreamLogger& operator<<(HNStreamLogger& s, const unsigned char* v) { return s << reinterpret_cast<const char*>(v); }
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned char* v) { return s << reinterpret_cast<const char*>(v); }
// A width set beforehand is not consumed here but stays pending: setw(6), the string "ab" and then
// 7 give "ab" followed by 7 padded to six places.
HNStreamLogger& operator<<(HNStreamLogger& s, const std::string& v) {
    // Written whole, as ostream::write does: no field width, no locale.
    if (s.good())
        write(s, v.data(), v.size());
    else
        s.write(v.data(), static_cast<std::streamsize>(v.size()));
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, bool v) { return s << (v ? "true" : "false"); }
HNStreamLogger& operator<<(HNStreamLogger& s, const void* v) {
    if (v == nullptr) {
        base(s) << "@0";
    } else {
        // On a 64-bit platform this is 20 bytes: "@0x", 16 digits and the NUL, an exact fit.
        char buf[2 + 2 * sizeof(void*) + 2];
        std::snprintf(buf, sizeof(buf), "@0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
        base(s) << buf;
    }
    // A pointer ends any earlier hex or octal setting, so numbers after it print in decimal
    // without a prefix.
    s.setf(std::ios::dec, std::ios::basefield);
    s.unsetf(std::ios::showbase);
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, void* v) { return s << static_cast<const void*>(v); }
HNStreamLogger& operator<<(HNStreamLogger& s, long long v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, long v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, int v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, short v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned long long v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned long v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned int v) { return number(s, v); }
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned short v) { return number(s, v); }
// Floating-point values always take the standard road, where precision and notation flags apply.
HNStreamLogger& operator<<(HNStreamLogger& s, float v) {
    base(s) << v;
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, double v) {
    base(s) << v;
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, long double v) {
    base(s) << v;
    return s;
}

// An adapter without an implementation prints nothing.
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLoggerAdapter v) {
    if (v.impl != nullptr) v.impl->print(s);
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, const HNStreamLoggerImpl& v) {
    v.print(s);
    return s;
}

// The mask replaces the previous base rather than adding to it, and the new one lasts until
// something changes it.
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLogger::Base v) {
    switch (v) {
        case HNStreamLogger::BASE_OCT: s.setf(std::ios::oct, std::ios::basefield); break;
        case HNStreamLogger::BASE_DEC: s.setf(std::ios::dec, std::ios::basefield); break;
        case HNStreamLogger::BASE_HEX: s.setf(std::ios::hex, std::ios::basefield); break;
        default: s << " < unknown base " << static_cast<int>(v) << " > "; break;
    }
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLogger::Spec v) {
    if (v == HNStreamLogger::SPEC_ENDL) {
        s.put('\n');
        s.flush();
    } else {
        s << " < unknown spec " << static_cast<int>(v) << " > ";
    }
    return s;
}
// Returning the logger's own type keeps the rest of the chain on these overloads; the standard
// manipulator operators return a plain ostream, which would lose the null handling.
HNStreamLogger& operator<<(HNStreamLogger& s, std::ios_base& (*m)(std::ios_base&)) {
    m(s);
    return s;
}
HNStreamLogger& operator<<(HNStreamLogger& s, std::ostream& (*m)(std::ostream&)) {
    m(s);
    return s;
}

void HNLogBlob::print(std::ostringstream& os) const {
    if (_size == 0 || _data == nullptr) {
        os << "UNDEF";
        return;
    }
    // The size counts from the offset, so the bytes read are _offset up to _offset + _size, and
    // the caller must own that whole range.
    const unsigned char* p = _data + _offset;
    // Mode 1 gives one run of digits: the bytes 0a ff print as 0x0aff. Mode 0 gives a dump in rows
    // of 16, and other modes print nothing.
    if (_mode == 1) {
        os << "0x";
        char pair[2];
        for (uint64_t i = 0; i < _size; ++i) {
            pair[0] = kHexLower[p[i] >> 4];
            pair[1] = kHexLower[p[i] & 0x0f];
            os.write(pair, 2);
        }
        decimalAgain(os);
    } else if (_mode == 0) {
        // With more than one row, each row, the first included, starts on a new line so that the
        // columns align; up to 16 bytes stay on the log line itself.
        const bool multiLine = _size > 16;
        // offset label + 16 * 3 + 3 + 16 characters
        char line[32 + 48 + 3 + 16];
        for (uint64_t start = 0; start < _size; start += 16) {
            if (multiLine) {
                os << '\n';
                os.flush();
            }
            int n = std::snprintf(line, 32, "%04llX   ", static_cast<unsigned long long>(start));
            size_t at = static_cast<size_t>(n);
            // For 20 bytes, the row at 0000 holds 16 and the row at 0010 holds 4; the loop below
            // fills the 12 missing places with 36 blanks, keeping the text column in position.
            uint64_t inLine = (_size - start < 16) ? _size - start : 16;
            for (uint64_t i = 0; i < 16; ++i) {
                if (i < inLine) {
                    unsigned char b = p[start + i];
                    line[at++] = kHexUpper[b >> 4];
                    line[at++] = kHexUpper[b & 0x0f];
                    line[at++] = ' ';
                } else {
                    line[at++] = ' ';
                    line[at++] = ' ';
                    line[at++] = ' ';
                }
            }
            line[at++] = ' ';
            line[at++] = ' ';
            line[at++] = ' ';
            for (uint64_t i = 0; i < inLine; ++i) {
                unsigned char b = p[start + i];
                // Control bytes become dots, so a NUL cannot cut the log text short and a newline
                // cannot split the row.
                line[at++] = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
            }
            os.write(line, static_cast<std::streamsize>(at));
        }
        decimalAgain(os);
    }
}

// An empty table prints nothing, even when its item pointer is null. The first item is written
// outside the loop to avoid a leading separator: "a", null and "b" with "," give a,(null),b.
template <>
void HNLogTabl<const unsigned char*>::print(std::ostringstream& os) const {
    if (_count == 0) return;
    auto item = [](const unsigned char* v) { return v == nullptr ? "(null)" : reinterpret_cast<const char*>(v); };
    if (_items == nullptr) {
        os << "(null)";
        return;
    }
    const char* sep = _sep == nullptr ? "" : _sep;
    os << item(_items[0]);
    for (uint32_t i = 1; i < _count; ++i) os << sep << item(_items[i]);
}

// Must follow the specialisation above, which then supplies print() while the other members come
// from the template.
template class HNLogTabl<const unsigned char*>;
