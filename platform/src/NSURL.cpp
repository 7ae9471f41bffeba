// File URLs and the NFD form of strings.
#include "platform/NSURL.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Doubles the buffer while getcwd finds it too small, from 4096 bytes to a last attempt at 2 MiB.
// Any other failure gives "/".
std::string currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
}

// Collapses repeated slashes and drops a trailing one; "/" stays.
std::string normalise(const std::string& absolute) {
    std::string out;
    out.reserve(absolute.size());
    for (char c : absolute) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

NSURL NSURL::fileURLWithPath(const std::string& path) {
    NSURL url;
    if (path.empty()) return url;
    std::string absolute = path[0] == '/' ? path : currentDirectory() + "/" + path;
    // Read before normalise drops the trailing slash that marks a directory: "/tmp/a/" is stored
    // as "/tmp/a" with the flag set. The disk is not consulted.
    url._isDirectory = absolute.back() == '/';
    url._path = normalise(absolute);
    if (url._path == "/") url._isDirectory = true;
    return url;
}

NSURL NSURL::fileURLWithPath(const std::string& path, bool isDirectory) {
    NSURL url = fileURLWithPath(path);
    // The caller's flag replaces the one guessed from the slash, except that the root stays a
    // directory. An empty path stays an empty URL.
    if (url.hasPath()) url._isDirectory = isDirectory || url._path == "/";
    return url;
}

std::string NSURL::absoluteString() const {
    if (_path.empty()) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // Bytes are taken as unsigned because isalnum and the table index need non-negative values.
    // Each byte is escaped by itself: a blank, 0x20, becomes %20.
    for (unsigned char c : _path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (_isDirectory && _path != "/") out += '/';
    return out;
}

std::optional<NSURL> NSURL::URLByDeletingLastPathComponent() const {
    if (_path.empty() || _path == "/") return std::nullopt;
    const size_t slash = _path.rfind('/');
    NSURL parent;
    // For "/usr" the slash is at 0 and the parent is "/"; the plain substr would give an empty
    // path.
    parent._path = slash == 0 ? "/" : _path.substr(0, slash);
    parent._isDirectory = true;
    return parent;
}

std::string NSURL::lastPathComponent() const {
    if (_path.empty() || _path == "/") return _path;
    return _path.substr(_path.rfind('/') + 1);
}

NSURL NSURL::URLByAppendingPathComponent(const std::string& component) const {
    if (_path.empty()) return NSURL();
    return fileURLWithPath(_path + "/" + component);
}

// Uses canonical decomposition: U+00E9 becomes "e" followed by U+0301. Input that utf8proc
// rejects, such as malformed UTF-8, is returned unchanged.
std::string decomposedStringWithCanonicalMapping(const std::string& s) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    if (n < 0) return s;
    std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    // utf8proc_map allocates the buffer with malloc and leaves it to the caller, so it is freed
    // once the result is copied.
    std::free(out);
    return result;
}
