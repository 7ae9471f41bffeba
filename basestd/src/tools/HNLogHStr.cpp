#include "HNLogHStr.h"

#include <cstring>
#include "HNException.h"

void HNLogHStr::print(std::ostringstream& os) const {
    if (_string == nullptr) {
        os << "\"<null>\"";
        return;
    }
    // Measured here rather than with HNSys::strlen: this runs under the
    // logger mutex, and a throw report from inside would wait on it forever.
    // The log statement turns the exception into its missed-log notice.
    size_t len = std::strlen(reinterpret_cast<const char*>(_string));
    if (len > 0xffffffffULL) throw HNException(HNException::HN_EXC_ERROR);
    const char* s = reinterpret_cast<const char*>(_string);
    if (static_cast<uint64_t>(len) < static_cast<uint64_t>(_head) + _tail) {
        os << '"';
        os.write(s, static_cast<std::streamsize>(len));
        os << '"';
    } else {
        os.write(s, _head);
        os << "...";
        os.write(s + len - _tail, _tail);
    }
}
