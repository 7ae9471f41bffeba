// The tunables table: the kinds of value, the entry that describes one
// tunable, and the base library's tunables, listed once below. Each is a
// global named like its key that holds the current value (initially the
// default); tunablesBase describes them all, in list order. The table sits at
// the bottom because the OS layer and the thread module read tunables; the
// reader of KEY = VALUE text is hnTunablesBase.h.
#pragma once
#include <cstdint>
#include "HNStreamLogger.h"

enum HNTunableType : int {
    HN_TUNABLE_TYPE_UNDEF = 0,
    HN_TUNABLE_TYPE_BOOL = 1,
    HN_TUNABLE_TYPE_U32 = 2,
    HN_TUNABLE_TYPE_U64 = 3,
    HN_TUNABLE_TYPE_STR = 4,
};

// The enumerator name; "HN_TUNABLE_TYPE_UNKNOWN_<n>" for any other value.
HNStreamLogger& operator<<(HNStreamLogger& s, HNTunableType t);

// Room of a string tunable: 8192 characters and the NUL.
const unsigned int HN_TUNABLE_STR_SIZE = 8193;

struct HNTunablesS {
    uint64_t min;  // numbers only; 0 for booleans and strings
    uint64_t max;  // numbers only; 0 for booleans and strings
    HNTunableType type;
    void* value;       // bool, uint32_t, uint64_t or char[HN_TUNABLE_STR_SIZE]
    const char* name;  // the key, also the variable's name
};

// The variable of each kind, named after its HN_TUNABLE_TYPE_ suffix.
typedef bool HNTunableVar_BOOL;
typedef uint32_t HNTunableVar_U32;
typedef uint64_t HNTunableVar_U64;
typedef char HNTunableVar_STR[HN_TUNABLE_STR_SIZE];

