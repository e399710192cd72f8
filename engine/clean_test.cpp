// Tests of the cleanup scan and its orphaned-leftover step.
#include "engine/clean.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/engine_test_support.hpp"

namespace palvo_engine::clean {
namespace {

using palvo_core::AppInfo;
using palvo_core::Event;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::PalvoError;
using palvo_core::progress::Bucket;
using palvo_core::progress::Phase;
using palvo_core::progress::Tick;
using palvo_platform::LeftoverRoot;
using palvo_rules::Rule;
using palvo_rules::RuleMode;
using ::testing::ElementsAre;
using testing::EngineFixture;
using ::testing::IsEmpty;
using testing::only;
using testing::rule;
using testing::warnings;

// Searches by exact path and hands back a pointer into report.items, or nullptr when no item has
// that path. The pointer stays good just as long as the report lives and its items are not
// changed, so tests keep the report in a local and check for nullptr before reading a field.
const CleanupItem* find(const ScanReport& report, const path& p) {
    auto it = std::find_if(report.items.begin(), report.items.end(),
                           [&](const CleanupItem& i) { return i.path == p; });
    return it == report.items.end() ? nullptr : &*it;
}

// Keeps the order of the items, so an ElementsAre on the result checks the scan's order as well as
// its content.
std::vector<path> paths_of(const std::vector<CleanupItem>& items) {
    std::vector<path> out;
    for (const auto& item : items) out.push_back(item.path);
    return out;
}

// Turns off the size step for tests that look at matching, locks or notes. Measuring would also
// write notes such as "1 file" on items that have none, so a test expecting an empty note depends
// on this option.
ScanOptions unmeasured() {
    ScanOptions o;
    o.skip_measure = true;
    return o;
}

// An empty category list chooses no category in particular, so the administrator rule is then
// stopped by the gate alone. With the gate on and no root the scan has no rule left and fails;
// with the gate off the same rule takes part and the scan succeeds.
TEST(CleanScan, NothingToDoWhenNoRuleOfTheChosenCategoriesTakesPart) {
    EngineFixture f;
    f.home.file("Library/Caches/x", 1);
    Rule admin = rule("admin", {"~/Library/Caches/*"});
    admin.needs_admin = true;
    const Engine engine = f.engine_with({admin});

    struct Case {
        const char* name;
        std::vector<palvo_core::Category> categories;
        bool admin_gate;
        bool succeeds;
    };
    const Case cases[] = {
        {"another category only", {palvo_core::Category::Logs}, false, false},
        {"administrator rule without root", {}, true, false},
        {"the gate off", {}, false, true},
        {"the rule's category, gate off", {palvo_core::Category::AppCaches}, false, true},
    };
    for (const auto& c : cases) {
        ScanOptions options = unmeasured();
        options.categories = c.categories;
        options.admin_gate = c.admin_gate;
        Progress progress;
        auto report = scan(engine, options, progress, CancelToken{});
        EXPECT_EQ(report.has_value(), c.succeeds) << c.name;
        if (!c.succeeds) {
            EXPECT_EQ(report.error(), PalvoError::nothing_to_do()) << c.name;
            // The refusal comes before the match phase is announced, so a caller sees the error
            // and no progress events.
            EXPECT_THAT(progress.drain(), IsEmpty()) << c.name;
        }
    }
    // Leaving a rule out of a scan must not remove it from the engine, because the same engine
    // serves the four cases one after another.
    EXPECT_EQ(engine.rule_set.rules.size(), 1u);

    EngineFixture no_rules;
    EXPECT_EQ(scan(no_rules.engine_with({}), {}, Progress{}, CancelToken{}).error(),
              PalvoError::nothing_to_do());

    EngineFixture root;
    // With effective user id 0 the same administrator rule takes part and its one match is listed.
    // The options leave the gate at its default here.
    root.ids = UserIds{.euid = 0, .uid = 0};
    root.home.file("Library/Caches/x", 1);
    auto as_root = scan(root.engine_with({admin}), unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(as_root.has_value());
    EXPECT_EQ(as_root->items.size(), 1u);
}

// A rule counts as unmatched when its patterns find nothing on disk. The "young" rule finds
// new.log and then drops it for being under 30 days old, so it yields no item and still stays off
// the unmatched list.
TEST(CleanScan, ListsRulesThatMatchedNothingAndTicksPerRule) {
    EngineFixture f;
    f.home.file("young/new.log", 1);
    Rule young = rule("young", {"~/young/*"});
    young.min_age_days = 30;
    const Engine engine = f.engine_with({rule("nothing", {"~/none/*"}), young});
    Progress progress;
    auto report = scan(engine, unmeasured(), progress, CancelToken{});
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(report->unmatched_rules, ElementsAre("nothing"));
    EXPECT_THAT(report->items, IsEmpty());

    const auto events = progress.drain();
    const auto phases = only<Phase>(events);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].id, "match");
    EXPECT_EQ(phases[0].detail, "locating cleanup candidates");
    std::vector<std::uint64_t> done;
    for (const auto& tick : only<Tick>(events)) {
        EXPECT_EQ(tick.total, 2u);
        done.push_back(tick.done);
    }
    // Two rules give three ticks: 0 at the start, then one after each rule, whether or not the
    // rule produced an item.
    EXPECT_THAT(done, ElementsAre(0, 1, 2));
}

// The rule's mode decides the kind for real folders: Path in one case, Contents in the other. A
// regular file or a link becomes File in either mode, even when the link points to a folder,
// because the entry itself is what would be removed.
TEST(CleanScan, ItemKindAndLabelFollowWhatWasMatched) {
    EngineFixture f;
    f.home.dir("p/folder");
    f.home.file("p/file.txt", 1);
    f.home.link("p/dirlink", f.home.dir("elsewhere"));
    f.home.dir("c/folder");
    // Points at the folder made two steps earlier for p/dirlink, so both modes meet a link to a
    // real directory.
    f.home.link("c/dirlink", f.home.home() / "elsewhere");
    f.home.dir("v/Xcode/15.2");
    f.home.dir("v/Xcode/ab");
    f.home.dir("v/Xcode/iOS 17.0");
    const Engine engine = f.engine_with({
        rule("path-mode", {"~/p/*"}),
        rule("contents-mode", {"~/c/*"}, RuleMode::Contents),
        rule("labels", {"~/v/Xcode/*"}),
    });
    auto report = scan(engine, unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());

    const path h = f.home.home();
    struct Case {
        path p;
        ItemKind kind;
        std::string label;
    };
    const Case cases[] = {
        {h / "p/folder", ItemKind::Path, "folder"},
        {h / "p/file.txt", ItemKind::File, "file.txt"},
        {h / "p/dirlink", ItemKind::File, "dirlink"},
        {h / "c/folder", ItemKind::Contents, "folder"},
        {h / "c/dirlink", ItemKind::File, "dirlink"},
        {h / "v/Xcode/15.2", ItemKind::Path, "Xcode/15.2"},
        {h / "v/Xcode/ab", ItemKind::Path, "Xcode/ab"},
        {h / "v/Xcode/iOS 17.0", ItemKind::Path, "iOS 17.0"},
    };
    // The loop below looks up just the expected paths, so this size check is what catches an extra
    // item.
    ASSERT_EQ(report->items.size(), std::size(cases));
    for (const auto& c : cases) {
        const CleanupItem* item = find(*report, c.p);
        ASSERT_NE(item, nullptr) << c.p;
        EXPECT_EQ(item->kind, c.kind) << c.p;
        EXPECT_EQ(item->label, c.label) << c.p;
        EXPECT_EQ(item->anchors, std::vector<path>{c.p.parent_path()}) << c.p;
    }
}

// Files mode walks down into a matched folder and lists its regular files at any depth. The walk
// skips Bar.app inside the tree, and Foo.app is skipped although the pattern matches it directly.
// A link met during the walk is left out, but a link the pattern itself matches, f/dirlink, is
// listed as the link.
TEST(CleanScan, FilesModeListsRegularFilesAndNeverEntersAppBundles) {
    EngineFixture f;
    const path logs = f.home.dir("f/Logs");
    f.home.file("f/Logs/a.log", 10);
    f.home.file("f/Logs/sub/b.log", 10);
    f.home.file("f/Logs/Bar.app/Contents/c.log", 10);
    f.home.link("f/Logs/link.log", logs / "a.log");
    f.home.file("f/Foo.app/x.log", 10);
    f.home.link("f/dirlink", logs);
    const Engine engine =
        f.engine_with({rule("files", {"~/f/*"}, RuleMode::Files, palvo_core::Category::Logs)});
    auto report = scan(engine, unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(paths_of(report->items),
                ElementsAre(logs / "a.log", logs / "sub/b.log", f.home.home() / "f/dirlink"));
    for (const auto& item : report->items) {
        EXPECT_EQ(item.kind, ItemKind::File);
        EXPECT_EQ(item.category, palvo_core::Category::Logs);
        // The anchor comes from the rule's pattern, not from the file's own folder: sub/b.log lies
        // two levels below f and still has f as its anchor.
        EXPECT_EQ(item.anchors, std::vector<path>{f.home.home() / "f"});
    }
    // Files found by the walk carry the name of the matched folder as their label, so a.log and
    // sub/b.log both read "Logs".
    EXPECT_EQ(report->items[0].label, "Logs");
    EXPECT_EQ(report->items[1].label, "Logs");
    EXPECT_THAT(report->unmatched_rules, IsEmpty());
}

// A volume mounted inside a matched folder belongs to that volume: its files
// never become items, as the removal never enters it either.
TEST(CleanScan, FilesModeStaysOnTheMatchedFoldersVolume) {
    // The file a.log sits on the folder's own volume and acts as the control: it shows that the
    // walk did run and stopped at the mount point, instead of skipping the folder as a whole.
    EngineFixture f;
    const path logs = f.home.dir("f/Logs");
    f.home.file("f/Logs/a.log", 10);
    const path mount_point = f.home.dir("f/Logs/mnt");
    // Declared after the fixture, so it is destroyed before the fixture is. The mount point has to
    // exist as a folder by now.
    const palvo_testing::ScratchVolume volume(mount_point);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a volume here";
    // Written after the mount, so these files land on the mounted volume. Written earlier, they
    // would lie hidden beneath it and the test would prove nothing.
    f.home.file("f/Logs/mnt/volume.log", 10);
    f.home.file("f/Logs/mnt/deeper/more.log", 10);

    const Engine engine =
        f.engine_with({rule("files", {"~/f/*"}, RuleMode::Files, palvo_core::Category::Logs)});
    auto report = scan(engine, unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(paths_of(report->items), ElementsAre(logs / "a.log"));
}

// The option, when set, replaces the rule's minimum instead of being combined with it. With a rule
// minimum of 7 and an age of 3 days the item is dropped, but option 0 keeps it; with no rule
// minimum, option 30 drops an item of 10 days and keeps one of 31.
TEST(CleanScan, AgeFilterUsesTheOptionOverTheRulesMinimum) {
    struct Case {
        const char* name;
        std::uint64_t rule_days;
        std::optional<std::uint64_t> option_days;
        double age;  // negative: modified in the future
        bool kept;
    };
    const Case cases[] = {
        {"no minimum anywhere", 0, std::nullopt, 0.0, true},
        {"younger than the rule's minimum", 7, std::nullopt, 3.0, false},
        {"older than the rule's minimum", 7, std::nullopt, 8.0, true},
        {"option 0 switches the filter off", 7, 0, 3.0, true},
        {"option applies to rules without a minimum", 0, 30, 10.0, false},
        {"option met", 0, 30, 31.0, true},
        {"unknown age keeps the item", 7, std::nullopt, -2.0, true},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        const path file = f.home.file("aged/item.log", 1);
        f.home.age(file, c.age);
        Rule r = rule("aged", {"~/aged/*"});
        r.min_age_days = c.rule_days;
        ScanOptions options = unmeasured();
        options.min_age = c.option_days;
        auto report = scan(f.engine_with({r}), options, Progress{}, CancelToken{});
        ASSERT_TRUE(report.has_value()) << c.name;
        EXPECT_EQ(report->items.size(), c.kept ? 1u : 0u) << c.name;
        // The pattern did match in each case, so an item dropped for its age does not make the
        // rule unmatched.
        EXPECT_THAT(report->unmatched_rules, IsEmpty()) << c.name;
    }
}

// A process entry with a path is compared by what follows its last slash, whole and with letter
// case, so "Safari Helper" and "/usr/local/bin/safari" do not lock. An entry that is just a name
// is compared without regard to case, so "safari" does.
TEST(CleanScan, RunningApplicationLocksItsRulesItems) {
    struct Case {
        std::vector<std::string> running;
        bool locked;
    };
    const Case cases[] = {
        {{"/Applications/Safari.app/Contents/MacOS/Safari"}, true},
        {{"/usr/bin/zsh", "safari"}, true},  // a bare name in any letter case
        {{"/usr/local/bin/safari"}, false},  // after a slash the case counts
        {{"/Applications/Safari.app/Contents/MacOS/Safari Helper"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        const path cache = f.home.dir("Library/Caches/com.apple.Safari/WebKitCache");
        f.platform.set_running_executables(c.running);
        Rule r = rule("safari", {"~/Library/Caches/com.apple.Safari/*"});
        // One running name out of the list is enough to lock, and the note names the one that was
        // found.
        r.skip_if_running = {"Safari", "Other"};
        auto report = scan(f.engine_with({r}), unmeasured(), Progress{}, CancelToken{});
        ASSERT_TRUE(report.has_value());
        ASSERT_EQ(report->items.size(), 1u);
        const CleanupItem& item = report->items[0];
        SCOPED_TRACE(::testing::PrintToString(c.running));
        EXPECT_EQ(item.path, cache);
        if (c.locked) {
            EXPECT_EQ(item.lock, LockReason::AppRunning);
            EXPECT_EQ(item.note_text(), "Safari is running");
            // A locked item must also be unselected, or a cleanup of the selected items would
            // include it.
            EXPECT_FALSE(item.selected);
        } else {
            EXPECT_EQ(item.lock, std::nullopt);
            EXPECT_TRUE(item.selected);
        }
    }
}

// Shows how lock, note and selection combine. A lock clears the selection and suppresses "off by
// default", since that is no longer the reason the item is unselected. "review before deleting"
// stays on a refused item and follows the refusal's own text. A risky rule alone adds its note but
// leaves the item selected.
TEST(CleanScan, LocksAndReviewNotesOfOneRule) {
    struct Case {
        const char* name;
        bool off_by_default;
        bool risky;
        bool whitelisted;
        bool link;  // refused by the policy
        std::optional<LockReason> lock;
        std::optional<std::string> note;
        bool selected;
    };
    const Case cases[] = {
        {"free", false, false, false, false, std::nullopt, std::nullopt, true},
        {"off by default", true, false, false, false, std::nullopt, "off by default", false},
        {"risky stays selected", false, true, false, false, std::nullopt, "review before deleting",
         true},
        {"off by default and risky", true, true, false, false, std::nullopt,
         "off by default · review before deleting", false},
        {"whitelisted, off by default", true, false, true, false, LockReason::Whitelisted,
         std::nullopt, false},
        {"refused and risky", false, true, false, true, LockReason::Protected,
         "target is a symbolic link · review before deleting", false},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        const path target = f.home.file("target", 1);
        // The link's target lies outside notes/, so the pattern finds one entry in both variants.
        // The policy refuses the link because it is a link, whatever it points at.
        const path p = c.link ? f.home.link("notes/item", target) : f.home.file("notes/item", 1);
        palvo_core::Settings settings;
        if (c.whitelisted) settings.whitelist = {"~/notes/item"};
        Rule r = rule("notes", {"~/notes/*"});
        r.select_by_default = !c.off_by_default;
        r.risky = c.risky;
        // The note written in the rule is set to a distinct text in order to prove that item notes
        // are built from the rule's flags and not from this field.
        r.note = "the rule's own note never shows";
        auto report = scan(f.engine_with({r}, settings), unmeasured(), Progress{}, CancelToken{});
        ASSERT_TRUE(report.has_value()) << c.name;
        ASSERT_EQ(report->items.size(), 1u) << c.name;
        const CleanupItem& item = report->items[0];
        EXPECT_EQ(item.path, p) << c.name;
        EXPECT_EQ(item.lock, c.lock) << c.name;
        EXPECT_EQ(item.note_text(), c.note) << c.name;
        EXPECT_EQ(item.selected, c.selected) << c.name;
    }
}

// When the settings cannot be loaded, the user's whitelist is unknown, so the scan cannot tell
// which items are protected. It still lists them but locks the lot, including com.free, which the
// refused file does not mention.
TEST(CleanScan, AnUnreadableSettingsFileLocksEveryItem) {
    EngineFixture f;
    f.home.file("Library/Caches/com.editor/blob", 1);
    f.home.file("Library/Caches/com.free/blob", 1);
    // The user's protection sits behind a symbolic link the load refuses.
    f.home.text_file(f.home.config_dir() / "real.toml",
                     "whitelist = [\"~/Library/Caches/com.editor\"]\n");
    f.home.link(f.home.config_dir() / "config.toml", "real.toml");
    // Goes through Engine::create because the load of the settings file is what is tested here;
    // the other tests pass a Settings object straight to the fixture.
    Engine engine = Engine::create(f.options());
    // The rules are replaced after creation so that the outcome depends on one known pattern and
    // the two folders above.
    engine.rule_set.rules = {rule("caches", {"~/Library/Caches/*"})};
    auto report = scan(engine, unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->items.size(), 2u);
    for (const CleanupItem& item : report->items) {
        EXPECT_EQ(item.lock, LockReason::Protected) << item.path;
        // The item carries the very message the load left in settings_unknown, and nothing else,
        // so the user reads the cause next to the locked item.
        EXPECT_EQ(item.notes, palvo_core::Messages{*engine.settings_unknown}) << item.path;
        EXPECT_FALSE(item.selected) << item.path;
    }
}

// The whitelist names a file one level below the matched folder. Removing the folder would take
// that file with it, so the lock moves up to the folder. The note names the protected entry with
// the home folder written "~".
TEST(CleanScan, AFolderHoldingAWhitelistedEntryIsLockedWithANoteNamingIt) {
    EngineFixture f;
    const path editor = f.home.dir("Library/Caches/com.editor");
    f.home.file("Library/Caches/com.editor/my-license.key", 1);
    // The pattern matches direct children of Caches, so the item is the folder com.free and not
    // the blob inside it.
    const path free = f.home.file("Library/Caches/com.free/blob", 1).parent_path();
    palvo_core::Settings settings;
    settings.whitelist = {"~/Library/Caches/com.editor/my-license.key"};
    auto report = scan(f.engine_with({rule("caches", {"~/Library/Caches/*"})}, settings),
                       unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->items.size(), 2u);
    const CleanupItem* locked = find(*report, editor);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->lock, LockReason::Whitelisted);
    EXPECT_EQ(locked->note_text(), "contains protected ~/Library/Caches/com.editor/my-license.key");
    EXPECT_FALSE(locked->selected);
    const CleanupItem* other = find(*report, free);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->lock, std::nullopt);
    EXPECT_TRUE(other->selected);
}

// One path gives one item. The first rule to find it sets the rule id, kind and category, so it
// stays Path although the browser rule asks for Contents. Later rules can add anchors, locks and
// notes: here the browser rule brings the running lock and the review note to an item the broad
// rule had left free.
TEST(CleanScan, PathMatchedByTwoRulesKeepsTheFirstItemWithBothRulesLocksAndNotes) {
    EngineFixture f;
    const path google = f.home.dir("Library/Caches/Google");
    f.platform.set_running_executables(
        {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"});
    Rule broad = rule("broad", {"~/Library/Caches/*"});
    Rule same_anchor = rule("same-anchor", {"~/Library/Caches/Goo*"});
    Rule browser = rule("browser", {"~/Library/*/Google"}, RuleMode::Contents,
                        palvo_core::Category::BrowserCaches);
    browser.skip_if_running = {"Google Chrome"};
    browser.risky = true;
    const Engine engine = f.engine_with({broad, same_anchor, browser});
    auto report = scan(engine, unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->items.size(), 1u);
    const CleanupItem& item = report->items[0];
    EXPECT_EQ(item.path, google);
    EXPECT_EQ(item.rule_id, "broad");
    EXPECT_EQ(item.kind, ItemKind::Path);
    EXPECT_EQ(item.category, palvo_core::Category::AppCaches);
    // Three rules give two anchors. The first two share Library/Caches, which is kept once, and
    // the browser pattern adds Library because its wildcard comes earlier.
    EXPECT_THAT(item.anchors,
                ElementsAre(f.home.home() / "Library/Caches", f.home.home() / "Library"));
    EXPECT_EQ(item.lock, LockReason::AppRunning);
    EXPECT_EQ(item.note_text(), "Google Chrome is running · review before deleting");
    EXPECT_FALSE(item.selected);

    // The other way round: a lock found first is not lifted by a free rule.
    EngineFixture g;
    g.home.dir("Library/Caches/Google");
    g.platform.set_running_executables({"Google Chrome"});
    Rule first = rule("first", {"~/Library/Caches/*"});
    first.skip_if_running = {"Google Chrome"};
    // This rule would leave its items unselected with the note "off by default". On an item that
    // is already locked it adds no note, so the running application stays the single reason shown.
    Rule off = rule("off", {"~/Library/*/Google"});
    off.select_by_default = false;
    auto again = scan(g.engine_with({first, off}), unmeasured(), Progress{}, CancelToken{});
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->items.size(), 1u);
    EXPECT_EQ(again->items[0].lock, LockReason::AppRunning);
    EXPECT_EQ(again->items[0].note_text(), "Google Chrome is running");
    EXPECT_FALSE(again->items[0].selected);
}

// The measured counts go into the note just when the item has none yet. The risky item keeps
// "review before deleting" and still gets its size of 10 bytes.
TEST(CleanScan, MeasuresEveryItemAndNotesItsFiles) {
    EngineFixture f;
    f.home.file("m/one.bin", 5000);
    f.home.file("m/tree/a", 100);
    f.home.file("m/tree/sub/b", 100);
    f.home.file("r/noted", 10);
    Rule risky = rule("risky", {"~/r/*"});
    risky.risky = true;
    const Engine engine = f.engine_with({rule("measured", {"~/m/*"}), risky});
    Progress progress;
    // Default options leave the measuring on, which is what this test needs.
    auto report = scan(engine, {}, progress, CancelToken{});
    ASSERT_TRUE(report.has_value());
    const path h = f.home.home();
    const CleanupItem* one = find(*report, h / "m/one.bin");
    const CleanupItem* tree = find(*report, h / "m/tree");
    const CleanupItem* noted = find(*report, h / "r/noted");
    ASSERT_TRUE(one && tree && noted);
    EXPECT_EQ(one->size, 5000u);
    // Allocated space depends on the file system's blocks, so it gets a lower bound, while the
    // size is the exact byte count.
    EXPECT_GE(one->allocated, 4096u);
    EXPECT_EQ(one->note_text(), "1 file");
    EXPECT_EQ(tree->size, 200u);
    // The item's own folder is counted too: the two folders are tree and tree/sub, and the two
    // files a and b give 200 bytes.
    EXPECT_EQ(tree->note_text(), "2 files · 2 folders");
    EXPECT_EQ(noted->size, 10u);
    EXPECT_EQ(noted->note_text(), "review before deleting");
    EXPECT_EQ(report->unreadable_items(), 0u);

    const auto phases = only<Phase>(progress.drain());
    // Measuring announces a second phase after "match"; with skip_measure a scan publishes the
    // first one alone.
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[1].id, "measure");
    EXPECT_EQ(phases[1].detail, "measuring sizes");
}

// The three folders without permissions are three unreadable entries inside one item. The item
// notes all three, while the report counts items and so gives 1. The readable file u/fine is there
// to show that it is not counted.
TEST(CleanScan, UnreadableEntriesAreNotedAndCounted) {
    // Root reads everything, so the scan runs as nobody in a child.
    EngineFixture f;
    const path item = f.home.dir("u/item");
    for (const char* name : {"a", "b", "c"}) {
        const path locked = f.home.dir(path("u/item") / name);
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    }
    f.home.file("u/fine", 1);
    const Engine engine = f.engine_with({rule("unreadable", {"~/u/*"})});
    // The child passes its result back as an exit code, so each failed check returns its own
    // number and a failure in the parent tells which one it was. A report that did not succeed has
    // to be ruled out first, since the later checks read from it.
    const int code = palvo_testing::run_as_nobody([&] {
        auto report = scan(engine, {}, Progress{}, CancelToken{});
        if (!report) return 10;
        const CleanupItem* found = find(*report, item);
        if (found == nullptr) return 11;
        if (found->note_text() != "3 entries unreadable") return 12;
        if (found->unreadable != 3) return 14;
        return report->unreadable_items() == 1 ? 0 : 13;
    });
    EXPECT_EQ(code, 0);
}

// The report counts the items whose measurement met unreadable entries, not
// the notes that happen to hold the word.
TEST(CleanScan, UnreadableCountComesFromTheMeasurementNotTheNotesWords) {
    // Two halves test both directions: a note that holds the word with nothing unreadable, and an
    // unreadable entry whose note does not mention it.
    EngineFixture f;
    // Nothing is unreadable, yet the note names an entry called "unreadable".
    const path holder = f.home.dir("w/holder");
    f.home.file("w/holder/unreadable.txt", 1);
    palvo_core::Settings settings;
    settings.whitelist = {"~/w/holder/unreadable.txt"};
    auto named =
        scan(f.engine_with({rule("w", {"~/w/*"})}, settings), {}, Progress{}, CancelToken{});
    ASSERT_TRUE(named.has_value());
    const CleanupItem* locked = find(*named, holder);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->note_text(), "contains protected ~/w/holder/unreadable.txt");
    EXPECT_EQ(named->unreadable_items(), 0u);

    // An unreadable item whose note says something else still counts.
    const path item = f.home.dir("u/item");
    const path closed = f.home.dir("u/item/closed");
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    // The risky note takes the place where "entries unreadable" would stand, so the count has to
    // come from the item's unreadable field.
    Rule risky = rule("risky", {"~/u/*"});
    risky.risky = true;
    const Engine engine = f.engine_with({risky});
    const int code = palvo_testing::run_as_nobody([&] {
        auto report = scan(engine, {}, Progress{}, CancelToken{});
        if (!report) return 10;
        const CleanupItem* found = find(*report, item);
        if (found == nullptr) return 11;
        if (found->note_text() != "review before deleting") return 12;
        if (found->unreadable != 1) return 14;
        return report->unreadable_items() == 1 ? 0 : 13;
    });
    EXPECT_EQ(code, 0);
}

// The token is checked between rules. The brew rule cancels but still runs to its end and ticks 2;
// the check before the third rule then fails the scan. The third tick is missing and no measure
// phase starts.
TEST(CleanScan, CancellationWhileMatchingFailsTheScan) {
    EngineFixture f;
    CancelToken cancel;
    f.home.file("a/x", 1);
    f.home.file("b/y", 1);
    // The second rule's pattern runs a command; the test cancels from inside it.
    f.runner.on(
        "brew", [&](const palvo_core::runner::Command&) -> palvo_testing::FakeRunner::Reply {
            cancel.cancel();
            // The command succeeds and names a folder that does not exist, so the rule simply
            // matches nothing and the cancellation is the one cause of the failure.
            return palvo_core::runner::Output{.exit_code = 0, .out = "/nonexistent-prefix\n"};
        });
    const Engine engine = f.engine_with(
        {rule("a", {"~/a/*"}), rule("brew", {"$(brew --prefix)/cache/*"}), rule("b", {"~/b/*"})});
    Progress progress;
    auto report = scan(engine, {}, progress, cancel);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), PalvoError::cancelled());
    const auto events = progress.drain();
    std::vector<std::uint64_t> done;
    for (const auto& tick : only<Tick>(events)) done.push_back(tick.done);
    EXPECT_THAT(done, ElementsAre(0, 1, 2));
    EXPECT_EQ(only<Phase>(events).size(), 1u);
}

