// vok-finder: a terminal stand-in for Finder. It starts the VOKFinderSync
// extension (or waits for one started by hand), shows a folder's entries with
// the badges the extension gives them, live or once, asks for menus and sends
// actions, printing alerts as text. It asks the agent itself whether it
// answers, so that it can tell "no badge" from "agent down" and say when an
// action had no effect.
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
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExtensionSession.h"
#include "platform/NSURL.h"
#include "vok/tools/AgentStatus.h"
#include "vok/tools/Cli.h"
#include "vok/tools/Text.h"

using nlohmann::json;
using platform::ExtensionMessage;
using platform::HostCall;
using vok::text::escaped;
using vok::text::jsonSafe;
using vokfinder::ExtensionSession;

namespace {

// Prefixes each warning and usage message and names the program in the help and version text.
constexpr const char* kName = "vok-finder";

// A signal handler may safely write little more than a volatile sig_atomic_t, so onSignal only
// raises this flag. The watch loop polls it, and connect() lets the session poll it through
// stopRequested.
volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The process exit statuses, which scripts depend on. The "Exit status" section in program()
// repeats the numbers by hand, so a change here needs the same change there.
enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2, kUnavailable = 3, kAgentDown = 4, kNotOffered = 5 };

// The status that tells most when several things went wrong: the extension
// gone, then the agent, then a budget, then a refused entry.
int worst(int a, int b) {
    // The order of this list is the ranking, not the numeric values: worst(3, 4) is 4 because
    // kAgentDown comes before kUnavailable, and worst(5, 3) is 3. kBadUsage is not ranked; usage
    // errors are returned directly and never merged here.
    for (int s : {kFailed, kAgentDown, kUnavailable, kNotOffered})
        if (a == s || b == s) return s;
    return kOk;
}

// What the command line settles before a command runs. apply() fills it once, and the members it
// does not touch keep the defaults given here.
struct Options {
    std::string extension;
    std::string listenSocket;
    std::string logFile;
    bool verbose = false;
    bool json = false;
    // Handed in full to each wait rather than shared between them: listening, the handshake and
    // every later call each get this many seconds. With the default of 10, a run that listens,
    // shakes hands and syncs can therefore wait well beyond 10 s in total.
    double timeout = 10;
    // Menus have a budget of their own, so that a slow menu is reported as unavailable without
    // shortening the time allowed for start-up and actions.
    double menuTimeout = 1;
    double forSeconds = 0;  // watch: 0 until stopped
    // Passed to the extension as a plain number. The default 0 is "items", the first name in
    // parseKind().
    long kind = 0;          // menu
    vok::text::Painter paint;
};

using Args = std::vector<std::string>;

// Flushes after every line because stdout is fully buffered when it is a pipe: without the flush,
// a reader of watch would see events in blocks, long after they happened.
void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// dump() without an indent keeps an object on one line and escapes newlines inside strings, which
// is what makes watch's one-object-per-line output work. By default dump() throws on invalid
// UTF-8, and file names may hold arbitrary bytes, so put such text through jsonSafe before it goes
// into the object.
void outJson(const json& j) { out(j.dump()); }

// Goes to standard error, so that warnings never mix with the JSON on standard output.
void warn(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
    std::fflush(stderr);
}

// stat() follows symbolic links, so a link to a directory counts as one, while a dangling link or
// an unreadable path is simply "not a directory".
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // The regular-file test is needed beside X_OK, because a directory that may be searched passes
    // access() too. An empty path fails in stat(), so callers may pass one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program, or a bundle holding it.
std::string resolveExtension(const std::string& given) {
    // Anything that is not a directory is passed on untouched, even if it does not exist; starting
    // it is what reports the problem.
    if (!isDirectory(given)) return given;
    // The first path fits an .appex given directly, the second an .app that carries the .appex
    // inside it. If neither holds an executable, the directory itself is returned.
    for (const char* inside :
         {"/Contents/MacOS/VOKFinderSync", "/Contents/PlugIns/VOKFinderSync.appex/Contents/MacOS/VOKFinderSync"}) {
        if (isExecutableFile(given + inside)) return given + inside;
    }
    return given;
}

std::string ownDirectory() {
    char self[PATH_MAX];
    // readlink() does not terminate what it writes, so the string is built from the returned
    // length. A failure gives an empty directory, which the callers test for.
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
    // Cutting the last component of the program's directory gives the prefix: /usr/bin becomes
    // /usr. The result is not checked for existence here; defaultExtension() does that, and
    // connect() prints the path in its error message even when nothing is there.
    return resolveExtension(dir.substr(0, dir.rfind('/')) + "/" VOK_INSTALLED_APP);
}

// $VOK_EXTENSION, else the application installed beside this program, else
// the extension of the build this program lies in: found from where the
// program is, so that nothing of the build is written into the program.
// Empty when there is none.
std::string defaultExtension() {
    // A set but empty variable counts as unset. A non-empty one wins without a check that it can
    // be run, so a wrong value leads to a start-up error instead of silently falling through to
    // another extension.
    if (const char* env = std::getenv("VOK_EXTENSION"); env && *env) return resolveExtension(env);
    if (const std::string installed = installedExtension(); isExecutableFile(installed)) return installed;
    const std::string dir = ownDirectory();
    struct stat st {};
    // The build tree's extension is considered only if the mark file lies beside the program, so a
    // copy of the program placed elsewhere does not pick up an unrelated path.
    if (!dir.empty() && ::stat((dir + "/" VOK_BUILD_TREE_MARK).c_str(), &st) == 0) {
        const std::string built = dir + "/" VOK_BUILD_TREE_EXTENSION;
        if (isExecutableFile(built)) return built;
    }
    return {};
}

// Local time for the human-readable event lines; the JSON events use isoTime() instead.
std::string clockText() {
    char buf[16];
    const time_t t = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    ::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// UTC with milliseconds, so that events from machines in different time zones can be compared and
// sorted as text.
std::string isoTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::gmtime_r(&ts.tv_sec, &tm);
    char buf[40];
    const size_t n = ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // strftime() returns the 19 characters it wrote, and the fraction is appended right after
    // them. Nanoseconds are cut, not rounded, and padded with zeros: 7500000 ns gives ".007Z".
    std::snprintf(buf + n, sizeof buf - n, ".%03ldZ", ts.tv_nsec / 1000000L);
    return buf;
}

