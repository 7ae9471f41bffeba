// The agent service's 22 operations for the generated server, answering a
// fixed script (scripted_service.cpp): a test program that links
// agtsvc_scripted_service serves them with GenServer and reads what each
// request carried.
#pragma once

#include <string>

namespace scripted_service {

// The last request as the server read it, e.g. "'s' null '/f' 3".
std::string lastSeen();

}  // namespace scripted_service