// Here the cancelling rule is the last one, so no further rule is left to notice it and the
// matches are kept. The orphan step then reports the cancellation as a warning instead of an
// error, and the measuring leaves the sizes at 0 although the file holds 4096 bytes.
TEST(CleanScan, CancellationAfterMatchingWarnsAtTheOrphanStepAndLeavesSizesAtZero) {
    EngineFixture f;
    CancelToken cancel;
    f.home.file("a/x", 4096);
    f.runner.on(
        "brew", [&](const palvo_core::runner::Command&) -> palvo_testing::FakeRunner::Reply {
            cancel.cancel();
            return palvo_core::runner::Output{.exit_code = 0, .out = "/nonexistent-prefix\n"};
        });
    // A leftover root and include_orphans are both set so that the orphan step takes part and can
    // meet the cancelled token.
    f.platform.set_leftover_roots({LeftoverRoot{.path = f.home.dir("Library/Preferences")}});
    const Engine engine =
        f.engine_with({rule("a", {"~/a/*"}), rule("brew", {"$(brew --prefix)/cache/*"})});
    ScanOptions options;
    options.include_orphans = true;
    Progress progress;
    auto report = scan(engine, options, progress, cancel);
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(warnings(progress.drain()), ElementsAre("operation cancelled"));
    ASSERT_EQ(report->items.size(), 1u);
    EXPECT_EQ(report->items[0].size, 0u);
    EXPECT_EQ(report->items[0].allocated, 0u);
}

