// HNSys: clock, interruptible sleeps, randomness, process exits, time-zone
// and memory figures.
#include <openssl/err.h>
#include <openssl/rand.h>

#include <iostream>

#include "HNException.h"
#include "HNSys.h"
#include "HNSys_seam.h"
#include "osal_sys.h"

// Zero marks the counter as not started; getWeakSeqID() then takes its first value from the clock.
unsigned long long HNSys::_uniqID = 0;
bool HNSys::_randInit = false;

// Both HNRand functions call through this pointer, so a replacement affects them together. It must
// keep the results of RAND_bytes: 1 for success, 0 or -1 for failure.
int (*hnRandBytes)(unsigned char* buf, int num) = RAND_bytes;

namespace {
// Longest single sleep, and so roughly the longest delay before a termination request is noticed.
const unsigned int kSliceMs = 1000;
}

TimeoutTerminator::TimeoutTerminator(unsigned long long timeoutMs) : _start(HNSys::timeMs()), _timeout(timeoutMs) {}

// Comparing the elapsed time, not a computed end time, keeps a very large timeout from
// overflowing. A timeout of 0 asks to stop at once.
bool TimeoutTerminator::chkTerminate() { return HNSys::timeMs() - _start >= _timeout; }

unsigned long long HNSys::timeMs() {
    unsigned long long ms = 0;
    try {
        if (osal_getMs(&ms) != 0) HNTHROW(HNException::HN_EXC_ERROR, "timeMs: Cannot get time in ms");
    }
    HN_CATCH_ECT
    return ms;
}

void HNSys::sleepMs(unsigned int ms, HNTermIntf* term, const char* reason) {
    HNLOG(HN_LOGM_IDLE, 4, "sleep " << ms << " ms : \"" << reason << "\"");
    unsigned int remaining = ms;
    while (remaining != 0) {
        // 2500 ms are slept as 1000, 1000 and 500.
        const unsigned int slice = remaining < kSliceMs ? remaining : kSliceMs;
        // Asked before each slice, so a request already pending returns without sleeping at all.
        // With ms == 0 the loop, and this question, are skipped.
        if (term != nullptr && term->chkTerminate()) {
            HNLOG(HN_LOGM_IDLE, 5, "Sleep interrupted due to requested termination : \"" << reason << "\"");
            return;
        }
        // Reduced whether or not the sleep succeeds; a failing OS call is logged and the loop
        // still comes to an end.
        remaining -= slice;
        if (osal_doSleep(slice) < 0) HNLOG(HN_LOGM_IDLE, 1, "Cannot sleep " << remaining << " ms");
    }
}

void HNSys::sleep(unsigned int seconds, HNTermIntf* term, const char* reason) {
    HNLOG(HN_LOGM_IDLE, 4, "sleep " << seconds << " s : \"" << reason << "\"");
    // Counting whole seconds avoids converting to ms, which would overflow 32 bits above 4294967
    // seconds.
    for (unsigned int i = 0; i < seconds; ++i) {
        if (term != nullptr && term->chkTerminate()) {
            HNLOG(HN_LOGM_IDLE, 5, "Sleep interrupted due to requested termination : \"" << reason << "\"");
            return;
        }
        // The terminator was asked just above, and one slice is too short to need a second
        // question, hence the null.
        sleepMs(kSliceMs, nullptr, reason);
    }
}

unsigned long long HNSys::getWeakSeqID() {
    if (_uniqID == 0) {
        const unsigned long long first = timeMs();
        // The first call returns the clock value itself and stores the next one: starting at 5000,
        // the calls give 5000, 5001, 5002.
        _uniqID = first + 1;
        return first;
    }
    return _uniqID++;
}

void HNSys::_initRandom() {
    if (_randInit) return;
    // Runs before the flag is set, so if the clock call throws, the next call tries again.
    const unsigned long long now = timeMs();
    RAND_seed(&now, sizeof now);
    _randInit = true;
}

unsigned long long HNSys::HNRand() {
    try {
        _initRandom();
        // Draws again on a zero, which keeps 0 out of the results; a failure leaves the loop by
        // throwing.
        for (;;) {
            unsigned long long value = 0;
            const int rc = hnRandBytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
            if (rc == 0) {
                HNTHROW(HNException::HN_EXC_ERROR, "random (init): RAND_bytes error : " << ERR_get_error());
            } else if (rc == -1) {
                HNTHROW(HNException::HN_EXC_ERROR,
                        "random (init): RAND_bytes error (not supported by the current RAND method)");
            }
            if (value != 0) return value;
        }
    }
    HN_CATCH_ECT
}

// Fills buf with len bytes. Zero bytes are kept here, unlike a zero value in the other form, and
// len limits one call to 65535 bytes.
void HNSys::HNRand(void* buf, unsigned short len) {
    try {
        _initRandom();
        const int rc = hnRandBytes(static_cast<unsigned char*>(buf), len);
        if (rc == 0) {
            HNTHROW(HNException::HN_EXC_ERROR, "random: RAND_bytes error : " << ERR_get_error());
        } else if (rc == -1) {
            HNTHROW(HNException::HN_EXC_ERROR, "random: RAND_bytes error (not supported by the current RAND method)");
        }
    }
    HN_CATCH_ECT
}

unsigned int HNSys::getPID() {
    unsigned int pid = 0;
    try {
        if (osal_getPid(&pid) != 0) HNTHROW(HNException::HN_EXC_ERROR, "getPID: Cannot get PID");
    }
    HN_CATCH_ECT
    return pid;
}

void HNSys::exitNoErr() { osal_exit(0); }

void HNSys::exitErr(unsigned short code) { osal_exit(code); }

void HNSys::exitRLDB() { osal_exit(97); }

int HNSys::getTZOffset() {
    try {
        int offset = 0;
        if (osal_getTZOffset(&offset) != 0) HNTHROW(HNException::HN_EXC_ERROR, "Cannot get timezone offset");
        // A negative or zero offset is a valid result, so callers cannot recognise the fallback 0
        // given to the catch macro below.
        return offset;
    }
    HN_CATCH_ECSP(return 0)
}

int HNSys::getIniTZOffset() {
    try {
        int offset = 0;
        if (osal_getIniTZOffset(&offset) != 0) HNTHROW(HNException::HN_EXC_ERROR, "Cannot get timezone offset");
        return offset;
    }
    HN_CATCH_ECSP(return 0)
}

unsigned long long HNSys::getRAMInfos(unsigned int& first, unsigned int& second) {
    try {
        unsigned long long physicalMB = 0;
        if (osal_getRAMInfos(second, first, physicalMB) != 0) HNTHROW(HNException::HN_EXC_ERROR, "Cannot get RAM used");
        // Only the physical memory is returned; the other two figures go out through the reference
        // parameters.
        return physicalMB;
    }
    HN_CATCH_ECSP(return 0)
}

void HNSys::dbg__printStackAddr(const char* label) {
    // Exists only for its address, which shows roughly how deep the stack is at the call.
    int local = 0;
    std::cout << (label != nullptr ? label : "(null)") << " -> addr = " << static_cast<const void*>(&local)
              << std::endl;
}