HostCall makeCall(HostCall::Type type) {
    HostCall c;
    c.type = type;
    return c;
}

// ---- what is shown -----------------------------------------------------------

json imageJson(const std::optional<platform::ImageDescription>& image) {
    // An absent image becomes JSON null rather than a missing key, so the key is there for readers
    // either way.
    return image ? json{{"name", jsonSafe(image->name)}, {"path", jsonSafe(image->path)}} : json();
}

json alertJson(const platform::AlertDescription& a) {
    // Indexed by the alert's style number, so the order matters. A number outside 0 to 2 is put
    // into the JSON as it is instead of indexing past the table.
    static const char* styles[] = {"warning", "informational", "critical"};
    json buttons = json::array();
    for (const auto& b : a.buttons) buttons.push_back(jsonSafe(b));
    return {{"messageText", jsonSafe(a.messageText)},
            {"informativeText", jsonSafe(a.informativeText)},
            {"buttons", buttons},
            {"style", a.style >= 0 && a.style <= 2 ? json(styles[a.style]) : json(a.style)},
            {"icon", imageJson(a.icon)}};
}

void printAlert(const platform::AlertDescription& a) {
    out("alert: " + escaped(a.messageText));
    out("  " + escaped(a.informativeText));
    std::string buttons;
    for (const auto& b : a.buttons) buttons += "[" + escaped(b) + "] ";
    // Drops the separator after the last button: "[OK] [Cancel] " is printed without its final
    // space. An alert without buttons gets no such line.
    if (!buttons.empty()) out("  " + buttons.substr(0, buttons.size() - 1));
}

json badgeJson(const ExtensionSession& s, const std::string& identifier) {
    // An empty identifier stands for "no badge" throughout this program and becomes JSON null.
    if (identifier.empty()) return json();
    return {{"identifier", jsonSafe(identifier)}, {"label", jsonSafe(s.labelFor(identifier))}};
}

// The badge column: a label, or a mark for why there is none.
const char* const kNoBadge = "-";
// The marks double as the keys by which colourOf() picks a colour and are explained in kLegend and
// in the help text; change them together.
const char* const kNotObserved = "~";
const char* const kAgentDownMark = "?";
const char* const kLegend =
    "legend: -  no badge (the agent answered)   ~  not observed (nothing asked)   ?  agent down (no answer)";

// Returns terminal colour parameters as text for Painter. The marks are compared by content, since
// the argument is a std::string; anything that is not one of the three marks is shown bold.
const char* colourOf(const std::string& mark) {
    if (mark == kNoBadge || mark == kNotObserved) return "2";  // dim
    if (mark == kAgentDownMark) return "31";                   // red
    return "1";                                                // bold
}

// Keyed by the badge identifier, not the label, because labels are what the user reads and
// identifiers are what the extension sets. Identifiers without a colour of their own fall back to
// bold.
const char* colourOfBadge(const std::string& identifier) {
    if (identifier == "Protupd") return "32";  // green
    if (identifier == "Protout") return "33";  // yellow
    if (identifier == "Parprot") return "34";  // blue
    return "1";
}

// ---- agent ------------------------------------------------------------------

// The agent's answer to the extension's own liveness question, asked on a
// thread of its own while the extension starts (both may wait for a silent
// agent's 3 s).
class AgentCheck {
public:
    void start() {
        // launch::async forces a real thread; the default policy could postpone the probe until
        // get(), and the two waits would then follow each other instead of overlapping.
        _pending = std::async(std::launch::async, [] { return vok::agent::probe(); });
    }
    const vok::agent::Reach& result() {
        // A future can be read once, after which valid() is false. Later calls therefore return
        // the stored answer without waiting; the first call blocks until the probe has finished.
        if (_pending.valid()) _reach = _pending.get();
        return _reach;
    }
    // Asks again now (the extension saw a change).
    const vok::agent::Reach& again() {
        // Collects a probe that is still pending before asking anew. Otherwise a later result()
        // would overwrite the newer answer with the older one.
        result();
        _reach = vok::agent::probe();
        return _reach;
    }

private:
    // The destructor of a future made by std::async waits for its thread. A command that returns
    // early, for instance because the extension did not start, still waits here for the probe to
    // end.
    std::future<vok::agent::Reach> _pending;
    vok::agent::Reach _reach;
};

// ---- the extension ------------------------------------------------------------

bool connect(ExtensionSession& s, const Options& o, std::string& error) {
    // With --listen no extension is needed, so this fails only when both are empty.
    if (o.extension.empty() && o.listenSocket.empty()) {
        error = "no extension installed beside vok-finder (" + installedExtension() +
                "): install the package vantrel-oskel, or give one with --extension or VOK_EXTENSION";
        return false;
    }
    // Both callbacks are set before the session starts, so that Ctrl-C and extension errors are
    // already handled during start-up.
    s.stopRequested = [] { return g_stop != 0; };
    s.onError = [](const std::string& e) { warn("the extension says: " + e); };
    // A listen socket takes precedence: even when an extension was found or named, nothing is
    // started then.
    const bool started = o.listenSocket.empty() ? s.start(o.extension, o.logFile, o.verbose, error)
                                                : s.listen(o.listenSocket, o.timeout, error);
    // The short circuit skips the handshake after a failed start, which leaves the start's own
    // message in `error`.
    return started && s.handshake(o.timeout, error);
}

bool connect(ExtensionSession& s, const Options& o) {
    std::string error;
    if (connect(s, o, error)) return true;
    warn(error);
    return false;
}

// The common ending for a lost connection. Callers first check connected(), because a call that
// returns nothing may equally mean that its time ran out.
int wentAway(const ExtensionSession& s) {
    warn("the extension went away (" + s.lostReason() + ")");
    return kFailed;
}

// Sends without waiting for an answer. Badges turn up in the session's badges(), and through
// onBadge once watch() has set it; a caller that needs them complete follows up with a Sync call.
void requestBadge(ExtensionSession& s, const std::string& path) {
    HostCall r = makeCall(HostCall::Type::RequestBadge);
    r.path = path;
    s.send(r);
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
        // Copied at once, because the entry readdir() returns may be overwritten by the next call.
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(Entry{name, isDirectory(dir + "/" + name)});
    }
    ::closedir(d);
    // Compares bytes, not the rules of a language: "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::string child(const std::string& dir, const std::string& name) {
    // Avoids a double slash at the root: "/" and "etc" give "/etc", not "//etc". The result is
    // used as the key into badges(), so it has to be spelled exactly like the path that was
    // requested.
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Announces `dir` and asks for the badges of its entries, as Finder does
// when it shows a folder inside an observed directory.
void showFolder(ExtensionSession& s, const std::string& dir, const std::vector<Entry>& entries) {
    // The folder is announced before its entries are asked for, as the requests belong to a folder
    // being shown.
    HostCall begin = makeCall(HostCall::Type::BeginObserving);
    begin.path = dir;
    s.send(begin);
    for (const auto& e : entries) requestBadge(s, child(dir, e.name));
}

