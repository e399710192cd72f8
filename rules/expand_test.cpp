// Tests of pattern variables, the command cache, anchors, expansion, protection and prepared rules.
#include "rules/expand.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "testing/fixture.hpp"

namespace palvo_rules {
namespace {

namespace fs = std::filesystem;
using palvo_core::runner::Command;
using palvo_core::runner::Output;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets (or unsets) an environment variable while it lives.
class EnvVar {
  public:
    // Takes over the variable for one scope. With a value the variable is set to it, even when the
    // value is the empty string; with nullopt it is removed, so the tests can tell "empty" from
    // "not set".
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a std::string at once, because the pointer from getenv may
        // stop being valid once setenv or unsetenv changes the environment. When the variable did
        // not exist, saved_ stays empty and the destructor removes it again.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals, which do.
    const char* name_;
    std::optional<std::string> saved_;
};

// Drops the anchors and keeps order and repeats, so a test can compare the exact sequence of
// matched paths.
std::vector<fs::path> paths_of(const std::vector<Match>& matches) {
    std::vector<fs::path> out;
    for (const auto& m : matches) out.push_back(m.path);
    return out;
}

class Patterns : public ::testing::Test {
  protected:
    palvo_testing::TempHome home;
    palvo_testing::FakeRunner runner;
    // Built from the runner above, so it must stay declared after it. Replies that a test
    // registers later with runner.on still reach this cache, and what the cache starts shows up in
    // runner.calls().
    CommandCache cache{runner};
    std::string h = home.home().string();
};

TEST_F(Patterns, ResolvesHomeAndEnvironmentVariables) {
    EnvVar set("PALVO_T_SET", "/opt/set");
    EnvVar empty("PALVO_T_EMPTY", "");
    EnvVar unset("PALVO_T_UNSET", std::nullopt);
    // setenv stores this text as it is. The case "/p/${PALVO_T_NESTED}" therefore expects the
    // inner "${PALVO_T_SET}" to come out unexpanded: a substituted value is not searched for
    // variables again.
    EnvVar nested("PALVO_T_NESTED", "${PALVO_T_SET}");
    struct Case {
        const char* pattern;
        std::optional<std::string> expected;
    };
    // The unbraced form counts only at the start of a pattern, and its name ends at "/" or "\". So
    // "$PALVO_T_SET/x" becomes "/opt/set/x", while "/price/$5/a$b" stays as written. The braced
    // form works anywhere, and an empty, unset, unnamed or unclosed one makes the whole result
    // nullopt. Slashes that double up are left in, as in "/p//opt/set//opt/set".
    const std::vector<Case> cases = {
        {"~", h},
        {"  ~/Library/*  ", h + "/Library/*"},
        {"~\\x", h + "\\x"},
        {"~bob/x", "~bob/x"},
        {"/a/~/b", "/a/~/b"},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"$HOME/x", h + "/x"},
        {"${HOME}suffix/y", h + "suffix/y"},
        {"$PALVO_T_SET/x", "/opt/set/x"},
        {"$PALVO_T_SET\\x", "/opt/set\\x"},
        {"/p/${PALVO_T_SET}/${PALVO_T_SET}", "/p//opt/set//opt/set"},
        {"/p/${PALVO_T_NESTED}", "/p/${PALVO_T_SET}"},
        {"$PALVO_T_EMPTY/x", std::nullopt},
        {"${PALVO_T_UNSET}/x", std::nullopt},
        {"/x/${}", std::nullopt},
        {"/x/${PALVO_T_SET", std::nullopt},
        {"$", std::nullopt},
        {"/price/$5/a$b", "/price/$5/a$b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(resolve_variables(c.pattern, cache), c.expected);
    }
    // Home and environment lookups must not start a program, even though they go through the same
    // function and cache as command substitution.
    EXPECT_THAT(runner.calls(), IsEmpty());
}

TEST_F(Patterns, HomeVariableHoldsWithoutTheEnvironment) {
    EnvVar no_home("HOME", std::nullopt);
    // Read after HOME is removed, so this is the fallback of home_dir() and not the value of the
    // variable.
    const std::string fallback = palvo_core::paths::home_dir().string();
    EXPECT_EQ(env_value("HOME"), fallback);
    EXPECT_EQ(resolve_variables("$HOME/x", cache), fallback + "/x");
    EXPECT_EQ(env_value(""), std::nullopt);
}

TEST_F(Patterns, CommandSubstitutionRunsOnlyAllowedCommandsOncePerCache) {
    // Answers by argument: "--prefix" gives an absolute path, anything else a relative one. Both
    // exit with 0, so the relative answer can only be refused for its text. The closing newline
    // must be gone from the resolved pattern.
    runner.on("brew", [](const Command& c) -> palvo_testing::FakeRunner::Reply {
        Output out;
        out.exit_code = 0;
        out.out =
            c.args == std::vector<std::string>{"--prefix"} ? "/opt/homebrew\n" : "relative/repo\n";
        return out;
    });
    // Exit code 0 with no output: success alone is not enough for a substitution.
    runner.on("getconf", "", 0);
    struct Case {
        const char* pattern;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"$(brew --prefix)/Library/*", "/opt/homebrew/Library/*"},
        {"$(  brew --prefix )/x", "/opt/homebrew/x"},
        {"/a$(brew --prefix)", "/a/opt/homebrew"},
        {"$(brew --repository)/x", std::nullopt},              // output does not begin with "/"
        {"$(getconf DARWIN_USER_CACHE_DIR)/x", std::nullopt},  // empty output
        {"$(ls /)/x", std::nullopt},                           // never run
        {"$(brew  --prefix)/x", std::nullopt},                 // not one of the allowed texts
        {"$(brew --prefix/x", std::nullopt},
    };
    // The second round asks for the same texts again. Since the list of calls below has each
    // command once, refused answers are remembered just like good ones.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pattern);
            EXPECT_EQ(resolve_variables(c.pattern, cache), c.expected);
        }
    }
    // Calls are listed in order of first use. Five of the eight cases name "brew --prefix" in some
    // spelling, yet it ran once; "ls /" is absent because a text outside the allowed ones is
    // turned down before anything starts.
    EXPECT_THAT(runner.calls(),
                ElementsAre("brew --prefix", "brew --repository", "getconf DARWIN_USER_CACHE_DIR"));
    const auto commands = runner.commands();
    EXPECT_EQ(commands[0].program, "brew");
    // No input is handed to the command.
    EXPECT_EQ(commands[0].input, std::nullopt);
}

