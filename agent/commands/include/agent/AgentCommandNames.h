// The backup agent's text commands, spelled once: the client builds its
// commands from them, the simulator answers by them, tests script with them.
// A command is its keyword, alone or followed by a blank and an argument that
// runs to the command's end (paths go in raw, unquoted).
#pragma once

#include <string>
#include <string_view>

namespace agent_commands {

// Taking an argument.
inline constexpr std::string_view kChkPathProt = "chkpathprot";      // PATH: its rule code
inline constexpr std::string_view kChkPathProtEx = "chkpathprotex";  // PATH: its last commit, microseconds
inline constexpr std::string_view kSetBoost = "setBoost";            // see switchMode
inline constexpr std::string_view kSetPause = "setPause";
inline constexpr std::string_view kShowFileVersion = "showFileVersion";  // USER@PATH
inline constexpr std::string_view kRestFolder = "restFolder";            // USER@PATH
inline constexpr std::string_view kStartWizard = "startWizard";          // USER
inline constexpr std::string_view kStartSettings = "startSettings";
inline constexpr std::string_view kStartMonitoring = "startMonitoring";
inline constexpr std::string_view kAddOnDemandBackup = "addOnDemandBackup";  // PATH

// Sent alone.
inline constexpr std::string_view kGetGenStatus = "getGenStatus";
inline constexpr std::string_view kGetVers = "getVers";
inline constexpr std::string_view kGetSyncTime = "getSyncTime";
inline constexpr std::string_view kGetBoost = "getBoost";
inline constexpr std::string_view kGetPause = "getPause";
inline constexpr std::string_view kPing = "ping";

// The simulator's control prefix ("simctl fault close", ...); no real agent knows it.
inline constexpr std::string_view kSimCtl = "simctl";

// KEYWORD, a blank, then the argument as it is (an empty one still gets the blank).
inline std::string withArgument(std::string_view keyword, std::string_view argument) {
    std::string command;
    command.reserve(keyword.size() + 1 + argument.size());
    command.append(keyword).append(1, ' ').append(argument);
    return command;
}

// KEYWORD, a blank, USER@PATH: an action done for a user on a path.
inline std::string forUser(std::string_view keyword, std::string_view user, std::string_view path) {
    std::string command;
    command.reserve(keyword.size() + user.size() + path.size() + 2);
    command.append(keyword).append(1, ' ').append(user).append(1, '@').append(path);
    return command;
}

// A mode switch: KEYWORD " 1 " or KEYWORD " 0 ", the trailing blank included.
inline std::string switchMode(std::string_view keyword, bool on) {
    return std::string(keyword).append(on ? " 1 " : " 0 ");
}

}  // namespace agent_commands
