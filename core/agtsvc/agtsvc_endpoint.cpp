/*
 * Joins host, port and path; the default URL is a static, so its pointer outlives the call.
 */
#include "agtsvc_endpoint.h"

namespace agtsvc {

std::string agentUrl(unsigned short port) {
    return std::string("http://") + kAgentHost + ":" + std::to_string(port) + kAgentPath;
}

const char* agentUrl() {
    static const std::string url = agentUrl(kAgentPort);
    return url.c_str();
}

}  // namespace agtsvc
