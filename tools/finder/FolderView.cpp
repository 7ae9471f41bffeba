// A folder as Finder shows it, and the two commands that show one.
#include "Finder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/NSURL.h"

namespace vokfinder {

using nlohmann::json;
using platform::ExtensionMessage;
using platform::HostCall;
using vok::text::escaped;
using vok::text::jsonSafe;

namespace {

// Shows one folder with the badge of each entry, either once (runLs) or followed live (runWatch).
// FolderView::show() lists the directory, probes the agent while the extension starts, and prints
// only after the badge requests have been answered or have timed out. watch() has to follow
// show(): it takes over the listing and the observed state, hooks the session's callbacks, then
// alternates short pumps with rescans of the disk. The badges themselves stay in the session's
// record; the view keeps the names, observation and agent state against which it recognises a
// change.
struct Entry {
    std::string name;
    bool directory = false;
};

// Sorted by name; hidden entries included, as the extension badges them too.
std::optional<std::vector<Entry>> listDirectory(const std::string& dir) {
    // On failure errno is still the one opendir set, and show() prints it.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(Entry{name, isDirectory(dir + "/" + name)});
    }
    ::closedir(d);
    // Plain byte order, whatever the locale: "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Badge requests and badge lookups both build entry paths here, so their spelling agrees. The root
// is a case of its own: "/" and "etc" give "/etc", not "//etc".
std::string child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Announces `dir` and asks for the badges of its entries, as Finder does
// when it shows a folder inside an observed directory.
void showFolder(ExtensionSession& s, const std::string& dir, const std::vector<Entry>& entries) {
    // The folder is announced before any badge is asked for. Nothing here waits for an answer; a
    // caller that needs the badges has to sync afterwards.
    HostCall begin = makeCall(HostCall::Type::BeginObserving);
    begin.path = dir;
    s.send(begin);
    for (const auto& e : entries) requestBadge(s, child(dir, e.name));
}

// A folder as Finder shows it: its entries with the badges the extension
// gives them, once, then kept current while watched.
class FolderView {
public:
    // The root has no last component to show, so it is spelled out; "/srv/docs" becomes "docs/
    // (this folder)". The suffix keeps the folder's own badge events apart from those of its
    // entries.
    FolderView(ExtensionSession& s, const Options& o, const std::string& dir)
        : _s(s),
          _o(o),
          _dir(dir),
          _thisFolder((dir == "/" ? std::string("/") : NSURL::fileURLWithPath(dir).lastPathComponent() + "/") +
                      " (this folder)") {}