// An entry is dropped when its leading name parts match those of an installed bundle id: two parts
// if they are long enough, otherwise three. With com.Example.Other installed,
// com.example.tool.plist relates through com.example. With io.x.app installed, io.x is too short,
// so io.x.other is an orphan while io.x.app.helper relates through io.x.app.
TEST(CleanOrphans, KeepsOnlyBundleShapedEntriesOfNoInstalledApplication) {
    EngineFixture f;
    const path prefs = f.home.dir("Library/Preferences");
    f.platform.set_leftover_roots({LeftoverRoot{.path = prefs}});
    auto app = [](std::optional<std::string> bundle_id, path p) {
        AppInfo info;
        // The name is taken from p before p is moved into info.path; the other way round it would
        // read a moved-from path.
        info.name = p.stem().string();
        info.bundle_id = std::move(bundle_id);
        info.path = std::move(p);
        return info;
    };
    f.platform.set_apps({app("com.Example.Other", "/Applications/Other.app"),
                         app("io.x.app", "/Applications/Short.app"),
                         app(std::nullopt, "/Applications/org.odd.name.app")});
    struct Case {
        const char* name;
        bool orphan;
    };
    const Case cases[] = {
        {"com.example.tool.plist", false},  // shares com.example with an installed id
        {"Com.Example.Tool", false},        // letter case plays no part
        {"io.gone.tool", true},
        {"io.x.other", true},        // io.x is too short to relate
        {"io.x.app.helper", false},  // io.x.app relates on three parts
        {"org.gone.app.savedState", true},
        {"net.gone.tool.plist.plist", true},
        {"net.gone.key.ssh", true},
        {"org.odd.name.app", false},  // an installed bundle's file name
        {"a.b.c", false},             // first part too short
        {"com..x", false},            // empty part
        {"two.parts", false},
        {"has space.x.y", false},
        {"com.apple.something", false},
        {"group.com.apple.x", false},
    };
    for (const auto& c : cases) f.home.file(prefs / c.name, 1);
    // A folder among the files, so that the kind check below sees both Path and File.
    const path folder = f.home.dir(prefs / "io.gone.folder");

    Progress progress;
    auto items = orphans(f.engine(), CancelToken{}, progress);
    ASSERT_TRUE(items.has_value());
    std::vector<std::string> found;
    for (const auto& item : *items) found.push_back(item.label);
    for (const auto& c : cases) {
        EXPECT_EQ(std::find(found.begin(), found.end(), c.name) != found.end(), c.orphan) << c.name;
    }
    // Five of the cases are orphans and the folder is the sixth. The count catches entries the
    // loop above does not ask about.
    EXPECT_EQ(found.size(), 6u);
    for (const auto& item : *items) {
        EXPECT_EQ(item.rule_id, "orphan-leftovers");
        EXPECT_EQ(item.anchors, std::vector<path>{prefs});
        EXPECT_EQ(item.note_text(), "app no longer installed — verify before deleting");
        EXPECT_EQ(item.category, palvo_core::Category::Leftovers);
        // Leftovers are found by their name alone, so the user has to choose them: they are
        // unselected even without a lock.
        EXPECT_FALSE(item.selected);
        EXPECT_EQ(item.lock, std::nullopt);
        EXPECT_EQ(item.kind, item.path == folder ? ItemKind::Path : ItemKind::File) << item.label;
    }
    const auto phases = only<Phase>(progress.drain());
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].id, "orphans");
    EXPECT_EQ(phases[0].detail, "looking for leftovers of removed apps");
}

