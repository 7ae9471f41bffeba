// A scripted stand-in for the six bridge functions, linked in place of the
// agent client: answers per path, an agent that can go away, and a record of
// every call (function, arguments, calling thread) in order.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fakebridge {

struct Call {
    std::string function;
    std::vector<std::string> args;
    std::thread::id thread;
    bool operator==(const Call& o) const { return function == o.function && args == o.args; }
};

// Forgets the script and the record: agent up, every state 0, rule -1.
void reset();

// While down, every function answers -1.
void setAgentUp(bool up);
bool agentUp();
void setState(const std::string& path, int state);
void setDefaultState(int state);
void setRule(const std::string& path, int rule);
// Result of the four action functions while the agent is up.
void setActionResult(int result);
// Runs inside getStateFor, before it records the call and answers (tests
// change the world mid-tick).
void setOnGetState(std::function<void(const std::string& path)> hook);
// Off: nothing is recorded (the bench measures the extension, not the fake).
void setRecording(bool on);

const std::vector<Call>& calls();
// The calls to one function, with their arguments.
std::vector<std::vector<std::string>> argsOf(const std::string& function);
void clearCalls();

}  // namespace fakebridge
