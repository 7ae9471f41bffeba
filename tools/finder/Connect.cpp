// Finding, starting and reaching the extension.
#include "Finder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vokfinder {

using nlohmann::json;
using platform::ExtensionMessage;
using platform::HostCall;
using vok::text::escaped;
using vok::text::jsonSafe;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolutePaths(Args::const_iterator from, Args::const_iterator to, std::vector<std::string>& out) {
    for (; from != to; ++from) {
        std::string path = vok::text::absolutePath(*from);
        // Before anything is asked: the extension would only say it offers nothing.
        if (auto problem = vok::cli::missingFile(path, escaped(*from)); !problem.empty()) return problem;
        out.push_back(std::move(path));
    }
    return {};
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program, or a bundle holding it.
std::string resolveExtension(const std::string& given) {
    if (!isDirectory(given)) return given;
    for (const char* inside :
         {"/Contents/MacOS/VOKFinderSync", "/Contents/PlugIns/VOKFinderSync.appex/Contents/MacOS/VOKFinderSync"}) {
        if (isExecutableFile(given + inside)) return given + inside;
    }
    return given;
}

std::string ownDirectory() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Where the extension would be installed beside this program:
// PREFIX/bin/vok-finder and PREFIX/lib/vantrel-oskel/VOKSyncShell.app.
std::string installedExtension() {
    const std::string dir = ownDirectory();
    if (dir.empty()) return {};
    return resolveExtension(dir.substr(0, dir.rfind('/')) + "/" VOK_INSTALLED_APP);
}

// $VOK_EXTENSION, else the application installed beside this program, else
// the extension of the build this program lies in: found from where the
// program is, so that nothing of the build is written into the program.
// Empty when there is none.
std::string defaultExtension() {
    if (const char* env = std::getenv("VOK_EXTENSION"); env && *env) return resolveExtension(env);
    if (const std::string installed = installedExtension(); isExecutableFile(installed)) return installed;
    const std::string dir = ownDirectory();
    struct stat st {};
    if (!dir.empty() && ::stat((dir + "/" VOK_BUILD_TREE_MARK).c_str(), &st) == 0) {
        const std::string built = dir + "/" VOK_BUILD_TREE_EXTENSION;
        if (isExecutableFile(built)) return built;
    }
    return {};
}

// ---- the extension ------------------------------------------------------------

bool connect(ExtensionSession& s, const Options& o, std::string& error) {
    if (o.extension.empty() && o.listenSocket.empty()) {
        error = "no extension installed beside vok-finder (" + installedExtension() +
                "): install the package vantrel-oskel, or give one with --extension or VOK_EXTENSION";
        return false;
    }
    s.stopRequested = [] { return g_stop != 0; };
    s.onError = [](const std::string& e) { warn("the extension says: " + e); };
    const bool started = o.listenSocket.empty() ? s.start(o.extension, o.logFile, o.verbose, error)
                                                : s.listen(o.listenSocket, o.timeout, error);
    return started && s.handshake(o.timeout, error);
}

bool connect(ExtensionSession& s, const Options& o) {
    std::string error;
    if (connect(s, o, error)) return true;
    warn(error);
    return false;
}

int wentAway(const ExtensionSession& s) {
    warn("the extension went away (" + s.lostReason() + ")");
    return kFailed;
}

long long requestBadge(ExtensionSession& s, const std::string& path) {
    HostCall r = makeCall(HostCall::Type::RequestBadge);
    r.path = path;
    return s.send(r);
}

}  // namespace vokfinder