// A folder as Finder shows it: its entries with the badges the extension
// gives them, once, then kept current while watched.
class FolderView {
public:
    // The session and the options are held by reference and must outlive the view. The label for
    // the folder itself reads "docs/ (this folder)" for /home/me/docs; the root has no last
    // component to name, so it is spelled out as "/".
    FolderView(ExtensionSession& s, const Options& o, const std::string& dir)
        : _s(s),
          _o(o),
          _dir(dir),
          _thisFolder((dir == "/" ? std::string("/") : NSURL::fileURLWithPath(dir).lastPathComponent() + "/") +
                      " (this folder)") {}

    // Lists the folder, starts the extension and prints the entries with
    // the badges it gave them.
    int show() {
        // Listing comes first, so a folder that cannot be read ends the command before an
        // extension is started.
        auto entries = listDirectory(_dir);
        if (!entries) {
            warn("cannot list " + escaped(_dir) + ": " + std::strerror(errno));
            return kFailed;
        }
        _entries = std::move(*entries);
        // Started before connect(), so that the wait for a silent agent runs alongside the
        // extension's start-up instead of after it.
        _agent.start();
        if (!connect(_s, _o)) return kFailed;
        // Read once after the handshake. From then on only observationChanged() updates it, and
        // that runs only once watch() has installed its callback.
        _observed = _s.isObserved(_dir);
        int status = kOk;
        if (_observed) {
            showFolder(_s, _dir, _entries);
            // The Sync is a barrier: its reply is taken to mean that the badge requests sent
            // before it have been dealt with. Without it the listing would be printed before the
            // badges arrive. A timeout is not fatal; the listing then shows what has come so far.
            if (!_s.call(makeCall(HostCall::Type::Sync), _o.timeout)) {
                if (!_s.connected()) return wentAway(_s);
                warn("not every badge was answered within " + secondsText(_o.timeout) + " s");
                status = kUnavailable;
            }
        }
        // May block until the probe has finished. It is needed even if badges arrived, because
        // without the agent's answer an entry without a badge could not be told from an agent that
        // is down.
        _reach = _agent.result();
        _agentDown = !_reach.reachable;
        if (_agentDown) {
            warn(vok::agent::unreachableText(_reach));
            status = worst(status, kAgentDown);
        }
        if (_o.json)
            outJson(listingJson(status == kOk || status == kAgentDown));
        else
            printListing();
        return status;
    }

    // After show(): one line per change until Ctrl-C, or until `seconds`
    // have passed when that is more than 0.
    int watch(double seconds) {
        // The names are recorded before the callbacks go in, because nameOf() drops badge changes
        // for names it does not know. Entries that show() listed are thus also not reported as
        // "appeared".
        for (const auto& e : _entries) _names.insert(e.name);
        // The callbacks capture `this`, so the session must not be pumped after the view is gone.
        // They are set only now, so the badges that show() has already printed are not repeated as
        // changes.
        _s.onBadge = [this](const std::string& path, const std::string& oldId, const std::string& newId) {
            badgeChanged(path, oldId, newId);
        };
        _s.onAlert = [this](const platform::AlertDescription& a) {
            if (_o.json)
                outJson({{"event", "alert"}, {"time", isoTime()}, {"alert", alertJson(a)}});
            else
                printAlert(a);
        };
        _s.onDirectories = [this] { observationChanged(); };

        // Here 0 means no end time, matching the default of --for.
        const double end = seconds > 0 ? vokfinder::now() + seconds : 0;
        while (!g_stop) {
            // At most one second is spent in pump() before the folder is listed again, so new and
            // removed entries are noticed about once a second. Near the end the slice shrinks: for
            // 2.5 s the slices are about 1, 1 and 0.5.
            double slice = 1.0;
            if (end > 0) slice = std::min(slice, end - vokfinder::now());
            if (slice <= 0) break;
            // pump() delivers the session's callbacks, so badge, alert and directory events are
            // printed from inside this call. False means that it could not go on; after Ctrl-C
            // that is a normal end, otherwise the extension was lost.
            if (!_s.pump(slice)) {
                if (g_stop) break;  // Ctrl-C reached the extension too
                return wentAway(_s);
            }
            rescan();
        }
        return kOk;
    }

private:
    static std::string secondsText(double seconds) { return std::to_string(seconds).substr(0, 4); }

    // The badge column of an entry, and its kind for scripts.
    std::pair<std::string, const char*> markOf(const std::string& path) const {
        if (_observed) {
            auto it = _s.badges().find(path);
            if (it != _s.badges().end()) return {_s.labelFor(it->second), "badge"};
        }
        if (_agentDown) return {kAgentDownMark, "agent-down"};
        if (!_observed) return {kNotObserved, "not-observed"};
        return {kNoBadge, "no-badge"};
    }

    std::string ownBadge() const {
        if (!_observed) return {};
        // The folder is looked up in decomposed Unicode form, in which é is e followed by a
        // combining accent, because the path typed by the user may be spelled in the composed
        // form.
        auto it = _s.badges().find(decomposedStringWithCanonicalMapping(_dir));
        return it == _s.badges().end() ? std::string() : it->second;
    }

