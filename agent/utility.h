// Small helpers of the agent client.
#pragma once

#include <cstdint>

namespace utility {

// Wall-clock time in milliseconds since the Unix epoch; 0 when the clock
// cannot be read.
std::uint64_t getcurms();

}  // namespace utility