TEST_F(Patterns, CommandOutputIsNeverSearchedAgain) {
    // The reply holds a substitution itself. Were the output scanned again, this would loop or
    // expand twice; instead it lands in the result as plain text, followed by "/a/" and the second
    // command's output, whose own slashes are kept.
    runner.on("brew", "/opt/$(brew --prefix)\n");
    runner.on("getconf", "/var/folders/xy/C/\n");
    EXPECT_EQ(resolve_variables("$(brew --prefix)/a/$(getconf DARWIN_USER_CACHE_DIR)", cache),
              "/opt/$(brew --prefix)/a//var/folders/xy/C/");
    EXPECT_THAT(runner.calls(), ElementsAre("brew --prefix", "getconf DARWIN_USER_CACHE_DIR"));
}

TEST_F(Patterns, FailedCommandIsRememberedAcrossAnchorExpansionAndProtection) {
    // No reply: the program cannot be started, as on a machine without it.
    Rule rule;
    rule.patterns = {"$(brew --prefix)/Library/Caches/Homebrew/*"};
    rule.protect = {"$(brew --prefix)/keep"};
    // The pattern and the protect entry both need the same failing command, and the calls below
    // ask for it again through the same cache. One entry in runner.calls() shows that the failure
    // is stored and shared by all of these paths.
    const PreparedRule prepared(rule, cache);
    EXPECT_THAT(prepared.matches(), IsEmpty());
    EXPECT_EQ(anchor_for(rule.patterns[0], cache), std::nullopt);
    EXPECT_THAT(expand_pattern(rule.patterns[0], cache), IsEmpty());
    EXPECT_THAT(runner.calls(), ElementsAre("brew --prefix"));
}

