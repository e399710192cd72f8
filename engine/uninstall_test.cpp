// Tests of the application inventory, removal plans on a fixture Library and
// plan removal with the platform's preparation and follow-up.
#include "engine/uninstall.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/fixture.hpp"

namespace palvo_engine::uninstall {
namespace {

namespace stdfs = std::filesystem;
using palvo_core::CleanupItem;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_engine::testing::EngineFixture;
using palvo_engine::testing::only;
using palvo_engine::testing::warnings;
using palvo_platform::FakePlatform;
using palvo_platform::LeftoverRoot;
using palvo_platform::LifecycleReport;
using MatchBy = palvo_platform::leftovers::MatchBy;

// Keeps the order of publishing, which the removal tests rely on when they look at the first and
// last notes.
std::vector<std::string> notes(const std::vector<palvo_core::Event>& events) {
    std::vector<std::string> out;
    for (const Note& n : only<Note>(events)) out.push_back(n.text);
    return out;
}

// The reference points into the plan, so the plan must outlive it; a test that builds a plan
// within the same statement has to copy the item. A missing item throws, which fails the test with
// the path in its message and also lets a test assert absence.
const CleanupItem& item_at(const UninstallPlan& plan, const stdfs::path& p) {
    const auto it = std::find_if(plan.items.begin(), plan.items.end(),
                                 [&p](const CleanupItem& item) { return item.path == p; });
    if (it == plan.items.end()) throw std::runtime_error("no item " + p.string());
    return *it;
}

// The English of each message, as logs keep it.
std::vector<std::string> english_of(const palvo_core::Messages& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(palvo_core::message::english(message));
    return out;
}

// Builds the path's short form with the same function as build_plan, so the expectation holds
// wherever the fixture home lies.
std::string docs_warning(const stdfs::path& p) {
    return palvo_core::paths::pretty(p) + " may contain documents you created";
}

// A Library with the leftovers of "Notes" (com.example.notes) under nested
// roots of every matching kind, and its bundle in ~/Applications.
class PlanTest : public ::testing::Test {
  protected:
    // Runs before each test, and one removal test calls it a second time on the same fixture to
    // write the files and describe the application afresh.
    void SetUp() override {
        lib = fx.home.dir("Library");
        // The helper returns the path of the file it made, so three steps up lead from
        // Contents/MacOS/Notes over MacOS and Contents to Notes.app.
        bundle = fx.home.file("Applications/Notes.app/Contents/MacOS/Notes", 30000)
                     .parent_path()
                     .parent_path()
                     .parent_path();
        caches = fx.home.file("Library/Caches/com.example.notes/cache.db", 50000).parent_path();
        support = fx.home.file("Library/Application Support/Notes/data", 20000).parent_path();
        // This folder lies under two of the roots below, Application Support and Vendor, which is
        // what tells the choice of the anchor from the choice of the category.
        vendor = fx.home.file("Library/Application Support/Vendor/Notes/v", 1000).parent_path();
        container = fx.home.file("Library/Containers/com.example.notes/Data/x", 8000)
                        .parent_path()
                        .parent_path();
        logs = fx.home.file("Library/Logs/Notes/log.txt", 3000).parent_path();
        prefs = fx.home.file("Library/Preferences/com.example.notes.plist", 100);
        // Another application's cache: the index counts it as a candidate, but no plan for Notes
        // may list it.
        fx.home.file("Library/Caches/com.other.app/x", 10);
        // The order matters, because the first root that holds an entry gives it its category.
        // Application Support stands before Vendor, and Vendor has a different tag, so a choice by
        // depth would show up as LanguagePacks.
        fx.platform.set_leftover_roots({
            LeftoverRoot{lib / "Caches", 0, MatchBy::BundleId, palvo_core::Category::Leftovers},
            LeftoverRoot{lib / "Application Support", 0, MatchBy::BundleIdOrName,
                         palvo_core::Category::Leftovers},
            LeftoverRoot{lib / "Application Support/Vendor", 0, MatchBy::Name,
                         palvo_core::Category::LanguagePacks},
            LeftoverRoot{lib / "Containers", 0, MatchBy::BundleId, palvo_core::Category::Leftovers},
            LeftoverRoot{lib / "Logs", 0, MatchBy::Name, palvo_core::Category::Leftovers},
            LeftoverRoot{lib / "Preferences", 0, MatchBy::BundleId,
                         palvo_core::Category::Leftovers},
        });
        app.name = "Notes";
        app.bundle_id = "com.example.notes";
        app.path = bundle;
        app.version = "2.1";
        app.source = "Applications";
    }