    void printListing() const {
        // The column is as wide as the widest registered label, not just the widest one in use,
        // and at least 1 for the marks.
        size_t w = 1;
        for (const auto& [id, r] : _s.registrations()) w = std::max(w, vok::text::displayWidth(_s.labelFor(id)));
        std::string head = escaped(_dir);
        if (!ownBadge().empty()) head += "  [" + _o.paint(_s.labelFor(ownBadge()), colourOfBadge(ownBadge())) + "]";
        if (_agentDown)
            head += "  " + _o.paint("(agent down: no badges)", "31");
        else if (!_observed)
            head += "  (not observed: the extension observes no directory holding it)";
        out(head);
        for (const auto& e : _entries) {
            const std::string path = child(_dir, e.name);
            const auto [mark, kind] = markOf(path);
            // at() throws for an unknown path, but markOf() says "badge" only after finding the
            // path in this same map.
            const std::string colour =
                std::string(kind) == "badge" ? colourOfBadge(_s.badges().at(path)) : colourOf(mark);
            // Padded first and painted afterwards: colour sequences take no room on screen but
            // would be counted as width if they were added before the padding.
            out("  " + _o.paint(vok::text::padded(mark, w), colour.c_str()) + "  " + escaped(e.name) +
                (e.directory ? "/" : ""));
        }
        out(kLegend);
    }

    json listingJson(bool complete) const {
        json entries = json::array();
        for (const auto& e : _entries) {
            const std::string path = child(_dir, e.name);
            const auto [mark, kind] = markOf(path);
            auto it = _s.badges().find(path);
            // The badge is null unless the folder is observed and the map has the path, the same
            // condition under which markOf() reports "badge"; `status` and `badge` therefore
            // agree.
            entries.push_back({{"name", jsonSafe(e.name)},
                               {"path", jsonSafe(path)},
                               {"directory", e.directory},
                               {"status", kind},
                               {"badge", _observed && it != _s.badges().end() ? badgeJson(_s, it->second) : json()}});
        }
        return {{"path", jsonSafe(_dir)}, {"observed", _observed},
                {"agent", agentJson()},   {"badge", badgeJson(_s, ownBadge())},
                {"complete", complete},   {"entries", entries}};
    }

    json agentJson() const { return vok::agent::toJson(_reach); }

    // The name an entry is printed under; "" for what is not shown here.
    std::string nameOf(const std::string& path) const {
        // The folder may be reported as it was typed or in decomposed form, so both spellings are
        // accepted.
        if (path == _dir || path == decomposedStringWithCanonicalMapping(_dir)) return _thisFolder;
        const std::string prefix = _dir == "/" ? "/" : _dir + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) return {};
        // What remains after the prefix must be a known entry. With the folder /a, the path /a/b/c
        // leaves "b/c", which no entry name can match, so changes deeper in the tree are ignored.
        const std::string name = path.substr(prefix.size());
        return _names.count(name) ? name : std::string();
    }

    // Every event but an alert passes through here, so the two output forms stay in step. `j` is
    // taken by value because the time is added to it.
    void event(const std::string& text, json j) {
        if (_o.json) {
            j["time"] = isoTime();
            outJson(j);
        } else {
            out(clockText() + "  " + text);
        }
    }

    void badgeChanged(const std::string& path, const std::string& oldId, const std::string& newId) {
        // While the folder is not observed, badge changes are swallowed: the single "withdrawn"
        // line already says that the badges are gone, and one line for each entry would repeat it.
        if (!_observed) return;
        const std::string name = nameOf(path);
        if (name.empty()) return;
        const std::string from = oldId.empty() ? kNoBadge : _s.labelFor(oldId);
        const std::string to = newId.empty() ? kNoBadge : _s.labelFor(newId);
        event(escaped(name) + "  " + from + " -> " + _o.paint(to, newId.empty() ? "2" : colourOfBadge(newId)),
              {{"event", "badge"},
               {"name", jsonSafe(name)},
               {"path", jsonSafe(path)},
               {"from", badgeJson(_s, oldId)},
               {"to", badgeJson(_s, newId)}});
    }

    void observationChanged() {
        const bool now = _s.isObserved(_dir);
        // The callback tells that the list of directories changed, not that it matters to this
        // folder. Only a real switch is acted on, so changes elsewhere print nothing.
        if (now == _observed) return;
        // Updated before anything is sent, because badgeChanged() and rescan() read this flag.
        _observed = now;
        if (!_observed) {
            HostCall end = makeCall(HostCall::Type::EndObserving);
            end.path = _dir;
            _s.send(end);
            // The extension withdraws its directories when the agent stops
            // answering: say so when that is why.
            _reach = _agent.again();
            _agentDown = !_reach.reachable;
            const std::string text =
                _agentDown
                    ? _o.paint(vok::agent::unreachableText(_reach), "31") + "; not observed any more, badges removed"
                    : "not observed any more: the extension withdrew its directories; badges removed";
            event(text, {{"event", "withdrawn"}, {"agent", agentJson()}});
        } else {
            const bool wasDown = _agentDown;
            // The agent is not probed here; it is taken to be reachable because the extension
            // observes the folder again. `wasDown` is saved first, as it selects the wording of
            // the event.
            _reach = vok::agent::Reach{true, {}, {}};
            _agentDown = false;
            event(wasDown ? "agent reachable again: observed again, asking for the badges"
                          : "observed again: asking for the badges",
                  {{"event", "observed"}, {"agent", agentJson()}});
            // Listed afresh, because _entries dates from show() and the folder may have changed
            // since. If the listing fails, nothing is requested and the folder is not announced.
            auto entries = listDirectory(_dir);
            if (entries) showFolder(_s, _dir, *entries);
        }
    }

    // Finder asks for the badge of an item when it appears.
    void rescan() {
        auto current = listDirectory(_dir);
        // A folder that cannot be opened for the moment leaves _names alone; treating it as empty
        // would report every entry as gone.
        if (!current) return;
        std::set<std::string> seen;
        for (const auto& e : *current) {
            seen.insert(e.name);
            // insert() tells whether the name is new, so the same step tests and records it. It
            // must be recorded before the badge is requested, since badgeChanged() ignores unknown
            // names.
            if (!_names.insert(e.name).second) continue;
            event(escaped(e.name) + (e.directory ? "/" : "") + "  appeared", {{"event", "appeared"},
                                                                              {"name", jsonSafe(e.name)},
                                                                              {"path", jsonSafe(child(_dir, e.name))},
                                                                              {"directory", e.directory}});
            if (_observed) requestBadge(_s, child(_dir, e.name));
        }
        // What is known but was not seen this time has gone. The event is printed before erase(),
        // which invalidates the iterator; erase() returns the next one, so the loop itself does
        // not advance. A rename shows up as one entry appearing and another gone.
        for (auto it = _names.begin(); it != _names.end();) {
            if (!seen.count(*it)) {
                event(escaped(*it) + "  gone",
                      {{"event", "gone"}, {"name", jsonSafe(*it)}, {"path", jsonSafe(child(_dir, *it))}});
                it = _names.erase(it);
            } else {
                ++it;
            }
        }
    }

    ExtensionSession& _s;
    const Options& _o;
    const std::string _dir;
    const std::string _thisFolder;
    AgentCheck _agent;
    std::vector<Entry> _entries;
    bool _observed = false;
    bool _agentDown = false;
    vok::agent::Reach _reach;
    std::set<std::string> _names;  // the entries seen so far
};