TEST_F(Patterns, RealProgramsAreFoundOnThePathAndRunOnce) {
    const fs::path bin = home.root() / "bin";
    const fs::path count = home.root() / "runs";
    const fs::path prefix = home.dir("brew-prefix");
    // The script adds a line to "runs" at every start, before it can exit, so the file counts
    // starts. If a line can be read from standard input it exits with 3, which makes the expansion
    // fail unless the real runner gives it an empty input. Only "--prefix" as first argument
    // prints the folder.
    palvo_testing::write_script(bin, "brew",
                                "echo run >> '" + count.string() +
                                    "'\n"
                                    "read line && echo stdin-was-not-empty >&2 && exit 3\n"
                                    "[ \"$1\" = --prefix ] && echo '" +
                                    prefix.string() +
                                    "' && exit 0\n"
                                    "exit 1\n");
    // Must be in place before the first expansion, since the program is looked up by name and the
    // script has to be found ahead of an installed brew.
    palvo_testing::PathPrepend on_path(bin);
    (void)home.file("brew-prefix/Library/Caches/Homebrew/bottle.tar.gz");

    // A separate cache on the real runner; the fixture's cache would ask the fake one and never
    // start the script.
    CommandCache process_like(palvo_core::runner::system_runner());
    const std::string pattern = "$(brew --prefix)/Library/Caches/Homebrew/*";
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(paths_of(expand_pattern(pattern, process_like)),
                    ElementsAre(prefix / "Library/Caches/Homebrew/bottle.tar.gz"));
    }
    std::ifstream runs(count);
    std::string line;
    int lines = 0;
    while (std::getline(runs, line)) ++lines;
    // Three expansions, one line: the command was started for the first and answered from the
    // cache for the other two.
    EXPECT_EQ(lines, 1);
}