// X(kind, key, default, min, max), one line per tunable in table order.
// The key names the variable and the entry; the order and the keys are
// shared with the programs built on this library.
#define HN_TUNABLES_BASE(X)                                                              \
    X(BOOL, BASE_REENTRANT_MUTEX_THROW, false, 0, 0)                                     \
    X(BOOL, BASE_REENTRANT_MUTEX_COREDUMP, false, 0, 0)                                  \
    X(U32, BASE_DEFAULT_THREAD_STACK, 1048576, 1048576, 1073741824)                      \
    X(U32, BASE_POSIX_PRIORITY_DELTA, 4, 0, 20)                                          \
    X(U32, BASE_MAX_SOAP_THREAD, 1000, 1, 4096)                                          \
    X(BOOL, BASE_DEBUG_COMPRESS_ACTIVATED, false, 0, 0)                                  \
    X(BOOL, BASE_SIMULATE_ERRORS, false, 0, 0)                                           \
    X(U32, BASE_DB_SIMULATE_ERRORS_CORRUPTED, 0, 0, 1000000)                             \
    X(U32, BASE_DB_SIMULATE_ERRORS_DISKFULL, 0, 0, 1000000)                              \
    X(BOOL, BASE_SMALL_MEMORY, false, 0, 0)                                              \
    X(BOOL, BASE_NOALLOCATOR, false, 0, 0)                                               \
    X(BOOL, BASE_JEALLOCATOR, false, 0, 0)                                               \
    X(U32, BASE_DB_STD_MAX_LOADED_PAGES, 8192, 128, 1048576)                             \
    X(U32, BASE_DB_STD_MAX_LOADED_PAGES_SERVER, 8192, 128, 1048576)                      \
    X(U32, BASE_DB_SMALLMEM_MAX_LOADED_PAGES, 128, 128, 1048576)                         \
    X(U32, BASE_DB_SMALLMEM_MAX_LOADED_PAGES_SERVER, 128, 128, 1048576)                  \
    X(U32, STATS_AGGR_SYNC_INTERVAL_MS, 60000, 250, 86400000)                            \
    X(U32, STATS_AGGR_SYNCWKL_INTERVAL_MS, 500, 250, 86400000)                           \
    X(U32, STATS_AGGR_SYNCAGGR_INTERVAL_MS, 3600000, 250, 86400000)                      \
    X(U32, BASE_MAX_SHUTDOWN_SECS, 70, 1, 3600)                                          \
    X(U32, BASE_SHUTDOWN_KILL_AFTER_SECS, 600, 1, 86400)                                 \
    X(U32, SOCKETBUFFER_KBYTES, 128, 64, 1024)                                           \
    X(U32, HTTP_CLT_CONNTIMEOUT_SEC, 10, 1, 3600)                                        \
    X(U32, HTTP_QCK_CONNTIMEOUT_MS, 1000, 100, 60000)                                    \
    X(U32, HTTP_CLT_CONNRETRYPAUSE_SEC, 5, 0, 30)                                        \
    X(U32, HTTP_CLT_CONNRETRYTIMEOUT_SEC, 60, 1, 86400)                                  \
    X(U32, HTTP_CLT_SENDTIMEOUT_SEC, 60, 1, 3600)                                        \
    X(U32, HTTP_CLT_RECVTIMEOUT_SEC, 60, 1, 3600)                                        \
    X(U32, HTTP_SRV_ACPTTIMEOUT_SEC, 10, 1, 3600)                                        \
    X(U32, HTTP_SRV_SENDTIMEOUT_SEC, 30, 1, 3600)                                        \
    X(U32, HTTP_SRV_RECVTIMEOUT_SEC, 30, 1, 3600)                                        \
    X(U32, HTTP_SRV_BACKLOG, 100, 1, 65535)                                              \
    X(U32, AFILE_MAX_IO_QUEUE_LENGTH, 1000, 100, 10000)                                  \
    X(U32, AFILE_NO_OF_COMPLETION_THREADS, 1, 1, 4)                                      \
    X(U32, AFILE_MAX_REQUEST_PIPE_LENGTH, 10000, 1000, 50000)                            \
    X(U32, AFILE_MAX_REQUEST_TIMEOUT, 60000, 0, 300000)                                  \
    X(U64, BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE, 34359738368, 1048576, 137438953472)   \
    X(U32, BLOCKFILEMANAGER_DEFAULT_NO_OF_SWAPFILES, 2, 1, 16)                           \
    X(U32, BLOCKFILEMANAGER_HOUSEKEEPING_OPEN_TIMEOUT, 300000, 60000, 600000)            \
    X(U32, BLOCKFILEMANAGER_HOUSEKEEPING_CLOSE_TIMEOUT, 600000, 60000, 1200000)          \
    X(BOOL, BLOCKFILEMANAGER_CHECK_VALID_WRITE_POSITION, false, 0, 0)                    \
    X(BOOL, BLOCKFILEMANAGER_CHECK_VERIFY_WRITE, false, 0, 0)                            \
    X(BOOL, BLOCKFILEMANAGER_CHECK_VALID_READ_BLOCK, false, 0, 0)                        \
    X(BOOL, BLOCKFILEMANAGER_FULL_ADE, true, 0, 0)                                       \
    X(BOOL, BLOCKFILEMANAGER_USE_DIRECTIO, true, 0, 0)                                   \
    X(U32, BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC, 300, 60, 4294967295)                 \
    X(U32, BLOCKFILEMANAGER_BLOCK_WRITE_TIMEOUT_SEC, 300, 60, 4294967295)                \
    X(U32, ABSIR_COMMIT_INTERVAL_SEC, 30, 10, 120)                                       \
    X(U32, ABSIR_COMMIT_MAX_DB_OPERATIONS, 10000, 10000, 5000000)                        \
    X(U32, ABSIR_COMMIT_MAX_COMMIT_DURATION_MS, 1500, 500, 5000)                         \
    X(STR, INDEXMANAGER_SQLITE_INDEX_LOCATION, "./", 0, 0)                               \
    X(STR, REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION, "./", 0, 0)                     \
    X(STR, BLOCK_SQLITE_READ_STATISTICS_LOCATION, "./", 0, 0)                            \
    X(U32, BLOCKFILEREPAIRER_MAX_CHUNK_SIZE, 8388608, 65536, 1073741824)                 \
    X(U64, BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY, 1073741824, 1048576, 34359738368)        \
    X(U32, BLOCKFILEREPAIRER_MAX_REPAIRER_THREADS, 4, 1, 8)                              \
    X(U32, BLOCKFILEREPAIRER_MAX_SCAN_THREADS, 4, 1, 8)                                  \
    X(U32, BLOCKFILEREPAIRER_CHUNK_PROCESS_TIMEOUT_SEC, 300, 60, 4294967295)             \
    X(U32, BLOCKFILEREPAIRER_MAX_BATCH_ITEMS, 1000, 1, 10000)                            \
    X(U32, BLOCKFILEREPAIRER_INDEX_DEQUEUE_TIMEOUT_SEC, 5, 1, 60)                        \
    X(U32, BLOCKFILEREPAIRER_COMMIT_MAX_INSERT_OPERATIONS, 10000, 1, 500000)             \
    X(U32, INTELLIGENTREADCACHE_HOUSEKEEPING_INTERVAL_SEC, 1800, 60, 86400)              \
    X(U32, INTELLIGENTREADCACHE_LIFE_RETENTION_EVENTHORIZON_SEC, 86400, 3600, 604800)    \
    X(U32, INTELLIGENTREADCACHE_STORAGE_RETENTION_EVENTHORIZON_SEC, 86400, 3600, 604800) \
    X(U32, INTELLIGENTREADCACHE_TOP_N, 100, 100, 10000)

#define HN_TUNABLE_DECLARE(kind, key, def, min, max) extern HNTunableVar_##kind key;
HN_TUNABLES_BASE(HN_TUNABLE_DECLARE)
#undef HN_TUNABLE_DECLARE

#define HN_TUNABLE_COUNT(kind, key, def, min, max) +1
constexpr unsigned int HN_TUNABLES_BASE_COUNT = 0 HN_TUNABLES_BASE(HN_TUNABLE_COUNT);
#undef HN_TUNABLE_COUNT

extern HNTunablesS tunablesBase[HN_TUNABLES_BASE_COUNT];
