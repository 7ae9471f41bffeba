// Host and process services, Linux.
#include "osal_sys.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "HNLog.h"
#include "hnTunablesTable.h"
#include "osal_fs_sys.h"

namespace {

// These wrappers exist because glibc's own declarations use other parameter types (a priority
// enum, a time zone argument) than the plain function pointers of OSAL_SysSeam.
int sysGettimeofday(struct timeval* tv) { return ::gettimeofday(tv, nullptr); }
int sysGetpriority(int which, id_t who) { return ::getpriority(static_cast<__priority_which_t>(which), who); }
int sysSetpriority(int which, id_t who, int prio) {
    return ::setpriority(static_cast<__priority_which_t>(which), who, prio);
}

// The initialisers are positional and must follow the field order of OSAL_SysSeam. The three last
// paths share one type, so swapping two of them would still compile and make a service read the
// wrong file.
const OSAL_SysSeam kSystem = {
    sysGettimeofday,
    ::nanosleep,
    ::time,
    sysGetpriority,
    sysSetpriority,
    ::gethostname,
    ::uname,
    ::getifaddrs,
    ::freeifaddrs,
    ::malloc,
    ::free,
    // systemd's file first; older systems keep the id for D-Bus only.
    {"/etc/machine-id", "/var/lib/dbus/machine-id"},
    "/sys/class/dmi/id/product_serial",
    "/run/systemd/seats/seat0",
    "/sys/class/tty/tty0/active",
};

// The outcome of the probe in osal_AdjustProcessPriority, kept until osal_resetPriorityProbe
// clears it. No lock guards the pair.
bool canRaisePriorityChecked = false;
bool canRaisePriority = false;

const char kHexDigits[] = "0123456789ABCDEF";

// The caller provides 2 * n + 1 bytes. High nibble first: 0xAF becomes 'A' then 'F', and a 16-byte
// identifier fills 32 digits plus the NUL, which is where the 33 checked by the callers comes
// from.
void bytesToHex(const unsigned char* bytes, size_t n, char* out) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

// Through the file system call table: its descriptors are close-on-exec,
// where a standard file stream's are not.
bool readSmallFile(const char* path, std::string& out) {
    if (path == nullptr) return false;
    int fd = osal_fsSys.open(path, O_RDONLY, 0);
    if (fd == -1) return false;
    // Cleared only after the open succeeded, so a file that cannot be opened leaves the caller's
    // string as it was.
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = osal_fsSys.read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    osal_fsSys.close(fd);
    // Zero is end of file, and -1 a read error. On an error the result is false, although `out`
    // may already hold the first blocks. Reading until the end, rather than up to a size asked for
    // beforehand, also suits /proc and /sys files, whose reported size does not tell their length.
    return n == 0;
}

// Offset east of UTC of the local time at instant t.
int tzOffsetAt(time_t t, int* seconds) {
    // localtime_r does not re-read TZ by itself; tzset keeps a changed TZ
    // effective as it is for localtime.
    tzset();
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        HNLOG(HN_LOGM_OSAL, 2, "Error with localtime");
        return -1;
    }
    // timegm reads the local calendar fields as if they were UTC, so the difference from t is the
    // offset itself. At t = 0 in a zone one hour east, the fields say 01:00, timegm gives 3600,
    // and the offset is 3600 seconds; zones to the west give negative values.
    const time_t asUtc = timegm(&local);
    if (seconds != nullptr) *seconds = static_cast<int>(asUtc - t);
    return 0;
}

