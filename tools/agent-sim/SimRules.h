// The simulated agent's rule codes, from a rules file.
#pragma once

#include "SimFiles.h"

#include <cstdint>
#include <map>
#include <string>

namespace sim {

// Path prefix -> rule code. A prefix covers itself and everything below it
// (on '/' boundaries); the longest covering prefix wins; nothing covering
// gives 0 (no information).
class Rules {
public:
    Rules() = default;
    // One rule per line: PREFIX CODE (the code is the last word, the prefix
    // may hold blanks). Blank lines and lines starting with # are skipped.
    static Rules load(const std::string& file);
    static Rules parse(const std::string& text, const std::string& name);

    std::int32_t codeFor(const std::string& path) const;
    size_t size() const { return _byPrefix.size(); }

private:
    std::map<std::string, std::int32_t> _byPrefix;
};

// True when `prefix` is `path` or one of its ancestors.
bool covers(const std::string& prefix, const std::string& path);

}  // namespace sim
