// The main road end to end on a fixture home: scan every category with the
// built-in rules, remove everything that may be removed, and undo. Whatever
// the user keeps (documents, photos, a git project, what links lead to, the
// whitelist, a mounted volume, a running browser's cache) must survive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine {
namespace {

namespace ledger = palvo_core::ledger;
using palvo_core::AppInfo;
using palvo_core::CancelToken;
using palvo_core::DeleteMode;
using palvo_core::Progress;
using palvo_platform::LeftoverRoot;
using palvo_testing::present;
using palvo_testing::read_text;
using testing::EngineFixture;

// Files the user keeps, relative to the home folder, each with its own text.
const char* const kCanaries[] = {
    "Documents/report.docx",
    "Documents/Notes/todo.txt",
    "Pictures/Photos Library.photoslibrary/originals/IMG_0001.jpg",
    "Pictures/holiday.jpg",
    "Desktop/draft.txt",
    "Downloads/setup.dmg",
    "Library/Mobile Documents/com~apple~CloudDocs/plan.txt",
    ".ssh/id_ed25519",
    "code/app/.git/HEAD",
    "code/app/src/main.c",
    "Library/Application Support/Slack/storage/db.sqlite",
    "Library/Preferences/com.installed.app.plist",
    "Library/Application Support/com.installed.app/data.json",
    // whitelisted: a cache the rules name directly, and one inside a folder another rule names
    "Library/Caches/com.example.keep/data.bin",
    ".cache/pip/keep-wheel/wheel.whl",
    // whitelisted inside folders the rules offer whole: by exact path and by a wildcard
    "Library/Caches/com.editor/my-license.key",
    "Library/Caches/com.tool/sub/serial.txt",
    // the root of a mounted volume that a rule pattern reaches
    "Library/Caches/MountedDisk/disk-file.txt",
    // the cache of a browser that is running, and its folder's other content
    "Library/Caches/Google/Chrome/Default/Cache/data_0",
    "Library/Caches/Google/Updater/state",
};

// Regenerable junk that a rule of each reachable built-in category finds.
const char* const kJunk[] = {
    "Library/Caches/com.example.app/cache.db",                           // user-cache
    ".cache/someapp/blob",                                               // dot-cache
    ".cache/pip/http/abc",                                               // python-caches
    "Library/Application Support/Slack/Cache/c1",                        // chat-caches
    "Library/Caches/Adobe/media.cache",                                  // creative-caches
    "Library/Logs/Claude/claude.log",                                    // ai-app-caches
    "Library/Caches/Firefox/Profiles/abc.default/cache2/entry",          // firefox-cache
    "Library/Caches/com.apple.Safari/WebKitCache/blob",                  // safari-cache
    "Library/WebKit/com.example.web/WebsiteData/ServiceWorkerData/sw1",  // service-workers
    "Library/Logs/app.log",                                              // user-logs
    "Library/Logs/DiagnosticReports/crash1.ips",                         // crash-reports
    "Library/Developer/Xcode/DerivedData/App-abc/Build/x.o",             // xcode-derived-data
    "Library/Developer/Xcode/iOS DeviceSupport/17.0/Symbols/lib",        // xcode-device-support
    ".npm/_cacache/index-v5/aa",                                         // npm-cache
    ".cargo/registry/cache/index/crate.crate",                           // cargo-cache
    "go/pkg/mod/cache/download/mod.zip",                                 // go-cache
    "Library/Caches/Homebrew/downloads/bottle.tar.gz",                   // brew-cache
    ".Trash/old-download.zip",                                           // user-trash
    "Library/Preferences/com.gone.tool.plist",                           // orphaned leftover
    "Library/Application Support/com.gone.tool/state.json",              // orphaned leftover
};

struct Canary {
    path file;
    std::string text;
};

class CanaryHome {
  public:
    EngineFixture f;
    std::vector<Canary> canaries;
    std::vector<path> junk;
    path outside;

