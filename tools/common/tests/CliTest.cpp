// The tools' one command-line parser: every spelling users expect, and the
// one-line problems it gives back.
#include "vok/tools/Cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using vok::cli::Args;
using vok::cli::Option;

// Shared by the parsing and the help tests. An empty third field makes a flag that takes no value,
// a 0 in place of the letter means there is no short form, and the last list, when filled, holds
// the only values accepted.
const std::vector<Option> kOptions = {
    {"verbose", 'v', "", "talk", {}},
    {"quiet", 'q', "", "hush", {}},
    {"timeout", 't', "SECONDS", "wait", {}},
    {"color", 0, "WHEN", "colour", {"auto", "always", "never"}},
};

TEST(Cli, AcceptsTheUsualSpellings) {
    // A flag that was given is expected in values with an empty string, the same as "--timeout=",
    // whose empty value is accepted. In a cluster such as "-vt" the last letter may take the next
    // argument as its value.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> values;
        std::vector<std::string> positionals;
    } cases[] = {
        {{"--timeout", "3", "a"}, {{"timeout", "3"}}, {"a"}},
        {{"--timeout=3", "a"}, {{"timeout", "3"}}, {"a"}},
        {{"--timeout="}, {{"timeout", ""}}, {}},
        {{"-t", "3"}, {{"timeout", "3"}}, {}},
        {{"-t3"}, {{"timeout", "3"}}, {}},
        {{"-vq", "x"}, {{"verbose", ""}, {"quiet", ""}}, {"x"}},
        {{"-vt", "5"}, {{"verbose", ""}, {"timeout", "5"}}, {}},
        // Options after the arguments, and the last of a repeated one.
        {{"a", "--verbose", "b", "--timeout", "1", "--timeout", "2"}, {{"verbose", ""}, {"timeout", "2"}}, {"a", "b"}},
        // "--" ends the options; "-" alone is an argument.
        {{"--", "--verbose", "-v"}, {}, {"--verbose", "-v"}},
        {{"-", "x"}, {}, {"-", "x"}},
        {{"--color=never"}, {{"color", "never"}}, {}},
    };
    for (const auto& c : cases) {
        // A new Args for each case keeps one case's values out of the next. The first argument
        // labels a failure, so a case needs at least one.
        Args a;
        EXPECT_EQ("", vok::cli::parse(kOptions, c.args, a)) << c.args[0];
        EXPECT_EQ(c.values, a.values) << c.args[0];
        EXPECT_EQ(c.positionals, a.positionals) << c.args[0];
    }
}

// The problem names the option as it was typed, long or short. From a cluster only the offending
// letter is named: "-vx" reports '-x'. Listed values are matched with their case, so ALWAYS is
// refused.
TEST(Cli, SaysWhatIsWrongInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--frob"}, "unknown option '--frob'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-vx"}, "unknown option '-x'"},
        {{"--timeout"}, "option '--timeout' needs a value (SECONDS)"},
        {{"-t"}, "option '-t' needs a value (SECONDS)"},
        {{"--verbose=yes"}, "option '--verbose' takes no value"},
        {{"--color", "pink"}, "invalid value 'pink' for --color (valid: auto, always, never)"},
        {{"--color=ALWAYS"}, "invalid value 'ALWAYS' for --color (valid: auto, always, never)"},
    };
    for (const auto& c : cases) {
        Args a;
        // The whole text is compared, so rewording a message in the parser means changing it in
        // this table too.
        EXPECT_EQ(c.problem, vok::cli::parse(kOptions, c.args, a)) << c.args[0];
    }
}

TEST(Cli, StopsAtTheCommandWhenAsked) {
    Args a;
    // The final true ends option parsing at the first plain argument. "-v" is still read, while
    // "ls" and what follows, even an unknown option and "--", is kept word for word for the
    // command's own parse.
    EXPECT_EQ("", vok::cli::parse(kOptions, {"-v", "ls", "--frob", "--", "x"}, a, true));
    EXPECT_EQ((std::vector<std::string>{"ls", "--frob", "--", "x"}), a.positionals);
    EXPECT_TRUE(a.has("verbose"));
}

TEST(Cli, UsageErrorIsOneLineAndAHint) {
    std::ostringstream err;
    EXPECT_EQ(2, vok::cli::usageError(err, "vok-x", "unknown option '--frob'"));
    EXPECT_EQ("vok-x: unknown option '--frob'\nTry 'vok-x --help' for more information.\n", err.str());
}

TEST(Cli, HelpListsCommandsOptionsAndSections) {
    // The line break in the command's description and the option of its own are there to test the
    // layout: descriptions start after 28 characters, continued lines included, and a command's
    // options are listed under it. An option without a letter is indented to line up with the long
    // names of the others.
    vok::cli::Program p{"vok-x", "[OPTION]... COMMAND", "Does x.", kOptions, {}, {{"Exit status", "0  done\n1  not"}}};
    p.commands.push_back({"ls", "ls DIR", "lists DIR\nand more", {{"for", 0, "SECONDS", "how long", {}}}});
    EXPECT_EQ(
        "Usage: vok-x [OPTION]... COMMAND\n"
        "Does x.\n"
        "\n"
        "Commands:\n"
        "  ls DIR                    lists DIR\n"
        "                            and more\n"
        "        --for=SECONDS       how long\n"
        "\n"
        "Options:\n"
        "  -v, --verbose             talk\n"
        "  -q, --quiet               hush\n"
        "  -t, --timeout=SECONDS     wait\n"
        "      --color=WHEN          colour\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  not\n",
        vok::cli::helpText(p));
    EXPECT_EQ(std::string("vok-x (Vantrel Oskel) ") + VOK_VERSION + "\n", vok::cli::versionText("vok-x"));
}

// The exit statuses are documented once, in docs/tools.md: its table holds
// the codes of the one in the code, and each tool's --help the rows it uses.
TEST(Cli, ExitStatusesAreTheDocumentedOnes) {
    std::ifstream doc(VOK_SOURCE_DIR "/docs/tools.md");
    ASSERT_TRUE(doc) << "docs/tools.md";
    std::set<int> documented, coded;
    // Matches table rows whose first cell is a single digit, so "| 4 | text |" yields 4 while the
    // heading and the rule below it are passed over. A code of two digits would not be seen.
    const std::regex row(R"(^\| ([0-9]) \| .*)");
    std::smatch m;
    for (std::string line; std::getline(doc, line);)
        if (std::regex_match(line, m, row)) documented.insert(std::stoi(m[1]));
    for (const auto& e : vok::cli::exitStatuses()) coded.insert(e.code);
    // Comparing sets finds a code missing on either side, whatever the order of the rows.
    EXPECT_EQ(coded, documented);

    const auto section = vok::cli::exitStatusSection({vok::cli::kExitOk, vok::cli::kExitAgent});
    EXPECT_EQ("Exit status", section.title);
    // Position 0 means the body starts with this row; the later rows are looked for after a line
    // break, so a digit inside a sentence cannot match. Row 2 was not asked for and must be
    // absent.
    EXPECT_EQ(0u, section.body.find("0  done"));
    EXPECT_NE(std::string::npos, section.body.find("\n4  the agent did not do what was asked: "));
    EXPECT_EQ(std::string::npos, section.body.find("\n2  "));
    EXPECT_NE(std::string::npos, section.body.find("(docs/tools.md)"));
}

}  // namespace
