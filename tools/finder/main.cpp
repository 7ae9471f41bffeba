// vok-finder: a terminal stand-in for Finder. It starts the VOKFinderSync
// extension (or waits for one started by hand), shows a folder's entries with
// the badges the extension gives them, live or once, and asks for menus and
// sends actions, printing alerts as text.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ExtensionSession.h"
#include "platform/NSURL.h"

using platform::HostCall;
using vokfinder::ExtensionSession;

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

const char* kUsage =
    "usage: vok-finder [OPTIONS] COMMAND ...\n"
    "commands:\n"
    "  ls DIR                       the entries of DIR with their badges, once\n"
    "  watch [--for SECONDS] DIR    the same, then every change as it happens (until Ctrl-C)\n"
    "  menu [--kind K] PATH...      the menu for a selection; K: 0 items (default), 1 container,\n"
    "                               2 sidebar, 3 toolbar, or their names\n"
    "  action SELECTOR PATH...      sends a menu action (e.g. checkProtection:) for a selection\n"
    "  toolbar                      the toolbar item's name, tool tip and image\n"
    "options:\n"
    "  --extension PATH     the VOKFinderSync program, its .appex or the VOKSyncShell.app\n"
    "                       (default: $VOK_EXTENSION, else the one of this build)\n"
    "  --listen SOCKET      start nothing: wait for an extension started with --host-socket SOCKET\n"
    "  --log FILE           append the extension's log lines to FILE\n"
    "  -v, --verbose        show the extension's log lines on standard error\n"
    "  --timeout SECONDS    how long to wait for start-up and for answers (default 10)\n"
    "  --menu-timeout SEC   how long a menu may take before it counts as unavailable (default 1)\n";

enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2, kUnavailable = 3 };

int usageError(const std::string& why) {
    std::fprintf(stderr, "vok-finder: %s\n%s", why.c_str(), kUsage);
    return kBadUsage;
}

bool parseSeconds(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 86400) return false;
    out = v;
    return true;
}

