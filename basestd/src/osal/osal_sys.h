// Host and process services of the OS abstraction layer: clock, sleep,
// process, priority, environment, machine identity, time zone, memory and the
// system name record. Nothing here throws: functions return 0 or -1 (or a
// value, or an empty string) and log failures under the module "OSAL".
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>

struct ifaddrs;

struct OSAL_uname {
    std::string sysname;
    std::string nodename;
    std::string release;
    std::string version;
    std::string machine;
};

int osal_getMs(unsigned long long* ms);
int osal_doSleep(unsigned int ms);
int osal_getPid(unsigned int* pid);
[[noreturn]] void osal_exit(int status);
// `text` must hold 64 bytes; the second argument has no effect.
int osal_formated_time(unsigned char* text, bool, unsigned long long ms, bool forFileName);
void osal_AdjustProcessPriority(bool lower);
bool osal_EnableBackupRestorePrivileges();
int osal_setEnv(const char* key, const char* value);
int osal_getEnv(const char* key, char* value, unsigned int size);
int osal_getcomputername(unsigned char* name, unsigned int size);
int osal_macOSReleaseGet(int* major);
int osal_getIniTZOffset(int* seconds);
int osal_getTZOffset(int* seconds);
void* osal_procAlloc(unsigned long size);
void osal_procFree(void* block);
// Identifiers are 32 upper-case hexadecimal digits and a NUL: 33 bytes.
int osal_genUUID(char* text, unsigned int size);
unsigned long osal_getRunTimeSecs();
bool osal_isJemallocEnabled();
int osal_getHostUID(char* text, unsigned int size);
std::string osal_getSerialNumber();
std::string osal_getMACAddress();
std::string osal_getIPv4Address();
std::string osal_getIPv6Address();
std::string osal_getFinderUser();
int osal_getRAMInfos(unsigned int& privateMB, unsigned int& residentMB, unsigned long long& physicalMB);
int osal_GetUname(OSAL_uname& names);

// The system calls and files behind these services. Tests replace entries to
// reach failures and to run a virtual clock (sleeps then take no time);
// osal_resetSysSeam() puts the system back.
struct OSAL_SysSeam {
    int (*gettimeofday)(struct timeval* tv);
    int (*nanosleep)(const struct timespec* req, struct timespec* rem);
    time_t (*time)(time_t* t);
    int (*getpriority)(int which, id_t who);
    int (*setpriority)(int which, id_t who, int prio);
    int (*gethostname)(char* name, size_t len);
    int (*uname)(struct utsname* names);
    int (*getifaddrs)(struct ifaddrs** list);
    void (*freeifaddrs)(struct ifaddrs* list);
    void* (*alloc)(size_t size);
    void (*free)(void* block);
    const char* machineIdPaths[2];  // tried in order
    const char* serialPath;
    const char* seatPath;
    const char* activeVtPath;
};
extern OSAL_SysSeam osal_sysSeam;
void osal_resetSysSeam();
// Forgets the outcome of the priority probe, so that the next call of
// osal_AdjustProcessPriority probes again (tests only).
void osal_resetPriorityProbe();
