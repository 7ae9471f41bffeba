// The bash completion script of a tool, written from the same tables as its
// --help: commands, options (before or after the command, "--name value" and
// "--name=value"), option values, and each command's arguments as its
// synopsis names them. It leans on bash-completion's own helpers
// (_init_completion, _filedir), as the scripts in its completionsdir do.
#include "vok/tools/Cli.h"

#include <sstream>

namespace vok::cli {

namespace {

// A word list for compgen -W, single-quoted.
std::string quoted(const std::vector<std::string>& words) {
    // A blank parts the words for compgen, so a word with a blank in it would be offered as two. A
    // quote inside a word closes the string, adds an escaped quote and opens it again.
    std::string s = "'";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) s += ' ';
        for (char c : words[i]) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return s + "'";
}

// One bash statement that keeps the words starting with what is typed so far; callers append
// further statements after ";".
std::string offer(const std::vector<std::string>& words) {
    return "COMPREPLY=($(compgen -W " + quoted(words) + " -- \"$cur\"))";
}

// "--name=" for an option that takes a value, so that completing it leaves
// the cursor on the value.
std::vector<std::string> optionWords(const std::vector<Option>& options) {
    std::vector<std::string> words;
    for (const auto& o : options) words.push_back("--" + o.name + (o.value.empty() ? "" : "="));
    return words;
}

// DIR is not among these: it completes directories only, and bashCompletion tests for it
// separately.
bool isFileValue(const std::string& v) { return v == "FILE" || v == "PATH" || v == "SOCKET"; }

// What completes one argument named `token` in a synopsis.
std::string argument(const Program& p, const Command& c, const std::string& token) {
    // Tested before the fixed names, so any token with a bar is a list of literal words: "on|off"
    // offers "on" and "off".
    if (token.find('|') != std::string::npos) {
        std::vector<std::string> alternatives;
        std::istringstream in(token);
        for (std::string a; std::getline(in, a, '|');) alternatives.push_back(a);
        return offer(alternatives);
    }
    if (token == "DIR") return "_filedir -d";
    if (token == "PATH" || token == "FILE") return "_filedir";
    if (token == "USER") return "COMPREPLY=($(compgen -u -- \"$cur\"))";
    if (token == "NAME" || token == "SELECTOR") {
        auto it = p.commandWords.find(c.name);
        // ":" is bash's command that does nothing, so no completion is offered.
        if (it == p.commandWords.end()) return ":";
        // Readline breaks words at colons while $cur holds the whole word, so the part up to the
        // last colon must be cut from the offers or it would be inserted twice.
        return offer(it->second) + "; __ltrim_colon_completions \"$cur\"";
    }
    if (token == "FIELD=VALUE") {
        auto it = p.wordsAfter.find(c.name);
        if (it == p.wordsAfter.end()) return ":";
        // Once there is an '=' the value is the user's to type. Before that, $first, the command's
        // first argument as collected by the script's loop, picks the field names.
        std::string s = "[[ $cur == *=* ]] && return\n                    case $first in\n";
        for (const auto& [first, words] : it->second)
            s += "                        " + quoted({first}) + ") " + offer(words) + " ;;\n";
        // A lone match ending in '=' gets no blank after it, so the value can follow directly.
        s += "                    esac\n                    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace";
        return s;
    }
    return ":";
}

// The arguments of a synopsis after the command's name: "[PATH]..." is
// PATH, repeated.
std::vector<std::string> tokens(const std::string& synopsis, bool& repeats) {
    // For "set NAME [FIELD=VALUE]..." the result is {"NAME", "FIELD=VALUE"} with `repeats` true.
    // The dots must go before the brackets, because they stand outside them.
    std::vector<std::string> out;
    std::istringstream in(synopsis);
    std::string t;
    in >> t;  // the command
    repeats = false;
    while (in >> t) {
        // Set anew for each word, so in the end it tells about the last argument only.
        repeats = t.size() > 3 && t.compare(t.size() - 3, 3, "...") == 0;
        if (repeats) t.resize(t.size() - 3);
        if (!t.empty() && t.front() == '[') t.erase(0, 1);
        if (!t.empty() && t.back() == ']') t.pop_back();
        out.push_back(t);
    }
    return out;
}

}  // namespace

