// Small helpers of the agent client: its clock and the file facts that the
// badge decision compares with the agent's last commit.
#pragma once

#include <cstdint>
#include <string>

namespace utility {

// Wall-clock time in milliseconds since the Unix epoch; 0 when the clock
// cannot be read.
std::uint64_t getcurms();

// True when the path, links followed, is a directory; false when it is
// anything else, missing or cannot be examined.
bool IsDirectory(const std::string& path);

// Modification time, links followed, in whole seconds since the epoch; 0 when
// the path cannot be examined.
std::uint64_t GetLastWriteTime(const std::string& path);

// Status-change time (ctime, not the birth time), links followed, in whole
// seconds since the epoch; 0 when the path cannot be examined.
std::uint64_t GetLastCreationTime(const std::string& path);

}  // namespace utility
