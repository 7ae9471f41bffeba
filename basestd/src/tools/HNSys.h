// System utilities: checked string and memory functions, number parsing,
// hexadecimal and URL coding, valid UTF-8 copies (string part), and the
// clock, sleeps, randomness, exits, time-zone and memory figures (time part).
#pragma once
#include <cstdint>
#include <string>
#include "hnBase.h"

// Lets a long wait ask whether it should give up. The sleep functions take a pointer to one, and
// null means that the wait cannot be interrupted.
class HNTermIntf : public hn_interface_base_qualifier {
public:
    // Polled repeatedly during a sleep, so it should answer quickly; true ends the wait.
    virtual bool chkTerminate() = 0;
};

// Asks to stop once `timeout` ms have passed since construction.
class TimeoutTerminator : public HNTermIntf {
public:
    explicit TimeoutTerminator(unsigned long long timeoutMs);
    bool chkTerminate() override;

private:
    // Clock value in ms taken at construction; it is not renewed, so an object measures one period
    // only.
    unsigned long long _start;
    unsigned long long _timeout;
};

// A set of static functions. The only state is the two members at the end, used by the sequence
// numbers and the random functions.
class HNSys {
public:
    // --- strings, numbers, encodings (never null-unsafe: they throw) ---
    static unsigned int strlen(const unsigned char* s);
    // size is the full room in dst, including the byte for the NUL.
    static void strncpy(unsigned char* dst, const unsigned char* src, unsigned int size, bool throwOnOverflow);
    static bool strIsEqual(const unsigned char* a, const unsigned char* b);
    static bool strIsNEqual(const unsigned char* a, const unsigned char* b, unsigned int n);
    static void memcpy(void* dst, const void* src, unsigned int n);
    // Returns 0 on bad input, so only ok tells a failure from a real zero; ok may be null.
    static unsigned long long atoll(const char* s, bool* ok);
    // Returns whether the parse succeeded; v becomes 0 when it did not.
    static bool atoll(const char* s, unsigned long long& v);
    static unsigned long long atoll16(const char* s, bool* ok);
    static bool atoll16(const char* s, unsigned long long& v);
    static unsigned int decodeURLtoUTF8(const unsigned char* src, unsigned char* dst, unsigned int size);
    static unsigned int encodeURLfromUTF8(const unsigned char* src, unsigned char* dst, unsigned int size);
    // Writes digits only, without a final NUL; the result is the number of characters written.
    static unsigned int convertBinToHex(const void* bin, unsigned int len, unsigned char* out, unsigned int outSize,
                                        bool lowerCase);
    static unsigned int convertBinToHex(const void* bin, unsigned int len, char* out, unsigned int outSize,
                                        bool lowerCase);
    static unsigned int convertBinToHex(const void* bin, unsigned int len, signed char* out, unsigned int outSize,
                                        bool lowerCase);
    static unsigned int convertBinToHexStrNull(const void* bin, unsigned int len, unsigned char* out,
                                               unsigned int outSize);
    // The result is the number of bytes decoded, which is less than hexLen / 2 when a character is
    // not a digit.
    static unsigned int convertHexToBin(const unsigned char* hex, unsigned int hexLen, void* out, unsigned int outSize);
    static unsigned int convertHexStrNullToBin(const unsigned char* hex, unsigned int hexLen, void* out,
                                               unsigned int outSize);
    // Replaces the content of out and returns its new size in bytes; a null input gives an empty
    // string.
    static size_t fixedUTF8(const unsigned char* in, std::string& out);

    // --- time, randomness, sleeping, termination ---
    static unsigned long long timeMs();
    static void sleepMs(unsigned int ms, HNTermIntf* term, const char* reason);
    static void sleep(unsigned int seconds, HNTermIntf* term, const char* reason);
    // Counts up from the clock value at the first call, so the values are predictable.
    static unsigned long long getWeakSeqID();
    static void _initRandom();
    // Never returns 0, so callers can use 0 to mean "no value".
    static unsigned long long HNRand();
    static void HNRand(void* buf, unsigned short len);
    static unsigned int getPID();
    [[noreturn]] static void exitNoErr();
    [[noreturn]] static void exitErr(unsigned short code);
    [[noreturn]] static void exitRLDB();
    static int getTZOffset();
    static int getIniTZOffset();
    static unsigned long long getRAMInfos(unsigned int& first, unsigned int& second);
    static void dbg__printStackAddr(const char* label);

    // Next value of getWeakSeqID(); 0 means that it has not been started yet.
    static unsigned long long _uniqID;
    static bool _randInit;
};