// ---- commands ---------------------------------------------------------------

std::vector<std::string> absolutePaths(Args::const_iterator from, Args::const_iterator to) {
    std::vector<std::string> paths;
    for (; from != to; ++from) paths.push_back(vok::text::absolutePath(*from));
    return paths;
}

int usageError(const std::string& problem) { return vok::cli::usageError(std::cerr, kName, problem); }

int runLs(Options& o, const Args& args) {
    if (args.size() != 1) return usageError("ls needs one directory");
    ExtensionSession s;
    return FolderView(s, o, vok::text::absolutePath(args[0])).show();
}

int runWatch(Options& o, const Args& args) {
    if (args.size() != 1) return usageError("watch needs one directory");
    // Declared before the view, here as in runWatch(), so that it is destroyed after the view that
    // refers to it.
    ExtensionSession s;
    FolderView view(s, o, vok::text::absolutePath(args[0]));
    const int rc = view.show();
    // The listing stands; only the extension failing ends the watch early.
    return rc == kFailed ? rc : view.watch(o.forSeconds);
}

std::string selectionText(const std::vector<std::string>& selection) {
    if (selection.empty()) return "an empty selection";
    if (selection.size() == 1) return escaped(selection[0]);
    return std::to_string(selection.size()) + " items";
}

json selectionJson(const std::vector<std::string>& selection) {
    json j = json::array();
    for (const auto& p : selection) j.push_back(jsonSafe(p));
    return j;
}

// The menu for a selection, as the host asks for it; none when it did not
// come within the menu budget or the extension went away.
std::optional<platform::MenuDescription> menuFor(ExtensionSession& s, const Options& o,
                                                 const std::vector<std::string>& selection, long kind,
                                                 std::string& refused) {
    HostCall c = makeCall(HostCall::Type::Menu);
    c.kind = kind;
    c.selection = selection;
    auto reply = s.call(c, o.menuTimeout);
    if (!reply) return std::nullopt;
    if (reply->type != ExtensionMessage::Type::Menu) {
        refused = reply->error;
        return std::nullopt;
    }
    return reply->menu;
}

// Calls itself for submenus, so the JSON nests as deeply as the menu does. The key "submenu" is
// present only on items that have one.
json menuJson(const platform::MenuDescription& m) {
    json items = json::array();
    for (const auto& i : m.items) {
        json item{{"title", jsonSafe(i.title)},
                  {"action", jsonSafe(i.action)},
                  {"keyEquivalent", jsonSafe(i.keyEquivalent)},
                  {"enabled", i.enabled},
                  {"image", imageJson(i.image)}};
        if (i.submenu) item["submenu"] = menuJson(*i.submenu);
        items.push_back(item);
    }
    return {{"title", jsonSafe(m.title)}, {"items", items}};
}

// Accepts a name or a whole decimal number and leaves `kind` unchanged when it returns false. The
// number is not limited to the named kinds, so other values can be sent to the extension too.
bool parseKind(const std::string& text, long& kind) {
    // The position is the value sent: "container" is 1 and "toolbar" is 3. The order must not
    // change.
    static const std::vector<std::string> names{"items", "container", "sidebar", "toolbar"};
    for (size_t i = 0; i < names.size(); ++i)
        if (text == names[i]) {
            kind = static_cast<long>(i);
            return true;
        }
    char* end = nullptr;
    // strtol() reports overflow through errno but does not clear it on success, so it is reset
    // first.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Refuses overflow, text without any digits, and trailing characters: "12x" stops at the x and
    // is not a number.
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    kind = v;
    return true;
}

int runMenu(Options& o, const Args& args) {
    const auto selection = absolutePaths(args.begin(), args.end());
    AgentCheck agent;
    agent.start();
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::string refused;
    // Asked for before the agent's answer is collected, so that a silent agent does not delay the
    // menu.
    auto menu = menuFor(s, o, selection, o.kind, refused);
    if (!menu) {
        if (!s.connected()) return wentAway(s);
        if (!refused.empty()) {
            warn("the extension refused the menu: " + refused);
            return kFailed;
        }
        if (o.json)
            outJson(
                {{"kind", o.kind}, {"selection", selectionJson(selection)}, {"available", false}, {"menu", nullptr}});
        else
            out("menu unavailable (no answer within " + std::to_string(o.menuTimeout).substr(0, 4) + " s)");
        return kUnavailable;
    }
    // What is disabled may be so because the agent does not answer.
    const auto& reach = agent.result();
    // Only a warning: the menu did arrive, so the exit status stays 0 even when the agent is down.
    if (!reach.reachable) warn(vok::agent::unreachableText(reach) + ": the entries that need it are disabled");
    if (o.json) {
        outJson({{"kind", o.kind},
                 {"selection", selectionJson(selection)},
                 {"available", true},
                 {"agent", vok::agent::toJson(reach)},
                 {"menu", menuJson(*menu)}});
        return kOk;
    }
    if (menu->items.empty()) {
        out("menu \"" + escaped(menu->title) + "\": empty");
        return kOk;
    }
    out("menu \"" + escaped(menu->title) + "\"");
    size_t w = 0;
    // Measured on the escaped titles, since those are what gets printed, and in screen columns
    // rather than bytes.
    for (const auto& i : menu->items) w = std::max(w, vok::text::displayWidth(escaped(i.title)));
    for (const auto& i : menu->items) {
        // Eight columns is the length of "disabled"; padding "enabled" to the same width keeps the
        // selectors aligned.
        const std::string state = vok::text::padded(i.enabled ? "enabled" : "disabled", 8);
        out("  " + vok::text::padded(escaped(i.title), w) + "  " + (i.enabled ? state : o.paint(state, "2")) + "  " +
            escaped(i.action));
    }
    return kOk;
}

// Looks at the top level only; submenus are not searched. The pointer refers into `m` and is valid
// only as long as that menu lives.
const platform::MenuItemDescription* findEntry(const platform::MenuDescription& m, const std::string& selector) {
    for (const auto& i : m.items)
        if (i.action == selector) return &i;
    return nullptr;
}

