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

enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2, kUnavailable = 3 };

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

void requestBadge(ExtensionSession& s, const std::string& path) {
    HostCall r = makeCall(HostCall::Type::RequestBadge);
    r.path = path;
    s.send(r);
}

struct Options {
    std::string extension;
    std::string listenSocket;
    std::string logFile;
    bool verbose = false;
    double timeout = 10;
    double menuTimeout = 1;
};

using Args = std::vector<std::string>;

int runLs(const Options& o, const Args& args);
int runWatch(const Options& o, const Args& args);
int runMenu(const Options& o, const Args& args);
int runAction(const Options& o, const Args& args);
int runToolbar(const Options& o, const Args& args);

// The subcommands, in the order the usage lists them. `help` may go on over
// several lines, each indented to its column.
struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    int (*run)(const Options&, const Args&);
};
const Command kCommands[] = {
    {"ls", "ls DIR", "the entries of DIR with their badges, once", runLs},
    {"watch", "watch [--for SECONDS] DIR", "the same, then every change as it happens (until Ctrl-C)", runWatch},
    {"menu", "menu [--kind K] PATH...",
     "the menu for a selection; K: 0 items (default), 1 container,\n"
     "                               2 sidebar, 3 toolbar, or their names",
     runMenu},
    {"action", "action SELECTOR PATH...", "sends a menu action (e.g. checkProtection:) for a selection", runAction},
    {"toolbar", "toolbar", "the toolbar item's name, tool tip and image", runToolbar},
};

const char* kOptionsUsage =
    "options:\n"
    "  --extension PATH     the VOKFinderSync program, its .appex or the VOKSyncShell.app\n"
    "                       (default: $VOK_EXTENSION, else the one of this build)\n"
    "  --listen SOCKET      start nothing: wait for an extension started with --host-socket SOCKET\n"
    "  --log FILE           append the extension's log lines to FILE\n"
    "  -v, --verbose        show the extension's log lines on standard error\n"
    "  --timeout SECONDS    how long to wait for start-up and for answers (default 10)\n"
    "  --menu-timeout SEC   how long a menu may take before it counts as unavailable (default 1)\n";

std::string usage() {
    std::string text = "usage: vok-finder [OPTIONS] COMMAND ...\ncommands:\n";
    for (const auto& c : kCommands) text += "  " + padded(c.synopsis, 29) + c.help + "\n";
    return text + kOptionsUsage;
}

int usageError(const std::string& why) {
    std::fprintf(stderr, "vok-finder: %s\n%s", why.c_str(), usage().c_str());
    return kBadUsage;
}

int wentAway(const ExtensionSession& s) {
    std::fprintf(stderr, "vok-finder: the extension went away (%s)\n", s.lostReason().c_str());
    return kFailed;
}

std::string secondsText(double seconds) { return std::to_string(seconds).substr(0, 4); }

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
    for (const auto& e : entries) requestBadge(s, child(dir, e.name));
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

// A folder as Finder shows it: its entries with the badges the extension
// gives them, once, then kept current while watched.
class FolderView {
public:
    FolderView(ExtensionSession& s, const std::string& dir)
        : _s(s),
          _dir(dir),
          _thisFolder((dir == "/" ? std::string("/") : NSURL::fileURLWithPath(dir).lastPathComponent() + "/") +
                      " (this folder)") {}

    // Lists the folder, starts the extension and prints the entries with
    // the badges it gave them (none when it observes no directory holding
    // the folder).
    int show(const Options& o) {
        auto entries = listDirectory(_dir);
        if (!entries) {
            std::fprintf(stderr, "vok-finder: cannot list %s: %s\n", _dir.c_str(), std::strerror(errno));
            return kFailed;
        }
        _entries = std::move(*entries);
        if (!connect(_s, o)) return kFailed;
        _observed = _s.isObserved(_dir);
        if (_observed) {
            showFolder(_s, _dir, _entries);
            if (!_s.call(makeCall(HostCall::Type::Sync), o.timeout)) {
                if (!_s.connected()) return wentAway(_s);
                std::fprintf(stderr, "vok-finder: not every badge was answered within %g s\n", o.timeout);
            }
        }
        printListing(_s, _dir, _entries, _observed);
        return kOk;
    }

