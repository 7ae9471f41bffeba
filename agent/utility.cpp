#include "utility.h"

#include <sys/time.h>

namespace utility {

std::uint64_t getcurms()
{
    // To become osal_getMs() once the host services land (it also logs a failed reading).
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000u + static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
}

}  // namespace utility