std::string offered(const platform::MenuDescription& m) {
    std::string s;
    for (const auto& i : m.items)
        if (!i.action.empty()) s += (s.empty() ? "" : ", ") + escaped(i.action);
    return s.empty() ? "nothing" : s;
}

// The selector of the one action the agent's pause holds back.
constexpr const char* kBackupSelector = "onDemandBackup:";

// Plays a user who opens the menu and picks an entry: for each selection it fetches the menu,
// checks that the entry is there and enabled, sends the action and collects the alerts. A problem
// with one selection is recorded and the next one is tried; only a lost extension ends the run.
// The outcomes are merged into one exit status by worst().
int runAction(Options& o, const Args& args) {
    if (args.empty()) return usageError("action needs a selector, such as checkProtection:");
    const std::string& selector = args[0];
    const auto paths = absolutePaths(args.begin() + 1, args.end());
    AgentCheck agent;
    agent.start();
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::vector<platform::AlertDescription> alerts;
    // Collected instead of printed, so that each alert can be assigned to the selection that
    // caused it.
    s.onAlert = [&](const platform::AlertDescription& a) { alerts.push_back(a); };

    // A user chooses an entry from the menu of what is selected. An entry
    // offered for one item only (all but the wizard) is chosen for each
    // path in turn, so every path given is handled.
    std::vector<std::vector<std::string>> selections{paths};
    std::string refused;
    if (paths.size() > 1) {
        auto whole = menuFor(s, o, paths, 0, refused);
        if (!whole && !s.connected()) return wentAway(s);
        // Splits the paths when the common menu does not offer the selector or did not come at
        // all. An entry that is present but disabled does not split them. With a and b and an
        // entry offered for single items only, the selections become {a} and {b}.
        if (!whole || !findEntry(*whole, selector)) {
            selections.clear();
            for (const auto& p : paths) selections.push_back({p});
        }
    }
    // One answer serves the whole run: it words the "disabled" message and decides the final
    // status.
    const vok::agent::Reach reach = agent.result();
    int status = kOk;
    bool sent = false;
    json results = json::array();
    for (const auto& selection : selections) {
        json r{{"selection", selectionJson(selection)}, {"entry", nullptr}, {"alerts", json::array()}};
        // Fetched again for each selection, even if the common menu was already seen, because
        // title and enabled state belong to the selection being sent.
        auto menu = menuFor(s, o, selection, 0, refused);
        if (!menu) {
            if (!s.connected()) return wentAway(s);
            warn("no menu for " + selectionText(selection) + " within " + std::to_string(o.menuTimeout).substr(0, 4) +
                 " s" + (refused.empty() ? "" : ": " + refused));
            status = worst(status, refused.empty() ? kUnavailable : kFailed);
            r["outcome"] = "no-menu";
            results.push_back(r);
            continue;
        }
        const auto* entry = findEntry(*menu, selector);
        if (entry) r["entry"] = {{"title", jsonSafe(entry->title)}, {"enabled", entry->enabled}};
        if (!entry || !entry->enabled) {
            if (!entry)
                warn(escaped(selector) + " is not in the menu for " + selectionText(selection) + " (it offers " +
                     offered(*menu) + ")");
            else
                warn("\"" + escaped(entry->title) + "\" is disabled for " + selectionText(selection) +
                     (reach.reachable ? " (not under protection)" : " (the agent does not answer)"));
            // Nothing is sent for this selection. A worse outcome elsewhere hides this status: 5
            // here and 3 for another path give 3.
            status = worst(status, kNotOffered);
            r["outcome"] = entry ? "disabled" : "not-offered";
            results.push_back(r);
            continue;
        }
        HostCall c = makeCall(HostCall::Type::Action);
        c.selector = selector;
        c.selection = selection;
        // The title comes from the menu just fetched, in the extension's current language.
        c.senderTitle = entry->title;
        // Emptied right before the call, so that alerts of the previous selection are not counted
        // for this one.
        alerts.clear();
        auto reply = s.call(c, o.timeout);
        if (reply && reply->type == ExtensionMessage::Type::Error) {
            warn("the extension refused the action: " + reply->error);
            status = worst(status, kFailed);
            r["outcome"] = "refused";
            results.push_back(r);
            continue;
        }
        // Alerts come from the main queue: a sync answered after them brings them in.
        if (reply) reply = s.call(makeCall(HostCall::Type::Sync), o.timeout);
        // Covers both calls: the action had no reply, or it had one but the Sync after it did not.
        // "no-answer" therefore does not prove that the action was not carried out.
        if (!reply) {
            if (!s.connected()) return wentAway(s);
            warn("action " + escaped(selector) + " for " + selectionText(selection) + ": no answer within " +
                 std::to_string(o.timeout).substr(0, 4) + " s");
            status = worst(status, kUnavailable);
            r["outcome"] = "no-answer";
            results.push_back(r);
            continue;
        }
        // Remembers that at least one action went through; only then is it worth asking below
        // whether the agent is paused.
        sent = true;
        r["outcome"] = "done";
        for (const auto& a : alerts) r["alerts"].push_back(alertJson(a));
        results.push_back(r);
        if (!o.json) {
            out("action done: " + escaped(selector) + (selection.empty() ? "" : " " + selectionText(selection)));
            for (const auto& a : alerts) printAlert(a);
        }
    }

    json agentJson = vok::agent::toJson(reach);
    // An action can be "done" for the extension and still have no effect when the agent does not
    // answer, so this overrides a status of 0.
    if (!reach.reachable) {
        warn(vok::agent::unreachableText(reach));
        status = worst(status, kAgentDown);
    } else if (selector == kBackupSelector && sent) {
        std::string reply;
        vok::agent::Reach why;
        // A reply that starts with '1' means paused. A failed exchange or an empty reply counts as
        // not paused, and the test for emptiness has to come before reply[0].
        const bool paused = vok::agent::exchange("getPause", reply, why) && !reply.empty() && reply[0] == '1';
        agentJson["paused"] = paused;
        if (paused) {
            warn("the agent at " + vok::agent::endpoint() + " is paused: no backup is made until it resumes");
            // Paused shares exit status 4 with an agent that is down: in both cases no backup is
            // made.
            status = worst(status, kAgentDown);
        }
    }
    if (o.json) outJson({{"selector", jsonSafe(selector)}, {"agent", agentJson}, {"results", results}});
    return status;
}

