// The commands about menus, actions, the toolbar item and status.
#include "Finder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>

namespace vokfinder {

using nlohmann::json;
using platform::ExtensionMessage;
using platform::HostCall;
using vok::text::escaped;
using vok::text::jsonSafe;

std::vector<std::string> absolutePaths(Args::const_iterator from, Args::const_iterator to) {
    std::vector<std::string> paths;
    for (; from != to; ++from) paths.push_back(vok::text::absolutePath(*from));
    return paths;
}

// Used in messages for people: a single path is escaped so that control characters in it cannot
// disturb the line, and several are only counted.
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
    // refused is set only when an answer of another type came. After a null result the caller
    // tells the cases apart: s.connected() is false when the extension is gone, refused has text
    // when it answered with an error, and otherwise time ran out or a stop was asked for.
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

json menuJson(const platform::MenuDescription& m) {
    json items = json::array();
    for (const auto& i : m.items) {
        // Strings pass through jsonSafe because they come from outside and nlohmann::json throws
        // on invalid UTF-8 when it writes the text out.
        json item{{"title", jsonSafe(i.title)},
                  {"action", jsonSafe(i.action)},
                  {"keyEquivalent", jsonSafe(i.keyEquivalent)},
                  {"enabled", i.enabled},
                  {"image", imageJson(i.image)}};
        // The key is present only for an entry that has a submenu; the nested menu gets the same
        // form through recursion.
        if (i.submenu) item["submenu"] = menuJson(*i.submenu);
        items.push_back(item);
    }
    return {{"title", jsonSafe(m.title)}, {"items", items}};
}

// Takes a name or a decimal number. A name gives its position in the list, so "sidebar" is 2, the
// same as the text "2"; reordering the list would change the numbers sent to the extension. On
// failure kind is left as it was.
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
    // Refuses a number out of range, text with no digits, and trailing characters, as in "2x".
    // errno is cleared beforehand because strtol sets it only on overflow and a stale value would
    // look like one.
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    kind = v;
    return true;
}

