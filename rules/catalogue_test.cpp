// Tests of the built-in rule catalogue: its summary, its load order, and how its
// anchors and protection lists behave on a fixture home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "rules/builtin.hpp"
#include "rules/expand.hpp"
#include "rules/ruleset.hpp"
#include "testing/fixture.hpp"

namespace palvo_rules {
namespace {

using palvo_core::Settings;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Names for the flags that sit side by side in each row of the golden table: in `kOn, kOff, 7,
// kOff` they read as selected, no admin rights, seven days, not risky. The last column, has_note,
// is written as plain true or false.
constexpr bool kOn = true;
constexpr bool kOff = false;

// One row of expected values. The rows are filled by position, so the field order here must stay
// the column order of the table; swapping two neighbouring flags such as select_by_default and
// needs_admin would still compile and silently check the wrong thing.
struct Summary {
    std::string id;
    Category category;
    RuleMode mode;
    bool select_by_default;
    bool needs_admin;
    std::uint64_t min_age_days;
    bool risky;
    // Only the number of patterns is compared, so a pattern whose text changes while the count
    // stays the same passes the golden test. The texts that matter most are pinned in a test of
    // their own.
    std::size_t patterns;
    std::vector<std::string> protect;
    std::vector<std::string> skip_if_running;
    // Whether the rule has a note at all; its wording is not checked.
    bool has_note;
};

// The catalogue in the order of the text.
std::vector<Summary> golden() {
    using C = Category;
    using M = RuleMode;
    // id, category, mode, selected, admin, min age, risky, patterns, protect, skip_if_running, note
    return {
        {"user-cache",
         C::AppCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         1,
         {"com.apple.*", "*.lockfile", "Homebrew", "Homebrew/*", "CloudKit", "passd", "ss",
          "com.apple.containermanagerd.metadata.plist", "Fleet", "gnupd",
          "org.sparkle-project.Sparkle/*"},
         {},
         true},
        {"dot-cache",
         C::AppCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         1,
         {"mozilla/*/cache2", "gitkraken", "gitlens"},
         {},
         false},
        {"system-cache",
         C::SystemJunk,
         M::Path,
         kOn,
         kOn,
         0,
         kOff,
         1,
         {"com.apple.*", "Homebrew", "Homebrew/*"},
         {},
         false},
        {"system-logs", C::Logs, M::Path, kOn, kOn, 7, kOff, 1, {}, {}, false},
        {"private-var-log", C::Logs, M::Files, kOn, kOn, 7, kOff, 1, {}, {}, false},
        {"user-logs", C::Logs, M::Path, kOn, kOff, 0, kOff, 1, {}, {}, false},
        {"crash-reports", C::Logs, M::Files, kOn, kOff, 2, kOff, 3, {}, {}, false},
        {"install-logs", C::Logs, M::Files, kOn, kOn, 14, kOff, 2, {}, {}, false},
        {"chrome-cache",
         C::BrowserCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         2,
         {},
         {"Google Chrome"},
         false},
        {"chromium-cache",
         C::BrowserCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         1,
         {},
         {"Chromium"},
         false},
        {"safari-cache", C::BrowserCaches, M::Path, kOn, kOff, 0, kOff, 1, {}, {"Safari"}, false},
        {"firefox-cache", C::BrowserCaches, M::Path, kOn, kOff, 0, kOff, 1, {}, {"firefox"}, false},
        {"edge-cache",
         C::BrowserCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         2,
         {},
         {"Microsoft Edge"},
         false},
        {"arc-cache", C::BrowserCaches, M::Path, kOn, kOff, 0, kOff, 1, {}, {"Arc"}, false},
        {"brave-cache",
         C::BrowserCaches,
         M::Path,
         kOn,
         kOff,
         0,
         kOff,
         1,
         {},
         {"Brave Browser"},
         false},
        {"service-workers", C::BrowserCaches, M::Path, kOff, kOff, 0, kOff, 2, {}, {}, true},
        {"chat-caches", C::AppCaches, M::Path, kOn, kOff, 0, kOff, 15, {}, {}, true},
        {"creative-caches", C::AppCaches, M::Path, kOn, kOff, 0, kOff, 12, {}, {}, false},
        {"ai-app-caches", C::AppCaches, M::Path, kOn, kOff, 0, kOff, 5, {}, {}, false},
        {"xcode-derived-data", C::Developer, M::Path, kOn, kOff, 0, kOff, 1, {}, {}, true},
        {"xcode-caches", C::Developer, M::Path, kOn, kOff, 0, kOff, 5, {}, {}, false},
        {"xcode-device-support", C::Developer, M::Path, kOff, kOff, 0, kOff, 4, {}, {}, true},
        {"core-simulator", C::Developer, M::Path, kOff, kOff, 0, kOff, 1, {}, {}, true},
        {"simulator-runtime", C::Developer, M::Path, kOff, kOn, 0, kOff, 2, {}, {}, true},
        {"editors", C::Developer, M::Path, kOn, kOff, 0, kOff, 17, {}, {}, false},
        {"npm-cache", C::Developer, M::Path, kOn, kOff, 0, kOff, 8, {}, {}, true},
        {"cargo-cache", C::Developer, M::Path, kOn, kOff, 0, kOff, 4, {}, {}, true},
        {"python-caches", C::Developer, M::Path, kOn, kOff, 0, kOff, 10, {}, {}, false},
        {"go-cache", C::Developer, M::Path, kOn, kOff, 0, kOff, 3, {}, {}, false},
        {"jvm-caches", C::Developer, M::Path, kOff, kOff, 0, kOff, 5, {}, {}, true},
        {"cocoapods-cache", C::Developer, M::Path, kOn, kOff, 0, kOff, 4, {}, {}, false},
        {"brew-cache", C::Developer, M::Path, kOn, kOff, 0, kOff, 2, {}, {}, true},
        {"ci-tool-caches", C::Developer, M::Path, kOff, kOff, 0, kOff, 15, {}, {}, true},
        {"container-images",
         C::Developer,
         M::Path,
         kOff,
         kOff,
         0,
         kOn,
         2,
         {},
         {"Docker Desktop", "com.docker.backend", "com.docker.build", "com.docker.virtualization",
          "OrbStack", "OrbStack Helper"},
         true},
        {"language-packs", C::LanguagePacks, M::Path, kOff, kOff, 0, kOn, 2, {}, {}, true},
        {"installer-leftovers", C::SystemJunk, M::Path, kOn, kOn, 0, kOff, 3, {}, {}, false},
        {"disk-images", C::SystemJunk, M::Path, kOff, kOff, 0, kOn, 1, {}, {}, true},
        {"user-trash", C::Trash, M::Path, kOn, kOff, 0, kOff, 1, {}, {}, true},
    };
}

// Parses the text directly instead of going through RuleSet::load, which puts the rules in
// category order. The golden table can therefore be compared row by row. Parse warnings stay in
// the returned set, for the caller to look at.
RuleSet builtin_in_text_order() {
    RuleSet set;
    set.parse_str(builtin_rule_text(), kBuiltinLabel);
    return set;
}

// The result refers into `set`, so the set must outlive it and its rules must not be changed
// meanwhile. Ids are compared exactly, and the first hit wins.
const Rule& rule_named(const RuleSet& set, std::string_view id) {
    auto it =
        std::find_if(set.rules.begin(), set.rules.end(), [&](const Rule& r) { return r.id == id; });
    // Dereferencing the end iterator would be undefined, so an id that was renamed or removed ends
    // the test with an exception that names it.
    if (it == set.rules.end()) throw std::runtime_error("no rule " + std::string(id));
    return *it;
}

TEST(Catalogue, MatchesTheGoldenSummaryInTextOrder) {
    const RuleSet set = builtin_in_text_order();
    // Fatal, so that a parse warning is reported by itself and not buried under the row
    // differences it may cause.
    ASSERT_THAT(set.warnings, IsEmpty());
    const auto expected = golden();
    // Must be fatal: the loop below indexes both lists up to expected.size(), and a shorter rule
    // set would be read past its end.
    ASSERT_EQ(set.rules.size(), expected.size());

    std::size_t patterns = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Rule& rule = set.rules[i];
        const Summary& want = expected[i];
        // Adds the row's id to each failure message in this pass; without it a differing flag
        // would only show as true against false.
        SCOPED_TRACE(want.id);
        EXPECT_EQ(rule.id, want.id);
        EXPECT_EQ(rule.category, want.category);
        EXPECT_EQ(rule.mode, want.mode);
        EXPECT_EQ(rule.select_by_default, want.select_by_default);
        EXPECT_EQ(rule.needs_admin, want.needs_admin);
        EXPECT_EQ(rule.min_age_days, want.min_age_days);
        EXPECT_EQ(rule.risky, want.risky);
        EXPECT_EQ(rule.patterns.size(), want.patterns);
        // Vector equality, so the order of the protect entries counts as well as their text; the
        // same holds for skip_if_running.
        EXPECT_EQ(rule.protect, want.protect);
        EXPECT_EQ(rule.skip_if_running, want.skip_if_running);
        EXPECT_EQ(rule.note.has_value(), want.has_note);
        EXPECT_THAT(rule.os, ElementsAre("macos"));
        EXPECT_FALSE(rule.title.empty());
        patterns += rule.patterns.size();
    }
    // The sum over all rows of the table. Adding one pattern to a rule means raising both that
    // row's count and this total.
    EXPECT_EQ(patterns, 144U);
}

TEST(Catalogue, PatternsNamedByTheirBehaviourAreWrittenExactly) {
    const RuleSet set = builtin_in_text_order();
    // The first pattern depends on brew answering, the second does not, so the rule still finds
    // the home cache where brew cannot run. The anchor test relies on that second pattern.
    EXPECT_THAT(
        rule_named(set, "brew-cache").patterns,
        ElementsAre("$(brew --prefix)/Library/Caches/Homebrew/*", "~/Library/Caches/Homebrew/*"));
    // The final slash belongs to the text compared here, but anchor_for and expand_pattern strip
    // it before they work, so it does not restrict the matches to folders.
    EXPECT_THAT(rule_named(set, "disk-images").patterns, ElementsAre("/Volumes/*/"));
    EXPECT_THAT(rule_named(set, "container-images").patterns,
                ElementsAre("~/Library/Containers/com.docker.docker/Data/vms/*",
                            "~/.orbstack/vm/Docker.raw"));
    EXPECT_EQ(rule_named(set, "cargo-cache").patterns.back(), "~/.cargo/.package-cache");
    EXPECT_EQ(rule_named(set, "installer-leftovers").patterns.back(),
              "/private/var/folders/*/*/0/com.apple.installeraudit*/*");
}

TEST(Catalogue, LoadsInCategoryThenIdOrderWithoutWarnings) {
    // Lives until the end of the test although it is not used by name: the home folder that the
    // rules code looks up is the fixture's while it exists.
    palvo_testing::TempHome home;
    const RuleSet set = RuleSet::load(Settings{});
    EXPECT_THAT(set.warnings, IsEmpty());
    std::vector<std::string> ids;
    for (const auto& rule : set.rules) ids.push_back(rule.id);
    // Ids are alphabetical within a category, while the categories follow an order of their own:
    // SystemJunk, AppCaches, BrowserCaches, Logs, Developer, Trash, LanguagePacks. That is why
    // brew-cache leads the Developer group here but comes near its end in the text.
    EXPECT_THAT(ids, ElementsAreArray({
                         "disk-images",        "installer-leftovers",
                         "system-cache",       "ai-app-caches",
                         "chat-caches",        "creative-caches",
                         "dot-cache",          "user-cache",
                         "arc-cache",          "brave-cache",
                         "chrome-cache",       "chromium-cache",
                         "edge-cache",         "firefox-cache",
                         "safari-cache",       "service-workers",
                         "crash-reports",      "install-logs",
                         "private-var-log",    "system-logs",
                         "user-logs",          "brew-cache",
                         "cargo-cache",        "ci-tool-caches",
                         "cocoapods-cache",    "container-images",
                         "core-simulator",     "editors",
                         "go-cache",           "jvm-caches",
                         "npm-cache",          "python-caches",
                         "simulator-runtime",  "xcode-caches",
                         "xcode-derived-data", "xcode-device-support",
                         "user-trash",         "language-packs",
                     }));
}

// The anchors the catalogue relies on, on a home where brew cannot run.
TEST(Catalogue, AnchorsOfItsPatterns) {
    palvo_testing::TempHome home;
    palvo_testing::FakeRunner no_programs;
    // A private cache keeps the result independent of the process-wide one, which would run the
    // real brew. It keeps a pointer to the runner, so the runner is declared first and destroyed
    // last.
    CommandCache cache(no_programs);
    const auto h = home.home();
    EXPECT_EQ(anchor_for("~/Library/Caches/*", cache), h / "Library/Caches");
    // Without a wildcard the anchor is the parent of the named path, here the folder holding the
    // file.
    EXPECT_EQ(anchor_for("~/.cargo/.package-cache", cache), h / ".cargo");
    EXPECT_EQ(anchor_for("~/.orbstack/vm/Docker.raw", cache), h / ".orbstack/vm");
    // The anchor stops at the first wildcard; the literal `0` after it adds nothing.
    EXPECT_EQ(anchor_for("/private/var/folders/*/*/0/com.apple.installeraudit*/*", cache),
              std::filesystem::path("/private/var/folders"));
    EXPECT_EQ(anchor_for("~/Library/pnpm/store/*", cache), h / "Library/pnpm/store");
    // A component that is only partly a wildcard, such as `v*`, already ends the literal prefix,
    // so this gives the same anchor as the pattern before it.
    EXPECT_EQ(anchor_for("~/Library/pnpm/store/v*/*", cache), h / "Library/pnpm/store");
    EXPECT_EQ(anchor_for("/Volumes/*/", cache), std::filesystem::path("/Volumes"));
    // The command has no value, so the pattern fails to resolve and has no anchor at all, rather
    // than one built from the remaining text.
    EXPECT_EQ(anchor_for("$(brew --prefix)/Library/Caches/Homebrew/*", cache), std::nullopt);

    (void)home.dir("Library/Caches/Homebrew/downloads");
    const RuleSet set = builtin_in_text_order();
    // Takes its own copy of the rule but keeps a pointer to the cache, which must therefore
    // outlive it.
    const PreparedRule brew(rule_named(set, "brew-cache"), cache);
    const auto matches = brew.matches();
    // The unresolved brew pattern adds neither a match nor an error, so the one match comes from
    // the home pattern. Fatal because the next line reads the first element.
    ASSERT_EQ(matches.size(), 1U);
    EXPECT_EQ(matches[0].path, h / "Library/Caches/Homebrew/downloads");
}

TEST(Catalogue, ProtectionListsOfTheCacheRules) {
    palvo_testing::TempHome home;
    palvo_testing::FakeRunner no_programs;
    CommandCache cache(no_programs);
    // Most names meet a protect entry; the others are near misses that must survive. `com.applex`
    // lacks the second dot that `com.apple.*` asks for, and `Homebrewer` is longer than the exact
    // `Homebrew`.
    for (const char* name : {"com.apple.Safari", "com.apple.containermanagerd.metadata.plist",
                             "x.lockfile", "Homebrew", "CloudKit", "passd", "ss", "Fleet", "gnupd",
                             "org.sparkle-project.Sparkle", "Homebrewer", "com.applex", "keep"}) {
        (void)home.dir(std::filesystem::path("Library/Caches") / name);
    }
    for (const char* name : {"gitkraken", "gitlens", "mozilla", "pip"}) {
        (void)home.dir(std::filesystem::path(".cache") / name);
    }
    (void)home.dir(".cache/mozilla/firefox/profile/cache2");

    const RuleSet set = builtin_in_text_order();
    // Prepares the rule afresh on each call. The matches are returned by value, so the loop can go
    // on using them after the temporary PreparedRule is gone.
    auto names = [&](std::string_view id) {
        std::vector<std::string> out;
        for (const auto& m : PreparedRule(rule_named(set, id), cache).matches()) {
            out.push_back(m.path.filename().string());
        }
        return out;
    };
    EXPECT_THAT(names("user-cache"),
                ElementsAre("Homebrewer", "com.applex", "keep", "org.sparkle-project.Sparkle"));
    // `mozilla` is still offered although the cache2 folder inside it fits a protect entry:
    // is_protected tests a match and its ancestors up to the anchor, and does not look at what
    // lies below the match.
    EXPECT_THAT(names("dot-cache"), ElementsAre("mozilla", "pip"));
}

}  // namespace
}  // namespace palvo_rules