    // Each call makes a new engine from the given settings, so one test can compare plans under
    // different whitelists or user ids. The events of all calls gather in the shared progress
    // until a test drains it.
    UninstallPlan plan_for(const palvo_core::AppInfo& a, palvo_core::Settings settings = {}) {
        return build_plan(fx.engine(std::move(settings)), a, progress, palvo_core::CancelToken());
    }

    EngineFixture fx;
    palvo_core::Progress progress;
    palvo_core::AppInfo app;
    stdfs::path lib, bundle, caches, support, vendor, container, logs, prefs;
};

TEST_F(PlanTest, BundleAndLeftoversWithAnchorsCategoriesAndNotes) {
    const UninstallPlan plan = plan_for(app);
    // The bundle and six leftovers. The cache of com.other.app and the Vendor folder itself are
    // candidates too, but match neither the id nor the name.
    ASSERT_EQ(plan.items.size(), 7U);
    struct Expect {
        stdfs::path path;
        std::string label;
        stdfs::path anchor;
        ItemKind kind;
        palvo_core::Category category;
        std::string note;
    };
    using C = palvo_core::Category;
    for (const Expect& e : {
             Expect{bundle, "Notes", bundle.parent_path(), ItemKind::Path, C::Leftovers,
                    "Applications · 2.1"},
             Expect{caches, "Caches/com.example.notes", lib / "Caches", ItemKind::Path,
                    C::AppCaches, "matched by bundle id"},
             Expect{support, "Application Support/Notes", lib / "Application Support",
                    ItemKind::Path, C::Leftovers, "application support — may hold saved documents"},
             // Anchored at the deeper root, categorised by the first root that holds it.
             Expect{vendor, "Vendor/Notes", lib / "Application Support/Vendor", ItemKind::Path,
                    C::Leftovers, "application support — may hold saved documents"},
             Expect{container, "Containers/com.example.notes", lib / "Containers", ItemKind::Path,
                    C::Leftovers, "sandboxed container — may hold saved documents"},
             Expect{logs, "Logs/Notes", lib / "Logs", ItemKind::Path, C::Logs, "matched by name"},
             Expect{prefs, "Preferences/com.example.notes.plist", lib / "Preferences",
                    ItemKind::File, C::Leftovers, "matched by bundle id"},
         }) {
        // Names the path in a failure, since every row runs through the same checks.
        SCOPED_TRACE(e.path.string());
        const CleanupItem& item = item_at(plan, e.path);
        EXPECT_EQ(item.label, e.label);
        EXPECT_EQ(item.anchors, std::vector<stdfs::path>{e.anchor});
        EXPECT_EQ(item.kind, e.kind);
        EXPECT_EQ(item.category, e.category);
        EXPECT_EQ(item.note_text(), e.note);
        EXPECT_TRUE(item.selected);
        EXPECT_FALSE(item.lock);
        EXPECT_EQ(item.rule_id, e.path == bundle ? "uninstall-bundle" : "uninstall-leftovers");
        // Measures the entry again on its own, so the size in the plan must belong to this very
        // item and not to a neighbour in the measured list.
        EXPECT_EQ(item.allocated, palvo_core::fs::measure(e.path, e.kind).allocated);
    }
    // The comparison by "greater" asks for falling sizes and lets equal ones stand next to each
    // other.
    EXPECT_TRUE(std::is_sorted(
        plan.items.begin(), plan.items.end(),
        [](const CleanupItem& a, const CleanupItem& b) { return a.allocated > b.allocated; }));
    // The warnings come in the order of their English text: Application Support/Notes, then
    // Application Support/Vendor/Notes, then Containers.
    EXPECT_EQ(english_of(plan.warnings),
              (std::vector<std::string>{docs_warning(support), docs_warning(vendor),
                                        docs_warning(container)}));
    const auto events = progress.drain();
    const auto phases = only<Phase>(events);
    ASSERT_EQ(phases.size(), 1U);
    EXPECT_EQ(phases[0].id, "plan");
    EXPECT_EQ(phases[0].detail, "looking for Notes leftovers");
    // The eight are two in Caches, two in Application Support (Notes and Vendor), and one each in
    // Vendor, Containers, Logs and Preferences. The number counts what was looked at, not what
    // matched.
    EXPECT_EQ(notes(events), std::vector<std::string>{"indexed 8 leftover candidates for Notes"});
}

TEST_F(PlanTest, ApplicationStateLocksAndWarns) {
    // The defaults describe the plain application, so a row names only the state it changes and
    // what follows from it.
    struct Case {
        const char* what{};
        std::string source{"Applications"};
        std::string name{"Notes"};
        bool running{};
        bool sibling{};
        std::optional<std::string> warning{};
        std::optional<LockReason> bundle_lock{};
        std::string bundle_note{};
        std::optional<LockReason> leftover_lock{};
        std::string leftover_note{};
    };
    const std::string system_warning =
        "this app ships with macOS (SIP-protected) — palvo will refuse to delete it";
    // The odd letter case in "MACOS apps" and "safari" is part of the test: both must be
    // recognised with case ignored. In the last row the bundle stays free while its leftovers are
    // locked, because a second copy shares only the leftovers.
    const std::vector<Case> cases{
        {.what = "system source",
         .source = "MACOS apps",
         .warning = system_warning,
         .bundle_lock = LockReason::Protected,
         .bundle_note = "system application",
         .leftover_lock = LockReason::Protected,
         .leftover_note = "system application"},
        {.what = "named like the system browser",
         .name = "safari",
         .warning = system_warning,
         .bundle_lock = LockReason::Protected,
         .bundle_note = "system application",
         .leftover_lock = LockReason::Protected,
         .leftover_note = "system application"},
        {.what = "running",
         .running = true,
         .warning = "Notes is running — quit it before uninstalling",
         .bundle_lock = LockReason::AppRunning,
         .bundle_note = "quit the app first",
         .leftover_lock = LockReason::AppRunning,
         .leftover_note = "quit the app first"},
        {.what = "sibling install",
         .sibling = true,
         .warning =
             "another copy of this bundle id is installed; shared preference files stay behind",
         .bundle_lock = std::nullopt,
         .bundle_note = "Applications · 2.1",
         .leftover_lock = LockReason::SharedWithOtherInstall,
         .leftover_note = "another install still uses this file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so no state carries over from the row before.
        palvo_core::AppInfo a = app;
        a.source = c.source;
        a.name = c.name;
        a.running = c.running;
        a.has_sibling_install = c.sibling;
        const UninstallPlan plan = plan_for(a);

        const CleanupItem& b = item_at(plan, bundle);
        EXPECT_EQ(b.lock, c.bundle_lock);
        EXPECT_EQ(b.note_text(), c.bundle_note);
        // The bundle is selected exactly when it has no lock, which holds for the sibling row
        // alone.
        EXPECT_EQ(b.selected, !c.bundle_lock);
        // The cache folder is matched by bundle id, so it is in the plan even for the row that
        // changes the name.
        const CleanupItem& left = item_at(plan, caches);
        EXPECT_EQ(left.lock, c.leftover_lock);
        EXPECT_EQ(left.note_text(), c.leftover_note);
        EXPECT_FALSE(left.selected);
        // The container keeps its lock, its reason first, and shows why it matters.
        const CleanupItem& box = item_at(plan, container);
        EXPECT_EQ(box.lock, c.leftover_lock);
        EXPECT_EQ(box.note_text(),
                  c.leftover_note + " · sandboxed container — may hold saved documents");

        // The container is found by its id in every row, so its warning is expected each time
        // beside that of the state.
        std::vector<std::string> expected{*c.warning, docs_warning(container)};
        // Renamed to "safari", the application no longer matches the folders called Notes.
        // Support, vendor and logs drop out, four items remain, and the two Application Support
        // warnings go with them.
        if (plan.items.size() == 7U) {
            expected.push_back(docs_warning(support));
            expected.push_back(docs_warning(vendor));
        }
        // build_plan sorts its warnings by their English, so the expected ones are put in the same
        // order instead of being written in it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(english_of(plan.warnings), expected);
    }
}

TEST_F(PlanTest, BundleOwnershipWhitelistAndRootPrivileges) {
    ::chown(bundle.c_str(), 4242, 4242);
    // The item is copied because the plan is a temporary that ends with this statement. Giving the
    // bundle to another user takes root privileges, so the lock can appear only where the test
    // runs with them.
    const CleanupItem foreign = item_at(plan_for(app), bundle);
    EXPECT_EQ(foreign.lock, LockReason::NotOwned);
    EXPECT_EQ(foreign.note_text(), "owned by another user");

    // The bundle still belongs to the other user, but with root's ids that is no obstacle and the
    // lock goes away. The ids stay set for the rest of the test, which the whitelist part needs: a
    // bundle locked as not owned would not be judged, and would not read "whitelisted".
    fx.ids = UserIds{.euid = 0, .uid = 0};
    const CleanupItem as_root = item_at(plan_for(app), bundle);
    EXPECT_FALSE(as_root.lock);
    EXPECT_TRUE(as_root.selected);

    // A whitelisted bundle is locked like a whitelisted leftover.
    palvo_core::Settings settings;
    // One path is the bundle and the other a leftover, since the two are judged at different
    // places in build_plan.
    settings.whitelist = {bundle.string(), caches.string()};
    const UninstallPlan listed = plan_for(app, settings);
    for (const stdfs::path& p : {bundle, caches}) {
        const CleanupItem& item = item_at(listed, p);
        EXPECT_EQ(item.lock, LockReason::Protected) << p;
        EXPECT_EQ(item.note_text(), "whitelisted") << p;
        EXPECT_FALSE(item.selected) << p;
    }
}

TEST_F(PlanTest, AnUnreadableSettingsFileLocksTheBundleAndEveryLeftover) {
    // The array is left open, so the file is not valid TOML and cannot be parsed.
    fx.home.text_file(fx.home.config_dir() / "config.toml", "whitelist = [\n");
    // The engine is created from the fixture's options here, so that it meets the broken file,
    // instead of being given finished settings as in plan_for.
    const Engine engine = Engine::create(fx.options());
    const UninstallPlan plan = build_plan(engine, app, progress, palvo_core::CancelToken());
    // Guards the loop below, which would pass without checking anything on an empty plan.
    ASSERT_GE(plan.items.size(), 7U);
    for (const CleanupItem& item : plan.items) {
        EXPECT_EQ(item.lock, LockReason::Protected) << item.path;
        // The whole list is compared: the refusal must be the only note, even on the container and
        // the support folders, whose documents note is wiped by the later lock.
        EXPECT_EQ(item.notes, palvo_core::Messages{*engine.settings_unknown}) << item.path;
        EXPECT_FALSE(item.selected) << item.path;
    }
}

TEST_F(PlanTest, WithoutBundleIdNameMatchesCarryNoNote) {
    palvo_core::AppInfo a = app;
    // With the id gone, only the name "Notes" is left to match by.
    a.bundle_id.reset();
    const UninstallPlan plan = plan_for(a);
    // The logs folder shows this best, because it gets no documents note that would fill the gap.
    EXPECT_EQ(item_at(plan, logs).note_text(), std::nullopt);
    // The cache folder is called com.example.notes, which the name alone does not match, so it is
    // missing from the plan. The cast discards the [[nodiscard]]-like unused reference without a
    // warning.
    EXPECT_THROW((void)item_at(plan, caches), std::runtime_error);
}

TEST_F(PlanTest, CandidateAtInsideOrAroundTheBundleIsNeverListed) {
    const stdfs::path stuff = fx.home.dir("Stuff");
    // The folder com.example.tool plays the bundle and holds a file named after the same id, so
    // that a match can be found inside it as well.
    const stdfs::path tool =
        fx.home.file("Stuff/Tool/com.example.tool/com.example.tool.plist", 10).parent_path();
    // The one real leftover, there to show that the filter drops the three others for their place
    // and not everything.
    const stdfs::path kept = fx.home.file("Library/Caches/com.example.tool/c", 10).parent_path();
    // The first three roots each offer one wrong candidate: Stuff/Tool by name, which is around
    // the bundle, the bundle itself by id, and the file inside it by id.
    fx.platform.set_leftover_roots({
        LeftoverRoot{stuff, 0, MatchBy::Name,
                     palvo_core::Category::Leftovers},  // Stuff/Tool holds it
        LeftoverRoot{stuff / "Tool", 0, MatchBy::BundleId,
                     palvo_core::Category::Leftovers},                              // the bundle
        LeftoverRoot{tool, 0, MatchBy::BundleId, palvo_core::Category::Leftovers},  // inside it
        LeftoverRoot{lib / "Caches", 0, MatchBy::BundleId, palvo_core::Category::Leftovers},
    });
    palvo_core::AppInfo a;
    a.name = "Tool";
    a.bundle_id = "com.example.tool";
    a.path = tool;
    a.source = "Applications";
    const UninstallPlan plan = plan_for(a);
    std::vector<stdfs::path> paths;
    for (const auto& item : plan.items) paths.push_back(item.path);
    std::sort(paths.begin(), paths.end());
    // The bundle path appears once, as the bundle's own item; had the match at the same path come
    // through, it would stand here twice.
    EXPECT_EQ(paths, (std::vector<stdfs::path>{kept, tool}));
}

TEST_F(PlanTest, EntryMatchedByIdAndByNameIsListedOnce) {
    // The same folder read by bundle id and by name, for an application whose
    // name is also its id: the platform answers the entry once per way.
    const stdfs::path both = fx.home.file("Library/Caches/net.pad/p", 10).parent_path();
    // Two roots over one folder, one read by id and one by name, make the same path come back
    // twice.
    fx.platform.set_leftover_roots({
        LeftoverRoot{lib / "Caches", 0, MatchBy::BundleId, palvo_core::Category::Leftovers},
        LeftoverRoot{lib / "Caches", 0, MatchBy::Name, palvo_core::Category::Leftovers},
    });
    palvo_core::AppInfo a;
    a.name = "net.pad";
    a.bundle_id = "net.pad";
    a.path = fx.home.dir("Applications/Pad.app");
    a.source = "Applications";
    const UninstallPlan plan = plan_for(a);
    // The bundle and a single leftover; without the set of seen paths there would be three.
    ASSERT_EQ(plan.items.size(), 2U);
    // The note goes by id because one of the two roots that hold the entry reads by id, whichever
    // match came first.
    EXPECT_EQ(item_at(plan, both).note_text(), "matched by bundle id");
}

TEST_F(PlanTest, UnreadableEntriesReplaceTheNote) {
    // Adds a folder to the cache that is then closed to everyone by mode 0, while cache.db beside
    // it stays readable.
    fx.home.file(caches / "locked/secret", 10);
    ::chmod((caches / "locked").c_str(), 0);
    const Engine engine = fx.engine();
    // Root may read a folder whatever its mode, so the plan has to be built as an ordinary user
    // for the entry to count as unreadable.
    const int code = palvo_testing::run_as_nobody([&] {
        const UninstallPlan plan =
            build_plan(engine, app, palvo_core::Progress(), palvo_core::CancelToken());
        // The checks answer by number so that a failure tells which one it was: 2 for a wrong
        // count, 1 for a wrong note, 0 when both are right.
        if (item_at(plan, caches).unreadable != 1) return 2;
        return item_at(plan, caches).note_text() == "1 entry unreadable" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------

TEST(UninstallHelpers, SystemApplications) {
    struct Case {
        stdfs::path path;
        std::string source;
        std::string name;
        bool system;
    };
    // Each row isolates one way of being a system application or a near miss: SystemApps only
    // begins like System, and "Safari Helper" only begins like Safari.
    for (const Case& c : {
             Case{"/System/Applications/Chess.app", "Applications", "Chess", true},
             Case{"/SystemApps/Chess.app", "Applications", "Chess", false},
             Case{"/Applications/Chess.app", "macOS Apps", "Chess", true},
             Case{"/Applications/Browser.app", "Applications", "SaFaRi", true},
             Case{"/Applications/Safari Helper.app", "Applications", "Safari Helper", false},
         }) {
        palvo_core::AppInfo a;
        a.path = c.path;
        a.source = c.source;
        a.name = c.name;
        EXPECT_EQ(is_system_app(a), c.system) << c.path;
    }
}

TEST(UninstallHelpers, DescribeShowsTheLastTwoComponents) {
    EXPECT_EQ(describe("/Users/a/Library/Caches/com.example.notes"), "Caches/com.example.notes");
    // A slash at the end adds no component, so the label is the same as without it.
    EXPECT_EQ(describe("/Users/a/Library/Caches/com.example.notes/"), "Caches/com.example.notes");
    // The root directory counts as the first component, and joining "/" and "x" with a slash gives
    // two slashes.
    EXPECT_EQ(describe("/x"), "//x");
    EXPECT_EQ(describe("/"), "/");
    EXPECT_EQ(describe("single"), "single");
    // The label is made from the path as written; ".." is shown and not resolved.
    EXPECT_EQ(describe("a/.."), "a/..");
    // The byte 0xFF cannot occur in UTF-8, so it is shown as the replacement character U+FFFD,
    // whose encoding is the three bytes EF BF BD.
    EXPECT_EQ(describe("/a/\xff"), "a/\xEF\xBF\xBD");
}

TEST(UninstallHelpers, CategoryIndexNamesCachesAndLogsOfALibrary) {
    using C = palvo_core::Category;
    // The roots come in pairs of a match and a near miss: Caches under Library and under Other,
    // Logs under Library and directly under the user's folder. The last one carries a tag of its
    // own, to show that the tag is passed on and not replaced by Leftovers.
    const std::vector<LeftoverRoot> roots{
        {"/u/.cache", 0, MatchBy::Name, C::Leftovers},
        {"/u/x/.CACHE", 0, MatchBy::Name, C::Leftovers},
        {"/u/Library/Caches", 0, MatchBy::BundleId, C::Leftovers},
        {"/u/library/CACHES", 0, MatchBy::BundleId, C::Leftovers},
        {"/u/Other/Caches", 0, MatchBy::BundleId, C::Leftovers},
        {"/u/Library/Logs", 0, MatchBy::Name, C::Leftovers},
        {"/u/Logs", 0, MatchBy::Name, C::Leftovers},
        {"/u/Library/Preferences", 0, MatchBy::BundleId, C::LanguagePacks},
    };
    std::vector<C> categories;
    for (const auto& [p, c] : category_index(roots)) categories.push_back(c);
    // The result is compared by position, so the order of the roots must be kept too.
    EXPECT_EQ(categories, (std::vector<C>{C::AppCaches, C::AppCaches, C::AppCaches, C::AppCaches,
                                          C::Leftovers, C::Logs, C::Leftovers, C::LanguagePacks}));
}

TEST(UninstallScanApps, ListsThePlatformsApplicationsOrPassesItsError) {
    EngineFixture fx;
    palvo_core::AppInfo a;
    a.name = "Notes";
    a.size = palvo_core::Bytes{4096};
    // The same application is given twice and both are expected back: scan_apps passes the
    // platform's list on as it is, without removing repeats.
    fx.platform.set_apps({a, a});
    palvo_core::Progress progress;
    auto apps =
        scan_apps(fx.engine(), palvo_platform::Measure::Sizes, progress, palvo_core::CancelToken());
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(apps->size(), 2U);
    EXPECT_EQ(apps->front().size.value, 4096U);
    auto events = progress.drain();
    ASSERT_EQ(only<Phase>(events).size(), 1U);
    EXPECT_EQ(only<Phase>(events)[0].detail, "reading the application inventory");
    EXPECT_EQ(notes(events), std::vector<std::string>{"2 applications found"});

    auto unmeasured =
        scan_apps(fx.engine(), palvo_platform::Measure::Skip, progress, palvo_core::CancelToken());
    ASSERT_TRUE(unmeasured.has_value());
    // The same application now has size 0, which shows that the wish not to measure reaches the
    // platform.
    EXPECT_EQ(unmeasured->front().size.value, 0U);
    (void)progress.drain();

    fx.platform.set_list_apps_error(palvo_core::PalvoError::cancelled());
    auto failed =
        scan_apps(fx.engine(), palvo_platform::Measure::Sizes, progress, palvo_core::CancelToken());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "operation cancelled");
    // The events before were drained, so a note found here could only come from the failed call,
    // which must not announce a count.
    EXPECT_TRUE(notes(progress.drain()).empty());
}

// ---------------------------------------------------------------------------

class UninstallRemove : public PlanTest {
  protected:
    void SetUp() override {
        PlanTest::SetUp();
        // The first report answers the preparation, the second the follow-up. Their texts differ,
        // so the events show which step published what and when.
        fx.platform.set_lifecycle_reports(
            LifecycleReport{
                .notes = {"booted out"},
                .stopped = {"/a.plist", "/b.plist"},
                .warnings = {palvo_core::message::make(palvo_platform::kStillRunning, "Foo")}},
            LifecycleReport{.notes = {"receipts forgotten"},
                            .stopped = {},
                            .warnings = {palvo_core::message::make("failed", "brew warn")}});
        // The plan is built once the reports are set, and its events are then drained, so the
        // tests see only what remove_plan publishes.
        plan = plan_for(app);
        (void)progress.drain();
    }

    // The plan with exactly these paths selected (unless locked).
    UninstallPlan choosing(std::initializer_list<stdfs::path> chosen) const {
        // Works on a copy, so the plan of the fixture keeps its own selection and can be chosen
        // from again.
        UninstallPlan p = plan;
        for (auto& item : p.items) {
            // build_plan selects every free item, so the ones not named have to be deselected
            // here, or the removal would take them too.
            item.selected =
                !item.lock && std::find(chosen.begin(), chosen.end(), item.path) != chosen.end();
        }
        return p;
    }

    UninstallPlan plan;
};

TEST_F(UninstallRemove, NothingRemovableStopsNothing) {
    // The plan has items, but none is selected, which must count as nothing to do just as an empty
    // plan would.
    auto outcome = remove_plan(fx.engine(), choosing({}), palvo_core::DeleteMode::Permanent,
                               progress, palvo_core::CancelToken());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "nothing to do");
    EXPECT_TRUE(fx.platform.lifecycle_calls().empty());
    // Not even the plan's own warnings may go out, because the check comes before the first step.
    EXPECT_TRUE(progress.drain().empty());
}

TEST_F(UninstallRemove, LeftoversAloneAreRemovedWithoutTheFollowUp) {
    auto outcome =
        remove_plan(fx.engine(), choosing({caches, logs}), palvo_core::DeleteMode::Permanent,
                    progress, palvo_core::CancelToken());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->summary.removed, 2U);
    EXPECT_FALSE(stdfs::exists(caches));
    EXPECT_TRUE(stdfs::exists(bundle));
    const auto calls = fx.platform.lifecycle_calls();
    // One call alone: the services are stopped for leftovers too, but the system is not made to
    // forget an application that is still there.
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].step, FakePlatform::LifecycleCall::Step::Prepare);
}

TEST_F(UninstallRemove, RemovedBundleIsFollowedUpWithTheRemovedPaths) {
    auto outcome =
        remove_plan(fx.engine(), choosing({bundle, prefs}), palvo_core::DeleteMode::Permanent,
                    progress, palvo_core::CancelToken());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->summary.removed, 2U);
    EXPECT_FALSE(stdfs::exists(bundle));

