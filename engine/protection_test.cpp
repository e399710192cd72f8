// Tests of what the user protected and what Palvo keeps for itself, through
// the scans, plans and deletion the window runs: every spelling of a
// protection, and Palvo's own settings and history folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/progress.hpp"
#include "core/safety.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "engine/purge.hpp"
#include "engine/uninstall.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine {
namespace {

using palvo_core::CancelToken;
using palvo_core::CleanupItem;
using palvo_core::DeleteMode;
using palvo_core::LockReason;
using palvo_core::Progress;
using palvo_testing::EnvOverride;
using palvo_testing::present;
using testing::EngineFixture;
using testing::rule;

// Compares the text of the two paths, not their components: "Caches//com.keep" and
// "Caches/com.keep" would be equal as paths but differ here, so finding an item also proves its
// spelling is plain. The result points into the vector and is null when nothing matches.
const CleanupItem* find(const std::vector<CleanupItem>& items, const path& p) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const CleanupItem& i) { return i.path.native() == p.native(); });
    return it == items.end() ? nullptr : &*it;
}

// A failed scan is recorded as a test failure but yields an empty report, so callers that go on to
// use an item must first assert that it is there.
palvo_core::ScanReport cleanup_scan(const Engine& engine) {
    clean::ScanOptions options;
    options.skip_measure = true;
    auto report = clean::scan(engine, options, Progress{}, CancelToken{});
    // The streamed message is evaluated only when the check fails, so error() is not asked of a
    // scan that succeeded.
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report ? std::move(*report) : palvo_core::ScanReport{};
}

// Removes what the scan offered selected, as "Clean now" does.
void delete_default_selection(const Engine& engine, std::vector<CleanupItem> items,
                              DeleteMode mode) {
    // Locked and unselected items go into the job too; leaving them alone is up to the deletion,
    // which is what the tests examine. The outcome is dropped because callers look at the disk
    // instead.
    delete_::DeleteJob job{
        .items = std::move(items), .command = std::string(delete_::kCleanupCommand), .mode = mode};
    (void)delete_::execute(engine, std::move(job), Progress{}, CancelToken{});
}

// One place, a protection and a rule, each written in its own spelling: the
// folder is offered once, plainly, locked as the user's, and the default
// cleanup leaves what it holds.
TEST(ProtectionSpellings, AProtectionHoldsWhicheverSideIsWrittenOddly) {
    struct Case {
        std::string name;
        std::string protection;  // below the place, "~" for the home
        std::string pattern;     // the rule's pattern naming the folder
    };
    // Both odd parts are appended to the place: ".//com.keep/./" becomes
    // "~/Library/Caches/.//com.keep/./". The folders x and y are not created, so a protection that
    // goes through them has to hold without their existing.
    const std::vector<Case> cases = {
        {"protection with a trailing slash", "com.keep/", "*"},
        {"protection with a doubled slash", "/com.keep", "*"},
        {"protection with a dot component", "./com.keep", "*"},
        {"protection with all three", ".//com.keep/./", "*"},
        {"protection of the contents, oddly", "./com.keep//*", "*"},
        {"protection through a folder and back", "x/../com.keep", "*"},
        {"protection through two folders and back", "x/y/../../com.keep/", "*"},
        {"rule with a doubled slash", "com.keep", "/com.keep"},
        {"rule with a dot component", "com.keep", "./com.keep"},
        {"rule with a trailing slash", "com.keep", "com.keep/"},
        {"both odd", "com.keep/", ".//com.keep"},
    };
    for (const bool in_home : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (in_home ? " (home)" : " (outside the home)"));
            // A new fixture for each case, since the deletions below change its files.
            EngineFixture f;
            // Outside the home the system policy of the effective user id 0 applies.
            if (!in_home) f.ids = UserIds{.euid = 0, .uid = 0};
            const path place = in_home ? f.home.dir("Library/Caches") : f.home.root() / "srv/cache";
            // In the home the setting and the rule are written with "~", while the checks below
            // use the full path, so the two forms have to meet.
            const std::string written = in_home ? "~/Library/Caches" : place.string();
            (void)f.home.text_file(place / "com.keep/keep.db", "kept");
            (void)f.home.text_file(place / "com.free/blob", "junk");

            palvo_core::Settings settings;
            settings.whitelist = {written + "/" + c.protection};
            // The second pattern keeps com.free on offer when the case's own pattern names
            // com.keep alone.
            std::vector<palvo_rules::Rule> rules = {
                rule("user", {written + "/" + c.pattern, written + "/com.free"})};
            Engine engine = f.engine_with(rules, settings);
            auto report = cleanup_scan(engine);

            const CleanupItem* kept = find(report.items, place / "com.keep");
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->lock, LockReason::Whitelisted);
            EXPECT_FALSE(kept->selected);
            // Counts by last component, so a second offer such as "Caches//com.keep", which find
            // would pass over, is caught.
            EXPECT_EQ(
                std::count_if(report.items.begin(), report.items.end(),
                              [](const CleanupItem& i) { return i.path.filename() == "com.keep"; }),
                1);
            // Both modes get the same report, so the Permanent run may name folders that the Trash
            // run has already removed. The protected file has to outlast both.
            for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent})
                delete_default_selection(engine, report.items, mode);
            EXPECT_TRUE(present(place / "com.keep/keep.db"));
            // That the junk went shows the cleanup really deleted something, so the kept file did
            // not survive merely because nothing ran. Outside the home this is not asserted.
            if (in_home) {
                EXPECT_FALSE(present(place / "com.free"));
            }
        }
    }
}

