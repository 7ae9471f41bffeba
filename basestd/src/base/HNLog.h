// The process-wide logger: 53 modules, ten levels, one callback.
//
//   HNLOG(HN_LOGM_OSAL, 1, "Cannot lock (" << err << ")");
//
// The parts are streamed into the logger's HNStreamLogger under the logger
// mutex; a statement never throws and never blocks when no logger exists.
#pragma once
#include <atomic>
#include <cxxabi.h>
#include <ios>
#include "HNMutex.h"
#include "HNStreamLogger.h"

enum HNLogMType {
    HN_LOGM_ROOT,
    HN_LOGM_DBWR,
    HN_LOGM_AGGR,
    HN_LOGM_FMGR,
    HN_LOGM_HPSF,
    HN_LOGM_SCAN,
    HN_LOGM_CHDB,
    HN_LOGM_TKDB,
    HN_LOGM_CHGM,
    HN_LOGM_FDRV,
    HN_LOGM_CMMT,
    HN_LOGM_FLTM,
    HN_LOGM_NETW,
    HN_LOGM_RSTR,
    HN_LOGM_RLDB,
    HN_LOGM_OSAL,
    HN_LOGM_PRFS,
    HN_LOGM_EXCP,
    HN_LOGM_SPEC,
    HN_LOGM_ZOMA,
    HN_LOGM_CLUP,
    HN_LOGM_ERRS,
    HN_LOGM_INTF,
    HN_LOGM_MIRR,
    HN_LOGM_IDLE,
    HN_LOGM_BLCK,
    HN_LOGM_SADM,
    HN_LOGM_TOOL,
    HN_LOGM_ADTI,
    HN_LOGM_MVMT,
    HN_LOGM_MVAG,
    HN_LOGM_CTXM,
    HN_LOGM_PROC,
    HN_LOGM_BRSH,
    HN_LOGM_SHSS,
    HN_LOGM_EVTS,
    HN_LOGM_VOLS,
    HN_LOGM_REPL,
    HN_LOGM_ASVC,
    HN_LOGM_AAPI,
    HN_LOGM_ADST,
    HN_LOGM_AGST,
    HN_LOGM_WEBR,
    HN_LOGM_HTTP,
    HN_LOGM_SMTP,
    HN_LOGM_ALLO,
    HN_LOGM_THRD,
    HN_LOGM_AFIL,
    HN_LOGM_ABMR,
    HN_LOGM_WEBS,
    HN_LOGM_SHTD,
    HN_LOGM_MULT,
    HN_LOGM_HIST,
    HN_LOGM_COUNT
};

class HNLogCb : public hn_interface_base_qualifier {
public:
    // Called with the logger mutex held: must not log through HNLog.
    virtual void log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* file,
                     int line, const char* func, const char* text) = 0;
};

class HNLog : public hn_no_duplic {
public:
    class HNLogDefCb : public HNLogCb {
    public:
        void log(unsigned int pid, unsigned long long tid, const char* module, const char* level, const char* file,
                 int line, const char* func, const char* text) override;
    };

    // The singleton, created on first use; null before the singleton guard
    // exists (static initialisation) and after it is gone, unless a logger
    // was created in between.
    static HNLog* getLogger() {
        HNLog* l = __atomic_load_n(&_singleton, __ATOMIC_ACQUIRE);
        return l != nullptr ? l : _create();
    }
    static void destroyLogger();
    static const char* moduleName(int module);  // "" outside 0..52
    static const char* levelName(int level);    // "" outside 0..9

    void setLevels(const char* config);
    void _init();
    void prepareLog(HNLogMType module, int level, const char* file, int line, const char* func);

    // Replaces the current callback under the logger mutex and returns the
    // previous one; null disables all output. The default callback is
    // defaultCallback().
    HNLogCb* setCallback(HNLogCb* cb);
    HNLogCb* defaultCallback() { return &_defCb; }

    // One module's level, under the logger mutex (tests restore levels).
    void setLevel(int module, int level);
    int level(int module) const {
        return (module >= 0 && module < HN_LOGM_COUNT) ? _levels[module].load(std::memory_order_relaxed) : -1;
    }
    // Read without the lock: a statement racing a reconfiguration may see
    // the old or the new level.
    bool passes(int module, int level) const {
        return module >= 0 && module < HN_LOGM_COUNT && _levels[module].load(std::memory_order_relaxed) >= level &&
               _current.load(std::memory_order_relaxed) != nullptr;
    }
    HNMutexSilent& mutex() { return _mutex; }
    HNStreamLogger& stream() { return _stream; }

    // "Log error (missed): <func> (line <line>)" on standard error.
    static void missedLog(const char* func, int line);

    static HNLog* _singleton;

    ~HNLog() override;

private:
    HNLog();
    static HNLog* _create();

    HNMutexSilent _mutex;
    std::atomic<int> _levels[HN_LOGM_COUNT];
    HNStreamLogger _stream;
    HNLogDefCb _defCb;
    std::atomic<HNLogCb*> _current;
};

namespace hnlog_detail {
// Unlocks the logger mutex however the statement leaves.
struct Unlocker {
    HNMutexSilent& m;
    ~Unlocker() { m.unlock(); }
};
}  // namespace hnlog_detail

#define HNLOG(module, lvl, parts) HNLOG_AT(module, lvl, __FILE__, __LINE__, __func__, parts)

// The same statement with an explicit source position (for report helpers).
// The level test runs before the lock is taken; whatever a printer throws
// (a stream failure above all) becomes the missed-log notice.
#define HNLOG_AT(module, lvl, file, line, func, parts)                  \
    do {                                                                \
        HNLog* hnl__ = HNLog::getLogger();                              \
        if (hnl__ != nullptr && hnl__->passes((module), (lvl))) {       \
            hnl__->mutex().lock();                                      \
            hnlog_detail::Unlocker hnu__{hnl__->mutex()};               \
            try {                                                       \
                HNStreamLogger& hns__ = hnl__->stream();                \
                hns__.clear();                                          \
                hns__ << parts;                                         \
                hns__ << '\0';                                          \
                hnl__->prepareLog((module), (lvl), (file), (line), ""); \
            } catch (abi::__forced_unwind&) {                           \
                throw; /* thread cancellation must go on unwinding */   \
            } catch (...) {                                             \
                HNLog::missedLog((func), (line));                       \
            }                                                           \
        }                                                               \
    } while (0)