int runToolbar(Options& o, const Args& args) {
    if (!args.empty()) return usageError("toolbar takes no arguments");
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    auto reply = s.call(makeCall(HostCall::Type::Toolbar), o.timeout);
    if (!reply || reply->type != ExtensionMessage::Type::Toolbar) {
        if (!s.connected()) return wentAway(s);
        warn("no toolbar item from the extension");
        // A reply of another type is a refusal, and no reply at all is a timeout; the two have
        // different exit statuses.
        return reply ? kFailed : kUnavailable;
    }
    const auto& t = reply->toolbar;
    if (o.json) {
        outJson({{"name", jsonSafe(t.name)}, {"toolTip", jsonSafe(t.toolTip)}, {"image", imageJson(t.image)}});
        return kOk;
    }
    out("name: " + escaped(t.name));
    out("tool tip: " + escaped(t.toolTip));
    out("image: " + (t.image ? escaped(t.image->name) + " (" + escaped(t.image->path) + ")" : std::string("none")));
    return kOk;
}

int runStatus(Options& o, const Args& args) {
    if (!args.empty()) return usageError("status takes no arguments");
    // Runs beside the extension's start-up, like AgentCheck, but asks for the agent's full status
    // and not just whether it answers.
    auto agent = std::async(std::launch::async, [] { return vok::agent::status(); });
    ExtensionSession s;
    std::string error;
    // A failure does not end the command: it becomes part of the report, and the agent is
    // described all the same.
    const bool running = connect(s, o, error);
    const vok::agent::Status st = agent.get();

    json badges = json::array();
    std::string labels;
    for (const auto& [id, r] : s.registrations()) {
        badges.push_back({{"identifier", jsonSafe(id)}, {"label", jsonSafe(r.label)}, {"image", imageJson(r.image)}});
        labels += (labels.empty() ? "" : ", ") + escaped(s.labelFor(id));
    }
    json observing = json::array();
    std::string observed;
    // The directories may not have been reported at all, so this is tested before it is
    // dereferenced. The text output says "nothing" for that case as well as for an empty list.
    if (s.directories())
        for (const auto& d : *s.directories()) {
            observing.push_back(jsonSafe(d));
            observed += (observed.empty() ? "" : ", ") + escaped(d);
        }
    // The extension outranks the agent: if it is not running the status is 1, whatever the agent
    // says.
    const int status = !running ? kFailed : st.reach.reachable ? kOk : kAgentDown;
    if (o.json) {
        // "program" is empty with --listen, because the extension was then started by someone else
        // and the path in the options was not used.
        json ext{{"program", jsonSafe(o.listenSocket.empty() ? o.extension : "")}, {"running", running}};
        ext["error"] = running ? json() : json(jsonSafe(error));
        ext["bundle"] = running ? json(jsonSafe(s.bundlePath())) : json();
        ext["badges"] = badges;
        ext["observing"] = observing;
        outJson({{"extension", ext}, {"agent", vok::agent::toJson(st)}});
        return status;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    if (running) {
        rows.push_back({"extension", "running, bundle " + escaped(s.bundlePath())});
        rows.push_back({"badges", labels.empty() ? "none registered" : labels});
        rows.push_back({"observing", observed.empty() ? "nothing" : observed});
    } else {
        rows.push_back({"extension", "not running: " + escaped(error)});
    }
    for (auto& r : vok::agent::rows(st)) rows.push_back(std::move(r));
    size_t w = 0;
    for (const auto& r : rows) w = std::max(w, r.first.size());
    // The two extra columns are for the colon and one space after the longest heading.
    for (const auto& r : rows) out(vok::text::padded(r.first + ":", w + 2) + r.second);
    return status;
}

// ---- the command line -----------------------------------------------------------

struct Command {
    vok::cli::Command cli;
    int (*run)(Options&, const Args&);
};

// The one place where commands are registered: main() looks them up and lists their names here,
// and program() takes the help text from it. The table is static, so the pointer main() keeps into
// it stays valid.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {{"ls", "ls DIR", "the entries of DIR with their badges, once", {}}, runLs},
        {{"watch",
          "watch DIR",
          "the same, then every change as it happens (until Ctrl-C)",
          {{"for", 0, "SECONDS", "stop after SECONDS", {}}}},
         runWatch},
        {{"menu",
          "menu [PATH]...",
          "the menu for a selection of PATHs (none: an empty selection)",
          {{"kind", 0, "K", "items (0, the default), container (1), sidebar (2), toolbar (3)", {}}}},
         runMenu},
        {{"action",
          "action SELECTOR [PATH]...",
          "chooses a menu entry (e.g. checkProtection:) for each PATH, as a user\n"
          "would, and prints what came of it: alerts, or why nothing did",
          {}},
         runAction},
        {{"toolbar", "toolbar", "the toolbar item's name, tool tip and image", {}}, runToolbar},
        {{"status",
          "status",
          "the extension (running, badges, what it observes) and the agent\n"
          "(reachable, version, paused, boost, last backup, general status)",
          {}},
         runStatus},
    };
    return table;
}

// Used three times: for the part before the command, joined with the command's own options for the
// part after it, and in the help text.
std::vector<vok::cli::Option> globalOptions() {
    return {
        {"extension",
         0,
         "PATH",
         "the VOKFinderSync program, its .appex or the VOKSyncShell.app\n"
         "(default: $VOK_EXTENSION, else the one installed beside vok-finder,\n"
         "else the one of this build)",
         {}},
        {"listen", 0, "SOCKET", "start nothing: wait for an extension started with\n--host-socket SOCKET", {}},
        {"log", 0, "FILE", "append the extension's log lines to FILE", {}},
        {"verbose", 'v', "", "show the extension's log lines on standard error", {}},
        {"timeout", 0, "SECONDS", "how long to wait for start-up and answers (default 10)", {}},
        {"menu-timeout", 0, "SECONDS", "how long a menu may take before it counts as\nunavailable (default 1)", {}},
        {"json", 0, "", "print results as JSON: one object (watch: one per line)", {}},
        {"color",
         0,
         "WHEN",
         "colour: auto (on a terminal, unless NO_COLOR is set),\nalways, never",
         {"auto", "always", "never"}},
        vok::cli::helpOption(),
        vok::cli::versionOption(),
    };
}

