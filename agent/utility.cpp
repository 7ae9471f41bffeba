#include "utility.h"

#include "osal_fs.h"
#include "osal_sys.h"

#include <sys/stat.h>

namespace utility {

std::uint64_t getcurms() {
    // osal_getMs logs a failed reading itself.
    unsigned long long ms = 0;
    return osal_getMs(&ms) == 0 ? ms : 0u;
}

namespace {

// A time before the epoch would wrap to a huge unsigned value and make the
// file look changed after every commit; it counts as 0 instead.
std::uint64_t seconds(time_t t) { return t > 0 ? static_cast<std::uint64_t>(t) : 0u; }

}  // namespace

bool IsDirectory(const std::string& path) {
    // Not silent: a path whose type cannot be read leaves its error line.
    HNFileType type = HN_FILETYPE_UNKNOWN;
    return osal_getFileType(reinterpret_cast<const unsigned char*>(path.c_str()), &type, false) == 0 &&
           type == HN_FILETYPE_DIR;
}

std::uint64_t GetLastWriteTime(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? seconds(st.st_mtime) : 0u;
}

std::uint64_t GetLastCreationTime(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? seconds(st.st_ctime) : 0u;
}

}  // namespace utility
