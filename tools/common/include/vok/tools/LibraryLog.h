// Where the base library's log lines go in our tools. The library writes
// them on standard output, which the tools keep for their results. A tool
// names the reason of every failure itself, so the library's lines (a path
// whose type cannot be read, say) are a detail for debugging: kept whole, as
// the library writes them, in FILE with --log FILE and on standard error
// with -v, and written nowhere otherwise (a short run leaves no file behind
// the user's back).
#pragma once

#include <string>

namespace vok::tools {

// Takes the library's lines from now on. The problem opening `file`, or "".
std::string routeLibraryLog(const std::string& file, bool toStandardError);

}  // namespace vok::tools