    // After show(): one line per change until Ctrl-C, or until `seconds`
    // have passed when that is more than 0.
    int watch(double seconds) {
        for (const auto& e : _entries) _names.insert(e.name);
        _s.onBadge = [this](const std::string& path, const std::string& oldId, const std::string& newId) {
            badgeChanged(path, oldId, newId);
        };
        _s.onAlert = [](const platform::AlertDescription& a) { printAlert(a); };
        _s.onDirectories = [this] { observationChanged(); };

        const double end = seconds > 0 ? vokfinder::now() + seconds : 0;
        while (!g_stop) {
            double slice = 1.0;
            if (end > 0) slice = std::min(slice, end - vokfinder::now());
            if (slice <= 0) break;
            if (!_s.pump(slice)) {
                if (g_stop) break;  // Ctrl-C reached the extension too
                return wentAway(_s);
            }
            rescan();
        }
        return kOk;
    }

private:
    // The name an entry is printed under; "" for what is not shown here.
    std::string nameOf(const std::string& path) const {
        if (path == _dir || path == decomposedStringWithCanonicalMapping(_dir)) return _thisFolder;
        const std::string prefix = _dir == "/" ? "/" : _dir + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) return {};
        const std::string name = path.substr(prefix.size());
        return _names.count(name) ? name : std::string();
    }

    void badgeChanged(const std::string& path, const std::string& oldId, const std::string& newId) {
        if (!_observed) return;
        const std::string name = nameOf(path);
        if (name.empty()) return;
        const std::string from = oldId.empty() ? "-" : _s.labelFor(oldId);
        const std::string to = newId.empty() ? "-" : _s.labelFor(newId);
        out(clockText() + "  " + name + "  " + from + " -> " + to);
    }

    void observationChanged() {
        const bool now = _s.isObserved(_dir);
        if (now == _observed) return;
        _observed = now;
        if (!_observed) {
            HostCall end = makeCall(HostCall::Type::EndObserving);
            end.path = _dir;
            _s.send(end);
            _s.forgetBadges();
            out(clockText() + "  not observed any more: the extension withdrew its directories; badges removed");
        } else {
            out(clockText() + "  observed again: asking for the badges");
            auto entries = listDirectory(_dir);
            if (entries) showFolder(_s, _dir, *entries);
        }
    }

    // Finder asks for the badge of an item when it appears.
    void rescan() {
        auto current = listDirectory(_dir);
        if (!current) return;
        std::set<std::string> seen;
        for (const auto& e : *current) {
            seen.insert(e.name);
            if (!_names.insert(e.name).second) continue;
            out(clockText() + "  " + e.name + (e.directory ? "/" : "") + "  appeared");
            if (_observed) requestBadge(_s, child(_dir, e.name));
        }
        for (auto it = _names.begin(); it != _names.end();) {
            if (!seen.count(*it)) {
                out(clockText() + "  " + *it + "  gone");
                it = _names.erase(it);
            } else {
                ++it;
            }
        }
    }

    ExtensionSession& _s;
    const std::string _dir;
    const std::string _thisFolder;
    std::vector<Entry> _entries;
    bool _observed = false;
    std::set<std::string> _names;  // the entries seen so far
};

int runLs(const Options& o, const Args& args) {
    if (args.size() != 1) return usageError("ls needs one directory");
    ExtensionSession s;
    return FolderView(s, absolutePath(args[0])).show(o);
}