    CanaryHome() {
        for (const char* rel : kCanaries) {
            const std::string text = std::string("keep ") + rel;
            canaries.push_back({f.home.text_file(rel, text), text});
        }
        outside = f.home.root() / "outside";
        canaries.push_back({f.home.text_file(outside / "precious.txt", "outside"), "outside"});
        for (const char* rel : kJunk) junk.push_back(f.home.text_file(rel, "junk"));
        f.home.age(f.home.resolve("Library/Logs/DiagnosticReports/crash1.ips"), 5);

        // Links that lead out of the home folder: matched themselves, or inside a junk folder.
        f.home.link("Library/Caches/linked-out", outside);
        f.home.link("Library/Caches/com.example.app/outside-link", outside);
        f.home.link(".Trash/link-out", outside / "precious.txt");

        f.platform.set_mount_points({"/", f.home.resolve("Library/Caches/MountedDisk")});
        f.platform.set_running_executables(
            {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"});
        AppInfo installed;
        installed.name = "Installed";
        installed.bundle_id = "com.installed.app";
        installed.path = "/Applications/Installed.app";
        f.platform.set_apps({installed});
        f.platform.set_leftover_roots(
            {LeftoverRoot{.path = f.home.resolve("Library/Preferences")},
             LeftoverRoot{.path = f.home.resolve("Library/Application Support")}});
        f.home.text_file(
            f.home.config_dir() / "config.toml",
            "whitelist = [\"~/Library/Caches/com.example.keep\", \"~/.cache/pip/keep-wheel\",\n"
            "    \"~/Library/Caches/com.editor/my-license.key\", "
            "\"~/Library/Caches/*/serial.txt\"]\n");
    }

    void expect_canaries_intact() const {
        for (const auto& c : canaries) {
            EXPECT_TRUE(present(c.file)) << c.file;
            EXPECT_EQ(read_text(c.file), c.text) << c.file;
        }
        EXPECT_TRUE(present(f.home.resolve("Library/Caches"))) << "a protected folder itself";
    }
};

TEST(Canary, ScanAndRemoveEverythingRemovableTouchesOnlyJunkAndUndoPutsItBack) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        CanaryHome home;
        EngineFixture& f = home.f;
        const Engine engine = Engine::create(f.options());
        ASSERT_TRUE(engine.load_errors.empty());
        EXPECT_FALSE(engine.policy.allow_system);

        clean::ScanOptions options;
        options.include_orphans = true;
        Progress progress;
        auto report = clean::scan(engine, options, progress, CancelToken{});
        ASSERT_TRUE(report.has_value()) << report.error().message();
        clean::publish_buckets(*report, progress);
        const auto scanned = clean::sort_for_display(std::move(*report));
        EXPECT_THAT(testing::warnings(progress.drain()), ::testing::IsEmpty());

        std::set<std::string> categories;
        for (const auto& item : scanned.items) {
            ASSERT_TRUE(palvo_core::paths::is_inside(f.home.root(), item.path,
                                                     palvo_core::paths::CaseRule::Insensitive))
                << item.path;
            categories.insert(std::string(item.category.wire_name()));
        }
        EXPECT_THAT(categories, ::testing::ElementsAre("app-caches", "browser-caches", "developer",
                                                       "leftovers", "logs", "trash"));
        // Folders offered whole that hold a whitelisted entry are locked, saying what they hold.
        for (const char* rel :
             {"Library/Caches/com.editor", "Library/Caches/com.tool", ".cache/pip"}) {
            const path folder = f.home.resolve(rel);
            const auto it =
                std::find_if(scanned.items.begin(), scanned.items.end(),
                             [&](const CleanupItem& item) { return item.path == folder; });
            ASSERT_NE(it, scanned.items.end()) << rel;
            EXPECT_EQ(it->lock, palvo_core::LockReason::Whitelisted) << rel;
            EXPECT_THAT(it->note_text().value_or(""),
                        ::testing::StartsWith("contains protected ~/"))
                << rel;
        }

        // The user picks every item that may be picked, off-by-default ones
        // and leftovers included.
        delete_::DeleteJob job{
            .items = scanned.items, .command = std::string(delete_::kCleanupCommand), .mode = mode};
        for (auto& item : job.items) item.selected = !item.lock;
        Progress removal;
        auto outcome = delete_::execute(engine, job, removal, CancelToken{});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->summary.failed, 0u) << ::testing::PrintToString(outcome->summary.errors);

        // Refused at removal time: only the folder holding the running
        // browser's locked cache. Items chosen inside other chosen items are
        // accounted for as gone with them.
        std::set<path> refused;
        std::set<path> covered;
        for (const auto& [p, reason] : outcome->skipped)
            (reason.starts_with("Removed with ~/") ? covered : refused).insert(p);
        EXPECT_EQ(refused, (std::set<path>{f.home.resolve("Library/Caches/Google")}));
        EXPECT_EQ(covered, (std::set<path>{
                               f.home.resolve("Library/Caches/Adobe/media.cache"),
                               f.home.resolve("Library/Caches/Firefox/Profiles/abc.default/cache2"),
                               f.home.resolve("Library/Logs/Claude/claude.log"),
                               f.home.resolve("Library/Logs/DiagnosticReports/crash1.ips")}));

        home.expect_canaries_intact();
        for (const auto& j : home.junk) EXPECT_FALSE(present(j)) << j;
        EXPECT_TRUE(present(f.home.resolve("Library/Caches/linked-out")));
        EXPECT_TRUE(present(f.home.resolve(".Trash/link-out")));