    // Lists the folder, starts the extension and prints the entries with
    // the badges it gave them.
    int show() {
        auto entries = listDirectory(_dir);
        if (!entries) {
            warn("cannot list " + escaped(_dir) + ": " + std::strerror(errno));
            return kFailed;
        }
        _entries = std::move(*entries);
        // From here on even an early return waits for the probe to end, because a future made by
        // std::async joins its thread when it is destroyed.
        _agent.start();
        if (!connect(_s, _o)) return kFailed;
        _observed = _s.isObserved(_dir);
        int status = kOk;
        if (_observed) {
            showFolder(_s, _dir, _entries);
            // The sync goes out behind the badge requests, so its reply marks the point where the
            // record can be printed. Without a reply there are two cases: the connection is gone,
            // which ends the command, or it is merely slow, and the listing is printed with what
            // has arrived.
            if (!_s.call(makeCall(HostCall::Type::Sync), _o.timeout)) {
                if (!_s.connected()) return wentAway(_s);
                warn("not every badge was answered within " + secondsText(_o.timeout) + " s");
                status = kUnavailable;
            }
        }
        // Blocks until the probe has finished. It is collected only now so that its wait overlaps
        // with the extension's start.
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
        // Names already listed count as known, so the first rescan does not report them as having
        // appeared.
        for (const auto& e : _entries) _names.insert(e.name);
        // The callbacks are set only after the listing, so badges that came in during show() are
        // not printed again as changes. They hold `this`: the session must not be pumped once the
        // view is gone.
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

        const double end = seconds > 0 ? vokfinder::now() + seconds : 0;
        while (!g_stop) {
            // A slice is at most one second, which is also how long a new or removed file may wait
            // for the next rescan. With 2.5 seconds in all, the slices are about 1, 1 and a little
            // under 0.5.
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
    // Cuts the six decimals of to_string to four characters: 10 gives "10.0", 0.5 gives "0.50".
    static std::string secondsText(double seconds) { return std::to_string(seconds).substr(0, 4); }

    // The badge column of an entry, and its kind for scripts.
    std::pair<std::string, const char*> markOf(const std::string& path) const {
        // The order of the checks matters. A recorded badge is shown even if the agent is down,
        // and a dead agent explains a missing badge better than a folder that is not observed. "-"
        // is left for the one case where the folder is observed and the agent reachable.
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
        // The folder's own badge is looked up under the decomposed Unicode form of its path.
        auto it = _s.badges().find(decomposedStringWithCanonicalMapping(_dir));
        return it == _s.badges().end() ? std::string() : it->second;
    }

    void printListing() const {
        // Starts at the width of the one-character marks and grows to the widest registered label,
        // so the column does not depend on which badges this folder happens to have.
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
            // The kind decides, not the mark, since a label could also read "-". at() cannot throw
            // here: markOf() says "badge" only after finding this path in the same map.
            const std::string colour =
                std::string(kind) == "badge" ? colourOfBadge(_s.badges().at(path)) : colourOf(mark);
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
        // The folder may be reported in either spelling, as given or decomposed.
        if (path == _dir || path == decomposedStringWithCanonicalMapping(_dir)) return _thisFolder;
        // The trailing slash keeps siblings out: for "/a" the prefix "/a/" rejects "/ab/x". A
        // deeper path such as "/a/b/c" leaves "b/c", which is no entry name, and yields "" too.
        const std::string prefix = _dir == "/" ? "/" : _dir + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) return {};
        const std::string name = path.substr(prefix.size());
        return _names.count(name) ? name : std::string();
    }

    // Only one of the two forms is printed: `text` for people or `j` for scripts. `j` is taken by
    // value so that the time can be added.
    void event(const std::string& text, json j) {
        if (_o.json) {
            j["time"] = isoTime();
            outJson(j);
        } else {
            out(clockText() + "  " + text);
        }
    }

    void badgeChanged(const std::string& path, const std::string& oldId, const std::string& newId) {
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
        // The directories can change without affecting this folder; only a real switch between
        // observed and not observed goes further.
        if (now == _observed) return;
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
            // Kept before the reset below, because the wording of the event depends on it.
            const bool wasDown = _agentDown;
            // Being observed again is taken as proof that the agent answers; it is not probed
            // again.
            _reach = vok::agent::Reach{true, {}, {}};
            _agentDown = false;
            event(wasDown ? "agent reachable again: observed again, asking for the badges"
                          : "observed again: asking for the badges",
                  {{"event", "observed"}, {"agent", agentJson()}});
            // Lists afresh, as _entries still dates from show(). The answers are not awaited here
            // but arrive as badge events.
            auto entries = listDirectory(_dir);
            if (entries) showFolder(_s, _dir, *entries);
        }
    }

    // Finder asks for the badge of an item when it appears.
    void rescan() {
        auto current = listDirectory(_dir);
        // A folder that cannot be read at the moment leaves the known names alone, so its entries
        // are not all reported as gone.
        if (!current) return;
        std::set<std::string> seen;
        for (const auto& e : *current) {
            seen.insert(e.name);
            // insert() fails for a known name, which is then skipped. A new one has to be in
            // _names before its badge is requested, or nameOf() would hide the answer.
            if (!_names.insert(e.name).second) continue;
            event(escaped(e.name) + (e.directory ? "/" : "") + "  appeared", {{"event", "appeared"},
                                                                              {"name", jsonSafe(e.name)},
                                                                              {"path", jsonSafe(child(_dir, e.name))},
                                                                              {"directory", e.directory}});
            if (_observed) requestBadge(_s, child(_dir, e.name));
        }
        // A rename therefore shows as the new name appearing, then the old one gone. The event is
        // printed before erase(), which invalidates the iterator it reads from.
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
    // The state last acted on, not a live query: observationChanged() compares the session's
    // answer with it.
    bool _observed = false;
    bool _agentDown = false;
    vok::agent::Reach _reach;
    std::set<std::string> _names;  // the entries seen so far
};

}  // namespace

int runLs(Options& o, const Args& args) {
    if (args.size() != 1) return usageError("ls needs one directory");
    ExtensionSession s;
    return FolderView(s, o, vok::text::absolutePath(args[0])).show();
}

int runWatch(Options& o, const Args& args) {
    if (args.size() != 1) return usageError("watch needs one directory");
    // Declared before the view, which holds a reference to it, and so destroyed after it.
    ExtensionSession s;
    FolderView view(s, o, vok::text::absolutePath(args[0]));
    const int rc = view.show();
    // The listing stands; only the extension failing ends the watch early.
    return rc == kFailed ? rc : view.watch(o.forSeconds);
}

}  // namespace vokfinder
