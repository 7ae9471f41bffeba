#include "utility.h"

#include "osal_sys.h"

#include <sys/stat.h>

namespace utility {

std::uint64_t getcurms()
{
    unsigned long long ms = 0;
    // osal_getMs logs a failed reading itself.
    if (osal_getMs(&ms) != 0)
        return 0;
    return ms;
}

namespace {

// A time before the epoch would wrap to a huge unsigned value and make the
// file look changed after every commit; it counts as 0 instead.
std::uint64_t seconds(time_t t)
{
    return t > 0 ? static_cast<std::uint64_t>(t) : 0u;
}

}  // namespace

bool IsDirectory(const std::string& path)
{
    // To become osal_getFileType() once the file-system layer lands (it logs a failed query).
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint64_t GetLastWriteTime(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? seconds(st.st_mtime) : 0u;
}

std::uint64_t GetLastCreationTime(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? seconds(st.st_ctime) : 0u;
}

}  // namespace utility
