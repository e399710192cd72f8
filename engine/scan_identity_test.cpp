// Tests of removals that act on the very item a scan or plan judged: another
// entry at its path since, or a Trash entry that left and came back, is
// refused; a cache written to since is still the item.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/file_time.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "engine/purge.hpp"
#include "engine/uninstall.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine {
namespace {

namespace stdfs = std::filesystem;
using palvo_core::Category;
using palvo_core::CleanupItem;
using palvo_core::DeleteMode;
using palvo_platform::LeftoverRoot;
using palvo_platform::leftovers::MatchBy;
using palvo_rules::RuleMode;
using palvo_testing::present;
using testing::EngineFixture;
using testing::rule;

constexpr DeleteMode kModes[] = {DeleteMode::Trash, DeleteMode::Permanent};

const char* mode_name(DeleteMode mode) { return mode == DeleteMode::Trash ? "trash" : "permanent"; }

// The daily cleanup's rules for caches (a folder or file each), logs (a
// folder's contents) and the Trash (an entry each).
Engine cleanup_engine(EngineFixture& f) {
    return f.engine_with({rule("caches", {"~/Library/Caches/*"}),
                          rule("logs", {"~/Library/Logs/*"}, RuleMode::Contents, Category::Logs),
                          rule("trash", {"~/.Trash/*"}, RuleMode::Path, Category::Trash)});
}

std::vector<CleanupItem> cleanup_scan(const Engine& engine) {
    clean::ScanOptions options;
    options.skip_measure = true;
    palvo_core::Progress progress;
    auto report = clean::scan(engine, options, progress, palvo_core::CancelToken());
    if (!report) throw std::runtime_error("scan: " + report.error().message());
    return std::move(report->items);
}

// Removes the item at `p` of the scanned `items`, the only one chosen.
delete_::DeleteOutcome remove_chosen(const Engine& engine, std::vector<CleanupItem> items,
                                     const stdfs::path& p, DeleteMode mode) {
    bool found = false;
    for (CleanupItem& item : items) {
        item.selected = item.path == p;
        found = found || (item.selected && !item.lock);
    }
    if (!found) throw std::runtime_error("no free item at " + p.string());
    palvo_core::Progress progress;
    auto outcome =
        delete_::execute(engine,
                         delete_::DeleteJob{.items = std::move(items),
                                            .command = std::string(delete_::kCleanupCommand),
                                            .mode = mode},
                         progress, palvo_core::CancelToken());
    if (!outcome) throw std::runtime_error("execute: " + outcome.error().message());
    return std::move(*outcome);
}

std::vector<std::string> skip_codes(const delete_::DeleteOutcome& outcome) {
    std::vector<std::string> codes;
    for (const auto& detail : outcome.skip_details) codes.push_back(detail.code);
    return codes;
}

// A file of 5 bytes at `rel` below the home, or a folder there holding one.
stdfs::path made(EngineFixture& f, const char* rel, bool file) {
    return file ? f.home.file(rel, 5) : f.home.file(stdfs::path(rel) / "old", 5).parent_path();
}

// Puts a new folder holding "new" in the place of the folder or file `p`.
void replace(EngineFixture& f, const stdfs::path& p) {
    stdfs::remove_all(p);
    f.home.file(p / "new", 3);
}

palvo_core::file_time::Timestamp change_time(const stdfs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    return palvo_core::file_time::changed(st);
}

// Moves `p` to `away` and back until its change time is another (the file
// system's clock may tick coarsely): the same entry, left and returned.
void out_and_back(const stdfs::path& p, const stdfs::path& away) {
    const auto before = change_time(p);
    for (int tries = 0; tries < 1000; ++tries) {
        stdfs::rename(p, away);
        stdfs::rename(away, p);
        if (change_time(p) != before) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("the change time of " + p.string() + " never moved");
}

const std::vector<std::string> kRefused{std::string(delete_::kSkipChangedSinceScan)};

// Another entry at the scanned path is refused and kept; what an application
// writes into its cache after the scan changes no item.
TEST(ScanIdentity, AnotherEntryAtThePathIsRefusedAndACacheWrittenToIsRemoved) {
    enum class After { Replaced, WrittenTo };
    struct Case {
        const char* what;
        const char* rel;
        bool file;
        After after;
    };
    for (const Case& c : {
             Case{"a Trash entry replaced", ".Trash/com.example.editor", false, After::Replaced},
             Case{"a cache folder replaced", "Library/Caches/com.example.editor", false,
                  After::Replaced},
             Case{"a cache file replaced", "Library/Caches/editor.db", true, After::Replaced},
             Case{"a folder whose contents are the item, replaced",
                  "Library/Logs/com.example.editor", false, After::Replaced},
             Case{"a cache folder given a new file", "Library/Caches/com.example.editor", false,
                  After::WrittenTo},
             Case{"a cache file appended to", "Library/Caches/editor.db", true, After::WrittenTo},
             Case{"a folder whose contents are the item, grown", "Library/Logs/com.example.editor",
                  false, After::WrittenTo},
         }) {
        for (const DeleteMode mode : kModes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
            EngineFixture f;
            const stdfs::path p = made(f, c.rel, c.file);
            const Engine engine = cleanup_engine(f);
            const auto items = cleanup_scan(engine);
            if (c.after == After::Replaced) {
                replace(f, p);
            } else if (c.file) {
                std::ofstream(p, std::ios::app) << "more";
            } else {
                f.home.file(p / "fresh", 7);
            }
            const auto outcome = remove_chosen(engine, items, p, mode);
            if (c.after == After::Replaced) {
                EXPECT_EQ(skip_codes(outcome), kRefused);
                EXPECT_EQ(outcome.summary.removed, 0u);
                EXPECT_FALSE(outcome.summary.session_id);
                EXPECT_TRUE(present(p / "new"));
            } else {
                EXPECT_TRUE(outcome.skip_details.empty());
                EXPECT_EQ(outcome.summary.removed, 1u);
                EXPECT_FALSE(present(c.file ? p : p / "fresh"));
            }
        }
    }
}

// An item History offers again (it left the Trash, then another run put the
// same folder back under the same name) is not the entry the scan judged.
TEST(ScanIdentity, ATrashEntryThatLeftAndCameBackIsRefused) {
    for (const DeleteMode mode : kModes) {
        SCOPED_TRACE(mode_name(mode));
        EngineFixture f;
        const stdfs::path entry =
            f.home.file(".Trash/com.example.editor/cache.db", 5).parent_path();
        const stdfs::path restored = f.home.dir("Library/Caches") / "com.example.editor";
        const Engine engine = cleanup_engine(f);
        const auto items = cleanup_scan(engine);
        struct stat before {};
        ASSERT_EQ(::lstat(entry.c_str(), &before), 0);
        out_and_back(entry, restored);
        struct stat after {};
        ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);

        const auto outcome = remove_chosen(engine, items, entry, mode);
        EXPECT_EQ(skip_codes(outcome), kRefused);
        EXPECT_TRUE(present(entry / "cache.db"));
    }
}

// Deep clean and uninstall plans keep what they judged as the cleanup does.
TEST(ScanIdentity, PlannedItemsReplacedAfterThePlanAreRefused) {
    struct Case {
        const char* what;
        std::function<std::vector<CleanupItem>(EngineFixture&, const Engine&)> plan;
        const char* rel;
    };
    const auto deep_clean = [](EngineFixture& f, const Engine& engine) {
        palvo_core::Progress progress;
        auto report = purge::scan(engine,
                                  purge::PurgeOptions{.min_age = std::nullopt,
                                                      .max_depth = std::nullopt,
                                                      .roots = {f.home.resolve("code")},
                                                      .all = true},
                                  progress, palvo_core::CancelToken());
        if (!report) throw std::runtime_error("deep clean: " + report.error().message());
        return std::move(report->items);
    };
    const auto uninstall_plan = [](EngineFixture& f, const Engine& engine) {
        palvo_core::AppInfo app;
        app.name = "Editor";
        app.bundle_id = "com.example.editor";
        app.path = f.home.resolve("Applications/Editor.app");
        app.source = "Applications";
        palvo_core::Progress progress;
        return uninstall::build_plan(engine, app, progress, palvo_core::CancelToken()).items;
    };
    for (const Case& c :
         {Case{"a deep clean artefact", deep_clean, "code/app/node_modules"},
          Case{"an application", uninstall_plan, "Applications/Editor.app"},
          Case{"an application's leftover", uninstall_plan, "Library/Caches/com.example.editor"}}) {
        for (const DeleteMode mode : kModes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
            EngineFixture f;
            f.home.file("code/app/package.json", 2);
            f.home.file("code/app/node_modules/x/index.js", 5);
            f.home.file("Applications/Editor.app/Contents/Info.plist", 5);
            f.home.file("Library/Caches/com.example.editor/cache.db", 5);
            f.platform.set_leftover_roots({LeftoverRoot{f.home.resolve("Library/Caches"), 0,
                                                        MatchBy::BundleId, Category::Leftovers}});
            const Engine engine = f.engine();
            const auto items = c.plan(f, engine);
            const stdfs::path p = f.home.resolve(c.rel);
            replace(f, p);
            const auto outcome = remove_chosen(engine, items, p, mode);
            EXPECT_EQ(skip_codes(outcome), kRefused);
            EXPECT_TRUE(present(p / "new"));
        }
    }
}

}  // namespace
}  // namespace palvo_engine
