// The stream in which a log line is built, and the value printers: strings
// never crash on null, pointers carry an "@" prefix, booleans print as words,
// byte buffers and string arrays have printable wrappers.
#pragma once
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include "hnBase.h"

class HNStreamLoggerImpl : public hn_interface_base_qualifier {
public:
    virtual void print(std::ostringstream& os) const = 0;
};

struct HNStreamLoggerAdapter {
    const HNStreamLoggerImpl* impl;
};

class HNStreamLogger : public std::ostringstream {
public:
    // Fixed underlying type: out-of-range values are legal and print a notice.
    enum Base : int { BASE_OCT = 0, BASE_DEC = 1, BASE_HEX = 2 };
    enum Spec : int { SPEC_ENDL = 0 };

    // Lines look the same whatever locale the program made global: numbers
    // are never grouped.
    HNStreamLogger();

    // Rewinds the write position without discarding the buffer; the text of
    // a line ends at the NUL every log statement writes after it.
    void clear();

    // Start of the line buffer; valid until the next write.
    const char* data() const;
    // Number of bytes written since the last clear().
    size_t written() const;
};

// Every streaming operation returns the same HNStreamLogger for chaining.
HNStreamLogger& operator<<(HNStreamLogger& s, char v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned char v);
HNStreamLogger& operator<<(HNStreamLogger& s, const char* v);
HNStreamLogger& operator<<(HNStreamLogger& s, char* v);
HNStreamLogger& operator<<(HNStreamLogger& s, const unsigned char* v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned char* v);
HNStreamLogger& operator<<(HNStreamLogger& s, const std::string& v);
HNStreamLogger& operator<<(HNStreamLogger& s, bool v);
HNStreamLogger& operator<<(HNStreamLogger& s, const void* v);
HNStreamLogger& operator<<(HNStreamLogger& s, void* v);
HNStreamLogger& operator<<(HNStreamLogger& s, long long v);
HNStreamLogger& operator<<(HNStreamLogger& s, long v);
HNStreamLogger& operator<<(HNStreamLogger& s, int v);
HNStreamLogger& operator<<(HNStreamLogger& s, short v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned long long v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned long v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned int v);
HNStreamLogger& operator<<(HNStreamLogger& s, unsigned short v);
HNStreamLogger& operator<<(HNStreamLogger& s, float v);
HNStreamLogger& operator<<(HNStreamLogger& s, double v);
HNStreamLogger& operator<<(HNStreamLogger& s, long double v);
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLoggerAdapter v);
HNStreamLogger& operator<<(HNStreamLogger& s, const HNStreamLoggerImpl& v);
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLogger::Base v);
HNStreamLogger& operator<<(HNStreamLogger& s, HNStreamLogger::Spec v);
// Standard manipulators (std::hex, std::endl...) keep the chain on the
// HNStreamLogger printers.
HNStreamLogger& operator<<(HNStreamLogger& s, std::ios_base& (*m)(std::ios_base&));
HNStreamLogger& operator<<(HNStreamLogger& s, std::ostream& (*m)(std::ostream&));

class HNLogBlob : public HNStreamLoggerImpl {
public:
    HNLogBlob(const void* data, uint64_t size, uint64_t offset = 0, int mode = 0)
        : _data(static_cast<const unsigned char*>(data)), _size(size), _offset(offset), _mode(mode) {}
    void print(std::ostringstream& os) const override;

private:
    const unsigned char* _data;
    uint64_t _size;
    uint64_t _offset;
    int _mode;  // 0 hex dump, 1 hex string, other: nothing
};

template <typename T>
class HNLogTabl : public HNStreamLoggerImpl {
public:
    HNLogTabl(const T* items, uint32_t count, const char* sep) : _items(items), _count(count), _sep(sep) {}
    void print(std::ostringstream& os) const override;

private:
    const T* _items;
    uint32_t _count;
    const char* _sep;
};
template <>
void HNLogTabl<const unsigned char*>::print(std::ostringstream& os) const;
extern template class HNLogTabl<const unsigned char*>;
