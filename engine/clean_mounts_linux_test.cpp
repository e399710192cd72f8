// The cleanup scan and the removal of its items around a volume mounted
// inside an item, in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace palvo_engine::clean
