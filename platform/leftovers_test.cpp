// Leftover roots, their listing, and matching entries to an application by bundle id and name.
#include "platform/leftovers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "testing/fixture.hpp"

namespace palvo_platform::leftovers {
namespace {

namespace fs = std::filesystem;
using palvo_core::CancelToken;
using palvo_core::Category;

// Checks the matchers as plain functions on tables of names, then the way from listing to ordered
// matches on a small library built on disk. The fixture tests each get a fresh tree from SetUp;
// they build an index from the same six roots, except the depth test, which calls collect
// directly. Expected counts and orders come from that tree, so an entry added to it changes the
// totals tested further down. The last test makes its own empty home and creates the folders of
// the root table itself.
TEST(LeftoverMatchBundleId, EntriesOfAByIdRoot) {
    const std::optional<std::string_view> id = "com.example.app";
    const std::pair<std::string_view, bool> cases[] = {
        {"com.example.app", true},
        {"com.example.app.plist", true},
        {"com.example.app.agent", true},  // "agent" is shorter than 13 bytes
        {"com.example.app.savedstate", true},
        {"abc123.com.example.app", true},    // hexadecimal team prefix
        {"com.example.application", false},  // a letter follows the id
        {"com.example.app.averyveryverylongpart", false},
        {"teamxyz.com.example.app", false},              // letters beyond "f" in the prefix
        {"com.example.app.123456789012", true},          // 12 bytes
        {"com.example.app.1234567890123", false},        // 13 bytes
        {"com.example.app.1234567890123.plist", false},  // the suffix is not where the rest begins
        {"com.example.app.plist.backup", true},          // a prefix test: the suffix may go on
        {"com.example.app_helper", true},
        {"com.example.app.", true},
        {"com.example.app\u00e9", false},        // Unicode letter after the id
        {"com.example.app\u0663", false},        // Unicode digit after the id
        {"com.example.app\U0001F600", true},     // neither letter nor digit
        {"abc123.com.example.app.plist", true},  // prefix, then the id with a suffix
        {"ab.cd-ef_01.com.example.app", true},
        {"a1.com.b2.com.example.app", false},  // "com" is no team prefix
        {"0123456789012345678901234567890123456789.com.example.app", true},    // 40 bytes
        {"01234567890123456789012345678901234567890.com.example.app", false},  // 41 bytes
        {".com.example.app", true},                                            // an empty prefix
        {"com.example", false},
        {"example.app", false},
        {"xcom.example.app", false},
    };
    // The name is printed on failure, and the loop goes on, so one run shows every row that is
    // wrong.
    for (const auto& [name, want] : cases) EXPECT_EQ(match_bundle_id(name, id), want) << name;

    // The id is trimmed and lower-cased; short ids and ids without a dot never match.
    EXPECT_TRUE(match_bundle_id("com.example.app", " COM.Example.App\t"));
    // An application without a bundle id matches nothing this way, whatever the entry is called.
    EXPECT_FALSE(match_bundle_id("com.example.app", std::nullopt));
    // The entry equals the id exactly, so only the rule that an id contains a dot can refuse it.
    EXPECT_FALSE(match_bundle_id("myapp", "myapp"));
    EXPECT_FALSE(match_bundle_id("myapp.plist", "myapp"));
    // This id has its dot but just 3 bytes, one below the minimum.
    EXPECT_FALSE(match_bundle_id("a.b", "a.b"));
    EXPECT_FALSE(match_bundle_id("a.b.plist", "a.b"));
}

TEST(LeftoverMatchName, ByNameCompactNameAndKnownWords) {
    struct Case {
        std::string_view app;
        std::string_view entry;
        bool want;
    };
    // The first column is the application's name as a user sees it; the loop below prepares it
    // before the call, while the entry is passed as written.
    const Case cases[] = {
        {"Visual Studio Code", "visual-studio-code", true},
        {"Visual Studio Code", "visual studio code.sqlite", true},
        {"Visual Studio Code", "visualstudiocode", true},
        {"Visual Studio Code", "Visual_Studio Code", true},  // the entry is lower-cased too
        {"VLC", "vlc", false},                               // fewer than 4 bytes
        {"Zoom", "zoom", true},
        {"Zoom", "zoom.plist", true},
        {"Zoom", "zoom-cache", true},
        {"Zoom", "  Zoom.plist ", true},
        {"Zoom", "zoom . plist", true},
        {"Zoom", "zoom_tmp", true},
        {"Zoom", "zoom.loginitems-legacy", true},
        {"Zoom", "zoom.us", false},  // "us" begins with no known word
        {"Zoom", "zoomit", false},   // no separator after the name
        {"Zoom", "zoom.", false},
        {"Zoom", "zoom+cache", false},
        {"Zoom", "my zoom", false},
        {" Zoom ", "zoom.log", true},
    };
    for (const auto& c : cases) {
        // match_name expects its second argument trimmed and in lower case, and match_app prepares
        // it the same way: " Zoom " becomes "zoom".
        std::string lower = palvo_core::unicode::to_lower(palvo_core::unicode::trim(c.app));
        std::string compact;
        for (char ch : lower) {
            // Repeats the rule of a helper that is private to the implementation file. The two
            // must remove the same characters, or the compact comparison would be tested with a
            // name match_app never passes.
            if (ch != ' ' && ch != '-' && ch != '_') compact += ch;
        }
        EXPECT_EQ(match_name(c.entry, lower, compact), c.want) << c.app << " / " << c.entry;
    }
}

TEST(LeftoverKnownSuffix, PrefixTestWithoutTheDot) {
    // The dot is dropped from the list's suffixes, not from the text, so ".plist" fails. "logs"
    // passes because it begins with "log", and "PLIST" fails because the text is not lower-cased
    // here.
    const std::pair<std::string_view, bool> cases[] = {
        {"plist", true},      {"plist.backup", true}, {"saved application state", true},
        {"sqlite-shm", true}, {"xml", true},          {"jpeg", true},
        {"log", true},        {"logs", true},         {"pl", false},
        {"", false},          {".plist", false},      {"agent", false},
        {"PLIST", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(has_known_suffix(text), want) << text;
}

TEST(LeftoverGroupContainer, IdOrGroupPrefixUpToABoundary) {
    const std::optional<std::string_view> id = "com.example.app";
    // Team prefixes are not skipped for group containers: "abc.com.example.app" fails here,
    // although match_bundle_id would accept it, "abc" being hexadecimal.
    const std::pair<std::string_view, bool> cases[] = {
        {"group.com.example.app", true},
        {"group.com.example.app.shared", true},
        {"com.example.app.shared", true},
        {"com.example.app", true},
        {"group.com.example.apps", false},
        {"group.com.example.app-x", true},
        {"group.com.example.app\u00e9", false},
        // The id alone needs the same boundary as after "group.".
        {"com.example.apps.shared", false},
        {"com.example.apps", false},
        {"com.example.app_data", true},
        {"abc.com.example.app", false},
        {"group.com.other", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(match_group_container(name, id), want) << name;
    // The id is trimmed and lower-cased inside the function; the container's name has to arrive in
    // lower case already.
    EXPECT_TRUE(match_group_container("group.com.example.app", "  Com.Example.APP "));
    EXPECT_FALSE(match_group_container("group.com.example.app", std::nullopt));
    // A blank id is a prefix of everything; it must claim nothing.
    EXPECT_FALSE(match_group_container("anything", "  "));
    // The case that really needs the check for a blank id. ".x" starts with the empty id and a dot
    // follows, so the boundary test would accept it, whereas "anything" would fail there on its
    // first letter.
    EXPECT_FALSE(match_group_container(".x", ""));
}

// A fixture library with leftovers of com.example.app ("Example App") and of others.
class LeftoverIndexTest : public ::testing::Test {
  protected:
    // Must stay above lib: members are initialised in the order of declaration, and lib is made
    // from this one.
    palvo_testing::TempHome home;
    fs::path lib = home.dir("Library");

    void SetUp() override {
        home.dir("Library/Application Support/com.example.app");
        home.dir("Library/Application Support/Example App");
        // Lower-cases to a skip word; SkipWordsNeverMatch depends on it.
        home.dir("Library/Application Support/Google");
        // Begins with the application's name and a separator, but "helper" is no known word, so it
        // must not show up among the matches.
        home.dir("Library/Application Support/Example App Helper");
        // Also brings its folder "com.other.tool" into being, which is the fifth entry of
        // Application Support; the file itself lies one level too deep for a root of depth 0.
        home.file("Library/Application Support/com.other.tool/deep.txt");
        home.file("Library/Preferences/com.example.app.plist");
        home.file("Library/Preferences/example app.plist");  // by name, in a by-id root
        home.file("Library/Preferences/ABC123.com.example.app.plist");
        home.dir("Library/Group Containers/group.com.example.app");
        // A near miss: the "s" after "com.example.app" is no boundary, so this container is listed
        // but not matched.
        home.dir("Library/Group Containers/com.example.apps.shared");
        home.file("Library/Logs/example app.log");
        home.dir("Library/Logs/Example App");
        // Matches by its name like any entry, but as a link it must be reported as no folder,
        // although its target is one.
        home.link("Library/Caches/com.example.app", lib / "Application Support/com.example.app");
        // The last byte is not valid UTF-8, so collect leaves the entry out and Caches counts one
        // entry.
        home.file(fs::path("Library/Caches/") / std::string("com.example.app.\xff"));
    }

    // The tests below use positions in this list, so its order matters. It is not in path order on
    // purpose of the ordering test: Preferences comes first here but last among the matches by id.
    // "Missing" is never created and stands for a root that cannot be listed.
    std::vector<LeftoverRoot> roots() const {
        return {
            {lib / "Preferences", 0, MatchBy::BundleId, Category::Leftovers},
            {lib / "Application Support", 0, MatchBy::BundleIdOrName, Category::Leftovers},
            {lib / "Caches", 0, MatchBy::BundleIdOrName, Category::AppCaches},
            {lib / "Group Containers", 0, MatchBy::GroupContainer, Category::Leftovers},
            {lib / "Logs", 0, MatchBy::Name, Category::Logs},
            {lib / "Missing", 0, MatchBy::Name, Category::Leftovers},
        };
    }
};

TEST_F(LeftoverIndexTest, ListsEachRootOnceInLowerCase) {
    const auto index = LeftoverIndex::build(roots(), CancelToken{});
    ASSERT_EQ(index.roots.size(), 6U);
    EXPECT_EQ(index.roots[2].tag, Category::AppCaches);
    EXPECT_EQ(index.roots[4].match_by, MatchBy::Name);

    std::uint64_t sum = 0;
    for (const auto& root : index.roots) sum += root.entries.size();
    EXPECT_EQ(index.total, sum);
    // In the order of the roots: Preferences 3, Application Support 5, Caches 1, Group Containers
    // 2 and Logs 2, together 13.
    EXPECT_EQ(index.total,
              3U + 5U + 1U + 2U + 2U);  // no entry with invalid UTF-8, none from the missing root
    EXPECT_TRUE(index.roots[5].entries.empty());

    // Names are lower-cased; a link to a folder is not a folder; nothing below depth 0 is listed.
    std::vector<std::string> names;
    for (const auto& e : index.roots[0].entries) names.push_back(e.name);
    // Sorted because the entries come in listing order, which the test does not rely on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abc123.com.example.app.plist",
                                               "com.example.app.plist", "example app.plist"}));
    ASSERT_EQ(index.roots[2].entries.size(), 1U);
    EXPECT_FALSE(index.roots[2].entries[0].is_dir);
    for (const auto& e : index.roots[1].entries) EXPECT_NE(e.name, "deep.txt");
}

TEST_F(LeftoverIndexTest, ExtraDepthListsOneLevelRightAfterItsFolder) {
    // Adds three levels below the listed folder: "inner" is on the first, "innermost" on the
    // second and "x.txt" on the third, one beyond what two levels reach.
    home.file("Library/Application Support/com.other.tool/inner/innermost/x.txt");
    std::vector<Entry> entries;
    collect(lib / "Application Support/com.other.tool", 2, entries, CancelToken{});
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deep.txt", "inner", "innermost"}));  // not x.txt

    entries.clear();
    // Starts at the library folder itself, so "Logs" is an entry on the first level and its two
    // entries from SetUp are on the second.
    collect(lib, 2, entries, CancelToken{});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != "logs") continue;
        // Its own entries follow it directly.
        ASSERT_LT(i + 2, entries.size());
        EXPECT_EQ(entries[i + 1].path.parent_path(), lib / "Logs");
        EXPECT_EQ(entries[i + 2].path.parent_path(), lib / "Logs");
    }
}

TEST_F(LeftoverIndexTest, MatchesByIdBeforeByNameEachInPathOrder) {
    const auto index = LeftoverIndex::build(roots(), CancelToken{});
    const auto matches = index.match_app("com.example.app", "Example App");
    // Paths keep the spelling found on disk, as in "ABC123.com.example.app.plist", although the
    // matching was done on the lower-case name. The two plists in Preferences show both forms,
    // with and without a team prefix.
    const std::vector<Match> want = {
        // By bundle id, in path order (not root order).
        {lib / "Application Support/com.example.app", true},
        {lib / "Caches/com.example.app", false},
        {lib / "Group Containers/group.com.example.app", true},
        {lib / "Preferences/ABC123.com.example.app.plist", false},
        {lib / "Preferences/com.example.app.plist", false},
        // By name; "example app.plist" sits in a by-id root and is not among them.
        {lib / "Application Support/Example App", true},
        {lib / "Logs/Example App", true},
        {lib / "Logs/example app.log", false},
    };
    // Compares the vectors element by element, so a wrong order or a wrong folder mark fails as
    // well as a missing path.
    EXPECT_EQ(matches, want);

    // Without a bundle id only the roots that match by name answer.
    const std::vector<Match> by_name = {
        {lib / "Application Support/Example App", true},
        {lib / "Logs/Example App", true},
        {lib / "Logs/example app.log", false},
    };
    // Application Support accepts both ways of matching and falls back to the name here; the roots
    // that go by id alone and the group containers give nothing.
    EXPECT_EQ(index.match_app(std::nullopt, "Example App"), by_name);
}

TEST_F(LeftoverIndexTest, SkipWordsNeverMatch) {
    const auto index = LeftoverIndex::build(roots(), CancelToken{});
    // The entry "google" equals the application's lower-case name, so nothing but the skip list
    // keeps it out. The id fits no entry of the tree.
    EXPECT_TRUE(index.match_app("com.google.chrome", "Google").empty());
    EXPECT_TRUE(index.match_app(std::nullopt, "google").empty());
}

TEST_F(LeftoverIndexTest, CancelledBuildKeepsTheRootsWithoutEntries) {
    CancelToken cancel;
    // Set before build starts, so collect returns at once for every root and nothing is read from
    // disk.
    cancel.cancel();
    const auto index = LeftoverIndex::build(roots(), cancel);
    ASSERT_EQ(index.roots.size(), 6U);
    EXPECT_EQ(index.total, 0U);
    for (const auto& root : index.roots) EXPECT_TRUE(root.entries.empty());
    EXPECT_TRUE(index.match_app("com.example.app", "Example App").empty());
}

TEST(LeftoverRoots, FixedTableOfExistingFolders) {
    palvo_testing::TempHome home;
    const fs::path h = home.home();
    macos::Layout layout;
    // Without this the default machine-wide library folder would be examined, and the result would
    // depend on the computer running the test.
    layout.library = home.root() / "Library";
    // Repeats the implementation's table row by row, including the order, so a root added, moved
    // or given another way of matching has to be changed in both places.
    const std::pair<fs::path, MatchBy> table[] = {
        {h / "Library/Application Support", MatchBy::BundleIdOrName},
        {h / "Library/Caches", MatchBy::BundleIdOrName},
        {h / "Library/Preferences", MatchBy::BundleId},
        {h / "Library/Preferences/ByHost", MatchBy::BundleId},
        {h / "Library/Saved Application State", MatchBy::BundleId},
        {h / "Library/HTTPStorages", MatchBy::BundleId},
        {h / "Library/WebKit", MatchBy::BundleId},
        {h / "Library/Cookies", MatchBy::BundleId},
        {h / "Library/Containers", MatchBy::BundleId},
        {h / "Library/Application Scripts", MatchBy::BundleId},
        {h / "Library/Group Containers", MatchBy::GroupContainer},
        {h / "Library/LaunchAgents", MatchBy::BundleId},
        {h / "Library/Logs", MatchBy::BundleIdOrName},
        {h / "Library/Application Support/CrashReporter", MatchBy::BundleId},
        {h / "Library/PreferencePanes", MatchBy::Name},
        {h / "Library/QuickLook", MatchBy::Name},
        {h / "Library/Services", MatchBy::Name},
        {h / "Library/ScriptingAdditions", MatchBy::Name},
        {h / "Library/Input Methods", MatchBy::Name},
        {h / "Library/Screen Savers", MatchBy::Name},
        {h / "Library/PreferenceBundles", MatchBy::Name},
        {h / "Library/Audio/Plug-Ins/AppleAudioMIDI", MatchBy::Name},
        {h / ".config", MatchBy::Name},
        {h / ".cache", MatchBy::Name},
        {h / ".local/share", MatchBy::Name},
        {h / ".local/state", MatchBy::Name},
        {layout.library / "LaunchAgents", MatchBy::BundleId},
        {layout.library / "LaunchDaemons", MatchBy::BundleId},
        {layout.library / "Application Support", MatchBy::BundleIdOrName},
        {layout.library / "Caches", MatchBy::BundleIdOrName},
        {layout.library / "Logs", MatchBy::BundleIdOrName},
        {layout.library / "PreferencePanes", MatchBy::Name},
        {layout.library / "ScriptingAdditions", MatchBy::Name},
        {layout.library / "QuickLook", MatchBy::Name},
        {layout.library / "Audio/Plug-Ins/HAL", MatchBy::Name},
        {layout.library / "Screen Savers", MatchBy::Name},
        {layout.library / "Internet Plug-Ins", MatchBy::Name},
    };
    // None of the table's folders has been created yet, so every candidate drops out.
    EXPECT_TRUE(leftover_roots(layout, h).empty());

    std::vector<LeftoverRoot> want;
    for (const auto& [path, match_by] : table) {
        home.dir(path);
        want.push_back({path, 0, match_by, Category::Leftovers});
    }
    EXPECT_EQ(leftover_roots(layout, h), want);

    // Missing folders drop out, the rest keep their order; a link to a folder counts, a file does
    // not.
    fs::remove(h / "Library/Preferences/ByHost");
    // fs::remove deletes a folder only when it is empty, which holds for the three removed here.
    fs::remove(h / ".cache");
    home.link(h / ".cache", home.dir("elsewhere"));
    fs::remove(layout.library / "Logs");
    home.file(layout.library / "Logs");
    const auto roots = leftover_roots(layout, h);
    // The table has 37 rows. ByHost is gone and the machine-wide Logs is now a file, which leaves
    // 35; ".cache" still counts through its link.
    ASSERT_EQ(roots.size(), 35U);
    EXPECT_EQ(roots[3].path, h / "Library/Saved Application State");
    // Row 23 of the table, counted from 0, moves up by one because ByHost before it dropped out.
    EXPECT_EQ(roots[22].path, h / ".cache");
    EXPECT_EQ(roots[28].path, layout.library / "Caches");
    // Row 31 moves up by two, for ByHost and for the machine-wide Logs that stood right before it;
    // Caches, above Logs, moved up by just one.
    EXPECT_EQ(roots[29].path, layout.library / "PreferencePanes");
}

}  // namespace
}  // namespace palvo_platform::leftovers
