// Tests of rule file reading, user rule folders, the system filter, disabling and sorting.
#include "rules/ruleset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "testing/fixture.hpp"

namespace palvo_rules {
namespace {

using palvo_core::Settings;
using C = Category;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A rule table with the required keys and `extra` lines appended.
std::string rule_toml(std::string_view id, std::string_view category, std::string_view extra = "") {
    // The trailing newline lets results be joined with `+` into one file of several rules. `extra`
    // lands after `patterns` inside the same table, so a line such as `mode = "files"` belongs to
    // this rule and not to the next. The id and category are pasted in without escaping, so they
    // must hold no quote or backslash.
    return "[[rule]]\nid = \"" + std::string(id) + "\"\ncategory = \"" + std::string(category) +
           "\"\npatterns = [\"~/x/*\"]\n" + std::string(extra) + "\n";
}

// Keeps the order of the set and any repeated ids, so one comparison checks the order as well as
// which rules are present.
std::vector<std::string> ids(const RuleSet& set) {
    std::vector<std::string> out;
    for (const auto& rule : set.rules) out.push_back(rule.id);
    return out;
}

// Two rules may share an id, so this gives a list. The title then tells which file each of them
// came from.
std::vector<std::string> titles_of(const RuleSet& set, std::string_view id) {
    std::vector<std::string> titles;
    for (const auto& rule : set.rules) {
        if (rule.id == id) titles.push_back(rule.title);
    }
    return titles;
}

// One text that must be refused as a whole, with the fragment its warning has to contain.
struct BadFile {
    const char* name;
    std::string text;
    const char* description;  // a part of the warning after "label: "
};

// Reading a text is all or nothing: one bad rule also discards the sound ones before it. Each case
// must leave no rule and exactly one warning that starts with the label.
TEST(RuleFile, AnUnusableFileGivesNoRulesAndOneLabelledWarning) {
    // Placed ahead of the broken rule in several cases. A reader that appended rules as it went
    // would leave this one behind in the set.
    const std::string good = rule_toml("good", "logs");
    // The cases cover missing required keys, values of the wrong type and unknown names. Nothing
    // is converted: an age of 1.5 or "7" is refused and not rounded or parsed, and a lone string
    // does not stand for a list of one. A key written twice is invalid TOML, so that file is
    // refused however sound its rules look.
    const std::vector<BadFile> cases = {
        {"syntax error", good + "[[rule]\nid = \"x\"\n", ""},
        {"second rule lacks patterns", good + "[[rule]]\nid = \"b\"\ncategory = \"logs\"\n",
         "missing field `patterns`"},
        {"missing id", "[[rule]]\ncategory = \"logs\"\npatterns = []\n", "missing field `id`"},
        {"missing category", "[[rule]]\nid = \"a\"\npatterns = []\n", "missing field `category`"},
        {"unknown category, blanks kept", good + rule_toml("b", " cachez "),
         "unknown category ` cachez `"},
        {"mode in capitals", good + rule_toml("b", "logs", "mode = \"Files\""), "`Files`"},
        {"negative age", good + rule_toml("b", "logs", "min_age_days = -1"), "min_age_days"},
        {"fractional age", rule_toml("b", "logs", "min_age_days = 1.5"), "min_age_days"},
        {"age in quotes", rule_toml("b", "logs", "min_age_days = \"7\""), "min_age_days"},
        {"patterns as a string", "[[rule]]\nid = \"a\"\ncategory = \"logs\"\npatterns = \"~/x\"\n",
         "patterns"},
        {"a number among patterns",
         "[[rule]]\nid = \"a\"\ncategory = \"logs\"\npatterns = [\"~/x\", 1]\n", "patterns"},
        {"flag as a string", rule_toml("b", "logs", "select_by_default = \"yes\""),
         "select_by_default"},
        {"os as a string", rule_toml("b", "logs", "os = \"macos\""), "`os`"},
        {"note as a number", rule_toml("b", "logs", "note = 3"), "`note`"},
        {"id as a number", "[[rule]]\nid = 1\ncategory = \"logs\"\npatterns = []\n", "`id`"},
        {"key written twice", rule_toml("b", "logs", "risky = true\nrisky = false"), ""},
        {"rule is no array", "rule = 5\n", "`rule`"},
        {"rule element is no table", "rule = [1]\n", "rule 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each case, because parse_str appends and warnings of earlier cases would
        // spoil the count.
        RuleSet set;
        set.parse_str(c.text, "/cfg/rules/user.toml");
        EXPECT_THAT(set.rules, IsEmpty());
        // Stops the test here when the count is wrong, since the lines below index the first
        // warning.
        ASSERT_EQ(set.warnings.size(), 1U);
        EXPECT_THAT(set.warnings[0], StartsWith("/cfg/rules/user.toml: "));
        // The prefix check alone would accept a warning that ends right after the label. The
        // longer size demands a description as well.
        EXPECT_GT(set.warnings[0].size(), std::string("/cfg/rules/user.toml: ").size());
        EXPECT_THAT(set.warnings[0], HasSubstr(c.description));
    }
}

// Also shows that `rule = [ {...} ]` with inline tables reads the same as repeated `[[rule]]`
// headers.
TEST(RuleFile, ReadsEveryFieldWithDefaultsAndIgnoresUnknownKeys) {
    RuleSet set;
    // Inline tables stay on one line each.
    set.parse_str(
        "theme = \"dark\"\nrule = [\n"
        R"(  { id = "full", category = "Browser Caches", title = "T", patterns = ["~/a/*", "/b"], )"
        R"(mode = "files", os = ["linux", "macos"], protect = ["x*"], min_age_days = 3, )"
        R"(select_by_default = false, needs_admin = true, skip_if_running = ["App"], risky = true, )"
        R"(note = "N", colour = "red" },)"
        "\n"
        R"(  { id = "bare", category = "languages", patterns = [] },)"
        "\n]\n",
        "inline");
    // The unknown keys `theme` at the top level and `colour` inside a rule must not even cause a
    // warning.
    ASSERT_THAT(set.warnings, IsEmpty());
    ASSERT_EQ(set.rules.size(), 2U);

    // The optional keys in this rule hold values other than their defaults, so a field the reader
    // forgot to fill would show up here.
    const Rule& full = set.rules[0];
    EXPECT_EQ(full.id, "full");
    EXPECT_EQ(full.category, C::BrowserCaches);
    EXPECT_EQ(full.title, "T");
    EXPECT_THAT(full.patterns, ElementsAre("~/a/*", "/b"));
    EXPECT_EQ(full.mode, RuleMode::Files);
    // The list is kept as written, "linux" included. parse_str does not filter by system; that
    // happens in load().
    EXPECT_THAT(full.os, ElementsAre("linux", "macos"));
    EXPECT_THAT(full.protect, ElementsAre("x*"));
    EXPECT_EQ(full.min_age_days, 3U);
    EXPECT_FALSE(full.select_by_default);
    EXPECT_TRUE(full.needs_admin);
    EXPECT_THAT(full.skip_if_running, ElementsAre("App"));
    EXPECT_TRUE(full.risky);
    EXPECT_EQ(full.note, "N");

    // Holds the required keys alone, so the other fields show their defaults. An empty `patterns`
    // list is accepted, while a missing one is an error.
    const Rule& bare = set.rules[1];
    EXPECT_EQ(bare.category, C::LanguagePacks);
    EXPECT_EQ(bare.title, "");
    EXPECT_THAT(bare.patterns, IsEmpty());
    EXPECT_EQ(bare.mode, RuleMode::Path);
    EXPECT_THAT(bare.os, IsEmpty());
    EXPECT_THAT(bare.protect, IsEmpty());
    EXPECT_EQ(bare.min_age_days, 0U);
    // The one flag that defaults to true. A rule has to opt out of being selected, but has to opt
    // in to `needs_admin` and `risky`.
    EXPECT_TRUE(bare.select_by_default);
    EXPECT_FALSE(bare.needs_admin);
    EXPECT_THAT(bare.skip_if_running, IsEmpty());
    EXPECT_FALSE(bare.risky);
    EXPECT_EQ(bare.note, std::nullopt);
}

TEST(RuleFile, ModesAndCategorySpellings) {
    // `mode_line` is passed to rule_toml as the extra line of the rule.
    struct Case {
        const char* category;
        C expected;
        const char* mode_line;
        RuleMode mode;
    };
    // Categories are read loosely: short names, capitals and surrounding blanks are accepted, so
    // "XCODE" gives Developer and " web " gives BrowserCaches. Modes must match exactly, which is
    // why "Files" is refused in the test of unusable files.
    const std::vector<Case> cases = {
        {"app-caches", C::AppCaches, "mode = \"path\"", RuleMode::Path},
        {"system", C::SystemJunk, "mode = \"contents\"", RuleMode::Contents},
        {"XCODE", C::Developer, "mode = \"files\"", RuleMode::Files},
        {" web ", C::BrowserCaches, "", RuleMode::Path},
        {"trash", C::Trash, "", RuleMode::Path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        RuleSet set;
        set.parse_str(rule_toml("r", c.category, c.mode_line), "t");
        ASSERT_THAT(set.warnings, IsEmpty());
        ASSERT_EQ(set.rules.size(), 1U);
        EXPECT_EQ(set.rules[0].category, c.expected);
        EXPECT_EQ(set.rules[0].mode, c.mode);
    }
    EXPECT_EQ(category_from_str("cachez").error(), "unknown category `cachez`");
}

// A text with no rule in it is valid, unlike `rule = 5`, where the key is there but has the wrong
// type.
TEST(RuleFile, TextsWithoutRulesAddNothingQuietly) {
    for (const char* text :
         {"", "# only a comment\n", "title = \"no rules here\"\n", "rule = []\n"}) {
        RuleSet set;
        set.parse_str(text, "t");
        EXPECT_THAT(set.rules, IsEmpty()) << text;
        EXPECT_THAT(set.warnings, IsEmpty()) << text;
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary home.
// RuleSet::load is given no folder, yet it finds the files written here, so the fixture must exist
// before load() is called.
class UserRules : public ::testing::Test {
  protected:
    palvo_testing::TempHome home;
    // merge_user_rules appends "rules" itself. Tests therefore pass it home.config_dir() and use
    // this path just for writing files and for the expected warnings.
    std::filesystem::path rules_dir() const { return home.config_dir() / "rules"; }
    void write(const std::string& name, std::string_view text) {
        (void)home.text_file(rules_dir() / name, text);
    }
};

// Upper-case letters sort before lower-case ones in byte order, so "Z.toml" is read before
// "a.toml". The extension must be lower-case and must follow a name: "A.TOML" and ".toml" are
// passed over without a warning, just like "notes.txt".
TEST_F(UserRules, OnlyTomlEntriesAreReadInByteOrderAndBadOnesWarn) {
    // Written before "a.toml" on purpose, so that the expected order cannot come from the order of
    // creation.
    write("b.toml", rule_toml("same", "logs", "title = \"from b\""));
    write("a.toml", rule_toml("same", "logs", "title = \"from a\""));
    write("Z.toml", rule_toml("zed", "logs"));
    write("A.TOML", rule_toml("capital-extension", "logs"));
    write(".toml", rule_toml("dot-only-name", "logs"));
    write("notes.txt", rule_toml("not-toml", "logs"));
    write("c.toml", "[[rule]]\nid = 1\n");
    // The byte 0xE9 opens a three-byte sequence in UTF-8, and a newline cannot continue it. Being
    // inside a TOML comment does not help, because the whole file has to decode.
    write("latin1.toml", "# caf\xe9\n");  // not UTF-8
    (void)home.dir(rules_dir() / "folder.toml");

    RuleSet set;
    set.merge_user_rules(home.config_dir());

    // Both rules named "same" survive: a later file adds to an earlier one and does not replace
    // it.
    EXPECT_THAT(ids(set), ElementsAre("zed", "same", "same"));
    EXPECT_THAT(titles_of(set, "same"), ElementsAre("from a", "from b"));
    const std::string dir = rules_dir().string() + "/";
    // Warnings follow the byte order of the names too. "c.toml" was read but not understood, so it
    // carries a parser description, while the other two could not be read at all.
    ASSERT_EQ(set.warnings.size(), 3U);
    EXPECT_THAT(set.warnings[0], StartsWith(dir + "c.toml: "));
    EXPECT_EQ(set.warnings[1], dir + "folder.toml: could not read");
    EXPECT_EQ(set.warnings[2], dir + "latin1.toml: could not read");
}

// Only regular files that sit in the folder themselves are read. The kind of entry has to be known
// before its content is read, or the pipe and the device would hang the loader.
TEST_F(UserRules, PipesDevicesLinksAndHugeFilesAreLeftOutWithAWarning) {
    write("a.toml", rule_toml("kept", "logs"));
    write("real.toml", rule_toml("linked", "logs"));
    const auto fifo = rules_dir() / "fifo.toml";
    // Mode 0600 lets the owner read the pipe, so its refusal comes from its kind and not from
    // missing permission.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);               // would block a plain read forever
    (void)home.link(rules_dir() / "zero.toml", "/dev/zero");  // would be read until memory runs out
    (void)home.link(rules_dir() / "link.toml", rules_dir() / "real.toml");
    // 5 << 20 is 5242880 bytes of filler, above the cap of 4194304. The filler is a TOML comment,
    // so the text is valid and its size is the sole reason to refuse it.
    write("huge.toml", rule_toml("huge", "logs") + "# " + std::string(5U << 20U, 'x') + "\n");

    RuleSet set;
    set.merge_user_rules(home.config_dir());

    // "linked" appears once, from real.toml. Following link.toml as well would add it a second
    // time.
    EXPECT_THAT(ids(set), ElementsAre("kept", "linked"));
    const std::string dir = rules_dir().string() + "/";
    EXPECT_THAT(set.warnings,
                ElementsAre(dir + "fifo.toml: could not read",
                            dir + "huge.toml: could not read: larger than 4194304 bytes",
                            dir + "link.toml: could not read", dir + "zero.toml: could not read"));
}

// A bad pattern costs the rule that pattern alone, whereas a syntax or type error costs the whole
// file.
TEST_F(UserRules, PatternsThatCannotMeanWhatTheySayAreRefusedWithAWarning) {
    ::unsetenv("PALVO_TEST_UNSET");
    write("mine.toml",
          "[[rule]]\nid = \"mine\"\ncategory = \"logs\"\n"
          "patterns = [\"~/*/../../*\", \"~/Logs/*\", \"~/[\", \"${PALVO_TEST_UNSET}/x\"]\n");
    RuleSet set;
    set.merge_user_rules(home.config_dir());
    // The rule stays although three of its four patterns are dropped.
    ASSERT_EQ(set.rules.size(), 1U);
    // "~/*/../../*" would otherwise act as "~/*/*" and reach ~/.ssh/id_rsa.
    EXPECT_THAT(set.rules[0].patterns, ElementsAre("~/Logs/*"));
    // Each warning names the file, the rule and the pattern as written, with `${...}` not
    // expanded, so the user can search for it. The order is that of the pattern list.
    const std::string file = rules_dir().string() + "/mine.toml";
    EXPECT_THAT(
        set.warnings,
        ElementsAre(file + ": rule `mine`: pattern `~/*/../../*` refused: it climbs with `..`",
                    file + ": rule `mine`: pattern `~/[` refused: `[` is not a valid glob",
                    file + ": rule `mine`: pattern `${PALVO_TEST_UNSET}/x` refused: "
                           "variable `PALVO_TEST_UNSET` is not set"));
}

// Both calls share one set. Anything added by the missing folder or by the file in its place would
// still be there at the end.
TEST_F(UserRules, MissingOrUnlistableFolderIsQuiet) {
    RuleSet set;
    set.merge_user_rules(home.config_dir());
    (void)home.file(rules_dir());  // a file where the folder should be
    set.merge_user_rules(home.config_dir());
    EXPECT_THAT(set.rules, IsEmpty());
    EXPECT_THAT(set.warnings, IsEmpty());
}

// The filter on `os` is applied to the user's rules, which are then sorted in among the built-in
// ones.
TEST_F(UserRules, LoadFiltersBySystemAndSortsByCategoryThenId) {
    // No `os` key or an empty list means every system. Otherwise one entry has to be exactly
    // "macos", so "macOS" does not count. The id "0-first" would lead a sort by id alone, but its
    // category places it late.
    write("mine.toml", rule_toml("os-absent", "logs") + rule_toml("os-empty", "logs", "os = []") +
                           rule_toml("os-linux", "logs", "os = [\"linux\"]") +
                           rule_toml("os-both", "logs", "os = [\"windows\", \"macos\"]") +
                           rule_toml("os-capital", "logs", "os = [\"macOS\"]") +
                           rule_toml("user", "caches") + rule_toml("0-first", "trash"));

    const RuleSet set = RuleSet::load(Settings{});
    EXPECT_THAT(set.warnings, IsEmpty());
    const auto all = ids(set);
    // Gives the size of the list for an id that is not there. Below, a position less than the size
    // therefore means kept, and one equal to it means dropped.
    auto position = [&](std::string_view id) {
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), id) - all.begin());
    };

