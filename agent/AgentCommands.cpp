// The agent's text commands and the reading of its replies. Each operation is
// one self-contained question; nothing is cached between them.
#include "AgentCommunicator.h"

#include "agent/AgentCommandNames.h"
#include "utility.h"

#include <algorithm>
#include <sstream>

using namespace agent_commands;

namespace {

// The standard formatted extraction: leading blanks skipped, trailing text
// ignored, failure on no digits or on overflow. `out` is written only on success.
template <typename T>
bool readNumber(const std::string& reply, T& out) {
    std::istringstream in(reply);
    // A failed extraction still writes to its target, zero or the type's limit, so it goes into a
    // local and the caller's value survives.
    T value{};
    if (!(in >> value)) return false;
    out = value;
    return true;
}

// Looks at one byte: "1" and "10" are true, while " 1" and an empty reply are false.
bool firstByteIsOne(const std::string& reply) { return !reply.empty() && reply[0] == '1'; }

}  // namespace

// Folds the agent's code into three groups: 1 and 2 give 2, 3 to 6 give 1, and the rest, 0
// included, give 0. The last is still a success; false means no reply or no number in it, with
// byRule left at 0.
bool AgentCommunicator::requestProtFor(const std::string& path, ProtByRule_T& prot) {
    prot.byRule = 0;
    std::string reply;
    if (!call(withArgument(kChkPathProt, path), reply)) return false;
    std::int32_t code = 0;
    if (!readNumber(reply, code)) return false;
    if (code == 1 || code == 2)
        prot.byRule = 2;
    else if (code >= 3 && code <= 6)
        prot.byRule = 1;
    return true;
}

bool AgentCommunicator::requestLastCommitTS(const std::string& path, std::uint64_t& commitTs) {
    std::string reply;
    return call(withArgument(kChkPathProtEx, path), reply) && readNumber(reply, commitTs);
}

// Asks one or two questions. A reply of "4" settles the matter as unprotected, "1" for a directory
// as protected; "1" for a file needs the commit time as well, to tell a modified file from an
// unchanged one.
bool AgentCommunicator::getProtState(const std::string& path, ProtState_T& prot) {
    prot.state = PROT_NONE;
    ProtByRule_T byRule;
    if (!requestProtFor(path, byRule)) return false;
    if (byRule.byRule == 1) {
        prot.state = utility::IsDirectory(path) ? PROT_DIR_UNPROTECTED : PROT_FILE_UNPROTECTED;
        return true;
    }
    // Group 0 is a valid answer, not a failure: the state stays PROT_NONE and the call succeeds.
    if (byRule.byRule != 2) return true;
    // A directory is not compared with a commit time, so the second question is spared.
    if (utility::IsDirectory(path)) {
        prot.state = PROT_DIR_PROTECTED;
        return true;
    }
    std::uint64_t commitTs = 0;
    // On failure the state is still PROT_NONE, the same as for group 0, so the caller must go by
    // the return value.
    if (!requestLastCommitTS(path, commitTs)) return false;
    // A status change (permissions, extended attributes) counts as a change too.
    const std::uint64_t changed = std::max(utility::GetLastWriteTime(path), utility::GetLastCreationTime(path));
    // The division drops the remainder, and equality counts as unchanged. A commit value of
    // 1700000000999999 becomes 1700000000: a change at 1700000000 leaves the file protected, one
    // at 1700000001 makes it modified.
    prot.state = changed > commitTs / 1000000u ? PROT_FILE_MODIFIED : PROT_FILE_PROTECTED;
    return true;
}

// Sends the same command as requestProtFor but keeps the code as it came: a reply of "4" gives 4
// here and group 1 there.
bool AgentCommunicator::getProtRuleFor(const std::string& path, ProtRule_T& rule) {
    std::string reply;
    return call(withArgument(kChkPathProt, path), reply) && readNumber(reply, rule.ruleIdx);
}

bool AgentCommunicator::getGenStatus(GenState_T& status) {
    std::string reply;
    return call(std::string(kGetGenStatus), reply) && readNumber(reply, status.genStatus);
}

bool AgentCommunicator::getVersion(std::string& first, std::string& second) {
    std::string reply;
    if (!call(std::string(kGetVers), reply)) return false;
    const auto lf = reply.find('\n');
    if (lf == std::string::npos) {
        second.clear();
    } else {
        // The first line feed splits the reply and belongs to neither part; later ones stay in
        // `second`, so "a\nb\nc" gives "a" and "b\nc".
        first = reply.substr(0, lf);
        second = reply.substr(lf + 1);
    }
    return true;
}

bool AgentCommunicator::getLastProtectionTime(std::string& text) {
    std::string reply;
    if (!call(std::string(kGetSyncTime), reply)) return false;
    // The reply is passed on unparsed, even when empty; `text` is not touched if the call fails.
    text = std::move(reply);
    return true;
}

// False covers both a mode that is off and an agent that did not reply; the two cannot be told
// apart here.
bool AgentCommunicator::getStatus(const std::string& command) {
    std::string reply;
    return call(command, reply) && firstByteIsOne(reply);
}

// The result says whether the reply began with '1', not which way the mode now stands: it is
// judged alike for on and off.
bool AgentCommunicator::setStatus(const std::string& command, bool on) {
    std::string reply;
    return call(switchMode(command, on), reply) && firstByteIsOne(reply);
}

bool AgentCommunicator::getBoostModeStatus() { return getStatus(std::string(kGetBoost)); }

bool AgentCommunicator::setBoostModeStatus(bool on) { return setStatus(std::string(kSetBoost), on); }

bool AgentCommunicator::getPauseModeStatus() { return getStatus(std::string(kGetPause)); }

bool AgentCommunicator::setPauseModeStatus(bool on) { return setStatus(std::string(kSetPause), on); }

// A completed exchange is enough; what the agent says in it does not matter.
bool AgentCommunicator::reqPing() {
    std::string reply;
    return call(std::string(kPing), reply);
}

// True means that a reply came. Its text is dropped, here and in the requests below, so a refusal
// worded in the reply still counts as true. The user goes before the path in the command.
bool AgentCommunicator::reqShowFileVersion(const std::string& path, const std::string& user) {
    std::string reply;
    return call(forUser(kShowFileVersion, user, path), reply);
}

bool AgentCommunicator::reqRestoreFolder(const std::string& path, const std::string& user) {
    std::string reply;
    return call(forUser(kRestFolder, user, path), reply);
}

bool AgentCommunicator::reqRunWizard(const std::string& user) {
    std::string reply;
    return call(withArgument(kStartWizard, user), reply);
}

bool AgentCommunicator::reqRunSettings(const std::string& argument) {
    std::string reply;
    return call(withArgument(kStartSettings, argument), reply);
}

bool AgentCommunicator::reqRunMonitoring(const std::string& argument) {
    std::string reply;
    return call(withArgument(kStartMonitoring, argument), reply);
}

bool AgentCommunicator::reqOnDemandBackup(const std::string& path) {
    std::string reply;
    return call(withArgument(kAddOnDemandBackup, path), reply);
}
