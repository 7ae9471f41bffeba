/*
 * Reads a rules text into a map from path prefix to code, then answers lookups by walking a path's
 * ancestors through that map. Loading reads the file and hands the text to the parser, which stops
 * at the first bad line by throwing. Parsing stores prefixes in normalised form, so whatever is
 * looked up must have that form too.
 */
#include "SimRules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sim {

using namespace detail;

bool covers(const std::string& prefix, const std::string& path) {
    const std::string p = normalise(prefix), x = normalise(path);
    if (x.compare(0, p.size(), p) != 0) return false;
    // The character after the prefix must be a slash: "/a/b" covers "/a/b/c" but not "/a/bc". The
    // root is let through by name, since in "/a" the character after "/" is already 'a'.
    return x.size() == p.size() || p == "/" || x[p.size()] == '/';
}

Rules Rules::load(const std::string& file) {
    std::string text;
    if (!readRegular(file, "the rules file", text))
        throw LoadError(file + ": cannot read the rules file: " + std::strerror(ENOENT));
    return parse(text, file);
}

Rules Rules::parse(const std::string& text, const std::string& name) {
    Rules rules;
    std::map<std::string, size_t> firstLine;
    forEachLine(text, [&](size_t n, const std::string& raw) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') return;
        // The split is at the last blank, so "/my dir 5" gives the prefix "/my dir" and the code
        // 5.
        const auto sep = line.find_last_of(kBlanks);
        if (sep == std::string::npos) fail(name, n, "expected a path prefix and a rule code");
        const std::string codeText = line.substr(sep + 1);
        const std::string prefix = normalise(trim(line.substr(0, sep)));
        char* end = nullptr;
        errno = 0;
        const long long code = std::strtoll(codeText.c_str(), &end, 10);
        if (end == codeText.c_str() || *end) fail(name, n, "rule code is not an integer: '" + codeText + "'");
        if (errno == ERANGE || code < INT32_MIN || code > INT32_MAX)
            fail(name, n, "rule code out of range: '" + codeText + "'");
        if (prefix.empty() || prefix[0] != '/') fail(name, n, "path prefix must start with '/': '" + prefix + "'");
        // Keyed by the normalised prefix, so two spellings that normalise alike count as a repeat.
        const auto seen = firstLine.emplace(prefix, n);
        if (!seen.second)
            fail(name, n,
                 "path prefix repeated (first on line " + std::to_string(seen.first->second) + "): '" + prefix + "'");
        rules._byPrefix[prefix] = static_cast<std::int32_t>(code);
    });
    return rules;
}

std::int32_t Rules::codeFor(const std::string& path) const {
    std::int32_t code = 0;
    bool found = false;
    forEachAncestor(path, [&](const std::string& p) {
        // The walk cannot be stopped from here, so later visits are skipped. The first hit is
        // kept, which makes the longest prefix win only while ancestors are visited deepest first.
        if (found) return;
        auto it = _byPrefix.find(p);
        if (it != _byPrefix.end()) {
            code = it->second;
            found = true;
        }
    });
    return code;
}

}  // namespace sim
