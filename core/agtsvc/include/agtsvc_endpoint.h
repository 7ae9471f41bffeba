// Where the backup agent listens: the one spelling of its endpoint. The
// product's endpoint is fixed; another port is for tests and tools only.
#pragma once

#include <string>

namespace agtsvc {

constexpr const char* kAgentHost = "127.0.0.1";
constexpr unsigned short kAgentPort = 27261;
constexpr const char* kAgentPath = "/VOKAGTSVC/req.cgi";

// "http://" host ":" port path.
std::string agentUrl(unsigned short port);

// The product's endpoint, built once; what a null endpoint in a call function means.
const char* agentUrl();

}  // namespace agtsvc
