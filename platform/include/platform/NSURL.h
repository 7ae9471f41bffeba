// File URLs as the extension uses them: built from a path, giving back the
// path, the parent, and usable as set members and map keys. Only file URLs
// exist here; a URL without a path stands for anything else (e.g. one the
// host could not express as a path).
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class NSURL {
public:
    // A URL without a path.
    NSURL() = default;

    // Relative paths are taken against the current directory; repeated and
    // trailing slashes are dropped ("/" stays "/"). No Unicode normalisation:
    // the URL keeps the bytes it was given.
    static NSURL fileURLWithPath(const std::string& path);
    static NSURL fileURLWithPath(const std::string& path, bool isDirectory);

    bool hasPath() const { return !_path.empty(); }
    // The file-system path; empty when the URL has none.
    const std::string& path() const { return _path; }
    bool hasDirectoryPath() const { return _isDirectory; }
    // "file://" + the percent-encoded path (for logs and display).
    std::string absoluteString() const;

    // The parent directory's URL; none for "/" and for a URL without path.
    std::optional<NSURL> URLByDeletingLastPathComponent() const;
    std::string lastPathComponent() const;
    NSURL URLByAppendingPathComponent(const std::string& component) const;

    // Identity is the path alone, so the same item reached as "dir/" and
    // "dir" is one member.
    bool operator==(const NSURL& other) const { return _path == other._path; }
    bool operator!=(const NSURL& other) const { return _path != other._path; }
    bool operator<(const NSURL& other) const { return _path < other._path; }
    size_t hash() const { return std::hash<std::string>()(_path); }

private:
    std::string _path;
    bool _isDirectory = false;
};

namespace std {
template <>
struct hash<NSURL> {
    size_t operator()(const NSURL& url) const { return url.hash(); }
};
}  // namespace std

// The canonical decomposed form (NFD) of a UTF-8 string; a string that is not
// valid UTF-8 comes back unchanged.
std::string decomposedStringWithCanonicalMapping(const std::string& s);