// Three entries pass the orphan test and each is locked for a different reason. Whitelisted and
// foreign entries keep the usual orphan note, while the refused link shows the policy's text in
// its place.
TEST(CleanOrphans, LockedByWhitelistPolicyOrOwnership) {
    EngineFixture f;
    const path prefs = f.home.dir("Library/Preferences");
    f.platform.set_leftover_roots({LeftoverRoot{.path = prefs}});
    const path kept = f.home.file(prefs / "io.kept.app.plist", 1);
    const path link = f.home.link(prefs / "io.link.app", f.home.dir("target"));
    const path foreign = f.home.file(prefs / "io.foreign.app", 1);
    // Giving a file to another user needs root on the usual systems, so the test has to run with
    // that right.
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    palvo_core::Settings settings;
    settings.whitelist = {"~/Library/Preferences/io.kept.*"};
    auto items = orphans(f.engine(settings), CancelToken{}, Progress{});
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 3u);
    for (const auto& item : *items) {
        EXPECT_FALSE(item.selected);
        if (item.path == kept) {
            EXPECT_EQ(item.lock, LockReason::Whitelisted);
            EXPECT_EQ(item.note_text(), "app no longer installed — verify before deleting");
        } else if (item.path == link) {
            EXPECT_EQ(item.kind, ItemKind::File);  // a link, whatever it points at
            EXPECT_EQ(item.lock, LockReason::Protected);
            EXPECT_EQ(item.note_text(), palvo_core::safety::kSymlinkTarget);
        } else {
            // The last branch checks the path too, so an unexpected fourth kind of entry could not
            // pass as the foreign file.
            EXPECT_EQ(item.path, foreign);
            EXPECT_EQ(item.lock, LockReason::NotOwned);
            EXPECT_EQ(item.note_text(), "app no longer installed — verify before deleting");
        }
    }
}