        const auto session = ledger::load_session(*outcome->summary.session_id);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->entries.size(), outcome->summary.removed);
        std::uint64_t trashed = 0;
        for (const auto& entry : session->entries) {
            if (!entry.trash_path) continue;
            ++trashed;
            EXPECT_TRUE(palvo_core::paths::is_inside(f.home.home() / ".Trash", *entry.trash_path,
                                                     palvo_core::paths::CaseRule::Insensitive))
                << entry.path;
        }
        if (mode == DeleteMode::Permanent) {
            EXPECT_EQ(trashed, 0u);
        } else {
            // Only what the Trash held already was removed for good.
            EXPECT_EQ(trashed + 1, session->entries.size());
        }

        // One Trash item was emptied away and another folder took its name:
        // the undo must leave that folder in the Trash.
        std::optional<ledger::LedgerEntry> swapped;
        if (mode == DeleteMode::Trash) {
            for (const auto& entry : session->entries) {
                if (entry.trash_path && entry.kind == palvo_core::ItemKind::Path) {
                    swapped = entry;
                    break;
                }
            }
            ASSERT_TRUE(swapped.has_value());
            const path stranger =
                f.home.text_file(f.home.root() / "stranger" / "mine.txt", "someone else's");
            std::filesystem::remove_all(*swapped->trash_path);
            std::filesystem::rename(stranger.parent_path(), *swapped->trash_path);
        }
        const std::uint64_t expected_back = swapped ? trashed - 1 : trashed;

        auto counts = delete_::restore_session(session->id);
        ASSERT_TRUE(counts.has_value());
        EXPECT_EQ(counts->restored, expected_back);
        EXPECT_EQ(counts->skipped, trashed - expected_back);
        // What was removed for good (the old download that lay in the Trash,
        // or everything of a permanent run) counts apart, never as skipped.
        EXPECT_EQ(counts->permanent, session->entries.size() - trashed);
        for (const auto& entry : session->entries) {
            const bool is_swapped = swapped && entry.path == swapped->path;
            EXPECT_EQ(present(entry.path), entry.trash_path.has_value() && !is_swapped)
                << entry.path;
        }
        if (swapped) {
            EXPECT_EQ(read_text(*swapped->trash_path / "mine.txt"), "someone else's");
            for (const auto& j : home.junk) {
                if (j == f.home.resolve(".Trash/old-download.zip") ||
                    palvo_core::paths::is_inside(swapped->path, j,
                                                 palvo_core::paths::CaseRule::Insensitive))
                    continue;
                EXPECT_EQ(read_text(j), "junk") << j;
            }
        }
        home.expect_canaries_intact();

        // A second undo puts back nothing more.
        auto again = delete_::restore_session(session->id);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->restored, 0u);
        if (swapped) {
            EXPECT_EQ(read_text(*swapped->trash_path / "mine.txt"), "someone else's");
        }
    }
}

// A rule of the contents kind promises that its folder stays: in Trash mode
// the folder's entries go to the Trash one by one, each recorded, and undo
// puts every one of them back into the folder.
TEST(Canary, ContentsInTheTrashKeepTheirFolderAndComeBack) {
    EngineFixture f;
    const path folder = f.home.dir("Library/Caches/com.example.app");
    f.home.text_file("Library/Caches/com.example.app/cache.db", "db");
    f.home.text_file("Library/Caches/com.example.app/blobs/one", "one");
    f.home.text_file("Library/Caches/com.example.app/.hidden", "hidden");
    const Engine engine = Engine::create(f.options());

    palvo_core::CleanupItem item;
    item.path = folder;
    item.label = "com.example.app";
    item.rule_id = "user-cache";
    item.anchors = {f.home.resolve("Library/Caches")};
    item.kind = palvo_core::ItemKind::Contents;
    item.selected = true;
    delete_::DeleteJob job{.items = {item},
                           .command = std::string(delete_::kCleanupCommand),
                           .mode = DeleteMode::Trash};
    auto outcome = delete_::execute(engine, job, Progress{}, CancelToken{});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->summary.removed, 1u) << ::testing::PrintToString(outcome->summary.errors);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    const auto session = ledger::load_session(*outcome->summary.session_id);
    ASSERT_TRUE(session.has_value());
    std::set<path> recorded;
    for (const auto& entry : session->entries) {
        recorded.insert(entry.path);
        ASSERT_TRUE(entry.trash_path.has_value()) << entry.path;
        EXPECT_EQ(entry.trash_path->parent_path(), f.home.home() / ".Trash");
    }
    EXPECT_EQ(recorded,
              (std::set<path>{folder / "cache.db", folder / "blobs", folder / ".hidden"}));

    auto counts = delete_::restore_session(session->id);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->restored, 3u);
    EXPECT_EQ(counts->skipped, 0u);
    EXPECT_EQ(read_text(folder / "cache.db"), "db");
    EXPECT_EQ(read_text(folder / "blobs/one"), "one");
    EXPECT_EQ(read_text(folder / ".hidden"), "hidden");
}

}  // namespace
}  // namespace palvo_engine
