// Tests of History and undo on a Trash whose file system keeps neither birth
// times nor inode generations (ramfs, as FAT and NFS): a folder of the run
// that changed in the Trash cannot be told from a new one on its inode, so
// it is counted as possibly there and left for the user, never taken for gone.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "testing/fixture.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using palvo_testing::TempHome;

constexpr int kSkip = 77;

Session run_of(const fs::path& from, const fs::path& trashed) {
    Session s;
    s.id = new_session_id();
    s.started = "2024-05-01T10:00:00+00:00";
    s.command = "Palvo · Cleanup";
    s.entries = {{from, model::ItemKind::Path, 1, 4096, trashed, "caches", Identity::of(trashed)}};
    s.removed = 1;
    s.allocated_freed = 4096;
    return s;
}

// A file added inside, and the folder's time later than recorded whatever
// the clock's grain.
void change_inside(const fs::path& folder) {
    std::FILE* f = std::fopen((folder / ".DS_Store").c_str(), "w");
    if (f != nullptr) std::fclose(f);
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::hours(1));
}

// Each step answers 0, or the number of the check that failed.
int folders_changed_in_the_trash(const fs::path& home, const fs::path& trash) {
    const TrashScope scope{home, 0};
    const fs::path cache = trash / "cache";
    fs::create_directory(cache);
    const auto recorded = Identity::of(cache);
    if (!recorded) return 1;
    if (recorded->born_ns || recorded->generation) return kSkip;
    Session changed = run_of(home / "Library/Caches/cache", cache);
    const fs::path still = trash / "still";
    fs::create_directory(still);
    Session unchanged = run_of(home / "Library/Caches/still", still);
    if (!write_session(changed) || !write_session(unchanged)) return 2;

    // As it was, it is the run's own folder; changed, nothing tells.
    if (look_in_trash(changed.entries[0], scope, 0, false).state != InTrashNow::Yes) return 3;
    change_inside(cache);
    const TrashLook look = look_in_trash(changed.entries[0], scope, 0, false);
    if (look.state != InTrashNow::Unknown || look.why != kCannotTell) return 4;
    const InTrash counted = in_trash(changed, scope);
    if (counted.unknown != 1 || counted.count != 0) return 5;
    if (counted.unknown_causes != decltype(counted.unknown_causes){{kCannotTell, 1}}) return 5;
    // Listed with why, and where it lies for the user to take out.
    auto listed = load_summary(changed.id);
    Message listed_why;
    if (!listed || !restorable(*listed, scope, &listed_why)) return 6;
    if (listed_why != cannot_tell("~/.Trash/cache")) return 6;

    // The undo leaves it, saying where it lies for the user to take out.
    auto undo = restore_run(changed.id, scope);
    if (!undo || undo->restored != 0 || undo->skipped != 1) return 7;
    const Message& why = undo->skipped_items[0].second;
    if (why.code != kCannotTell || why.args != std::vector<std::string>{"~/.Trash/cache"}) return 8;
    if (!fs::exists(cache / ".DS_Store") || fs::exists(home / "Library/Caches/cache")) return 9;
    auto still_listed = load_summary(changed.id);
    if (!still_listed || !restorable(*still_listed, scope)) return 10;

    // An unchanged folder goes back.
    auto put_back = restore_run(unchanged.id, scope);
    if (!put_back || put_back->restored != 1 || !fs::is_directory(home / "Library/Caches/still"))
        return 11;

    // A killed run's journal is read by the same rule: the folder it told,
    // changed since in the Trash, is listed, and stays as unsure there.
    const fs::path went = home / "went";
    fs::create_directories(went);
    Session killed;
    killed.id = new_session_id();
    killed.command = "Palvo · Cleanup";
    killed.started = "2024-05-01T10:00:00+00:00";
    {
        RunningSession running(killed);
        if (!running.start()) return 12;
        LedgerEntry told{.path = went,
                         .kind = model::ItemKind::Path,
                         .logical = 1,
                         .allocated = 4096,
                         .trash_path = trash / "went",
                         .category = "caches",
                         .identity = Identity::of(went)};
        // Across volumes the Trash holds a copy: it is what is told.
        fs::copy(went, trash / "went");
        fs::remove(went);
        told.identity = Identity::of(trash / "went");
        if (!running.intend(told, true)) return 13;
    }
    change_inside(trash / "went");
    const auto read = load_session(killed.id);
    if (!read || read->entries.size() != 1) return 14;
    const TrashLook killed_look = look_in_trash(read->entries[0], scope, 0, false);
    if (killed_look.state != InTrashNow::Unknown || killed_look.why != kCannotTell) return 15;
    return 0;
}

TEST(LedgerRamfsTrash, AFolderChangedInATrashThatKeepsNoBirthTimeIsNeverTakenForGone) {
    TempHome home;
    const fs::path trash = home.dir(".Trash");
    const int code = palvo_testing::in_mount_namespace(
        [&] { return ::mount("ramfs", trash.c_str(), "ramfs", 0, nullptr) == 0; },
        [&] {
            try {
                return folders_changed_in_the_trash(home.home(), trash);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 100;
            }
        });
    if (code < 0) GTEST_SKIP() << "mounting ramfs is not permitted here";
    if (code == kSkip) GTEST_SKIP() << "this ramfs keeps a birth time or a generation";
    EXPECT_EQ(code, 0) << "check " << code << " failed";
}

}  // namespace
}  // namespace palvo_core::ledger