// Addresses of one family in interface order, separated by single spaces.
std::string listAddresses(int family) {
    struct ifaddrs* list = nullptr;
    if (osal_sysSeam.getifaddrs(&list) != 0) return std::string();
    std::string out;
    for (const struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != family) continue;
        char text[INET6_ADDRSTRLEN + 1] = {};
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
            // Only six-byte hardware addresses fit the format below; link types with another
            // address length are left out.
            if (ll->sll_halen != 6) continue;
            snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                     ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        } else if (family == AF_INET) {
            const auto* in4 = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text) == nullptr) continue;
        } else {
            // inet_ntop writes no zone suffix.
            const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
        }
        // The separator goes in front of every address but the first, so skipped entries leave no
        // double or trailing space.
        if (!out.empty()) out += ' ';
        out += text;
    }
    // The list belongs to getifaddrs and is released through the same table, so a test that
    // replaces one of the two calls must replace the other to match.
    osal_sysSeam.freeifaddrs(list);
    return out;
}

// Empty when the user is unknown or when its record does not fit the buffer. The name is copied
// into the returned string because pw_name points into the local buffer.
std::string userName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return std::string();
    return std::string(found->pw_name);
}

// Length of the valid UTF-8 sequence at s (at most n bytes), 0 if invalid.
size_t utf8SeqLen(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    size_t len;
    unsigned int cp;
    if (c < 0x80) return 1;
    // Leads 0xC0 and 0xC1 are missing on purpose of the range: they could only encode values below
    // 0x80, which must be written as one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else
        return 0;
    // A sequence cut off by the end of the input is invalid, and this test also keeps the loop
    // from reading past n bytes.
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms, UTF-16 surrogates and values beyond the Unicode range. E0 80 80, for
    // example, has well-formed continuation bytes but decodes to 0, which is below 0x800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

}  // namespace

// The table the services call through, a writable copy of kSystem. It is not synchronised, so
// entries should be replaced only while no other thread uses these services.
OSAL_SysSeam osal_sysSeam = kSystem;

void osal_resetSysSeam() { osal_sysSeam = kSystem; }

void osal_resetPriorityProbe() {
    canRaisePriorityChecked = false;
    canRaisePriority = false;
}

int osal_getMs(unsigned long long* ms) {
    struct timeval tv {};
    if (osal_sysSeam.gettimeofday(&tv) != 0) {
        // errno is saved before logging, since the log statement may itself make calls that change
        // it.
        const int err = errno;
        HNLOG(HN_LOGM_OSAL, 1, "Cannot get time of day (" << err << ")");
        return -1;
    }
    if (tv.tv_sec < 0 || tv.tv_usec < 0) {
        HNLOG(HN_LOGM_OSAL, 1,
              "Incoherent values (tv_sec = " << static_cast<long long>(tv.tv_sec)
                                             << ", tv_usec = " << static_cast<long long>(tv.tv_usec) << ")");
        return -1;
    }
    // A null pointer still runs the clock checks and only drops the value. Microseconds are
    // truncated: 1 s and 999999 us give 1999 ms.
    if (ms != nullptr) {
        *ms = static_cast<unsigned long long>(tv.tv_sec) * 1000ULL +
              static_cast<unsigned long long>(tv.tv_usec) / 1000ULL;
    }
    return 0;
}

int osal_doSleep(unsigned int ms) {
    HNLOG(HN_LOGM_OSAL, 6, "Sleeping " << ms << " ms");
    // Seconds and nanoseconds apart, so that every 32-bit count sleeps in
    // full (a count of microseconds in 32 bits wraps above 4294967 ms).
    struct timespec req {};
    // The largest count, 4294967295 ms, becomes 4294967 s and 295000000 ns. The remainder keeps
    // tv_nsec below one second, as nanosleep requires.
    req.tv_sec = static_cast<time_t>(ms / 1000U);
    req.tv_nsec = static_cast<long>(ms % 1000U) * 1000000L;
    if (osal_sysSeam.nanosleep(&req, nullptr) != 0) {
        const int err = errno;
        // A signal ends the sleep early and counts as success. The remaining time is not slept, so
        // a caller that needs the full delay has to check the clock.
        if (err == EINTR) return 0;
        HNLOG(HN_LOGM_OSAL, 1, "Cannot sleep ! (" << err << ")");
        return -1;
    }
    return 0;
}

int osal_getPid(unsigned int* pid) {
    if (pid != nullptr) *pid = static_cast<unsigned int>(getpid());
    return 0;
}

