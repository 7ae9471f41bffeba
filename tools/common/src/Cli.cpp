/*
 * Reads command lines against option tables and writes the help text from those same tables, so an
 * option added to a table is both accepted and documented. Problems travel as strings, with ""
 * meaning success: accept hands its verdict to parse, and parse to the caller. Only usageError
 * writes to a stream, the one its caller gives it.
 */
#include "vok/tools/Cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#ifndef VOK_VERSION
// Used when the build defines no version. A definition from the build must be a quoted string,
// since versionText appends it to one.
#define VOK_VERSION "0"
#endif

namespace vok::cli {

// A flag that was given yields its stored "", not the fallback; use has() to ask about flags.
std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

namespace {

// The pointer leads into the caller's table and is good only as long as that vector is left
// unchanged. The first match wins.
const Option* byName(const std::vector<Option>& options, const std::string& name) {
    for (const auto& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

// Options without a short form have letter 0; the first test keeps a NUL byte in an argument from
// matching them.
const Option* byLetter(const std::vector<Option>& options, char letter) {
    for (const auto& o : options)
        if (o.letter && o.letter == letter) return &o;
    return nullptr;
}

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
    std::string s;
    for (const auto& i : items) s += (s.empty() ? "" : sep) + i;
    return s;
}

// Choices are compared exactly, case included. A refused value leaves `out` as it was; an accepted
// one replaces any earlier value of that option.
std::string accept(const Option& o, const std::string& value, Args& out) {
    if (!o.choices.empty()) {
        bool ok = false;
        for (const auto& c : o.choices) ok = ok || c == value;
        if (!ok) return "invalid value '" + value + "' for --" + o.name + " (valid: " + joined(o.choices, ", ") + ")";
    }
    out.values[o.name] = value;
    return {};
}

}  // namespace

// What was read before a problem stays in `out`, so its contents count only when "" is returned.
std::string parse(const std::vector<Option>& options, const std::vector<std::string>& args, Args& out,
                  bool stopAtArgument) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty string are too short to be options and count as arguments.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            if (stopAtArgument) {
                // Copies the rest unread, this argument included: {"-v", "ls", "-a"} sets v and
                // leaves {"ls", "-a"} for a second parse with the command's own table. A "--" met
                // before this point is dropped, one after it is kept.
                out.positionals.insert(out.positionals.end(), args.begin() + static_cast<long>(i), args.end());
                return {};
            }
            out.positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // In "--name=value" the first '=' is at 6, so four characters from index 2 make
            // "name". Later '=' signs belong to the value.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Option* o = byName(options, name);
            if (!o) return "unknown option '--" + name + "'";
            if (o->value.empty()) {
                if (eq != std::string::npos) return "option '--" + name + "' takes no value";
                out.values[o->name] = "";
                continue;
            }
            if (eq != std::string::npos) {
                // "--name=" gives an empty value, which is accepted unless the option has choices.
                if (auto e = accept(*o, a.substr(eq + 1), out); !e.empty()) return e;
                continue;
            }
            if (i + 1 >= args.size()) return "option '--" + name + "' needs a value (" + o->value + ")";
            // The next word is taken whatever it looks like, so "--name --" has the value "--".
            // Stepping `i` here keeps the loop from reading the value again as an argument.
            if (auto e = accept(*o, args[++i], out); !e.empty()) return e;
            continue;
        }
        // Short options, bundled flags allowed: "-v", "-vq", "-p 80", "-p80".
        for (size_t k = 1; k < a.size(); ++k) {
            const Option* o = byLetter(options, a[k]);
            if (!o) return "unknown option '-" + std::string(1, a[k]) + "'";
            if (o->value.empty()) {
                out.values[o->name] = "";
                continue;
            }
            // The rest of the word is the value: "-p80" gives "80", and in "-vp80" the flag v
            // comes first. An '=' is not skipped, so "-p=80" gives "=80".
            std::string value = a.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= args.size())
                    return "option '-" + std::string(1, a[k]) + "' needs a value (" + o->value + ")";
                value = args[++i];
            }
            if (auto e = accept(*o, value, out); !e.empty()) return e;
            // The rest of this word was the value, not more letters.
            break;
        }
    }
    return {};
}

