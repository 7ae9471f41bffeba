// Printer of a long string abbreviated to its beginning and its end, so
// that paths and reply texts do not swamp a log line.
//
//   HNLOG(HN_LOGM_ROOT, 4, "path " << HNLogHStr(path, 20, 20));
#pragma once
#include <cstdint>
#include "HNStreamLogger.h"

class HNLogHStr : public HNStreamLoggerImpl {
public:
    HNLogHStr(const unsigned char* string, uint32_t head, uint32_t tail) : _string(string), _head(head), _tail(tail) {}
    HNLogHStr(const char* string, uint32_t head, uint32_t tail)
        : HNLogHStr(reinterpret_cast<const unsigned char*>(string), head, tail) {}
    // A string shorter than head + tail prints whole within double quotes;
    // a longer one as head characters, "...", tail characters.
    void print(std::ostringstream& os) const override;

private:
    const unsigned char* _string;
    uint32_t _head;
    uint32_t _tail;
};