std::string bashCompletion(const Program& p) {
    // "vok-finder" gets the function _vok_finder; the `complete` line at the end must use the same
    // name.
    std::string fn = "_";
    for (char c : p.name) fn += c == '-' ? '_' : c;
    // The script has to know which options take a value before it knows the command, so all tables
    // are merged. If two options share a name, bash takes the first matching case branch, hence
    // the program's own before the commands'.
    std::vector<Option> all = p.options;
    for (const auto& c : p.commands) all.insert(all.end(), c.options.begin(), c.options.end());

    std::string s = "# bash completion for " + p.name + ", made from its own tables by `" + p.name +
                    " --bash-completion`.\n" + fn + "()\n{\n";
    s += "    local cur prev words cword split\n";
    // -s splits "--name=value" so that the option is in $prev and the value in $cur; -n : keeps
    // words with colons whole.
    s += "    _init_completion -s -n : || return\n\n";
    s += "    # The command, the arguments before the cursor, the first of them.\n";
    s += "    local i cmd= first= nargs=0 dashes=\n";
    // Stops before the word at the cursor. After "tool ls a " the loop leaves cmd=ls, first=a and
    // nargs=1, the index of the argument now being typed.
    s += "    for ((i = 1; i < cword; i++)); do\n";
    s += "        if [[ -z $dashes ]]; then\n";
    s += "            case ${words[i]} in\n";
    s += "                --) dashes=1; continue ;;\n";
    std::vector<std::string> valued;
    for (const auto& o : all) {
        if (o.value.empty()) continue;
        valued.push_back("--" + o.name);
        if (o.letter) valued.push_back(std::string("-") + o.letter);
    }
    if (!valued.empty()) {
        std::string alternatives;
        for (const auto& v : valued) alternatives += (alternatives.empty() ? "" : "|") + v;
        // Steps over the value as well; otherwise the 5 in "--timeout 5 ls" would be taken for the
        // command.
        s += "                " + alternatives + ") ((i++)); continue ;;\n";
    }
    // Must come after the options with values, since it matches them too. A lone "-" does not
    // match and counts as an argument, as in parse.
    s += "                -?*) continue ;;\n";
    s += "            esac\n";
    s += "        fi\n";
    if (!p.commands.empty()) {
        // The first word that is not an option is the command and is not counted in nargs.
        s += "        if [[ -z $cmd ]]; then cmd=${words[i]}; continue; fi\n";
    }
    // nargs++ yields the old count, so `first` is set once.
    s += "        ((nargs++ == 0)) && first=${words[i]}\n";
    s += "    done\n\n";

    // An option's value.
    s += "    if [[ -z $dashes ]]; then\n";
    s += "        case $prev in\n";
    for (const auto& o : all) {
        if (o.value.empty()) continue;
        std::string names = "--" + o.name + (o.letter ? std::string("|-") + o.letter : std::string());
        // The default for a value nothing is known about: offer nothing, but still return, so that
        // no options or arguments are offered in its place. Fixed choices come before the
        // program's word lists, and those before file names.
        std::string action = "return";
        if (!o.choices.empty())
            action = offer(o.choices) + "; return";
        else if (auto it = p.optionWords.find(o.name); it != p.optionWords.end())
            action = offer(it->second) + "; return";
        else if (o.value == "DIR")
            action = "_filedir -d; return";
        else if (isFileValue(o.value))
            action = "_filedir; return";
        s += "            " + names + ") " + action + " ;;\n";
    }
    s += "        esac\n";
    s += "    fi\n\n";

    // Options: the program's, and the command's own once it is given.
    s += "    if [[ -z $dashes && $cur == -* ]]; then\n";
    s += "        local opts=" + quoted(optionWords(p.options)) + "\n";
    bool anyOwn = false;
    for (const auto& c : p.commands) anyOwn = anyOwn || !c.options.empty();
    if (anyOwn) {
        s += "        case $cmd in\n";
        // The emitted \" \" puts a blank between the program's options and the command's; without
        // it the last and first names would run together.
        for (const auto& c : p.commands)
            if (!c.options.empty())
                s += "            " + quoted({c.name}) + ") opts+=\" \"" + quoted(optionWords(c.options)) + " ;;\n";
        s += "        esac\n";
    }
    s += "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
    s += "        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n";
    s += "        return\n";
    s += "    fi\n\n";

    if (p.commands.empty()) {
        s += "    # No arguments.\n";
        s += "}\n";
    } else {
        std::vector<std::string> names;
        for (const auto& c : p.commands) names.push_back(c.name);
        s += "    if [[ -z $cmd ]]; then\n";
        s += "        " + offer(names) + "\n";
        s += "        return\n";
        s += "    fi\n\n";
        s += "    case $cmd in\n";
        for (const auto& c : p.commands) {
            bool repeats = false;
            const auto args = tokens(c.synopsis, repeats);
            // A command without arguments gets no branch, so nothing is offered after it.
            if (args.empty()) continue;
            s += "        " + quoted({c.name}) + ")\n";
            s += "            case $nargs in\n";
            for (size_t i = 0; i < args.size(); ++i) {
                const bool last = i + 1 == args.size();
                // Patterns are positions counted from 0. A repeated last argument gets "*", which
                // takes every later position: "set NAME [FIELD=VALUE]..." makes "0" and "*". Being
                // last, it cannot hide the numbered ones.
                const std::string when = last && repeats ? "*" : std::to_string(i);
                s += "                " + when + ")\n                    " + argument(p, c, args[i]) +
                     "\n                    ;;\n";
            }
            s += "            esac\n";
            s += "            ;;\n";
        }
        s += "    esac\n";
        s += "}\n";
    }
    s += "complete -F " + fn + " " + p.name + "\n";
    return s;
}

}  // namespace vok::cli