namespace {

constexpr size_t kHelpColumn = 28;

// "  left   help" with the help's further lines under its first.
std::string row(const std::string& left, const std::string& help) {
    // At least two blanks part the columns. A `left` of 24 characters makes 26 with its indent and
    // still fits before column 28; one of 25 sends the help to the next line.
    std::string s = "  " + left;
    if (s.size() + 2 > kHelpColumn)
        s += "\n" + std::string(kHelpColumn, ' ');
    else
        s += std::string(kHelpColumn - s.size(), ' ');
    for (char c : help) {
        s += c;
        if (c == '\n') s += std::string(kHelpColumn, ' ');
    }
    return s + "\n";
}

std::string optionRow(const Option& o, const std::string& indent) {
    // Four blanks stand in for "-x, ", so long names line up whether or not there is a letter.
    std::string left = indent + (o.letter ? std::string("-") + o.letter + ", " : std::string("    ")) + "--" + o.name;
    if (!o.value.empty()) left += "=" + o.value;
    return row(left, o.help);
}

// Only lines with text get the indent, and the last one gets its newline if it has none: "a\n\nb"
// becomes "  a\n\n  b\n".
std::string indented(const std::string& body) {
    std::string s = "  ";
    for (size_t i = 0; i < body.size(); ++i) {
        s += body[i];
        if (body[i] == '\n' && i + 1 < body.size() && body[i + 1] != '\n') s += "  ";
    }
    if (s.empty() || s.back() != '\n') s += "\n";
    return s;
}

}  // namespace

std::string helpText(const Program& p) {
    std::string s = "Usage: " + p.name + " " + p.synopsis + "\n" + p.summary + "\n";
    if (!p.commands.empty()) {
        s += "\nCommands:\n";
        for (const auto& c : p.commands) {
            s += row(c.synopsis, c.summary);
            for (const auto& o : c.options) s += optionRow(o, "  ");
        }
    }
    s += "\nOptions:\n";
    for (const auto& o : p.options) s += optionRow(o, "");
    for (const auto& sec : p.sections) s += "\n" + sec.title + ":\n" + indented(sec.body);
    return s;
}

std::string versionText(const std::string& name) { return name + " (Vantrel Oskel) " + VOK_VERSION + "\n"; }

// The result equals kExitUsage, so a caller can return it as its exit status.
int usageError(std::ostream& err, const std::string& name, const std::string& problem) {
    err << name << ": " << problem << "\nTry '" << name << " --help' for more information.\n";
    return 2;
}

std::string invalidValue(const std::string& option, const std::string& value, const std::string& expected) {
    return "invalid value '" + value + "' for --" + option + " (" + expected + ")";
}

std::string unknownCommand(const std::string& given, const std::vector<std::string>& valid) {
    return "unknown command '" + given + "' (valid: " + joined(valid, ", ") + ")";
}

std::string missingFile(const std::string& path, const std::string& given) {
    struct stat st {};
    // errno is looked at only after lstat failed. ENOTDIR also means nothing is there: a component
    // before the last is not a directory, as in "file.txt/x".
    if (::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
    return "no such file: " + given;
}

const std::vector<ExitStatus>& exitStatuses() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good. The order here is the order in the help.
    static const std::vector<ExitStatus> table = {
        {kExitOk, "done (the agent answered; the simulator stopped cleanly)"},
        {kExitFailed,
         "a program or resource of the tool's own failed: the extension could not be\n"
         "started, went away or refused a call (vok-finder); the port cannot be\n"
         "listened on (vok-agent-sim)"},
        {kExitUsage,
         "usage error: an option, command or argument that does not read, a path\n"
         "that does not exist, a file named that cannot be used"},
        {kExitNoAnswer, "no answer within the budget (--timeout, --menu-timeout)"},
        {kExitAgent,
         "the agent did not do what was asked: no usable answer (cannot connect,\n"
         "timed out, HTTP status, SOAP fault, unreadable), a refusal, or paused"},
        {kExitNotOffered, "the menu entry is disabled or not offered for that selection:\nnothing was sent"},
    };
    return table;
}

Section exitStatusSection(const std::vector<int>& used) {
    std::string body;
    // Walking the table rather than `used` prints the statuses in table order and a repeated code
    // once; a code not in the table is left out.
    for (const auto& e : exitStatuses()) {
        bool shown = false;
        for (int u : used) shown = shown || u == e.code;
        if (!shown) continue;
        body += std::to_string(e.code) + "  ";
        // One digit and two blanks take three columns, so continued lines get three blanks. A
        // status of two digits would need more.
        for (char c : e.meaning) body += c == '\n' ? std::string("\n   ") : std::string(1, c);
        body += "\n";
    }
    body +=
        "One status means the same in vok-finder, vok-agentctl and vok-agent-sim\n(docs/tools.md); the reason of a "
        "failure is on standard error.";
    return {"Exit status", body};
}

Option helpOption() { return {"help", 'h', "", "show this help and exit", {}}; }
Option versionOption() { return {"version", 0, "", "show the version and exit", {}}; }

bool wantsCompletion(const std::vector<std::string>& args) {
    return args.size() == 1 && args[0] == "--bash-completion";
}

bool parseSeconds(const std::string& text, double& out) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be the number: "1.5" passes, "" and "5s" do not. `!(v > 0)` also refuses
    // NaN, which `v <= 0` would let through.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v > 0) || v > 86400) return false;
    out = v;
    return true;
}

}  // namespace vok::cli