// std::exit runs the atexit handlers and destroys static objects, but does not unwind the caller's
// stack, so destructors of local objects do not run.
void osal_exit(int status) { std::exit(status); }

// ms counts from the Unix epoch and 0 stands for the present moment. Any other value is cut to
// whole seconds, so 1500 formats second 1. The text is emptied first, so that a failure after the
// null check leaves an empty string.
int osal_formated_time(unsigned char* text, bool, unsigned long long ms, bool forFileName) {
    if (text == nullptr) return -1;
    text[0] = '\0';
    time_t t;
    if (ms == 0) {
        t = osal_sysSeam.time(nullptr);
        if (t == static_cast<time_t>(-1)) return -1;
    } else {
        t = static_cast<time_t>(ms / 1000ULL);
    }
    tzset();
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return -1;
    // The file name form avoids '/', ':' and spaces. The display form takes 20 characters for a
    // four-digit year, well within the 64 bytes.
    const char* format = forFileName ? "%Y-%m-%d_%H-%M-%S" : "%Y/%m/%d, %H:%M:%S";
    // When strftime returns 0 the content of the buffer is unspecified, hence the new NUL before
    // failing.
    if (strftime(reinterpret_cast<char*>(text), 64, format, &local) == 0) {
        text[0] = '\0';
        return -1;
    }
    return 0;
}

void osal_AdjustProcessPriority(bool lower) {
    // Linux keeps the process group as the target: the nice value of every
    // process of the group, as the family's other programs expect.
    if (!canRaisePriorityChecked) {
        // -1 is also a legal nice value, so errno has to be cleared before the call to tell that
        // value from a failure.
        errno = 0;
        const int current = osal_sysSeam.getpriority(PRIO_PGRP, 0);
        const bool readOk = !(current == -1 && errno != 0);
        // The probe really asks for one step more priority (a nice value of 5 is set to 4),
        // because only the attempt shows whether the process may do it. When it succeeds, the
        // absolute value set at the end replaces the probe's.
        canRaisePriority = readOk && osal_sysSeam.setpriority(PRIO_PGRP, 0, current - 1) == 0;
        canRaisePriorityChecked = true;
        if (!canRaisePriority) return;
    } else if (!canRaisePriority) {
        // Without the right to raise, even a request to lower does nothing: a lowered process
        // could not be brought back up afterwards.
        return;
    }
    const int delta = static_cast<int>(BASE_POSIX_PRIORITY_DELTA);
    osal_sysSeam.setpriority(PRIO_PGRP, 0, lower ? delta : -delta);
}

bool osal_EnableBackupRestorePrivileges() { return true; }

int osal_setEnv(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        HNLOG(HN_LOGM_OSAL, 2, "Bad argument : key = \"" << key << "\" ; value = \"" << value << "\"");
        return -1;
    }
    // The last argument makes setenv replace a value that already exists.
    if (setenv(key, value, 1) != 0) {
        const int err = errno;
        HNLOG(HN_LOGM_OSAL, 2,
              "Could not set (" << err << ") environment variable \"" << key << "\" to value : \"" << value << "\"");
        return -1;
    }
    return 0;
}

int osal_getEnv(const char* key, char* value, unsigned int size) {
    if (key == nullptr) {
        HNLOG(HN_LOGM_OSAL, 2, "Bad argument : key = \"" << key << "\"");
        return -1;
    }
    const char* found = getenv(key);
    if (found != nullptr) {
        const size_t len = strlen(found);
        // A value that does not fit with its NUL is refused rather than cut: "abc" needs a size of
        // 4. The caller's buffer is then left unchanged.
        if (value == nullptr || len + 1 > size) {
            HNLOG(HN_LOGM_OSAL, 2, "Buffer too small to put result = \"" << found << "\" for key = \"" << key << "\"");
            return -1;
        }
        // Copied out at once, since the string returned by getenv belongs to the environment and a
        // later setenv may change it.
        memcpy(value, found, len + 1);
        return 0;
    }
    HNLOG(HN_LOGM_OSAL, 3, "Could not find environment variable \"" << key << "\"");
    // An unset variable succeeds with an empty string if there is room for the NUL, so the caller
    // cannot tell unset from set but empty.
    if (value != nullptr && size != 0) {
        value[0] = '\0';
        return 0;
    }
    HNLOG(HN_LOGM_OSAL, 2, "Buffer too small");
    return -1;
}