// Prints the menu the extension gives for the paths. The agent check is started before the
// extension is reached, and its result is taken only once there is a menu, to explain disabled
// entries. An unreachable agent brings a warning here but does not change the exit status.
int runMenu(Options& o, const Args& args) {
    const auto selection = absolutePaths(args.begin(), args.end());
    AgentCheck agent;
    agent.start();
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::string refused;
    auto menu = menuFor(s, o, selection, o.kind, refused);
    if (!menu) {
        // The order matters: a lost connection also leaves refused empty, so testing it later
        // would report a time-out instead.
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
    // The width is taken from the escaped title, as that is what gets printed: a line break in a
    // title takes two columns once escaped.
    for (const auto& i : menu->items) w = std::max(w, vok::text::displayWidth(escaped(i.title)));
    for (const auto& i : menu->items) {
        // Eight is the length of "disabled". The padding is done before painting, because
        // displayWidth would count the printable part of the colour sequence.
        const std::string state = vok::text::padded(i.enabled ? "enabled" : "disabled", 8);
        out("  " + vok::text::padded(escaped(i.title), w) + "  " + (i.enabled ? state : o.paint(state, "2")) + "  " +
            escaped(i.action));
    }
    return kOk;
}

// Looks at the top level only, and the first entry with the selector wins. The pointer leads into
// m, so it is good only as long as that menu lives.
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

// Carries out one action as a click in the menu would: for each selection it asks for the menu,
// checks that the entry is there and enabled, sends the action and then a sync. A failure for one
// selection is noted in results and status and the rest go on; a lost connection ends the command
// at once, without the JSON.
int runAction(Options& o, const Args& args) {
    if (args.empty()) return usageError("action needs a selector, such as checkProtection:");
    const std::string& selector = args[0];
    const auto paths = absolutePaths(args.begin() + 1, args.end());
    AgentCheck agent;
    agent.start();
    ExtensionSession s;
    if (!connect(s, o)) return kFailed;
    std::vector<platform::AlertDescription> alerts;
    // Runs inside s.call, whenever an alert is read while waiting for some answer, so alerts must
    // outlive the calls made on the session.
    s.onAlert = [&](const platform::AlertDescription& a) { alerts.push_back(a); };

    // A user chooses an entry from the menu of what is selected. An entry
    // offered for one item only (all but the wizard) is chosen for each
    // path in turn, so every path given is handled.
    std::vector<std::vector<std::string>> selections{paths};
    std::string refused;
    if (paths.size() > 1) {
        auto whole = menuFor(s, o, paths, 0, refused);
        if (!whole && !s.connected()) return wentAway(s);
        // With a and b given, an entry in the menu for both leads to one action on the pair;
        // otherwise there are two rounds, first for a and then for b. A missing menu for the whole
        // also leads to single rounds.
        if (!whole || !findEntry(*whole, selector)) {
            selections.clear();
            for (const auto& p : paths) selections.push_back({p});
        }
    }
    const vok::agent::Reach reach = agent.result();
    int status = kOk;
    bool sent = false;
    json results = json::array();
    for (const auto& selection : selections) {
        json r{{"selection", selectionJson(selection)}, {"entry", nullptr}, {"alerts", json::array()}};
        // Asked for again even when the whole selection was tried above, since each round needs
        // the title and enabled state for exactly what it sends.
        auto menu = menuFor(s, o, selection, 0, refused);
        if (!menu) {
            if (!s.connected()) return wentAway(s);
            // to_string prints six decimals, so a time-out of 1.5 becomes 1.500000 and the first
            // four characters give 1.50.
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
            status = worst(status, kNotOffered);
            r["outcome"] = entry ? "disabled" : "not-offered";
            results.push_back(r);
            continue;
        }
        HostCall c = makeCall(HostCall::Type::Action);
        c.selector = selector;
        c.selection = selection;
        // entry points into menu, which lives until the end of this round.
        c.senderTitle = entry->title;
        // Drops alerts that came in earlier, for instance during the menu call, so that they are
        // not counted to this action.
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
        // Covers both calls: reply is also null here when the action was answered but the sync was
        // not. The outcome is then "no-answer", although the action may have been carried out.
        if (!reply) {
            if (!s.connected()) return wentAway(s);
            warn("action " + escaped(selector) + " for " + selectionText(selection) + ": no answer within " +
                 std::to_string(o.timeout).substr(0, 4) + " s");
            status = worst(status, kUnavailable);
            r["outcome"] = "no-answer";
            results.push_back(r);
            continue;
        }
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
    if (!reach.reachable) {
        warn(vok::agent::unreachableText(reach));
        status = worst(status, kAgentDown);
    } else if (selector == kBackupSelector && sent) {
        std::string reply;
        vok::agent::Reach why;
        const bool paused = vok::agent::exchange("getPause", reply, why) && !reply.empty() && reply[0] == '1';
        agentJson["paused"] = paused;
        if (paused) {
            warn("the agent at " + vok::agent::endpoint() + " is paused: no backup is made until it resumes");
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
        // An answer of the wrong type is a failure of the extension; no answer at all means it was
        // unavailable.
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
    // The agent is asked on a thread of its own while the extension is being started, so the two
    // waits overlap. get below waits for the answer, so both states are complete before anything
    // is printed.
    auto agent = std::async(std::launch::async, [] { return vok::agent::status(); });
    ExtensionSession s;
    std::string error;
    // A failure does not end the command: the error text becomes part of the report, and the
    // agent's state is still shown.
    const bool running = connect(s, o, error);
    const vok::agent::Status st = agent.get();

    json badges = json::array();
    std::string labels;
    // By identifier, as people have read them so far.
    const std::map<std::string, Registration> registered(s.registrations().begin(), s.registrations().end());
    for (const auto& [id, r] : registered) {
        badges.push_back({{"identifier", jsonSafe(id)}, {"label", jsonSafe(r.label)}, {"image", imageJson(r.image)}});
        labels += (labels.empty() ? "" : ", ") + escaped(s.labelFor(id));
    }
    json observing = json::array();
    std::string observed;
    if (s.directories())
        for (const auto& d : *s.directories()) {
            observing.push_back(jsonSafe(d));
            observed += (observed.empty() ? "" : ", ") + escaped(d);
        }
    // An extension that is not running outranks an unreachable agent when both are the case.
    const int status = !running ? kFailed : st.reach.reachable ? kOk : kAgentDown;
    if (o.json) {
        // With a listening socket no program was started, so its name is left empty. error and
        // bundle are null whenever they do not apply.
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
    // Labels are padded to the longest plus two, for the colon and a space: if "extension" is the
    // longest with 9, the second column starts after 11 characters.
    for (const auto& r : rows) w = std::max(w, r.first.size());
    for (const auto& r : rows) out(vok::text::padded(r.first + ":", w + 2) + r.second);
    return status;
}

}  // namespace vokfinder