TEST_F(Patterns, AnchorIsTheLiteralPrefix) {
    struct Case {
        std::string pattern;
        std::optional<fs::path> anchor;
    };
    const std::vector<Case> cases = {
        {"~/Library/Caches/*", home.home() / "Library/Caches"},
        {"~/.cargo/.package-cache", home.home() / ".cargo"},
        {"/a/b/", "/a"},
        {"/x", "/"},
        {"/*/x", "/"},
        {"/a/./b/*", "/a/b"},
        {"/a/b?/c", "/a"},
        {"/a/[bc]/d", "/a"},
        {"/a/{b,c}/d", "/a"},
        {"/a/*/../b", "/a"},
        {"/a/../b/*", std::nullopt},
        {"/", std::nullopt},
        {"///", std::nullopt},
        // A pattern that stays relative would be looked up from the working folder.
        {"relative/dir/*", std::nullopt},
        {"~bob/x", std::nullopt},
        {"*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(anchor_for(c.pattern, cache), c.anchor);
    }
}

TEST_F(Patterns, DescendantsGoSixLevelsWithoutFollowingLinks) {
    (void)home.file("d/1/2/3/4/5/6/7/deep");
    (void)home.file("d/f");
    (void)home.link("d/link", home.resolve("d/1"));
    // The chain 1/2/3/4/5/6/7 is one level longer than the limit used below, and "link" leads back
    // into it, so a walk that went too deep or entered the link would return extra paths.
    const fs::path d = home.resolve("d");

    auto found = descendants(d, 6);
    std::vector<fs::path> relative;
    for (const auto& p : found) relative.push_back(p.lexically_relative(d));
    // Only the relative copies are sorted. "found" keeps the order of the walk, which the position
    // checks further down depend on.
    std::sort(relative.begin(), relative.end());
    EXPECT_THAT(relative, ElementsAre("1", "1/2", "1/2/3", "1/2/3/4", "1/2/3/4/5", "1/2/3/4/5/6",
                                      "f", "link"));

    // Each folder's entries come right after it.
    const auto at = [&](const fs::path& rel) {
        return std::find(found.begin(), found.end(), d / rel) - found.begin();
    };
    // Folder "1" holds nothing but "2", and so on down, so the chain must be contiguous: "1/2" one
    // place after "1", and "1/2/3/4/5/6" five places after it.
    EXPECT_EQ(at("1/2"), at("1") + 1);
    EXPECT_EQ(at("1/2/3/4/5/6"), at("1") + 5);

    // A limit of zero, a missing folder and a plain file all give an empty list and not an error.
    EXPECT_THAT(descendants(d, 0), IsEmpty());
    EXPECT_THAT(descendants(home.resolve("missing"), 6), IsEmpty());
    EXPECT_THAT(descendants(home.resolve("d/f"), 6), IsEmpty());
}

TEST_F(Patterns, ExpansionOnAFixtureTree) {
    // The tree holds both T/b and T/B, and the expected lists name both, so the test needs a file
    // system that tells upper and lower case apart.
    for (const char* f : {"T/a/Cache/x", "T/b/cache/y", "T/B/Cache/z", "T/file", "T/c/Cache/sub/w"})
        (void)home.file(f);
    (void)home.link("T/to-a", home.resolve("T/a"));
    (void)home.link("T/dangling", home.resolve("T/nowhere"));
    const fs::path t = home.resolve("T");

    struct Case {
        std::string pattern;
        std::vector<fs::path> expected;
    };
    // Each list is in the exact order expand_pattern must return. In "~/T/?/Cache/x" only "a" is
    // left: B/Cache has no x, b has "cache" in lower case, and "to-a" is longer than one
    // character. Unclosed brackets give no matches, whether they come first or after another
    // wildcard.
    const std::vector<Case> cases = {
        // Byte order of names: capitals first.
        {"~/T/*", {t / "B", t / "a", t / "b", t / "c", t / "dangling", t / "file", t / "to-a"}},
        // A trailing "/" does not limit the matches to folders.
        {"~/T/*/", {t / "B", t / "a", t / "b", t / "c", t / "dangling", t / "file", t / "to-a"}},
        // Literal components after a wildcard match case-sensitively; a linked folder is entered.
        {"~/T/*/Cache/*",
         {t / "B/Cache/z", t / "a/Cache/x", t / "c/Cache/sub", t / "to-a/Cache/x"}},
        {"~/T/[ab]/*", {t / "a/Cache", t / "b/cache"}},
        {"~/T/{a,B}/Cache", {t / "B/Cache", t / "a/Cache"}},
        {"~/T/?/Cache/x", {t / "a/Cache/x"}},
        {"~/T/./a/*", {t / "a/Cache"}},
        {"~/T/a/../*", {}},  // ".." before the first wildcard
        // ".." after a wildcard would climb out of what it matched: not "~/T/*/*".
        {"~/T/*/../../*", {}},
        {"~/T/*/Cache/..", {}},
        // Without a wildcard: the path itself when it exists, even as a dangling link.
        {"~/T/file", {t / "file"}},
        {"~/T/dangling", {t / "dangling"}},
        {"~/T/absent", {}},
        {"~/T/absent-parent/file", {}},
        {"~/missing/*", {}},
        {"~/T/[ab/*", {}},
        {"~/T/*/[ab", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto matches = expand_pattern(c.pattern, cache);
        EXPECT_EQ(paths_of(matches), c.expected);
        const auto anchor = anchor_for(c.pattern, cache);
        // Every match carries the anchor that anchor_for gives for its pattern. Where there is no
        // anchor the expected list is empty, so this loop has nothing to compare.
        for (const auto& m : matches) EXPECT_EQ(m.anchor, anchor);
    }
}

TEST_F(Patterns, DoubleStarReachesTwoToSevenLevelsForANamedEntry) {
    for (const char* f : {"D/x", "D/a/x", "D/a/b/c/d/e/f/x", "D/a/b/c/d/e/f/g/x", "D/q/r/y"})
        (void)home.file(f);
    const fs::path d = home.resolve("D");
    // "**" stands for one to six levels here. D/x is left out because nothing lies between D and
    // x; a/x is at level two and a/b/c/d/e/f/x at level seven; the x under g would be at level
    // eight. In the result, "a/b" sorts before "a/x".
    EXPECT_THAT(paths_of(expand_pattern("~/D/**/x", cache)),
                ElementsAre(d / "a/b/c/d/e/f/x", d / "a/x"));

    const auto all = paths_of(expand_pattern("~/D/**", cache));
    // x, a, a/x, the folders a/b to a/b/c/d/e/f, q, q/r, q/r/y: nothing deeper than six levels.
    EXPECT_EQ(all.size(), 11U);
    // The walk lists a folder's entries right after it, but callers of expand_pattern get paths in
    // sorted order.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_NE(std::find(all.begin(), all.end(), d / "a/b/c/d/e/f"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), d / "a/b/c/d/e/f/x"), all.end());
}

TEST_F(Patterns, RelativePatternsNeverLookAtTheWorkingFolder) {
    (void)home.file("work/rel/x");
    const fs::path saved = fs::current_path();
    fs::current_path(home.resolve("work"));
    const auto relative = expand_pattern("rel/*", cache);
    const auto tilde_user = expand_pattern("~bob/*", cache);
    fs::current_path(saved);
    EXPECT_THAT(relative, IsEmpty());
    EXPECT_THAT(tilde_user, IsEmpty());
}

TEST_F(Patterns, ProtectionEntriesByFormAndDepth) {
    Rule rule;
    rule.protect = {"com.apple.*",        "mozilla/*/cache2", "$HOME/T/keep*",
                    "$PALVO_T_NOPE/held", "[unclosed",        "/[bad"};
    // Unset before the Protector is built, because the entries are sorted into absolute and
    // relative ones at construction.
    EnvVar nope("PALVO_T_NOPE", std::nullopt);
    const Protector protector(rule, cache);
    // Of the six entries only "$HOME/T/keep*" resolves to an absolute path. "[unclosed" and
    // "/[bad" leave nothing behind, and the other three are held as relative entries.
    EXPECT_EQ(protector.absolute.size(), 1U);
    // "/[bad" fails in every form; "$PALVO_T_NOPE/held" falls back to its written text.
    EXPECT_EQ(protector.relative.size(), 3U);

    const fs::path anchor = home.resolve("T");
    struct Case {
        const char* below_anchor;
        bool is_protected;
    };
    // Paths are given below the anchor. Relative entries are tried on the path and on its
    // ancestors below the anchor, so "mozilla/p/cache2/entries/e1" is covered through
    // "mozilla/p/cache2", while "mozilla/p" is not. "com.applex" fails because the dot in
    // "com.apple.*" is literal.
    const std::vector<Case> cases = {
        {"com.apple.Safari", true},
        {"com.apple.Safari/deep/file", true},  // an ancestor below the anchor is covered
        {"x/com.apple.y", true},               // "**/" lets a relative entry sit at any depth
        {"com.applex", false},
        {"mozilla/p/cache2", true},
        {"mozilla/p/q/r/cache2", true},  // "*" crosses "/" in relative entries
        {"mozilla/p/cache2/entries/e1", true},
        {"mozilla/p", false},
        {"keep1", true},       // absolute entry against the whole path
        {"keep1/sub", false},  // never against ancestors, and its "*" stays in one component
        {"$PALVO_T_NOPE/held", true},
        {"ordinary", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below_anchor);
        EXPECT_EQ(protector.is_protected(anchor / c.below_anchor, anchor), c.is_protected);
    }
    // The anchor's own ancestors are never tested against relative entries.
    const fs::path apple_anchor = home.resolve("com.apple.x");
    // The anchor itself is named com.apple.x and would match "com.apple.*". Testing it would
    // protect everything below it, so the item must come out unprotected.
    EXPECT_FALSE(protector.is_protected(apple_anchor / "item", apple_anchor));
    // A default Protector has no entries and protects nothing.
    EXPECT_FALSE(Protector().is_protected(anchor / "com.apple.x", anchor));
}

TEST_F(Patterns, PreparedRuleDropsProtectedAndRepeatedMatches) {
    for (const char* f : {"T/a/x", "T/a/y", "T/b/x", "T/a/com.apple.z"}) (void)home.file(f);
    const fs::path t = home.resolve("T");
    Rule rule;
    rule.id = "r";
    // The four patterns have the anchors T/a, T/a, T and T/none. The first gives x and y, with
    // com.apple.z held back by the protect entry; the second gives x again under the same anchor.
    rule.patterns = {"~/T/a/*", "~/T/a/x", "~/T/*/x", "~/T/none/*"};
    rule.protect = {"com.apple.*"};
    const PreparedRule prepared(rule, cache);
    EXPECT_EQ(prepared.rule.id, "r");
    const auto matches = prepared.matches();
    const fs::path a = t / "a";
    EXPECT_THAT(matches, ElementsAre(Match{a / "x", a}, Match{a / "y", a}, Match{a / "x", t},
                                     Match{t / "b/x", t}));
}

TEST_F(Patterns, PatternsThatCannotMeanWhatTheySayAreNamed) {
    EnvVar unset("PALVO_TEST_UNSET", std::nullopt);
    struct Case {
        std::string pattern;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {"~/Library/Caches/*", std::nullopt},
        {"$HOME/T/{a,b}/**/x", std::nullopt},
        {"~/*/../../*", "it climbs with `..`"},
        {"~/T/../x", "it climbs with `..`"},
        {"~/[", "`[` is not a valid glob"},
        {"~/T/*/[ab", "`[ab` is not a valid glob"},
        {"${PALVO_TEST_UNSET}/x", "variable `PALVO_TEST_UNSET` is not set"},
        {"$PALVO_TEST_UNSET/x", "variable `PALVO_TEST_UNSET` is not set"},
        {"~/${HOME/x", "`${` is not closed"},
        {"relative/*", "it is not an absolute path"},
        {"  ", "it is empty"},
        // A tool missing on this machine is no fault of the pattern.
        {"$(brew --prefix)/Caches/*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(pattern_problem(c.pattern, cache), c.problem);
    }
}

TEST_F(Patterns, ExpansionStopsAtItsBudgetAndWhenCancelled) {
    for (int i = 0; i < 30; ++i) (void)home.file("W/d" + std::to_string(i) + "/f");
    const fs::path w = home.resolve("W");
    const palvo_core::CancelToken token;
    // Within the budget: every match.
    Expansion full = expand_pattern("~/W/**", token, 1000, cache);
    EXPECT_EQ(full.matches.size(), 60U);
    EXPECT_FALSE(full.over_budget || full.cancelled);
    // Over it: nothing, and said so.
    for (const char* pattern : {"~/W/**", "~/W/*/f", "/**"}) {
        SCOPED_TRACE(pattern);
        Expansion capped = expand_pattern(pattern, token, 40, cache);
        EXPECT_THAT(capped.matches, IsEmpty());
        EXPECT_TRUE(capped.over_budget);
    }
    // A set token stops the walk at the next entry it reads.
    const palvo_core::CancelToken cancelled;
    cancelled.cancel();
    // The token is set before the call, so the walk of the whole disk ends at once and reports
    // "cancelled" with no matches.
    Expansion stopped = expand_pattern("/**", cancelled, kEntriesPerPattern, cache);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_THAT(stopped.matches, IsEmpty());

    Rule rule;
    rule.id = "everything";
    // The first pattern goes over the budget of 40 and the second is small. Its match must still
    // arrive, which shows that the budget is counted per pattern and not for the rule as a whole.
    rule.patterns = {"/**", "~/W/d1/*"};
    const PreparedRule prepared(rule, cache, 40);
    std::vector<palvo_core::progress::Warning> warnings;
    EXPECT_THAT(prepared.matches(token, warnings), ElementsAre(Match{w / "d1/f", w / "d1"}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].text,
              "rule `everything`: pattern `/**` read more than 40 entries; "
              "its matches are left out");
    // The list is filled by the callee, so the earlier warning is removed before checking that
    // cancelling adds none of its own.
    warnings.clear();
    EXPECT_THAT(prepared.matches(cancelled, warnings), IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());
}

}  // namespace
}  // namespace palvo_rules