int osal_getcomputername(unsigned char* name, unsigned int size) {
    // Linux: the host name stands in for the user-visible computer name.
    char host[HOST_NAME_MAX + 2] = {};
    // The buffer is zeroed and its last byte kept out of the call, so the name is terminated even
    // if gethostname fills all the space it was given.
    if (osal_sysSeam.gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        HNLOG(HN_LOGM_OSAL, 1, "Error getting computer name");
        return -1;
    }
    // Whole UTF-8 characters only; a byte that is not one becomes "?".
    const auto* src = reinterpret_cast<const unsigned char*>(host);
    const size_t srcLen = strlen(host);
    size_t in = 0;
    size_t out = 0;
    bool complete = true;
    while (in < srcLen) {
        size_t len = utf8SeqLen(src + in, srcLen - in);
        const bool valid = len != 0;
        if (!valid) len = 1;
        const size_t outLen = valid ? len : 1;
        // The space is checked for the whole character before any of its bytes is written. The NUL
        // is not counted here but after the loop.
        if (name == nullptr || out + outLen > size) {
            complete = false;
            break;
        }
        if (valid) {
            memcpy(name + out, src + in, len);
        } else {
            name[out] = '?';
        }
        out += outLen;
        in += len;
    }
    // Nothing converted means that `name` was null or too small for even the first character.
    if (out == 0) {
        HNLOG(HN_LOGM_OSAL, 1, "Error converting computer name");
        return -1;
    }
    // A name that did not fit whole is refused, not returned cut.
    if (!complete || out >= size) {
        HNLOG(HN_LOGM_OSAL, 2, "Buffer too short to get computer name");
        return -1;
    }
    name[out] = '\0';
    return 0;
}

int osal_macOSReleaseGet(int* major) {
    // Linux: the kernel release of uname stands in for kern.osrelease.
    struct utsname names {};
    if (osal_sysSeam.uname(&names) != 0) return -1;
    char release[256] = {};
    strncpy(release, names.release, sizeof release - 1);
    char* dot = strchr(release, '.');
    if (dot != nullptr) *dot = '\0';
    const int value = atoi(release);
    // atoi gives 0 for text that does not begin with a number, so this also refuses an unreadable
    // release. A release of "5.15.0" is cut at the first dot and gives 5.
    if (value <= 0) return -1;
    if (major != nullptr) *major = value;
    return 0;
}

int osal_getTZOffset(int* seconds) {
    const time_t now = osal_sysSeam.time(nullptr);
    if (now < 0) {
        const int err = errno;
        HNLOG(HN_LOGM_OSAL, 2, "Cannot get time: " << err);
        return -1;
    }
    return tzOffsetAt(now, seconds);
}

// The offset at a fixed instant instead of now, so it does not move with the seasons. It still
// depends on the time zone in effect at the call.
int osal_getIniTZOffset(int* seconds) { return tzOffsetAt(static_cast<time_t>(946681200), seconds); }

// Blocks from here must go back through osal_procFree, because both go through the table and a
// replaced allocator need not match the C library's free.
void* osal_procAlloc(unsigned long size) { return osal_sysSeam.alloc(size); }

void osal_procFree(void* block) { osal_sysSeam.free(block); }

