// The process-wide logger.
#include "HNLog.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {
const char* const kModuleNames[HN_LOGM_COUNT] = {
    "ROOT", "DBWR", "AGGR", "FMGR", "HPSF", "SCAN", "CHDB", "TKDB", "CHGM", "FDRV", "CMMT", "FLTM", "NETW", "RSTR",
    "RLDB", "OSAL", "PRFS", "EXCP", "SPEC", "ZOMA", "CLUP", "ERRS", "INTF", "MIRR", "IDLE", "BLCK", "SADM", "TOOL",
    "ADTI", "MVMT", "MVAG", "CTXM", "PROC", "BRSH", "SHSS", "EVTS", "VOLS", "REPL", "ASVC", "AAPI", "ADST", "AGST",
    "WEBR", "HTTP", "SMTP", "ALLO", "THRD", "AFIL", "ABMR", "WEBS", "SHTD", "MULT", "HIST"};

// Level 8 really is "DGB": readers of existing logs grep for it.
const char* const kLevelNames[10] = {"NFY", "EL2", "ERR", "WRN", "INF", "DBG", "DBG", "DBG", "DGB", "DBG"};

const int kDefaultLevel = 2;

struct Locked {
    HNMutexSilent& m;
    explicit Locked(HNMutexSilent& mx) : m(mx) { m.lock(); }
    ~Locked() { m.unlock(); }
};

// getpid costs a system call per line; the pid only changes in a fork child.
std::atomic<unsigned int> cachedPid{0};
void forgetPidInChild() { cachedPid.store(0, std::memory_order_relaxed); }