    const auto calls = fx.platform.lifecycle_calls();
    // Exactly one preparation and one follow-up, in this order, around the deletion.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].step, FakePlatform::LifecycleCall::Step::Prepare);
    EXPECT_EQ(calls[0].app.path, bundle);
    EXPECT_EQ(calls[1].step, FakePlatform::LifecycleCall::Step::Finish);
    std::vector<stdfs::path> removed = calls[1].removed;
    // The removed paths come in the order of the run, which is not what this test is about, so
    // both sides are compared sorted.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<stdfs::path>{bundle, prefs}));

    // The session is read back from the history by the id in the summary, which shows that the
    // label was stored and not only passed along.
    const auto session = palvo_core::ledger::load_session(*outcome->summary.session_id);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->command, "palvo uninstall");

    const auto events = progress.drain();
    const auto all_notes = notes(events);
    // The deletion may publish notes of its own in between, so the number is a lower bound, and
    // only the two first notes and the last are fixed.
    ASSERT_GE(all_notes.size(), 3U);
    EXPECT_EQ(all_notes[0], "booted out");
    EXPECT_EQ(all_notes[1], "stopped 2 background service(s)");
    EXPECT_EQ(all_notes.back(), "receipts forgotten");
    // The platform's warnings go as their messages, with their English.
    std::vector<palvo_core::Message> expected{
        palvo_core::message::make(palvo_platform::kStillRunning, "Foo")};
    // The expected order follows the steps of remove_plan: the preparation's warning, those of the
    // plan, then the follow-up's. The deletion itself must add none.
    for (const auto& warning : plan.warnings) expected.push_back(warning);
    expected.push_back(palvo_core::message::make("failed", "brew warn"));
    std::vector<palvo_core::Message> coded;
    // A warning that carries no message code becomes a "(none)" entry, so the comparison fails
    // visibly instead of reading an empty optional.
    for (const auto& warning : only<palvo_core::progress::Warning>(events))
        coded.push_back(warning.coded.value_or(palvo_core::Message{"(none)", {warning.text}}));
    EXPECT_EQ(coded, expected);
    EXPECT_EQ(warnings(events).front(), "Foo is still running");
    EXPECT_EQ(warnings(events).back(), "brew warn");
}