// The folder behind the link holds a file with an orphan-shaped name and 100,000 bytes. Following
// the link would show up either as a second item or as a far larger size.
TEST(CleanOrphans, ALinkToAFolderOutsideIsTheLinkAloneAndNeverFollowed) {
    EngineFixture f;
    const path prefs = f.home.dir("Library/Preferences");
    f.platform.set_leftover_roots({LeftoverRoot{.path = prefs}});
    const path outside = f.home.root() / "outside/io.away.app";
    f.home.file(outside / "io.inner.app.plist", 100'000);
    const path link = f.home.link(prefs / "io.away.app", outside);
    ScanOptions options;
    options.include_orphans = true;
    // A scan without rules ends with nothing_to_do, so a rule that matches nothing is needed to
    // reach the orphan step.
    auto report =
        scan(f.engine_with({rule("nothing", {"~/nothing/*"})}), options, Progress{}, CancelToken{});
    ASSERT_TRUE(report.has_value());
    ASSERT_THAT(paths_of(report->items), ElementsAre(link));
    const CleanupItem& item = report->items[0];
    EXPECT_EQ(item.kind, ItemKind::File);
    EXPECT_EQ(item.size, outside.native().size());  // the link's own text, not what it names
    EXPECT_EQ(item.lock, LockReason::Protected);
    EXPECT_EQ(item.note_text(), palvo_core::safety::kSymlinkTarget);
}

// Both the rule and the orphan step find io.shared.app.plist. It appears once, under the rule's
// id, and the true orphan follows it. When the application list fails, no entry can be called an
// orphan, so the rule's item remains alone; the scan itself still succeeds.
TEST(CleanOrphans, JoinTheScanAfterRuleItemsAndFailuresOnlyWarn) {
    struct Case {
        const char* name;
        std::optional<PalvoError> list_error;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"listed", std::nullopt, {}},
        {"listing failed", PalvoError::other("apps unavailable"), {"apps unavailable"}},
        {"not found is no news", PalvoError::io_errno("/Applications", ENOENT), {}},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        const path prefs = f.home.dir("Library/Preferences");
        const path shared = f.home.file(prefs / "io.shared.app.plist", 1);
        const path orphan = f.home.file(prefs / "io.orphan.app.plist", 1);
        f.platform.set_leftover_roots({LeftoverRoot{.path = prefs}});
        f.platform.set_list_apps_error(c.list_error);
        ScanOptions options = unmeasured();
        options.include_orphans = true;
        Progress progress;
        auto report = scan(f.engine_with({rule("prefs", {"~/Library/Preferences/io.shared.*"})}),
                           options, progress, CancelToken{});
        ASSERT_TRUE(report.has_value()) << c.name;
        EXPECT_EQ(warnings(progress.drain()), c.warnings) << c.name;
        if (c.list_error) {
            EXPECT_THAT(paths_of(report->items), ElementsAre(shared)) << c.name;
        } else {
            EXPECT_THAT(paths_of(report->items), ElementsAre(shared, orphan)) << c.name;
            EXPECT_EQ(report->items[0].rule_id, "prefs");
        }
    }
}

