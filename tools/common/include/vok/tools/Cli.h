// The command line of our tools, one way for all of them: options from a
// table ("--name value", "--name=value", "-x", "--" ends the options, options
// may follow the arguments), the --help text built from the same table (and
// the man pages from --help), --version, and usage errors as one line with a
// hint. Nothing here prints on its own: callers choose the streams.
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
};

// The --help text: usage, summary, commands with their options, options,
// then the sections. help2man reads it for the man page.
std::string helpText(const Program& p);
// "<name> (Vantrel Oskel) <version>".
std::string versionText(const std::string& name);
// Prints "<name>: <problem>" and the hint to try --help; returns 2.
int usageError(std::ostream& err, const std::string& name, const std::string& problem);

// The standard options every tool takes.
Option helpOption();
Option versionOption();

// Seconds in (0, 86400], as options take them.
bool parseSeconds(const std::string& text, double& out);

}  // namespace vok::cli
