// What vok-finder prints: lines, JSON objects, alerts, badges and their
// marks, times.
#include "Finder.h"

#include <time.h>

#include <cstdio>
#include <iostream>

namespace vokfinder {

using nlohmann::json;
using platform::ExtensionMessage;
using platform::HostCall;
using vok::text::escaped;
using vok::text::jsonSafe;

// Writes the results and messages of the commands and builds the JSON and colours they use.
// Results go to standard output and warnings to standard error, so a script can parse the former
// undisturbed; both are flushed at once, which keeps a piped watch current. Text from outside
// passes through escaped() for lines and jsonSafe() for JSON.
void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// dump() without an indent keeps each object on one line. It throws on invalid UTF-8, hence the
// jsonSafe() calls where the objects are built.
void outJson(const json& j) { out(j.dump()); }

void warn(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
    std::fflush(stderr);
}

std::string clockText() {
    char buf[16];
    const time_t t = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    ::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

std::string isoTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::gmtime_r(&ts.tv_sec, &tm);
    char buf[40];
    const size_t n = ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // strftime returned the length without the terminator, so the fraction overwrites that. The
    // division truncates: 42,900,000 ns gives ".042Z".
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
    return image ? json{{"name", jsonSafe(image->name)}, {"path", jsonSafe(image->path)}} : json();
}

json alertJson(const platform::AlertDescription& a) {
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
    // Drops the space after the last button.
    if (!buttons.empty()) out("  " + buttons.substr(0, buttons.size() - 1));
}

json badgeJson(const ExtensionSession& s, const std::string& identifier) {
    // No badge becomes JSON null rather than an object with empty fields.
    if (identifier.empty()) return json();
    return {{"identifier", jsonSafe(identifier)}, {"label", jsonSafe(s.labelFor(identifier))}};
}

const char* colourOf(const std::string& mark) {
    if (mark == kNoBadge || mark == kNotObserved) return "2";  // dim
    if (mark == kAgentDownMark) return "31";                   // red
    return "1";                                                // bold
}

const char* colourOfBadge(const std::string& identifier) {
    // Matches identifiers, not labels, as labels are whatever the extension registered.
    if (identifier == "Protupd") return "32";  // green
    if (identifier == "Protout") return "33";  // yellow
    if (identifier == "Parprot") return "34";  // blue
    return "1";
}

int worst(int a, int b) {
    // The list sets the rank, not the numeric values: 3 and 4 give 4, but 1 and 4 give 1.
    for (int s : {kFailed, kAgentDown, kUnavailable, kNotOffered})
        if (a == s || b == s) return s;
    return kOk;
}

int usageError(const std::string& problem) { return vok::cli::usageError(std::cerr, kName, problem); }

}  // namespace vokfinder
