// The faults the simulated agent can be told to inject.
#pragma once

#include <string>

namespace sim {

// What the transport does instead of (or before) a plain answer. Big and
// Huge still carry the command out: the reply comes padded to a size (Huge
// to one no client should take). Attrs answers with one element carrying
// that many attributes.
enum class FaultKind { None, Stall, Close, Http, SoapFault, Garbage, NoRep, Big, Huge, Attrs };

const char* faultName(FaultKind kind);
// Accepts none, stall, close, http[=STATUS], soap-fault, garbage, no-rep,
// big[=BYTES], huge[=BYTES], attrs[=N]. `value` gets the status, the size or
// the count (defaults 503, 10 MiB, 300 MiB, 80,000).
bool parseFault(const std::string& text, FaultKind& kind, int& value);
// The fault as parseFault reads it: its name, and "=VALUE" for one that takes a value.
std::string faultText(FaultKind kind, int value);

constexpr int kBigReplyBytes = 10 * 1024 * 1024;
constexpr int kHugeReplyBytes = 300 * 1024 * 1024;
constexpr int kManyAttributes = 80000;

struct FaultSettings {
    unsigned delayMs = 0;
    FaultKind kind = FaultKind::None;
    int value = 503;  // HTTP status, reply size (Big, Huge) or attribute count (Attrs)
    // Only commands starting with this are affected; empty: all of them.
    std::string only;
};

}  // namespace sim