CleanupItem sized(std::string label, palvo_core::Category category, std::uint64_t allocated) {
    CleanupItem item;
    // The path is built before the label is moved away, and it makes items with different labels
    // differ in path.
    item.path = "/x/" + label;
    item.label = std::move(label);
    item.category = category;
    item.allocated = allocated;
    return item;
}

// The items are given out of category order, so the sequence of events has to come from the
// categories and not from the report. A report without items publishes nothing at all, not a
// bucket of zero.
TEST(CleanBuckets, OneEventPerCategoryInCategoryOrderCountingLockedItems) {
    using palvo_core::Category;
    Progress none;
    publish_buckets(ScanReport{}, none);
    EXPECT_THAT(none.drain(), IsEmpty());

    ScanReport report;
    report.items = {sized("t", Category::Trash, 7), sized("a", Category::AppCaches, UINT64_MAX),
                    sized("b", Category::AppCaches, 5), sized("s", Category::SystemJunk, 1)};
    // Index 2 is "b" in AppCaches. Locking it must not change that bucket, which still counts 2
    // items.
    report.items[2].lock = palvo_core::LockReason::Whitelisted;
    Progress progress;
    publish_buckets(report, progress);
    const auto buckets = only<Bucket>(progress.drain());
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0].category, Category::SystemJunk);
    EXPECT_EQ(buckets[0].bytes.value, 1u);
    EXPECT_EQ(buckets[1].category, Category::AppCaches);
    // UINT64_MAX plus 5 stays at the maximum. A plain unsigned sum would wrap round to 4 and show
    // a huge category as almost empty.
    EXPECT_EQ(buckets[1].bytes.value, UINT64_MAX);
    EXPECT_EQ(buckets[1].count, 2u);
    EXPECT_EQ(buckets[2].category, Category::Trash);
    EXPECT_EQ(buckets[2].count, 1u);
}

