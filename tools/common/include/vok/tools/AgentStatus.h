// What our tools tell about the backup agent itself: whether it answers (the
// extension's own liveness question, "chkpathprot /" answered with a rule
// code), why not, and its status at a glance. Shared by vok-finder and
// vok-agentctl so that both say the same thing the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AgentCommunicator.h"

namespace vok::agent {

// "127.0.0.1:PORT"; 0 is the product's port.
std::string endpoint(unsigned short port = 0);

// Why an exchange gave no answer, in a few words.
std::string reasonText(const AgentCommunicator::CallOutcome_T& outcome);
// The same as a stable key for scripts: "cannot-connect", "timed-out",
// "http-status", "soap-fault", "unreadable", "no-rep", "no-memory", "backoff".
std::string reasonKey(const AgentCommunicator::CallOutcome_T& outcome);

struct Reach {
    bool reachable = false;
    std::string reason;  // when not reachable
    std::string key;     // reasonKey, or "unreadable" for an answer without a rule code
};

// A tool's channel to the agent on `port` (0: the product's): no back-off,
// since a tool asks on its own schedule and wants the agent's answer now,
// not the echo of an earlier failure.
AgentCommunicator::Channel toolChannel(unsigned short port = 0);

// One exchange on `channel`. `why` says why it failed.
bool exchange(const std::string& command, std::string& reply, Reach& why,
              const AgentCommunicator::Channel& channel = toolChannel());

// The extension's liveness question.
Reach probe(const AgentCommunicator::Channel& channel = toolChannel());

struct Status {
    Reach reach;
    std::string version;        // first line of "getVers"
    std::string versionDetail;  // the rest
    std::optional<bool> paused, boost;
    std::optional<std::string> lastBackup;  // "getSyncTime", as the agent words it
    std::optional<int> generalStatus;       // "getGenStatus": the agent's own code
};

// The probe, then the agent's version, modes, last backup and general
// status; nothing more once the probe failed.
Status status(const AgentCommunicator::Channel& channel = toolChannel());

nlohmann::json toJson(const Reach& r, unsigned short port = 0);
nlohmann::json toJson(const Status& s, unsigned short port = 0);
// "label", "value" rows for people, in the order shown.
std::vector<std::pair<std::string, std::string>> rows(const Status& s, unsigned short port = 0);

// "agent not reachable at 127.0.0.1:27261: why".
std::string unreachableText(const Reach& r, unsigned short port = 0);

}  // namespace vok::agent