// A bundle named with a trailing slash is offered as the bundle, and either
// spelling of the protection locks it.
TEST(ProtectionSpellings, AnApplicationsPlanOffersOneFormOfEachPath) {
    // The first pair writes the application's path oddly and the protection plainly; the second
    // does the reverse.
    for (const auto& [app_path, protection] :
         {std::pair{"Applications/Foo.app/", "~/Applications/Foo.app"},
          std::pair{"Applications/Foo.app", "~/Applications//Foo.app/"}}) {
        SCOPED_TRACE(app_path);
        EngineFixture f;
        const path bundle = f.home.dir("Applications/Foo.app");
        palvo_core::AppInfo app;
        app.name = "Foo";
        app.path = f.home.home() / app_path;
        app.source = "Applications";
        palvo_core::Settings settings;
        settings.whitelist = {protection};
        const auto plan = uninstall::build_plan(f.engine(settings), app, Progress{}, CancelToken{});
        ASSERT_FALSE(plan.items.empty());
        // Compared as text, so the trailing slash in app.path must not reach the plan. The bundle
        // is expected as the first item.
        EXPECT_EQ(plan.items[0].path.native(), bundle.native());
        // Unlike the cleanup scan, which reports Whitelisted, the plan locks with Protected and
        // gives the user's protection as the note.
        EXPECT_EQ(plan.items[0].lock, LockReason::Protected);
        EXPECT_EQ(plan.items[0].note_text(), "whitelisted");
    }
}

// Palvo's own folders where a Mac keeps them, with a neighbour that is junk.
struct OwnFolders {
    // Declared first because support is initialised from it and own from support; members are
    // built in order of declaration, so moving them would read an unbuilt one.
    EngineFixture f;
    EnvOverride config{"PALVO_CONFIG_DIR", std::nullopt};
    EnvOverride state{"PALVO_STATE_DIR", std::nullopt};
    path support = f.home.dir("Library/Application Support");
    path own = support / "palvo";

    OwnFolders() {
        (void)f.home.text_file(own / "config.toml", "whitelist = []\n");
        (void)f.home.text_file(own / "rules/mine.toml", "");
        (void)f.home.text_file(own / "history/1.json", "{}");
        (void)f.home.text_file(support / "com.gone/cache", "junk");
    }

    // Looks at each file rather than the folder, so a cleanup that took only rules or history is
    // noticed too.
    [[nodiscard]] bool whole() const {
        return present(own / "config.toml") && present(own / "rules/mine.toml") &&
               present(own / "history/1.json");
    }
};

TEST(OwnFolders, UserRulesOverThemOfferThemLockedAndTheCleanupLeavesThem) {
    // The first pattern names the palvo folder as a whole beside com.gone; the second names the
    // entries inside it.
    for (const std::string pattern :
         {"~/Library/Application Support/*", "~/Library/Application Support/palvo/*"}) {
        for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
            SCOPED_TRACE(pattern);
            OwnFolders o;
            // If the settings folder lay elsewhere, the files made by the fixture would be
            // ordinary ones and the checks below would test nothing.
            ASSERT_EQ(palvo_core::Settings::config_dir(), o.own);
            Engine engine = o.f.engine_with({rule("user", {pattern})});
            auto report = cleanup_scan(engine);
            std::size_t locked = 0;
            for (const CleanupItem& item : report.items) {
                if (!palvo_core::paths::is_at_or_inside(o.own, item.path,
                                                        palvo_core::paths::CaseRule::Sensitive))
                    continue;
                ++locked;
                EXPECT_EQ(item.lock, LockReason::Protected) << item.path;
                EXPECT_EQ(item.note_text(), palvo_core::safety::kOwnFolders) << item.path;
                EXPECT_FALSE(item.selected) << item.path;
            }
            // Without this the loop would pass even if the scan had offered none of the folders.
            EXPECT_GT(locked, 0u);
            delete_default_selection(engine, report.items, mode);
            EXPECT_TRUE(o.whole());
            if (pattern.ends_with("Support/*")) {
                EXPECT_FALSE(present(o.support / "com.gone"));
            }
        }
    }
}