    for (const char* kept : {"os-absent", "os-empty", "os-both"})
        EXPECT_LT(position(kept), all.size()) << kept;
    for (const char* dropped : {"os-linux", "os-capital"})
        EXPECT_EQ(position(dropped), all.size()) << dropped;
    // 38 built-in rules plus the five kept from mine.toml: os-absent, os-empty, os-both, user and
    // 0-first. Adding or removing a built-in rule for macOS changes the 38 here and the total in
    // the next test.
    EXPECT_EQ(all.size(), 38U + 5U);

    // Category order first; within one category bytewise ids, a proper prefix first.
    EXPECT_LT(position("ai-app-caches"), position("user"));
    EXPECT_LT(position("user"), position("user-cache"));
    EXPECT_LT(position("crash-reports"), position("os-absent"));
    EXPECT_LT(position("os-absent"), position("private-var-log"));
    // '0' sorts before 'x', so this holds only if the category is compared before the id.
    EXPECT_LT(position("xcode-device-support"), position("0-first"));
    EXPECT_LT(position("0-first"), position("user-trash"));
    EXPECT_TRUE(
        std::is_sorted(set.rules.begin(), set.rules.end(), [](const Rule& a, const Rule& b) {
            // Equal category and id compare as neither less nor greater, so rules that share an id
            // are allowed to stand side by side.
            return a.category.value() < b.category.value() ||
                   (a.category == b.category && a.id < b.id);
        }));
}

// Disabling goes by id and ignores where a rule came from, so the built-in rule and the user's
// rule of that id both go.
TEST_F(UserRules, DisabledIdsDropEveryRuleOfThatIdExactly) {
    write("mine.toml", rule_toml("user-cache", "caches", "title = \"mine\""));

    const RuleSet both = RuleSet::load(Settings{});
    // Category and id are equal here, so the order comes from loading: built-in first, then the
    // user's. The sort has to keep the order of equal rules.
    EXPECT_THAT(titles_of(both, "user-cache"), ElementsAre("User cache files", "mine"));

    Settings settings;
    // Ids are compared with their case, so "Dot-Cache" disables nothing and `dot-cache` stays.
    settings.disabled_rules = {"user-cache", "Dot-Cache"};
    const RuleSet set = RuleSet::load(settings);
    EXPECT_THAT(titles_of(set, "user-cache"), IsEmpty());
    EXPECT_EQ(titles_of(set, "dot-cache").size(), 1U);
    // 38 built-in rules and one from the user make 39, less the two named `user-cache`.
    EXPECT_EQ(set.rules.size(), 37U);
}

}  // namespace
}  // namespace palvo_rules
