// The tunables table: the kinds of value, the entry that describes one
// tunable, and the base library's tunables: one global per key, holding the
// current value (initially the default), and the table that describes them
// all. The table sits at the bottom because the OS layer and the thread
// module read tunables; the reader of KEY = VALUE text is hnTunablesBase.h.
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

extern bool BASE_REENTRANT_MUTEX_THROW;
extern bool BASE_REENTRANT_MUTEX_COREDUMP;
extern uint32_t BASE_DEFAULT_THREAD_STACK;
extern uint32_t BASE_POSIX_PRIORITY_DELTA;
extern uint32_t BASE_MAX_SOAP_THREAD;
extern bool BASE_DEBUG_COMPRESS_ACTIVATED;
extern bool BASE_SIMULATE_ERRORS;
extern uint32_t BASE_DB_SIMULATE_ERRORS_CORRUPTED;
extern uint32_t BASE_DB_SIMULATE_ERRORS_DISKFULL;
extern bool BASE_SMALL_MEMORY;
extern bool BASE_NOALLOCATOR;
extern bool BASE_JEALLOCATOR;
extern uint32_t BASE_DB_STD_MAX_LOADED_PAGES;
extern uint32_t BASE_DB_STD_MAX_LOADED_PAGES_SERVER;
extern uint32_t BASE_DB_SMALLMEM_MAX_LOADED_PAGES;
extern uint32_t BASE_DB_SMALLMEM_MAX_LOADED_PAGES_SERVER;
extern uint32_t STATS_AGGR_SYNC_INTERVAL_MS;
extern uint32_t STATS_AGGR_SYNCWKL_INTERVAL_MS;
extern uint32_t STATS_AGGR_SYNCAGGR_INTERVAL_MS;
extern uint32_t BASE_MAX_SHUTDOWN_SECS;
extern uint32_t BASE_SHUTDOWN_KILL_AFTER_SECS;
extern uint32_t SOCKETBUFFER_KBYTES;
extern uint32_t HTTP_CLT_CONNTIMEOUT_SEC;
extern uint32_t HTTP_QCK_CONNTIMEOUT_MS;
extern uint32_t HTTP_CLT_CONNRETRYPAUSE_SEC;
extern uint32_t HTTP_CLT_CONNRETRYTIMEOUT_SEC;
extern uint32_t HTTP_CLT_SENDTIMEOUT_SEC;
extern uint32_t HTTP_CLT_RECVTIMEOUT_SEC;
extern uint32_t HTTP_SRV_ACPTTIMEOUT_SEC;
extern uint32_t HTTP_SRV_SENDTIMEOUT_SEC;
extern uint32_t HTTP_SRV_RECVTIMEOUT_SEC;
extern uint32_t HTTP_SRV_BACKLOG;
extern uint32_t AFILE_MAX_IO_QUEUE_LENGTH;
extern uint32_t AFILE_NO_OF_COMPLETION_THREADS;
extern uint32_t AFILE_MAX_REQUEST_PIPE_LENGTH;
extern uint32_t AFILE_MAX_REQUEST_TIMEOUT;
extern uint64_t BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE;
extern uint32_t BLOCKFILEMANAGER_DEFAULT_NO_OF_SWAPFILES;
extern uint32_t BLOCKFILEMANAGER_HOUSEKEEPING_OPEN_TIMEOUT;
extern uint32_t BLOCKFILEMANAGER_HOUSEKEEPING_CLOSE_TIMEOUT;
extern bool BLOCKFILEMANAGER_CHECK_VALID_WRITE_POSITION;
extern bool BLOCKFILEMANAGER_CHECK_VERIFY_WRITE;
extern bool BLOCKFILEMANAGER_CHECK_VALID_READ_BLOCK;
extern bool BLOCKFILEMANAGER_FULL_ADE;
extern bool BLOCKFILEMANAGER_USE_DIRECTIO;
extern uint32_t BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC;
extern uint32_t BLOCKFILEMANAGER_BLOCK_WRITE_TIMEOUT_SEC;
extern uint32_t ABSIR_COMMIT_INTERVAL_SEC;
extern uint32_t ABSIR_COMMIT_MAX_DB_OPERATIONS;
extern uint32_t ABSIR_COMMIT_MAX_COMMIT_DURATION_MS;
extern char INDEXMANAGER_SQLITE_INDEX_LOCATION[HN_TUNABLE_STR_SIZE];
extern char REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION[HN_TUNABLE_STR_SIZE];
extern char BLOCK_SQLITE_READ_STATISTICS_LOCATION[HN_TUNABLE_STR_SIZE];
extern uint32_t BLOCKFILEREPAIRER_MAX_CHUNK_SIZE;
extern uint64_t BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY;
extern uint32_t BLOCKFILEREPAIRER_MAX_REPAIRER_THREADS;
extern uint32_t BLOCKFILEREPAIRER_MAX_SCAN_THREADS;
extern uint32_t BLOCKFILEREPAIRER_CHUNK_PROCESS_TIMEOUT_SEC;
extern uint32_t BLOCKFILEREPAIRER_MAX_BATCH_ITEMS;
extern uint32_t BLOCKFILEREPAIRER_INDEX_DEQUEUE_TIMEOUT_SEC;
extern uint32_t BLOCKFILEREPAIRER_COMMIT_MAX_INSERT_OPERATIONS;
extern uint32_t INTELLIGENTREADCACHE_HOUSEKEEPING_INTERVAL_SEC;
extern uint32_t INTELLIGENTREADCACHE_LIFE_RETENTION_EVENTHORIZON_SEC;
extern uint32_t INTELLIGENTREADCACHE_STORAGE_RETENTION_EVENTHORIZON_SEC;
extern uint32_t INTELLIGENTREADCACHE_TOP_N;

extern HNTunablesS tunablesBase[65];