unsigned int processId() {
    unsigned int pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, forgetPidInChild);
        (void)registered;
        pid = static_cast<unsigned int>(getpid());
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// One line onto a stdio stream in as few writes as possible, the stream
// locked throughout so that no other writer of it cuts the line; flushed at
// the end.
class LineOut {
public:
    explicit LineOut(FILE* f) : _f(f) { flockfile(_f); }
    ~LineOut() {
        flush();
        fflush_unlocked(_f);
        funlockfile(_f);
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const char* s, size_t n) {
        if (_n + n > sizeof _buf) {
            flush();
            if (n > sizeof _buf) {
                fwrite_unlocked(s, 1, n, _f);
                return;
            }
        }
        std::memcpy(_buf + _n, s, n);
        _n += n;
    }
    void hex(unsigned long long v) {
        char digits[16];
        size_t n = 0;
        do {
            digits[sizeof digits - ++n] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        put(digits + sizeof digits - n, n);
    }
    void dec(int v) {
        char digits[16];
        std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
        put(digits, static_cast<size_t>(r.ptr - digits));
    }

private:
    void flush() {
        if (_n != 0) fwrite_unlocked(_buf, 1, _n, _f);
        _n = 0;
    }
    FILE* _f;
    char _buf[512];
    size_t _n = 0;
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

HNLog* HNLog::_singleton = nullptr;

HNLog* HNLog::_create() {
    if (!HNSingletonMutex::ready) return nullptr;
    Locked guard(HNSingletonMutex::_mutex);
    HNLog* l = __atomic_load_n(&_singleton, __ATOMIC_ACQUIRE);
    if (l == nullptr) {
        try {
            l = new HNLog();
        } catch (...) {
            return nullptr;  // a statement never throws because of logging
        }
        __atomic_store_n(&_singleton, l, __ATOMIC_RELEASE);
    }
    return l;
}

void HNLog::destroyLogger() {
    HNLog* l = __atomic_exchange_n(&_singleton, static_cast<HNLog*>(nullptr), __ATOMIC_ACQ_REL);
    delete l;
}

const char* HNLog::moduleName(int module) {
    return (module >= 0 && module < HN_LOGM_COUNT) ? kModuleNames[module] : "";
}

const char* HNLog::levelName(int level) { return (level >= 0 && level <= 9) ? kLevelNames[level] : ""; }

HNLog::HNLog() : _current(&_defCb) {
    // A failing write surfaces as ios_base::failure, which the log statement
    // turns into the missed-log notice instead of a silently cut line. A
    // stream that only failed refuses every later write as well (the closing
    // NUL too), so failbit is as fatal to the line as badbit.
    _stream.exceptions(std::ios::badbit | std::ios::failbit);
    _init();
}

HNLog::~HNLog() = default;

void HNLog::_init() {
    for (auto& l : _levels) l.store(kDefaultLevel, std::memory_order_relaxed);
}

void HNLog::setLevel(int module, int level) {
    if (module < 0 || module >= HN_LOGM_COUNT) return;
    Locked guard(_mutex);
    _levels[module].store(level, std::memory_order_relaxed);
}

void HNLog::setLevels(const char* config) {
    Locked guard(_mutex);
    try {
        _init();
        const char* p = config == nullptr ? "" : config;
        if (isDigit(p[0]) && p[1] == ';') p += 2;
        while (*p != '\0' && *p != '\n' && *p != '\r' && *p != ' ') {
            // Each test stops at the first mismatch, so a short tail is never
            // read past its NUL.
            bool ok = isUpper(p[0]) && isUpper(p[1]) && isUpper(p[2]) && isUpper(p[3]) && p[4] == ':' &&
                      isDigit(p[5]) && p[6] == ';';
            if (!ok) {
                std::fprintf(stderr, "HNLog::readConfig -> bad config ([...];%s)\n", p);
                std::fflush(stderr);
                return;
            }
            for (int m = 0; m < HN_LOGM_COUNT; ++m) {
                if (std::memcmp(p, kModuleNames[m], 4) == 0) {
                    _levels[m].store(p[5] - '0', std::memory_order_relaxed);
                    break;
                }
            }
            p += 7;
        }
    } catch (...) {
        std::fputs("HNLog::readConfig -> Undefined error\n", stderr);
        std::fflush(stderr);
    }
}

HNLogCb* HNLog::setCallback(HNLogCb* cb) {
    Locked guard(_mutex);
    return _current.exchange(cb);
}

void HNLog::prepareLog(HNLogMType module, int level, const char* file, int line, const char* func) {
    HNLogCb* cb = _current.load(std::memory_order_relaxed);
    if (cb == nullptr) return;
    // The callback reads up to the first NUL; make sure there is one even
    // when a caller skipped the statement's terminator.
    size_t n = _stream.written();
    if (n == 0 || (_stream.data()[n - 1] != '\0' && std::memchr(_stream.data(), '\0', n) == nullptr)) _stream.put('\0');
    unsigned long long tid = 0;
    osal_getThreadID(&tid);
    cb->log(processId(), tid, moduleName(module), levelName(level), file == nullptr ? "" : file, line,
            func == nullptr ? "" : func, _stream.data());
}

void HNLog::HNLogDefCb::log(unsigned int pid, unsigned long long tid, const char* module, const char* level,
                            const char* file, int line, const char* /*func*/, const char* text) {
    // The bytes of "0x%x,0x%llx - %s:%s [ %s:%d ] - %s\n", composed by hand:
    // fprintf's parsing of that format cost as much as building the text.
    LineOut out(stdout);
    out.put("0x", 2);
    out.hex(pid);
    out.put(",0x", 3);
    out.hex(tid);
    out.put(" - ", 3);
    out.put(module);
    out.put(":", 1);
    out.put(level);
    out.put(" [ ", 3);
    out.put(file);
    out.put(":", 1);
    out.dec(line);
    out.put(" ] - ", 5);
    out.put(text);
    out.put("\n", 1);
}

void HNLog::missedLog(const char* func, int line) {
    std::fprintf(stderr, "Log error (missed): %s (line %d)\n", func == nullptr ? "" : func, line);
    std::fflush(stderr);
}