std::string absolutePath(const std::string& path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return p;
        p = std::string(cwd) + "/" + p;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::string defaultExtension() {
    if (const char* env = std::getenv("VOK_EXTENSION"); env && *env) return resolveExtension(env);
#ifdef VOK_BUILD_EXTENSION
    return VOK_BUILD_EXTENSION;
#else
    return "VOKFinderSync";
#endif
}

std::string clockText() {
    char buf[16];
    const time_t t = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    ::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Entry {
    std::string name;
    bool directory = false;
};

// Sorted by name; hidden entries included, as the extension badges them too.
std::optional<std::vector<Entry>> listDirectory(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(Entry{name, isDirectory(dir + "/" + name)});
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::string child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The width of the badge column: the longest registered label.
size_t labelWidth(const ExtensionSession& s) {
    size_t w = 1;
    for (const auto& [id, r] : s.registrations()) w = std::max(w, s.labelFor(id).size());
    return w;
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void printAlert(const platform::AlertDescription& a) {
    out("alert: " + a.messageText);
    out("  " + a.informativeText);
    std::string buttons;
    for (const auto& b : a.buttons) buttons += "[" + b + "] ";
    if (!buttons.empty()) out("  " + buttons.substr(0, buttons.size() - 1));
}

HostCall makeCall(HostCall::Type type) {
    HostCall c;
    c.type = type;
    return c;
}

struct Options {
    std::string extension;
    std::string listenSocket;
    std::string logFile;
    bool verbose = false;
    double timeout = 10;
    double menuTimeout = 1;
};

bool connect(ExtensionSession& s, const Options& o) {
    std::string error;
    s.stopRequested = [] { return g_stop != 0; };
    s.onError = [](const std::string& e) { std::fprintf(stderr, "vok-finder: the extension says: %s\n", e.c_str()); };
    const bool started = o.listenSocket.empty() ? s.start(o.extension, o.logFile, o.verbose, error)
                                                : s.listen(o.listenSocket, o.timeout, error);
    if (!started || !s.handshake(o.timeout, error)) {
        std::fprintf(stderr, "vok-finder: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Announces `dir` and asks for the badges of its entries, as Finder does
// when it shows a folder inside an observed directory.
void showFolder(ExtensionSession& s, const std::string& dir, const std::vector<Entry>& entries) {
    HostCall begin = makeCall(HostCall::Type::BeginObserving);
    begin.path = dir;
    s.send(begin);
    for (const auto& e : entries) {
        HostCall r = makeCall(HostCall::Type::RequestBadge);
        r.path = child(dir, e.name);
        s.send(r);
    }
}

void printListing(const ExtensionSession& s, const std::string& dir, const std::vector<Entry>& entries, bool observed) {
    const size_t w = labelWidth(s);
    std::string head = dir + (observed ? "" : "  (not observed: the extension observes no directory holding it)");
    auto own = s.badges().find(decomposedStringWithCanonicalMapping(dir));
    if (observed && own != s.badges().end()) head += "  [" + s.labelFor(own->second) + "]";
    out(head);
    for (const auto& e : entries) {
        std::string label;
        if (observed) {
            auto it = s.badges().find(child(dir, e.name));
            if (it != s.badges().end()) label = s.labelFor(it->second);
        }
        out("  " + padded(label.empty() ? "-" : label, w) + "  " + e.name + (e.directory ? "/" : ""));
    }
}

int commandList(const Options& o, const std::string& dirArg, bool watch, double watchFor) {
    const std::string dir = absolutePath(dirArg);
    auto entries = listDirectory(dir);
    if (!entries) {
        std::fprintf(stderr, "vok-finder: cannot list %s: %s\n", dir.c_str(), std::strerror(errno));
        return kFailed;
    }
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;

    bool observed = s.isObserved(dir);
    if (observed) {
        showFolder(s, dir, *entries);
        if (!s.call(makeCall(HostCall::Type::Sync), o.timeout)) {
            if (!s.connected()) {
                std::fprintf(stderr, "vok-finder: the extension went away (%s)\n", s.lostReason().c_str());
                return kFailed;
            }
            std::fprintf(stderr, "vok-finder: not every badge was answered within %g s\n", o.timeout);
        }
    }
    printListing(s, dir, *entries, observed);
    if (!watch) return kOk;

    // Watching: from here on, one line per change.
    std::set<std::string> names;
    for (const auto& e : *entries) names.insert(e.name);
    const std::string thisFolder =
        (dir == "/" ? std::string("/") : NSURL::fileURLWithPath(dir).lastPathComponent() + "/") + " (this folder)";
    auto nameOf = [&](const std::string& path) -> std::string {
        if (path == dir || path == decomposedStringWithCanonicalMapping(dir)) return thisFolder;
        const std::string prefix = dir == "/" ? "/" : dir + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) return {};
        const std::string name = path.substr(prefix.size());
        return names.count(name) ? name : std::string();
    };
    s.onBadge = [&](const std::string& path, const std::string& oldId, const std::string& newId) {
        if (!observed) return;
        const std::string name = nameOf(path);
        if (name.empty()) return;
        const std::string from = oldId.empty() ? "-" : s.labelFor(oldId);
        const std::string to = newId.empty() ? "-" : s.labelFor(newId);
        out(clockText() + "  " + name + "  " + from + " -> " + to);
    };
    s.onAlert = [](const platform::AlertDescription& a) { printAlert(a); };
    s.onDirectories = [&] {
        const bool now = s.isObserved(dir);
        if (now == observed) return;
        observed = now;
        if (!observed) {
            HostCall end = makeCall(HostCall::Type::EndObserving);
            end.path = dir;
            s.send(end);
            s.forgetBadges();
            out(clockText() + "  not observed any more: the extension withdrew its directories; badges removed");
        } else {
            out(clockText() + "  observed again: asking for the badges");
            auto now = listDirectory(dir);
            if (now) showFolder(s, dir, *now);
        }
    };

    const double end = watchFor > 0 ? vokfinder::now() + watchFor : 0;
    while (!g_stop) {
        double slice = 1.0;
        if (end > 0) slice = std::min(slice, end - vokfinder::now());
        if (slice <= 0) break;
        if (!s.pump(slice)) {
            if (g_stop) break;  // Ctrl-C reached the extension too
            std::fprintf(stderr, "vok-finder: the extension went away (%s)\n", s.lostReason().c_str());
            return kFailed;
        }
        // Finder asks for the badge of an item when it appears.
        auto current = listDirectory(dir);
        if (!current) continue;
        std::set<std::string> seen;
        for (const auto& e : *current) {
            seen.insert(e.name);
            if (names.insert(e.name).second) {
                out(clockText() + "  " + e.name + (e.directory ? "/" : "") + "  appeared");
                if (observed) {
                    HostCall r = makeCall(HostCall::Type::RequestBadge);
                    r.path = child(dir, e.name);
                    s.send(r);
                }
            }
        }
        for (auto it = names.begin(); it != names.end();) {
            if (!seen.count(*it)) {
                out(clockText() + "  " + *it + "  gone");
                it = names.erase(it);
            } else {
                ++it;
            }
        }
    }
    return kOk;
}

bool parseKind(const std::string& text, long& kind) {
    static const std::vector<std::string> names{"items", "container", "sidebar", "toolbar"};
    for (size_t i = 0; i < names.size(); ++i)
        if (text == names[i]) {
            kind = static_cast<long>(i);
            return true;
        }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    kind = v;
    return true;
}

std::vector<std::string> absolutePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(absolutePath(p));
    return out;
}

int commandMenu(const Options& o, long kind, const std::vector<std::string>& paths) {
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    HostCall c = makeCall(HostCall::Type::Menu);
    c.kind = kind;
    c.selection = absolutePaths(paths);
    auto reply = s.call(c, o.menuTimeout);
    if (!reply) {
        if (!s.connected()) {
            std::fprintf(stderr, "vok-finder: the extension went away (%s)\n", s.lostReason().c_str());
            return kFailed;
        }
        out("menu unavailable (no answer within " + std::to_string(o.menuTimeout).substr(0, 4) + " s)");
        return kUnavailable;
    }
    if (reply->type != platform::ExtensionMessage::Type::Menu) {
        std::fprintf(stderr, "vok-finder: the extension refused the menu: %s\n", reply->error.c_str());
        return kFailed;
    }
    const auto& m = reply->menu;
    if (m.items.empty()) {
        out("menu \"" + m.title + "\": empty");
        return kOk;
    }
    out("menu \"" + m.title + "\"");
    size_t w = 0;
    for (const auto& i : m.items) w = std::max(w, i.title.size());
    for (const auto& i : m.items)
        out("  " + padded(i.title, w) + "  " + padded(i.enabled ? "enabled" : "disabled", 8) + "  " + i.action);
    return kOk;
}

int commandAction(const Options& o, const std::string& selector, const std::vector<std::string>& paths) {
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::vector<platform::AlertDescription> alerts;
    s.onAlert = [&](const platform::AlertDescription& a) { alerts.push_back(a); };
    HostCall c = makeCall(HostCall::Type::Action);
    c.selector = selector;
    c.selection = absolutePaths(paths);
    auto reply = s.call(c, o.timeout);
    if (reply && reply->type == platform::ExtensionMessage::Type::Error) {
        std::fprintf(stderr, "vok-finder: the extension refused the action: %s\n", reply->error.c_str());
        return kFailed;
    }
    // Alerts come from the main queue: a sync answered after them brings them in.
    if (reply) reply = s.call(makeCall(HostCall::Type::Sync), o.timeout);
    if (!reply) {
        if (!s.connected()) {
            std::fprintf(stderr, "vok-finder: the extension went away (%s)\n", s.lostReason().c_str());
            return kFailed;
        }
        out("action " + selector + ": no answer within " + std::to_string(o.timeout).substr(0, 4) + " s");
        return kUnavailable;
    }
    out("action done: " + selector);
    for (const auto& a : alerts) printAlert(a);
    return kOk;
}

int commandToolbar(const Options& o) {
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    auto reply = s.call(makeCall(HostCall::Type::Toolbar), o.timeout);
    if (!reply || reply->type != platform::ExtensionMessage::Type::Toolbar) {
        std::fprintf(stderr, "vok-finder: no toolbar item from the extension\n");
        return kUnavailable;
    }
    out("name: " + reply->toolbar.name);
    out("tool tip: " + reply->toolbar.toolTip);
    out("image: " + (reply->toolbar.image ? reply->toolbar.image->name + " (" + reply->toolbar.image->path + ")"
                                          : std::string("none")));
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: waits return early
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    auto value = [&](const std::string& opt, std::string& v) {
        if (i + 1 >= args.size()) return false;
        v = args[++i];
        (void)opt;
        return true;
    };
    std::string extension;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kOk;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--extension") {
            if (!value(a, extension)) return usageError("--extension needs a path");
        } else if (a == "--listen") {
            if (!value(a, o.listenSocket)) return usageError("--listen needs a socket path");
        } else if (a == "--log") {
            if (!value(a, o.logFile)) return usageError("--log needs a file");
        } else if (a == "--timeout") {
            if (!value(a, v) || !parseSeconds(v.c_str(), o.timeout)) return usageError("--timeout needs seconds");
        } else if (a == "--menu-timeout") {
            if (!value(a, v) || !parseSeconds(v.c_str(), o.menuTimeout))
                return usageError("--menu-timeout needs seconds");
        } else {
            return usageError("unknown option " + a);
        }
    }
    o.extension = extension.empty() ? defaultExtension() : resolveExtension(extension);
    if (i >= args.size()) return usageError("no command");
    const std::string cmd = args[i++];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());

    if (cmd == "ls" || cmd == "watch") {
        double watchFor = 0;
        size_t k = 0;
        if (cmd == "watch" && k < rest.size() && rest[k] == "--for") {
            if (k + 1 >= rest.size() || !parseSeconds(rest[k + 1].c_str(), watchFor))
                return usageError("--for needs seconds");
            k += 2;
        }
        if (rest.size() != k + 1) return usageError(cmd + " needs one directory");
        return commandList(o, rest[k], cmd == "watch", watchFor);
    }
    if (cmd == "menu") {
        long kind = 0;
        size_t k = 0;
        if (k < rest.size() && rest[k] == "--kind") {
            if (k + 1 >= rest.size() || !parseKind(rest[k + 1], kind)) return usageError("--kind needs a menu kind");
            k += 2;
        }
        return commandMenu(o, kind, std::vector<std::string>(rest.begin() + static_cast<long>(k), rest.end()));
    }
    if (cmd == "action") {
        if (rest.empty()) return usageError("action needs a selector");
        return commandAction(o, rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    if (cmd == "toolbar") {
        if (!rest.empty()) return usageError("toolbar takes no arguments");
        return commandToolbar(o);
    }
    return usageError("unknown command " + cmd);
}
