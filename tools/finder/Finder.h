// What the parts of vok-finder share: its options and exit statuses, how it
// prints (lines for people, JSON for scripts), how it reaches the extension
// and asks the agent, and its commands.
#pragma once
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExtensionSession.h"
#include "vok/tools/AgentStatus.h"
#include "vok/tools/Cli.h"
#include "vok/tools/Text.h"

namespace vokfinder {

constexpr const char* kName = "vok-finder";

// Set by SIGINT and SIGTERM: waits return early.
extern volatile sig_atomic_t g_stop;

enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2, kUnavailable = 3, kAgentDown = 4, kNotOffered = 5 };

// The status that tells most when several things went wrong: the extension
// gone, then the agent, then a budget, then a refused entry.
int worst(int a, int b);

struct Options {
    std::string extension;
    std::string listenSocket;
    std::string logFile;
    bool verbose = false;
    bool json = false;
    double timeout = 10;
    double menuTimeout = 1;
    double forSeconds = 0;  // watch: 0 until stopped
    long kind = 0;          // menu
    vok::text::Painter paint;
};

using Args = std::vector<std::string>;

// ---- what is shown (Output.cpp) ----
void out(const std::string& line);
void outJson(const nlohmann::json& j);
void warn(const std::string& message);
int usageError(const std::string& problem);
std::string clockText();
std::string isoTime();
platform::HostCall makeCall(platform::HostCall::Type type);
nlohmann::json imageJson(const std::optional<platform::ImageDescription>& image);
nlohmann::json alertJson(const platform::AlertDescription& a);
void printAlert(const platform::AlertDescription& a);
nlohmann::json badgeJson(const ExtensionSession& s, const std::string& identifier);

// The badge column: a label, or a mark for why there is none.
const char* const kNoBadge = "-";
const char* const kNotObserved = "~";
const char* const kAgentDownMark = "?";
const char* const kLegend =
    "legend: -  no badge (the agent answered)   ~  not observed (nothing asked)   ?  agent down (no answer)";
const char* colourOf(const std::string& mark);
const char* colourOfBadge(const std::string& identifier);

// ---- the agent ----
// The agent's answer to the extension's own liveness question, asked on a
// thread of its own while the extension starts (both may wait for a silent
// agent's 3 s).
class AgentCheck {
public:
    void start() {
        _pending = std::async(std::launch::async, [] { return vok::agent::probe(); });
    }
    const vok::agent::Reach& result() {
        if (_pending.valid()) _reach = _pending.get();
        return _reach;
    }
    // Asks again now (the extension saw a change).
    const vok::agent::Reach& again() {
        result();
        _reach = vok::agent::probe();
        return _reach;
    }

private:
    std::future<vok::agent::Reach> _pending;
    vok::agent::Reach _reach;
};

// ---- the extension (Connect.cpp) ----
bool isDirectory(const std::string& path);
// A program, or a bundle holding it.
std::string resolveExtension(const std::string& given);
// $VOK_EXTENSION, else the application installed beside this program, else
// the build's own.
std::string defaultExtension();
bool connect(ExtensionSession& s, const Options& o, std::string& error);
// The same, saying why on standard error when it fails.
bool connect(ExtensionSession& s, const Options& o);
int wentAway(const ExtensionSession& s);
void requestBadge(ExtensionSession& s, const std::string& path);

// ---- commands (FolderView.cpp, Commands.cpp) ----
int runLs(Options& o, const Args& args);
int runWatch(Options& o, const Args& args);
int runMenu(Options& o, const Args& args);
int runAction(Options& o, const Args& args);
int runToolbar(Options& o, const Args& args);
int runStatus(Options& o, const Args& args);
// "items", "container", "sidebar", "toolbar" or a number.
bool parseKind(const std::string& text, long& kind);

}  // namespace vokfinder
