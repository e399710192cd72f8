// The cleanup scan and the removal of its items around a volume mounted
// inside an item, in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "core/paths.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_engine::clean {
namespace {

using palvo_core::LockReason;
using palvo_rules::Rule;
using testing::EngineFixture;
using testing::rule;

const CleanupItem* find(const ScanReport& report, const path& p) {
    auto it = std::find_if(report.items.begin(), report.items.end(),
                           [&](const CleanupItem& i) { return i.path == p; });
    return it == report.items.end() ? nullptr : &*it;
}

bool has_note(const CleanupItem& item, std::string_view code) {
    return std::any_of(item.notes.begin(), item.notes.end(),
                       [&](const palvo_core::Message& m) { return m.code == code; });
}

// A cache folder with a folder of the same device bound inside it: the scan
// counts the folder's own file only. Moving it to the Trash would take the
// mount along, so with the Trash chosen it is locked, and a Trash removal of
// it is refused with that reason, moving nothing; a permanent removal takes
// what is the folder's own, stops at the mount and says so.
TEST(CleanScanMounts, AFolderHoldingABindMountIsMeasuredAndRemovedWithoutIt) {
    EngineFixture f;
    const path app = f.home.dir("Library/Caches/app");
    f.home.file("Library/Caches/app/own.bin", 30000);
    const path mounted = f.home.dir("Library/Caches/app/mnt");
    const path outside_file = f.home.file("outside/data.bin", 50000);
    const Rule caches = rule("caches", {"~/Library/Caches/*"});

    const path outside = outside_file.parent_path();
    const auto bind = [&] {
        return ::mount(outside.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    const int code = palvo_testing::in_mount_namespace(bind, [&] {
        int bad = 0;
        CleanupItem measured;
        for (const auto mode : {palvo_core::DeleteMode::Trash, palvo_core::DeleteMode::Permanent}) {
            palvo_core::Settings settings;
            settings.delete_mode = mode;
            const Engine engine = f.engine_with({caches}, settings);
            auto report = scan(engine, {}, Progress{}, CancelToken{});
            const CleanupItem* item = report ? find(*report, app) : nullptr;
            if (item == nullptr) return 100;
            // 30,000 bytes and one file, never the mounted 50,000.
            if (item->size != 30000 || item->unreadable != 0) bad |= 1;
            const bool trash = mode == palvo_core::DeleteMode::Trash;
            if (trash && (item->lock != LockReason::Protected || item->selected ||
                          !has_note(*item, "holds-mounted-volume")))
                bad |= 2;
            if (!trash &&
                (item->lock || !item->selected || !has_note(*item, "mounted-volume-not-counted")))
                bad |= 4;
            measured = *item;
        }

        // Chosen for the Trash all the same: refused, nothing moves.
        CleanupItem chosen = measured;
        chosen.lock.reset();
        chosen.selected = true;
        const Engine engine = f.engine_with({caches});
        auto trashed = delete_::execute(
            engine, delete_::DeleteJob{{chosen}, "test", palvo_core::DeleteMode::Trash}, Progress{},
            CancelToken{});
        if (!trashed || trashed->summary.failed != 1 || trashed->summary.allocated_freed != 0 ||
            trashed->summary.error_codes.size() != 1 ||
            trashed->summary.error_codes[0].args !=
                std::vector<std::string>{chosen.display_path(), "refused-path",
                                         palvo_core::paths::display(app), "holds-mounted-volume"})
            bad |= 8;
        if (!std::filesystem::exists(app / "own.bin") ||
            !std::filesystem::exists(mounted / "data.bin"))
            bad |= 16;

        // For good: the folder's own file goes, the mount and its data stay.
        auto removed = delete_::execute(
            engine, delete_::DeleteJob{{chosen}, "test", palvo_core::DeleteMode::Permanent},
            Progress{}, CancelToken{});
        if (!removed || removed->summary.failed != 1 ||
            removed->summary.allocated_freed != measured.allocated ||
            removed->summary.error_codes.size() != 1 ||
            removed->summary.error_codes[0].args !=
                std::vector<std::string>{chosen.display_path(), "refused-path",
                                         palvo_core::paths::display(mounted), "mounted-volume"})
            bad |= 32;
        if (std::filesystem::exists(app / "own.bin") ||
            !std::filesystem::exists(mounted / "data.bin"))
            bad |= 64;
        return bad;
    });
    if (code < 0) GTEST_SKIP() << "no mount namespace with a bind mount can be made here";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(outside_file));
}

// The mount-point paths below a "files" folder and a `**` folder that the scan
// must leave out, each with the outside data it shows.
struct Mounted {
    path bound_folder;  // a folder of the same device bound inside
    path tmpfs;         // another volume mounted inside
    path bound_file;    // a file bound over a file inside
};

bool write_file(const path& p) {
    std::ofstream out(p);
    out << std::string(4000, 'v');
    return static_cast<bool>(out);
}

bool make_mounts(const Mounted& m, const path& outside_folder, const path& outside_file) {
    return ::mount(outside_folder.c_str(), m.bound_folder.c_str(), nullptr, MS_BIND, nullptr) ==
               0 &&
           ::mount("palvo-test", m.tmpfs.c_str(), "tmpfs", 0, "size=1m") == 0 &&
           ::mount(outside_file.c_str(), m.bound_file.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::vector<std::string> left_out_warnings(const Progress& progress) {
    std::vector<std::string> out;
    for (auto& event : progress.drain()) {
        const auto* warning = std::get_if<palvo_core::progress::Warning>(&event);
        if (warning != nullptr && warning->coded &&
            warning->coded->code == "mounted-volume-left-out")
            out.push_back(warning->coded->args.at(0));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A "files" rule and a `**` rule over folders that hold a bind mount of a
// folder of the same device, a tmpfs, and a file bound over a file: the scan
// offers the folders' own files only, counts nothing mounted, says what it
// left out; removing everything it offered, in either way, leaves every
// mounted file where it was.
TEST(CleanScanMounts, FilesAndStarStarRulesLeaveEveryMountPointOut) {
    for (const auto mode : {palvo_core::DeleteMode::Trash, palvo_core::DeleteMode::Permanent}) {
        SCOPED_TRACE(mode == palvo_core::DeleteMode::Trash ? "trash" : "permanent");
        EngineFixture f;
        const path outside_file = f.home.file("outside/precious.bin", 50000);
        const path outside_folder = f.home.dir("outside/keep");
        f.home.file("outside/keep/thesis.txt", 7000);
        const auto fill = [&](const std::string& at) {
            f.home.file(at + "/old.crash", 3000);
            f.home.file(at + "/deep/older.crash", 2000);
            f.home.file(at + "/covered.log", 10);
            return Mounted{f.home.dir(at + "/mnt"), f.home.dir(at + "/deep/tmp"),
                           f.home.home() / (at + "/covered.log")};
        };
        const Mounted files_at = fill("Library/Logs/DiagnosticReports/app");
        const Mounted star_at = fill("Library/Logs/other");
        const Rule files_rule =
            rule("reports", {"~/Library/Logs/DiagnosticReports/*"}, palvo_rules::RuleMode::Files);
        const Rule star_rule =
            rule("logs", {"~/Library/Logs/other/**"}, palvo_rules::RuleMode::Files);

        const int code = palvo_testing::in_mount_namespace(
            [&] {
                return make_mounts(files_at, outside_folder, outside_file) &&
                       make_mounts(star_at, outside_folder, outside_file) &&
                       write_file(files_at.tmpfs / "volume.bin") &&
                       write_file(star_at.tmpfs / "volume.bin");
            },
            [&] {
                int bad = 0;
                palvo_core::Settings settings;
                settings.delete_mode = mode;
                const Engine engine = f.engine_with({files_rule, star_rule}, settings);
                const Progress progress;
                auto report = scan(engine, {}, progress, CancelToken{});
                if (!report) return 100;
                std::vector<CleanupItem> chosen;
                std::uint64_t total = 0;
                for (const CleanupItem& item : report->items) {
                    const std::string shown = palvo_core::paths::display(item.path);
                    for (const Mounted* m : {&files_at, &star_at}) {
                        for (const path& at : {m->bound_folder, m->tmpfs, m->bound_file}) {
                            if (palvo_core::paths::is_at_or_inside(
                                    at, item.path, palvo_core::paths::CaseRule::Sensitive))
                                bad |= 1;
                        }
                    }
                    total += item.size;
                    if (item.lock) bad |= 2;
                    chosen.push_back(item);
                }
                // Each folder's two crash reports, nothing else.
                if (total != 2 * (3000 + 2000)) bad |= 4;
                std::vector<std::string> expected;
                for (const Mounted* m : {&files_at, &star_at}) {
                    for (const path& at : {m->bound_folder, m->tmpfs, m->bound_file})
                        expected.push_back(palvo_core::paths::display(at));
                }
                std::sort(expected.begin(), expected.end());
                if (left_out_warnings(progress) != expected) bad |= 8;

                auto removed = delete_::execute(engine, delete_::DeleteJob{chosen, "test", mode},
                                                Progress{}, CancelToken{});
                if (!removed || removed->summary.failed != 0) bad |= 16;
                for (const Mounted* m : {&files_at, &star_at}) {
                    if (!std::filesystem::exists(m->bound_folder / "thesis.txt") ||
                        !std::filesystem::exists(m->tmpfs / "volume.bin") ||
                        std::filesystem::file_size(m->bound_file) != 50000)
                        bad |= 32;
                }
                return bad;
            });
        if (code == 255) GTEST_SKIP() << "no mount namespace with these mounts can be made here";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::filesystem::file_size(outside_file), 50000U);
        EXPECT_TRUE(std::filesystem::exists(outside_folder / "thesis.txt"));
    }
}

// An item already in the Trash that holds a mount is removed for good in
// either way, so it is not locked for the mount: emptying it takes its own
// files and stops at the mount, whose data stays.
TEST(CleanScanMounts, ATrashItemHoldingAMountIsEmptiedUpToTheMount) {
    EngineFixture f;
    const path item = f.home.dir(".Trash/old-cache");
    f.home.file(".Trash/old-cache/own.bin", 30000);
    const path mounted = f.home.dir(".Trash/old-cache/mnt");
    const path covered = f.home.file(".Trash/old-cache/covered.bin", 10);
    const path outside_folder = f.home.dir("outside/keep");
    f.home.file("outside/keep/data.bin", 5000);
    const path outside_file = f.home.file("outside/precious.bin", 50000);
    const Rule trash =
        rule("trash", {"~/.Trash/*"}, palvo_rules::RuleMode::Path, palvo_core::Category::Trash);

    const int code = palvo_testing::in_mount_namespace(
        [&] {
            return ::mount(outside_folder.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) ==
                       0 &&
                   ::mount(outside_file.c_str(), covered.c_str(), nullptr, MS_BIND, nullptr) == 0;
        },
        [&] {
            int bad = 0;
            const Engine engine = f.engine_with({trash});
            auto report = scan(engine, {}, Progress{}, CancelToken{});
            const CleanupItem* found = report ? find(*report, item) : nullptr;
            if (found == nullptr) return 100;
            if (found->lock || !found->selected || found->size != 30000 ||
                !has_note(*found, "mounted-volume-not-counted"))
                bad |= 1;
            auto removed = delete_::execute(
                engine, delete_::DeleteJob{{*found}, "test", palvo_core::DeleteMode::Trash},
                Progress{}, CancelToken{});
            if (!removed || removed->summary.failed != 1 ||
                removed->summary.error_codes.size() != 1 ||
                removed->summary.error_codes[0].args.at(3) != "mounted-volume")
                bad |= 2;
            if (std::filesystem::exists(item / "own.bin") ||
                !std::filesystem::exists(mounted / "data.bin") ||
                std::filesystem::file_size(covered) != 50000)
                bad |= 4;
            return bad;
        });
    if (code == 255) GTEST_SKIP() << "no mount namespace with a bind mount can be made here";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(outside_folder / "data.bin"));
    EXPECT_EQ(std::filesystem::file_size(outside_file), 50000U);
}

}  // namespace
}  // namespace palvo_engine::clean