int runWatch(const Options& o, const Args& args) {
    double seconds = 0;
    size_t k = 0;
    if (k < args.size() && args[k] == "--for") {
        if (k + 1 >= args.size() || !parseSeconds(args[k + 1].c_str(), seconds))
            return usageError("--for needs seconds");
        k += 2;
    }
    if (args.size() != k + 1) return usageError("watch needs one directory");
    ExtensionSession s;
    FolderView view(s, absolutePath(args[k]));
    const int rc = view.show(o);
    return rc == kOk ? view.watch(seconds) : rc;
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

std::vector<std::string> absolutePaths(Args::const_iterator from, Args::const_iterator to) {
    std::vector<std::string> paths;
    for (; from != to; ++from) paths.push_back(absolutePath(*from));
    return paths;
}

int runMenu(const Options& o, const Args& args) {
    long kind = 0;
    size_t k = 0;
    if (k < args.size() && args[k] == "--kind") {
        if (k + 1 >= args.size() || !parseKind(args[k + 1], kind)) return usageError("--kind needs a menu kind");
        k += 2;
    }
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    HostCall c = makeCall(HostCall::Type::Menu);
    c.kind = kind;
    c.selection = absolutePaths(args.begin() + static_cast<long>(k), args.end());
    auto reply = s.call(c, o.menuTimeout);
    if (!reply) {
        if (!s.connected()) return wentAway(s);
        out("menu unavailable (no answer within " + secondsText(o.menuTimeout) + " s)");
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

int runAction(const Options& o, const Args& args) {
    if (args.empty()) return usageError("action needs a selector");
    const std::string& selector = args[0];
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::vector<platform::AlertDescription> alerts;
    s.onAlert = [&](const platform::AlertDescription& a) { alerts.push_back(a); };
    HostCall c = makeCall(HostCall::Type::Action);
    c.selector = selector;
    c.selection = absolutePaths(args.begin() + 1, args.end());
    auto reply = s.call(c, o.timeout);
    if (reply && reply->type == platform::ExtensionMessage::Type::Error) {
        std::fprintf(stderr, "vok-finder: the extension refused the action: %s\n", reply->error.c_str());
        return kFailed;
    }
    // Alerts come from the main queue: a sync answered after them brings them in.
    if (reply) reply = s.call(makeCall(HostCall::Type::Sync), o.timeout);
    if (!reply) {
        if (!s.connected()) return wentAway(s);
        out("action " + selector + ": no answer within " + secondsText(o.timeout) + " s");
        return kUnavailable;
    }
    out("action done: " + selector);
    for (const auto& a : alerts) printAlert(a);
    return kOk;
}

int runToolbar(const Options& o, const Args& args) {
    if (!args.empty()) return usageError("toolbar takes no arguments");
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

// Reads the options before the command into `o`, leaving `i` at the
// command. An exit status when there is nothing more to do.
std::optional<int> parseOptions(const Args& args, size_t& i, Options& o) {
    auto value = [&](std::string& v) {
        if (i + 1 >= args.size()) return false;
        v = args[++i];
        return true;
    };
    std::string extension;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(usage().c_str(), stdout);
            return kOk;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--extension") {
            if (!value(extension)) return usageError("--extension needs a path");
        } else if (a == "--listen") {
            if (!value(o.listenSocket)) return usageError("--listen needs a socket path");
        } else if (a == "--log") {
            if (!value(o.logFile)) return usageError("--log needs a file");
        } else if (a == "--timeout") {
            if (!value(v) || !parseSeconds(v.c_str(), o.timeout)) return usageError("--timeout needs seconds");
        } else if (a == "--menu-timeout") {
            if (!value(v) || !parseSeconds(v.c_str(), o.menuTimeout)) return usageError("--menu-timeout needs seconds");
        } else {
            return usageError("unknown option " + a);
        }
    }
    o.extension = extension.empty() ? defaultExtension() : resolveExtension(extension);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: waits return early
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const Args args(argv + 1, argv + argc);
    Options o;
    size_t i = 0;
    if (const auto status = parseOptions(args, i, o)) return *status;
    if (i >= args.size()) return usageError("no command");
    const Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    for (const auto& c : kCommands)
        if (args[i] == c.name) return c.run(o, rest);
    return usageError("unknown command " + args[i]);
}
