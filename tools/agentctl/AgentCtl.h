// vok-agentctl, the product engineers' command-line client of the backup
// agent: raw commands, the six bridge functions, the status commands and
// any operation of the agent service.
// Kept apart from main() so that tests can run it in-process.
#pragma once

#include "AgentCommunicator.h"
#include "vok/tools/AgentStatus.h"

#include <ostream>
#include <string>

namespace agentctl {

// Exit codes, those of all our tools: 0 answered, 2 usage error, 4 no usable
// answer, a SOAP fault or a refusal (the reason on `err`). Results go to
// `out` (as JSON with --json; op's readable form only when `terminal`),
// messages to `err`.
// The agent is asked on `channel`, at the endpoint --port gives.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal = false,
        const AgentCommunicator::Channel& channel = vok::agent::toolChannel());

// Wording of a rule code, as the extension words it for users.
const char* ruleMeaning(int code);
// Name of a protection state (0..5, -1).
const char* stateName(int state);

// The --help text (the man page is made from it).
std::string helpText();

}  // namespace agentctl
