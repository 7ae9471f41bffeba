// The scripted bridge.
#include "FakeBridge.h"

#include "agent/wrapper.h"

namespace fakebridge {
namespace {

// The initialisers below double as the reset state, since reset() assigns a fresh Script; a new
// field therefore needs a sensible default here.
struct Script {
    bool up = true;
    bool recording = true;
    int defaultState = 0;
    int actionResult = 0;
    std::map<std::string, int> states;
    std::map<std::string, int> rules;
    std::function<void(const std::string&)> onGetState;
    std::vector<Call> calls;
};
Script script;

// Copies each argument into a std::string, so the record outlives the caller's pointers; a null
// argument must not be passed.
void record(const char* function, std::initializer_list<const char*> args) {
    if (!script.recording) return;
    script.calls.push_back(
        Call{function, std::vector<std::string>(args.begin(), args.end()), std::this_thread::get_id()});
}

}  // namespace

// Also drops the hook and turns recording back on.
void reset() { script = Script(); }
void setAgentUp(bool up) { script.up = up; }
bool agentUp() { return script.up; }
void setState(const std::string& path, int state) { script.states[path] = state; }
void setDefaultState(int state) { script.defaultState = state; }
void setRule(const std::string& path, int rule) { script.rules[path] = rule; }
void setActionResult(int result) { script.actionResult = result; }
void setOnGetState(std::function<void(const std::string&)> hook) { script.onGetState = std::move(hook); }
void setRecording(bool on) { script.recording = on; }
// Refers to the live record: a later bridge call may reallocate it, so copy what must survive.
const std::vector<Call>& calls() { return script.calls; }
std::vector<std::vector<std::string>> argsOf(const std::string& function) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : script.calls)
        if (c.function == function) out.push_back(c.args);
    return out;
}
void clearCalls() { script.calls.clear(); }

}  // namespace fakebridge

using fakebridge::record;
using fakebridge::script;

extern "C" int getStateFor(const char* path) {
    // The hook first: what it causes is recorded before the question it interrupts.
    if (script.onGetState) script.onGetState(path);
    record("getStateFor", {path});
    // Read after the hook, so a hook that calls setAgentUp(false) makes this very question answer
    // -1.
    if (!script.up) return -1;
    // Spares building a string key when no path is scripted; the answer is the same.
    if (script.states.empty()) return script.defaultState;
    auto it = script.states.find(path);
    // With default 4 and "/a" set to 1, "/a" answers 1 and "/b" answers 4.
    return it == script.states.end() ? script.defaultState : it->second;
}

extern "C" int getProtRuleFor(const char* path) {
    record("getProtRuleFor", {path});
    if (!script.up) return -1;
    auto it = script.rules.find(path);
    // An unscripted path answers -1 even while the agent is up, which getProtRuleMess words as
    // "cannot be checked".
    return it == script.rules.end() ? -1 : it->second;
}

extern "C" int showFileVersion(const char* path, const char* user) {
    // Recorded before the agent is consulted, so attempts made while it is down are listed too.
    record("showFileVersion", {path, user});
    return script.up ? script.actionResult : -1;
}

extern "C" int restoreFolder(const char* path, const char* user) {
    record("restoreFolder", {path, user});
    return script.up ? script.actionResult : -1;
}

extern "C" int runWizard(const char* user) {
    record("runWizard", {user});
    return script.up ? script.actionResult : -1;
}

extern "C" int onDemandBackupC(const char* path) {
    record("onDemandBackupC", {path});
    return script.up ? script.actionResult : -1;
}
