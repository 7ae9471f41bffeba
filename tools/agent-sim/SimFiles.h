// What the simulator's parts share for reading their files and text: the
// load error, regular files opened without ever blocking, whole writes, and
// the path and line helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

// A rules file or store that cannot be read; what() names file, line and reason.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {

extern const char* const kBlanks;

std::string trim(const std::string& s);

// "/a/b/" and "/a/b" are the same path; "/" stays "/".
std::string normalise(std::string path);

// The path itself, then each folder above it up to "/".
template <typename F>
void forEachAncestor(const std::string& path, F&& visit) {
    std::string p = normalise(path);
    for (;;) {
        visit(p);
        if (p == "/") return;
        const auto slash = p.rfind('/');
        if (slash == std::string::npos) return;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

[[noreturn]] void fail(const std::string& name, size_t line, const std::string& reason);

// Lines of `text` without their LF, and without a CR before it: files edited
// on another system read the same.
template <typename F>
void forEachLine(const std::string& text, F&& visit) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        visit(++n, line);
        at = end + 1;
    }
}

// One line on standard error, prefixed with the program's name.
void report(const std::string& what);

// Refuses `file` as `what` ("the rules file", ...) when it exists and is not
// a regular file.
void refuseUnlessRegular(const std::string& file, const std::string& what);
// Opens `file` as `what`, refusing anything but a regular file without ever
// blocking on it: a FIFO would hang the start, a device never end. -1 when
// it does not exist and `flags` do not create it.
int openRegular(const std::string& file, int flags, const std::string& what);
std::string readAll(int fd, const std::string& file, const std::string& what);
// The whole of a regular file; false when it does not exist.
bool readRegular(const std::string& file, const std::string& what, std::string& text);
bool writeAll(int fd, const std::string& data);
// Writes all of `data` at `at`, or fails.
bool writeAllAt(int fd, const std::string& data, off_t at);
void syncFolderOf(const std::string& file);

std::string utcTime(std::uint64_t us, bool withMicros);

}  // namespace detail
}  // namespace sim
