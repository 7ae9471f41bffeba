// Whole files as strings, byte for byte, for tests that make or check them.
#pragma once
#include <string>

namespace vok::testing {

// Replaces the file's content (creating it).
void writeText(const std::string& path, const std::string& text);
// Everything in the file; empty when it cannot be read.
std::string readText(const std::string& path);

}  // namespace vok::testing