int osal_genUUID(char* text, unsigned int size) {
    if (text == nullptr || size < 33) {
        HNLOG(HN_LOGM_OSAL, 2, "osal_genUUID -> buffer too small (" << size << " B ; " << 33 << " B needed)");
        return -1;
    }
    uuid_t id;
    // libuuid's time-based generator: RFC 4122 version 1.
    uuid_generate_time(id);
    // The 16 raw bytes are written without dashes, which gives 32 characters and not the usual 36.
    bytesToHex(id, sizeof id, text);
    return 0;
}

unsigned long osal_getRunTimeSecs() {
    // CLOCK_BOOTTIME counts the time suspended too, as the system's uptime does.
    struct timespec ts {};
    // A failing clock returns 0, the same as a system in its first second.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    const unsigned long long ms =
        static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
    return static_cast<unsigned long>(ms / 1000ULL);
}

bool osal_isJemallocEnabled() { return false; }

int osal_getHostUID(char* text, unsigned int size) {
    // Emptied before anything can fail, so each later -1 leaves an empty string when there is a
    // buffer.
    if (text != nullptr && size > 0) text[0] = '\0';
    // Linux: the machine id (128 bits written as 32 hexadecimal digits) is
    // the host's stable identifier.
    unsigned char id[16] = {};
    int err = ENOENT;
    bool read = false;
    for (const char* path : osal_sysSeam.machineIdPaths) {
        std::string content;
        errno = 0;
        if (!readSmallFile(path, content)) {
            // Once a file was read but held no usable id, err stays EINVAL, so that a missing
            // second file does not hide this in the log.
            if (errno != 0 && err != EINVAL) err = errno;
            continue;
        }
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r' || content.back() == ' '))
            content.pop_back();
        // Exactly 32 digits are accepted after trimming. strspn stops at the first other
        // character, an embedded NUL included, so one wrong byte refuses the file.
        read = content.size() == 32 && strspn(content.c_str(), "0123456789abcdefABCDEF") == 32;
        for (size_t i = 0; read && i < 16; ++i) {
            unsigned int byte = 0;
            // Reads digit pair i: with "a1" at the start, id[0] becomes 0xA1. Going through bytes
            // means that lower-case digits in the file come back in upper case.
            read = sscanf(content.c_str() + 2 * i, "%2x", &byte) == 1;
            id[i] = static_cast<unsigned char>(byte);
        }
        if (read) break;
        err = EINVAL;  // empty or not yet initialised: try the next file
    }
    if (!read) {
        HNLOG(HN_LOGM_OSAL, 2, "gethostuuid failed with error " << err);
        return -1;
    }
    if (text == nullptr || size < 33) {
        HNLOG(HN_LOGM_OSAL, 2, "Buffer too short");
        return -1;
    }
    bytesToHex(id, sizeof id, text);
    return 0;
}

std::string osal_getSerialNumber() {
    // Linux: the DMI product serial (readable by root only on most systems).
    std::string raw;
    std::string out;
    if (readSmallFile(osal_sysSeam.serialPath, raw)) {
        for (char c : raw) {
            if (c != '\n' && c != '"') out += c;
        }
    }
    // Empty covers a file that cannot be read as well as one with nothing but newlines and quotes.
    if (out.empty()) HNLOG(HN_LOGM_OSAL, 3, "Unable to retrieve serial number.");
    return out;
}

// Linux: getifaddrs in interface order, loopback included; hardware
// addresses from the AF_PACKET entries.
std::string osal_getMACAddress() { return listAddresses(AF_PACKET); }

std::string osal_getIPv4Address() { return listAddresses(AF_INET); }

std::string osal_getIPv6Address() { return listAddresses(AF_INET6); }

