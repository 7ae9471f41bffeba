/*
 * Writes and reads whole files as raw bytes for tests; neither function reports a failed open, so
 * a missing file reads as empty text.
 */
#include "vok/testing/Files.h"

#include <fstream>
#include <sstream>

namespace vok::testing {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace vok::testing