// A deletion is judged again: items naming the folders, or a folder holding
// them, chosen by hand are refused in both modes.
TEST(OwnFolders, ADeletionRefusesThemWhenChosen) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        OwnFolders o;
        const path state = o.f.home.dir("Library/Logs/state/palvo");
        (void)o.f.home.text_file(state / "history.json", "{}");
        // Declared after o, so it is undone before the override inside o and the two nest
        // properly.
        const EnvOverride state_dir("PALVO_STATE_DIR", state.string());
        std::vector<CleanupItem> items;
        // The settings folder itself, one file in it, and "Library/Logs/state", which merely holds
        // the history folder. Each anchor is the item's parent.
        for (const auto& [p, anchor] :
             {std::pair{o.own, o.support}, std::pair{o.own / "config.toml", o.own},
              std::pair{state.parent_path(), state.parent_path().parent_path()}}) {
            CleanupItem item;
            item.path = p;
            item.anchors = {anchor};
            item.kind = palvo_core::ItemKind::Path;
            // Selected and without a lock, so no earlier scan verdict can account for a refusal;
            // it has to come from the deletion.
            item.selected = true;
            items.push_back(item);
        }
        delete_default_selection(o.f.engine(), items, mode);
        EXPECT_TRUE(o.whole());
        EXPECT_TRUE(present(state / "history.json"));
    }
}

// Deep clean with and without Force: an artefact folder that holds Palvo's
// state is locked; the same folder elsewhere is offered.
TEST(OwnFolders, DeepCleanLocksAnArtefactFolderHoldingThemEvenWithForce) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "Force" : "no Force");
        EngineFixture f;
        f.home.file("code/web/package.json");
        f.home.file("code/other/package.json");
        const path holder = f.home.dir("code/web/node_modules");
        const path state = f.home.dir("code/web/node_modules/.cache/palvo");
        (void)f.home.text_file(state / "history.json", "{}");
        const path free = f.home.dir("code/other/node_modules");
        f.home.file("code/other/node_modules/junk");
        // Aged after the contents are made, because adding an entry renews a folder's modification
        // time. At 60 days against a minimum of 7, youth is no reason to lock either folder.
        f.home.age(holder, 60);
        f.home.age(free, 60);
        const EnvOverride state_dir("PALVO_STATE_DIR", state.string());
        Engine engine = f.engine();
        // With all set, the scan skips its git and age checks but still asks the engine to judge
        // each item, which is where this lock must come from.
        purge::PurgeOptions options{.min_age = 7,
                                    .max_depth = std::nullopt,
                                    .roots = {f.home.home() / "code"},
                                    .all = force};
        // The test creates no ".git", and the scan runs git only for a candidate with one in a
        // folder above it; should there be one, this runner is used instead of the real program.
        palvo_testing::FakeRunner no_git;
        auto report = purge::scan(engine, options, Progress{}, CancelToken{},
                                  purge::GitProgram{.runner = no_git});
        ASSERT_TRUE(report.has_value()) << report.error().message();
        const CleanupItem* locked = find(report->items, holder);
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(locked->lock, LockReason::Protected);
        EXPECT_EQ(locked->note_text(), palvo_core::safety::kOwnFolders);
        const CleanupItem* offered = find(report->items, free);
        ASSERT_NE(offered, nullptr);
        // node_modules counts as a strong name, so it stays selected; a weak one such as "build"
        // would be offered unselected.
        EXPECT_TRUE(offered->selected);
        for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent})
            delete_default_selection(engine, report->items, mode);
        EXPECT_TRUE(present(state / "history.json"));
        EXPECT_FALSE(present(free));
    }
}

}  // namespace
}  // namespace palvo_engine
