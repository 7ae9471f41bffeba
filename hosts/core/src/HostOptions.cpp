// Where the extension program is: $VOK_FINDERSYNC, else the configuration
// `cmake --install` writes beside the module (it knows the install prefix),
// else where this build would install it. Where its log goes: $VOK_HOST_LOG,
// else where it logs under any host.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <glib/gstdio.h>

#include "vokhost/HostCore.h"
#include "vokhost/ModuleGlue.h"

namespace vokhost {

namespace {
constexpr const char* kConfigName = "vantrel-oskel.ini";

std::string env(const char* name) {
    const char* v = g_getenv(name);
    return v ? v : "";
}

std::string programFromConfig(const std::string& moduleDir) {
    if (moduleDir.empty()) return {};
    gchar* path = g_build_filename(moduleDir.c_str(), kConfigName, nullptr);
    GKeyFile* kf = g_key_file_new();
    std::string program;
    if (g_key_file_load_from_file(kf, path, G_KEY_FILE_NONE, nullptr)) {
        gchar* p = g_key_file_get_string(kf, "host", "program", nullptr);
        if (p) program = p;
        g_free(p);
    }
    g_key_file_free(kf);
    g_free(path);
    return program;
}
}  // namespace

HostOptions HostOptions::fromEnvironment(const std::string& /*fileManager*/, const std::string& moduleDir) {
    HostOptions o;
    std::string program = env("VOK_FINDERSYNC");
    if (program.empty()) program = programFromConfig(moduleDir);
#ifdef VOK_DEFAULT_FINDERSYNC
    if (program.empty()) program = VOK_DEFAULT_FINDERSYNC;
#endif
    if (!program.empty()) o.command.push_back(program);
    // Without it the extension logs to the one place it logs to under any
    // host.
    o.logPath = env("VOK_HOST_LOG");
    return o;
}

void trace(const std::string& line) {
    const char* path = g_getenv("VOK_HOST_TRACE");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string l = line + "\n";
    // One write per line: lines of several processes do not interleave.
    if (::write(fd, l.data(), l.size()) < 0) {}
    ::close(fd);
}

std::string describe(const MenuDescription& menu) {
    std::string out;
    for (const auto& item : menu.items) {
        if (!out.empty()) out += ';';
        out += item.title + (item.enabled ? "|on" : "|off");
    }
    return out;
}

std::string moduleDirectory(const void* symbol) {
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname) return {};
    gchar* dir = g_path_get_dirname(info.dli_fname);
    std::string out = dir;
    g_free(dir);
    return out;
}

}  // namespace vokhost
