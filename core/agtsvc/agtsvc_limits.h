// What one reply may cost the client. The runtime reads a reply of any size
// and its parser slows with the square of some shapes of markup (an element
// with 80,000 attributes held a call for 26 s), so the call functions bound
// both; a reply past a bound ends the call with a failure, never with a
// success and data missing.
#pragma once

#include <cstddef>

namespace agtsvc {

// Bytes read for one reply, its HTTP head included. Past it the call ends
// with SOAP_LENGTH (45). A process-wide setting, far above any real reply.
constexpr std::size_t kDefaultReplyLimit = std::size_t{64} << 20;
std::size_t replyLimit();
void setReplyLimit(std::size_t bytes);

// Items of one repeated element. The runtime caps them at 100,000; the
// binding gathers every one (0, no cap) unless a program sets a cap. Past
// it the call ends with SOAP_OCCURS (44). Process-wide.
std::size_t maxRepeated();
void setMaxRepeated(std::size_t items);

// Distinct attribute names in one reply (namespace declarations included),
// and namespace declarations in scope at once: past either the call ends
// with SOAP_OCCURS (44). A real reply has about ten of each.
constexpr std::size_t kMaxAttributeNames = 32;
constexpr std::size_t kMaxNamespacesInScope = 32;

// Elements nested deeper than the context's maxlevel end the call with
// SOAP_LEVEL (50); markup that XML would not read the way the runtime does
// (an unquoted or missing attribute value, '<' in a value, a document type)
// with SOAP_SYNTAX_ERROR (5).

}  // namespace agtsvc
