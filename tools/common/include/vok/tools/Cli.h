// The command line of our tools, one way for all of them: options from a
// table ("--name value", "--name=value", "-x", "--" ends the options, options
// may follow the arguments), the --help text built from the same table (and
// the man pages from --help), --version, and usage errors as one line with a
// hint, one exit-status table for all of them, and their bash completion,
// made from the same tables. Nothing here prints on its own: callers choose
// the streams.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vok::cli {

struct Option {
    std::string name;                  // long name without dashes: "timeout"
    char letter = 0;                   // short form, 0 for none
    std::string value;                 // the value's name ("SECONDS"); empty: a flag
    std::string help;                  // "\n" starts a further line
    std::vector<std::string> choices;  // when set, the only values accepted
};

struct Args {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;  // by long name; flags hold ""; the last one given wins

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = {}) const;
};

// Parses `args` (without the program name) against `options`, adding to
// `out`. With `stopAtArgument` the first argument and everything after it
// are left as positionals (a command's own options come after it). Returns
// the problem in one line, or "" when the line is good.
std::string parse(const std::vector<Option>& options, const std::vector<std::string>& args, Args& out,
                  bool stopAtArgument = false);

// A subcommand: its synopsis ("ls DIR"), what it does, its own options.
struct Command {
    std::string name;
    std::string synopsis;
    std::string summary;
    std::vector<Option> options;
};

struct Section {
    std::string title;  // "Exit status", "Examples", ...
    std::string body;   // lines as printed, each indented by the caller
};

struct Program {
    std::string name;      // "vok-finder"
    std::string synopsis;  // after "Usage: <name> "
    std::string summary;   // one sentence: what the program is for
    std::vector<Option> options;
    std::vector<Command> commands;
    std::vector<Section> sections;

    // For completion, which also reads the synopses' arguments (PATH, FILE
    // and DIR complete file names, USER user names, "on|off" its
    // alternatives): values offered for an option that takes any value, by
    // its name; the words a command's NAME or SELECTOR is one of, by the
    // command; and the words that may follow that first argument
    // (FIELD=VALUE), by the command and the argument.
    std::map<std::string, std::vector<std::string>> optionWords = {};
    std::map<std::string, std::vector<std::string>> commandWords = {};
    std::map<std::string, std::map<std::string, std::vector<std::string>>> wordsAfter = {};
};

// The --help text: usage, summary, commands with their options, options,
// then the sections. help2man reads it for the man page.
std::string helpText(const Program& p);
// "<name> (Vantrel Oskel) <version>".
std::string versionText(const std::string& name);
// Prints "<name>: <problem>" and the hint to try --help; returns 2.
int usageError(std::ostream& err, const std::string& name, const std::string& problem);

// The problems of a usage error, worded one way in every tool.
std::string invalidValue(const std::string& option, const std::string& value, const std::string& expected);
std::string unknownCommand(const std::string& given, const std::vector<std::string>& valid);
// "no such file: GIVEN" when nothing is at `path` (a dangling link is
// something); "" otherwise, also when it cannot be examined: the one who
// asks may be able to.
std::string missingFile(const std::string& path, const std::string& given);

// The exit statuses of our tools: one meaning each, whichever tool exits.
enum Exit {
    kExitOk = 0,
    kExitFailed = 1,      // a program or resource of the tool's own
    kExitUsage = 2,       // the command line
    kExitNoAnswer = 3,    // the budget ran out
    kExitAgent = 4,       // the agent did not do what was asked
    kExitNotOffered = 5,  // a menu entry disabled or not offered
};
struct ExitStatus {
    int code;
    std::string meaning;  // for --help and docs/tools.md, "\n" continues it
};
const std::vector<ExitStatus>& exitStatuses();
// The "Exit status" section of a tool's --help: the statuses it uses, and
// where the whole table is.
Section exitStatusSection(const std::vector<int>& used);

// A bash completion script for the program: its commands, their options and
// arguments, option values. Loaded by bash-completion.
std::string bashCompletion(const Program& p);

// The standard options every tool takes.
Option helpOption();
Option versionOption();
// Whether the command line is the one the build uses to make the completion
// script ("--bash-completion" alone); not an option users see.
bool wantsCompletion(const std::vector<std::string>& args);

// Seconds in (0, 86400], as options take them.
bool parseSeconds(const std::string& text, double& out);

}  // namespace vok::cli