vok::cli::Program program() {
    vok::cli::Program p;
    p.name = kName;
    p.synopsis = "[OPTION]... COMMAND [ARG]...";
    p.summary =
        "A terminal host for the VOKFinderSync extension: it plays Finder's part, shows\n"
        "the badges the extension gives a folder's entries, its menus and its alerts, and\n"
        "asks the backup agent itself whether it answers.";
    p.options = globalOptions();
    // Commands come from the table and need no second entry, but the sections below are written by
    // hand and must follow changes to the marks, the statuses and the defaults.
    for (const auto& c : commands()) p.commands.push_back(c.cli);
    p.sections = {
        {"Badge column",
         "LABEL  the badge the extension set: Protected, Modified, Folder Protected\n"
         "-      no badge: the agent answered, the item has none\n"
         "~      not observed: the extension observes no directory holding the\n"
         "       folder, so Finder would ask nothing\n"
         "?      agent down: the agent at 127.0.0.1:27261 does not answer, no badge\n"
         "       can be had"},
        {"Exit status",
         "0  done\n"
         "1  the extension could not be started, went away or refused the call\n"
         "2  usage error\n"
         "3  no answer within the budget (--timeout, --menu-timeout)\n"
         "4  the agent does not answer, or is paused (action onDemandBackup:): nothing done\n"
         "5  the menu entry is disabled or not offered for that selection: nothing sent"},
        {"Environment",
         "VOK_EXTENSION        the extension to start, as --extension\n"
         "LANG, LC_ALL, LC_MESSAGES\n"
         "                     the extension's language (en, de, fr; English otherwise)\n"
         "NO_COLOR             set and not empty: no colour unless --color=always"},
        {"Examples",
         "vok-finder ls ~/Documents                   badges of a folder's entries\n"
         "vok-finder watch --for=60 .                 badge changes for a minute\n"
         "vok-finder menu --kind=sidebar ~/Documents  the menu of a sidebar item\n"
         "vok-finder action checkProtection: a b      check two items, one by one\n"
         "vok-finder --json status                    extension and agent, as JSON"},
        {"See also", "docs/vok-finder.md, docs/host-protocol.md, vok-agentctl(1), vok-agent-sim(1)"},
    };
    return p;
}

// The options of the command line into `o`; an exit status when there is
// nothing more to do.
std::optional<int> apply(const vok::cli::Args& a, Options& o) {
    // Help and version are handled before any value is checked, so they work beside a bad value
    // and without a command.
    if (a.has("help")) {
        std::fputs(vok::cli::helpText(program()).c_str(), stdout);
        return kOk;
    }
    if (a.has("version")) {
        std::fputs(vok::cli::versionText(kName).c_str(), stdout);
        return kOk;
    }
    o.verbose = a.has("verbose");
    o.json = a.has("json");
    o.listenSocket = a.get("listen");
    o.logFile = a.get("log");
    // One loop for the three durations: an option that was not given leaves its default in place.
    // "for" belongs to watch alone, so for the other commands it is not set here.
    for (const auto& [name, target] : {std::pair<const char*, double*>{"timeout", &o.timeout},
                                       {"menu-timeout", &o.menuTimeout},
                                       {"for", &o.forSeconds}}) {
        if (a.has(name) && !vok::cli::parseSeconds(a.get(name), *target))
            return usageError("invalid value '" + a.get(name) + "' for --" + name + " (seconds, more than 0)");
    }
    if (a.has("kind") && !parseKind(a.get("kind"), o.kind))
        return usageError("invalid value '" + a.get("kind") +
                          "' for --kind (valid: items, container, sidebar, toolbar, or a number)");
    vok::text::ColorMode mode = vok::text::ColorMode::Auto;
    vok::text::parseColorMode(a.get("color", "auto"), mode);
    // Decided by standard output, since that is where painted text goes; warnings on standard
    // error are not coloured.
    o.paint.on = vok::text::colorWanted(mode, STDOUT_FILENO);
    // Done last, because it searches the file system, which is pointless when an option was wrong.
    // --extension replaces the search altogether, $VOK_EXTENSION included.
    o.extension = a.has("extension") ? resolveExtension(a.get("extension")) : defaultExtension();
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Zeroed, so that no flags are set; sa_flags must stay without SA_RESTART for the waits to be
    // interrupted.
    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: waits return early
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    vok::agent::sendLibraryLogToStandardError();

    const Args args(argv + 1, argv + argc);
    const auto global = globalOptions();
    vok::cli::Args parsed;
    // The first pass knows the global options only. The words from the command's name on come out
    // as positionals and are parsed again below, once it is known which options the command has.
    if (auto problem = vok::cli::parse(global, args, parsed, true); !problem.empty()) return usageError(problem);
    if (parsed.positionals.empty() && !parsed.has("help") && !parsed.has("version"))
        return usageError("no command given");
    const Command* command = nullptr;
    if (!parsed.positionals.empty()) {
        for (const auto& c : commands())
            if (parsed.positionals[0] == c.cli.name) command = &c;
        // An unknown command is let through when help or version was asked for, which leaves
        // `command` null; apply() then returns before it is used.
        if (!command && !parsed.has("help") && !parsed.has("version")) {
            std::string valid;
            for (const auto& c : commands()) valid += (valid.empty() ? "" : ", ") + c.cli.name;
            return usageError("unknown command '" + parsed.positionals[0] + "' (valid: " + valid + ")");
        }
    }
    // The command's own options, and the global ones again, may follow it.
    vok::cli::Args local;
    if (command) {
        auto options = global;
        options.insert(options.end(), command->cli.options.begin(), command->cli.options.end());
        // Skips the command's name. It exists, because `command` is set only when there is a first
        // positional.
        const Args rest(parsed.positionals.begin() + 1, parsed.positionals.end());
        if (auto problem = vok::cli::parse(options, rest, local); !problem.empty()) return usageError(problem);
    }
    // The options after the command win: "--timeout=5 ls --timeout=2 DIR" waits 2 s. The command's
    // own options reach apply() only through this merge.
    for (const auto& [k, v] : local.values) parsed.values[k] = v;
    Options o;
    // Tests whether there is a status, not whether it is non-zero: after --help the value is kOk
    // and the program still ends here.
    if (const auto status = apply(parsed, o)) return *status;
    // `command` cannot be null here: without one, either a usage error was returned above or help
    // or version made apply() return a status.
    return command->run(o, local.positionals);
}