TEST_F(UninstallRemove, FollowUpComesFromTheRemovalNotFromTheHistory) {
    {
        // A file where the history folder belongs: no history can be written,
        // so nothing goes to the Trash, where it could be neither listed nor put back.
        fx.home.file(palvo_core::ledger::history_dir(), 0);
        auto refused =
            remove_plan(fx.engine(), choosing({bundle, prefs}), palvo_core::DeleteMode::Trash,
                        progress, palvo_core::CancelToken());
        ASSERT_FALSE(refused.has_value());
        // The refusal comes from the deletion itself, so by then the preparation has run, and its
        // call stays in the platform's record for the second half of the test.
        EXPECT_EQ(refused.error().coded().code, "history-not-started");
        EXPECT_TRUE(stdfs::exists(bundle));
        EXPECT_TRUE(stdfs::exists(prefs));
    }
    for (const auto mode : {palvo_core::DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        // Writes the files and the plan anew on the same fixture. The fixture itself is not
        // replaced, so the platform still remembers its earlier calls.
        SetUp();
        fx.home.file(palvo_core::ledger::history_dir(), 0);
        // Counts what the refused run left in the record, so that only the calls of the next run
        // are checked.
        const std::size_t before = fx.platform.lifecycle_calls().size();
        auto outcome = remove_plan(fx.engine(), choosing({bundle, prefs}), mode, progress,
                                   palvo_core::CancelToken());
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        // A permanent removal goes ahead without a history, since nothing would have to be put
        // back from it.
        EXPECT_EQ(outcome->summary.removed, 2U);
        // No session was stored, so there is no id, and the one warning tells the user why.
        EXPECT_EQ(outcome->summary.session_id, std::nullopt);
        ASSERT_EQ(outcome->warnings.size(), 1U);
        EXPECT_TRUE(outcome->warnings[0].starts_with("could not write history: "))
            << outcome->warnings[0];

        const auto calls = fx.platform.lifecycle_calls();
        // A preparation and a follow-up were added. The follow-up gets its paths from the outcome,
        // so it works with no session to read them from.
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls.back().step, FakePlatform::LifecycleCall::Step::Finish);
        std::vector<stdfs::path> removed = calls.back().removed;
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(removed, (std::vector<stdfs::path>{bundle, prefs}));
    }
}

}  // namespace
}  // namespace palvo_engine::uninstall