// Category decides first, so "sys" with 1 byte comes before "big". Within AppCaches 2,000,000,000
// precedes 1,000,000,000, and the three items of 5 bytes fall back to the label. Ignoring case
// gives alp, Alpha, beta; a comparison by bytes would put the capital A first.
TEST(CleanSortForDisplay, CategoryThenLargestThenLabelIgnoringCase) {
    using palvo_core::Category;
    ScanReport report;
    report.items = {
        sized("small", Category::AppCaches, 1'000'000'000),
        sized("Zed", Category::Logs, 9),
        sized("big", Category::AppCaches, 2'000'000'000),
        sized("beta", Category::AppCaches, 5),
        sized("Alpha", Category::AppCaches, 5),
        sized("alp", Category::AppCaches, 5),
        sized("sys", Category::SystemJunk, 1),
    };
    report.unmatched_rules = {"kept"};
    // Gives the items a value tied to their label, so the loop below can tell whether sorting
    // moved whole items or lost a field on the way.
    for (CleanupItem& item : report.items) item.unreadable = item.label.size();
    const ScanReport sorted = sort_for_display(std::move(report));
    std::vector<std::string> labels;
    for (const auto& item : sorted.items) {
        labels.push_back(item.label);
        EXPECT_EQ(item.unreadable, item.label.size()) << item.label;
    }
    EXPECT_THAT(labels, ElementsAre("sys", "big", "small", "alp", "Alpha", "beta", "Zed"));
    EXPECT_THAT(sorted.unmatched_rules, ElementsAre("kept"));
    // Each label has at least one character, so each of the seven items has a nonzero unreadable
    // value and counts once.
    EXPECT_EQ(sorted.unreadable_items(), 7u);
}

// Asking for more parts than the id has returns the id whole, without padding or failure, so
// callers need not count the dots first.
TEST(CleanHelpers, BundleRelatedTakesLeadingParts) {
    EXPECT_EQ(bundle_related("com.example.tool.helper", 2), "com.example");
    EXPECT_EQ(bundle_related("com.example.tool.helper", 3), "com.example.tool");
    EXPECT_EQ(bundle_related("com.example", 3), "com.example");
    EXPECT_EQ(bundle_related("single", 2), "single");
}

namespace order {

// One line per item: everything the scan decides about it, with the home
// folder written "~" wherever it appears.
std::string described(const std::vector<CleanupItem>& items, const path& home) {
    std::string out;
    for (const CleanupItem& item : items) {
        out +=
            item.rule_id + " " + std::string(palvo_core::model::wire_name(item.kind)) + " " +
            item.path.string() + " label=" + item.label +
            " lock=" + (item.lock ? std::string(palvo_core::model::wire_name(*item.lock)) : "-") +
            " selected=" + (item.selected ? "1" : "0") + " note=" + item.note_text().value_or("-") +
            " anchors=";
        for (const auto& anchor : item.anchors) out += anchor.string() + ";";
        out += "\n";
    }
    const std::string from = home.string();
    // The home folder differs from one fixture to another, so it is replaced to make the text
    // comparable with a stored file. The search goes on just after the inserted "~", which also
    // catches the paths in notes and anchors.
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
        out.replace(at, from.size(), "~");
    return out;
}

// A file that cannot be opened gives an empty text, so the comparison with a scan that found items
// fails instead of passing unnoticed.
std::string read_text(const path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace order

// A home with several hundred matches of many rules: free, whitelisted,
// running, refused links, items below a linked folder, files listed from a
// tree, aged and fresh files, repeats across rules, a rule over its reading
// budget and one that matches nothing. The expected answer was taken from the
// scan that judged one candidate after another.
TEST(CleanScan, ManyRulesGiveTheSameItemsOrderLocksAndWarnings) {
    EngineFixture f;
    const path outside = f.home.dir("outside");
    for (int n = 0; n < 120; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Library/Caches/com.app.%03d", n);
        // Seven of the 120 entries become links: 5, 22, 39, 56, 73, 90 and 107. The others are
        // folders holding one file.
        if (n % 17 == 5) {
            f.home.link(name, outside);
        } else {
            f.home.file(path(name) / "cache.db", 10);
        }
    }
    // Number 83 is not one of the links, so this file lands in a real folder, which the whitelist
    // then locks from within.
    f.home.file("Library/Caches/com.app.083/license.key", 1);
    f.home.dir("Library/Containers");
    for (int n = 0; n < 40; ++n)
        f.home.file("Library/RealLogs/log" + std::to_string(n) + ".txt", 5);
    // The logs are stored in RealLogs and reached through this link, so the "logs" rule meets
    // items that lie below a linked folder.
    f.home.link("Library/Logs/linked", f.home.home() / "Library/RealLogs");
    // Spreads 60 files over d0 to d3, 15 in each. The whitelisted f6 falls in d2, because 6 % 4 is
    // 2.
    for (int n = 0; n < 60; ++n)
        f.home.file(".cache/tool/d" + std::to_string(n % 4) + "/f" + std::to_string(n), 3);
    f.home.file(".cache/tool/App.app/inner", 3);
    for (int n = 0; n < 20; ++n) {
        const path p = f.home.file("old/file" + std::to_string(n), 1);
        // The even numbers become 60 days old and the odd ones stay fresh, so the 30-day minimum
        // of the "old" rule keeps ten of the twenty.
        if (n % 2 == 0) f.home.age(p, 60);
    }
    // One entry more than the 1,000 allowed per pattern below, the smallest number that goes over
    // the budget.
    for (int n = 0; n < 1001; ++n) f.home.dir("flood/e" + std::to_string(n));
    f.home.file("flood-small/one", 1);
    f.platform.set_running_executables({"/Applications/Browser.app/Contents/MacOS/Browser"});

    palvo_core::Settings settings;
    settings.whitelist = {"~/Library/Caches/com.app.067",
                          "~/Library/Caches/com.app.083/license.key", "~/.cache/tool/d2/f6"};
    Rule caches = rule("caches", {"~/Library/Caches/*"});
    // The first pattern takes 000 to 049 and the second 109 and 119. The "caches" rule has found
    // all of these already, so this rule merges its lock and note into existing items.
    Rule browser = rule("browser", {"~/Library/Caches/com.app.0[0-4]*", "~/Library/Caches/*.1?9"},
                        RuleMode::Contents, palvo_core::Category::BrowserCaches);
    browser.skip_if_running = {"Browser"};
    browser.risky = true;
    // Matches the parent folders of what other rules list, such as Caches and Logs, so the result
    // holds folders together with entries inside them.
    Rule library = rule("library", {"~/Library/*"});
    Rule logs =
        rule("logs", {"~/Library/Logs/linked/*"}, RuleMode::Path, palvo_core::Category::Logs);
    Rule tool = rule("tool", {"~/.cache/tool"}, RuleMode::Files, palvo_core::Category::Developer);
    // The d3 files repeat what the "tool" rule lists, while d1 is matched as a folder whose files
    // are items of their own. Both enter with a rule that is off by default.
    Rule tool_off = rule("tool-off", {"~/.cache/tool/d1", "~/.cache/tool/d3/*"});
    tool_off.select_by_default = false;
    Rule old = rule("old", {"~/old/*"});
    old.min_age_days = 30;
    Rule flood = rule("flood", {"~/flood/**", "~/flood-small/*"});
    Rule none = rule("none", {"~/nothing-here/*"});
    const Engine engine =
        f.engine_with({caches, browser, library, logs, tool, tool_off, old, flood, none}, settings);

    ScanOptions options = unmeasured();
    options.entries_per_pattern = 1000;
    Progress progress;
    auto report = scan(engine, options, progress, CancelToken{});
    ASSERT_TRUE(report.has_value());
    const auto events = progress.drain();

    EXPECT_EQ(order::described(report->items, f.home.home()),
              order::read_text(PALVO_SCAN_ORDER_EXPECTED));
    // The "flood" rule went over its budget on one pattern and is still not reported as unmatched;
    // the warning below tells about it.
    EXPECT_THAT(report->unmatched_rules, ElementsAre("none"));
    EXPECT_THAT(warnings(events),
                ElementsAre("rule `flood`: pattern `~/flood/**` read more than 1,000 entries; its "
                            "matches are left out"));
    std::vector<std::uint64_t> done;
    for (const auto& tick : only<Tick>(events)) done.push_back(tick.done);
    // Nine rules give ten ticks, the first being 0. The rule over its budget and the one without
    // matches tick like the others.
    EXPECT_THAT(done, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
}

}  // namespace
}  // namespace palvo_engine::clean