std::string osal_getFinderUser() {
    // Linux: the user of the active session of seat0 as systemd-logind
    // records it (graphical or text console); without logind, the owner of
    // the active virtual console, as the owner of the console device is
    // the user at the screen.
    std::string seat;
    if (readSmallFile(osal_sysSeam.seatPath, seat)) {
        static const char kKey[] = "ACTIVE_UID=";
        size_t pos = 0;
        while (pos < seat.size()) {
            size_t end = seat.find('\n', pos);
            if (end == std::string::npos) end = seat.size();
            // The key counts only at the start of a line, since `pos` is always the first
            // character of one. From "ACTIVE_UID=1000" the 11 characters of the key are skipped
            // and "1000" remains.
            if (seat.compare(pos, sizeof kKey - 1, kKey) == 0) {
                const std::string digits = seat.substr(pos + sizeof kKey - 1, end - pos - (sizeof kKey - 1));
                char* stop = nullptr;
                errno = 0;
                const unsigned long uid = strtoul(digits.c_str(), &stop, 10);
                // The rest of the line must be a number in full: "1000" passes, while "1000x"
                // leaves *stop at 'x'. A uid that is refused or has no name does not end the
                // search; the console below is tried next.
                if (!digits.empty() && stop != nullptr && *stop == '\0' && errno == 0) {
                    const std::string name = userName(static_cast<uid_t>(uid));
                    if (!name.empty()) return name;
                }
            }
            pos = end + 1;
        }
    }
    std::string vt;
    if (readSmallFile(osal_sysSeam.activeVtPath, vt)) {
        while (!vt.empty() && (vt.back() == '\n' || vt.back() == ' ')) vt.pop_back();
        // A name with a slash is refused, so the path stays directly under /dev, as with "tty2"
        // and /dev/tty2.
        if (!vt.empty() && vt.find('/') == std::string::npos) {
            struct stat st {};
            if (stat(("/dev/" + vt).c_str(), &st) == 0) return userName(st.st_uid);
        }
    }
    return std::string();
}

int osal_getRAMInfos(unsigned int& privateMB, unsigned int& residentMB, unsigned long long& physicalMB) {
    // Linux: /proc/self/statm gives the resident pages; the private memory
    // is the private resident memory of smaps_rollup (clean and dirty),
    // or, where that file is missing, resident minus shared pages.
    std::string statm;
    if (!readSmallFile("/proc/self/statm", statm)) return -1;
    unsigned long long sizePages = 0, residentPages = 0, sharedPages = 0;
    if (sscanf(statm.c_str(), "%llu %llu %llu", &sizePages, &residentPages, &sharedPages) != 3) return -1;
    const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    // Pages to bytes to whole megabytes, rounded down: 25600 pages of 4096 bytes give 100. The
    // product is taken in 64 bits before the shift.
    residentMB = static_cast<unsigned int>((residentPages * page) >> 20);

    unsigned long long privateBytes = 0;
    std::string rollup;
    bool fromRollup = false;
    if (readSmallFile("/proc/self/smaps_rollup", rollup)) {
        // One of the two keys is enough to use this source; a key that is missing counts as zero.
        for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
            const size_t pos = rollup.find(key);
            unsigned long long kb = 0;
            if (pos != std::string::npos && sscanf(rollup.c_str() + pos + strlen(key), "%llu", &kb) == 1) {
                privateBytes += kb * 1024ULL;
                fromRollup = true;
            }
        }
    }
    if (!fromRollup) {
        // The comparison keeps the unsigned subtraction from wrapping when the shared count is not
        // below the resident one.
        privateBytes = (residentPages > sharedPages ? residentPages - sharedPages : 0) * page;
    }
    privateMB = static_cast<unsigned int>(privateBytes >> 20);

    const long physPages = sysconf(_SC_PHYS_PAGES);
    // On this failure the two process figures are already set and physicalMB is left unchanged;
    // the earlier failures set none of the three.
    if (physPages <= 0) return -1;
    physicalMB = (static_cast<unsigned long long>(physPages) * page) >> 20;
    return 0;
}

// The fields are copied into strings, so the record outlives the local utsname. On failure `names`
// is unchanged.
int osal_GetUname(OSAL_uname& names) {
    struct utsname u {};
    if (osal_sysSeam.uname(&u) != 0) return -1;
    names.sysname = u.sysname;
    names.nodename = u.nodename;
    names.release = u.release;
    names.version = u.version;
    names.machine = u.machine;
    return 0;
}
