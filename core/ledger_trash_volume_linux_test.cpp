// Tests of what History and undo make of a Trash on a volume of its own: an
// ext4 image with 128-byte inodes (no birth times, inode numbers handed out
// again), loop-mounted, or a tmpfs, in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "testing/fixture.hpp"
#include "testing/ledger_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using palvo_testing::TempHome;

constexpr int kSkip = 77;

// Makes the image and mounts it on `at`; false where the machine refuses.
bool mount_ext4(const fs::path& image, const fs::path& at) {
    const std::string make =
        "mkfs.ext4 -q -F -I 128 -b 1024 '" + image.native() + "' 4M >/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    return std::system(("mount -o loop '" + image.native() + "' '" + at.native() + "'").c_str()) ==
           0;
}

Session run_of(const std::string& id, const fs::path& from, const fs::path& trashed) {
    Session s;
    s.id = id;
    s.started = "2024-05-01T10:00:00+00:00";
    s.command = "Palvo · Cleanup";
    s.entries = {{from, model::ItemKind::Path, 1, 4096, trashed, "caches", Identity::of(trashed)}};
    s.removed = 1;
    return s;
}

// The folder `at` made again, on the inode number `inode` (the file system
// hands freed numbers out again): folders are made until one gets it.
bool on_inode(const fs::path& at, std::uint64_t inode) {
    for (int i = 0; i < 200; ++i) {
        const fs::path made = at.parent_path() / ("spare-" + std::to_string(i));
        fs::create_directory(made);
        if (Identity::of(made)->inode == inode) {
            fs::rename(made, at);
            return true;
        }
    }
    return false;
}

// Each step answers 0, or the number of the check that failed.
int trash_on_its_own_volume(const fs::path& home, const fs::path& image, const fs::path& trash) {
    const TrashScope scope{home, 0};
    // A folder of the run, in the Trash.
    const fs::path cache = trash / "cache";
    fs::create_directory(cache);
    const auto recorded = Identity::of(cache);
    if (!recorded) return 1;
    if (recorded->born_ns) return kSkip;  // this file system keeps birth times after all
    Session emptied = run_of("20240501-100000-0001", home / "cache", cache);
    Session kept = run_of("20240501-100000-0002", home / "kept", trash / "kept");
    fs::create_directory(trash / "kept");
    kept.entries[0].identity = Identity::of(trash / "kept");
    if (!write_session(emptied) || !write_session(kept)) return 2;
    if (look_in_trash(emptied.entries[0], scope, 0, false).state != InTrashNow::Yes) return 3;

    // The user empties the Trash and puts a folder of the same name there,
    // which gets the freed inode number.
    fs::remove(cache);
    if (!on_inode(cache, recorded->inode)) return kSkip;
    const TrashLook look = look_in_trash(emptied.entries[0], scope, 0, false);
    if (look.state != InTrashNow::No || look.why != kNotTheSameItem) return 4;
    auto undo = restore_run(emptied.id, scope);
    if (!undo || undo->restored != 0 || undo->skipped != 1) return 5;
    if (!fs::exists(cache) || fs::exists(home / "cache")) return 6;

    // The Trash's volume goes away during a listing: nothing is taken for gone.
    if (::umount2(trash.c_str(), MNT_DETACH) != 0) return 7;
    if (look_in_trash(kept.entries[0], scope, 0, false).state != InTrashNow::Unknown) return 8;
    auto away = load_summary(kept.id);
    if (!away || !restorable(*away, scope)) return 9;
    if (in_trash(kept, scope).unknown != 1 || in_trash(kept, scope).count != 0) return 10;
    // Mounted again, the item is there and the run can still be put back.
    if (std::system(
            ("mount -o loop '" + image.native() + "' '" + trash.native() + "' >/dev/null 2>&1")
                .c_str()) != 0)
        return 11;
    auto back = load_summary(kept.id);
    if (!back || !restorable(*back, scope)) return 12;
    if (in_trash(kept, scope).count != 1) return 13;
    // Taken away from its place and put back by hand: still the same item,
    // still undoable.
    fs::rename(trash / "kept", trash / "elsewhere");
    auto out = load_summary(kept.id);
    if (!out || restorable(*out, scope)) return 14;
    fs::rename(trash / "elsewhere", trash / "kept");
    auto again = load_summary(kept.id);
    if (!again || !restorable(*again, scope)) return 15;
    auto put_back = restore_run(kept.id, scope);
    if (!put_back || put_back->restored != 1 || !fs::exists(home / "kept")) return 16;
    return 0;
}

TEST(LedgerTrashVolume, ReusedInodesAndATrashThatGoesAwayAreToldApart) {
    TempHome home;
    const fs::path trash = home.dir(".Trash");
    const fs::path image = home.root() / "trash.img";
    const int code = palvo_testing::in_mount_namespace(
        [&] { return mount_ext4(image, trash); },
        [&] {
            try {
                return trash_on_its_own_volume(home.home(), image, trash);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 100;
            }
        });
    if (code < 0) GTEST_SKIP() << "a loop-mounted ext4 image is not permitted here";
    if (code == kSkip) GTEST_SKIP() << "the image keeps birth times or hands out no inode again";
    EXPECT_EQ(code, 0) << "check " << code << " failed";
}

// The undo of a run whose items lie in a Trash on another volume: three
// files, then a folder of 1,500 files, each copied back. The undo is killed
// while it copies the folder.
struct KilledCopy {
    const char* what;
    bool clock_moves;  // the undo's clock moves a second and more at each look during the long copy
    bool listed_first;  // History read before the undo is tried again
    std::size_t marked_at_kill;
};

constexpr std::size_t kSmall = 3;
constexpr std::size_t kFolderFiles = 1500;
constexpr std::uint64_t kKilledAtFile = 700;

// Why the check failed, by the code answered.
int fault(int code, const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return code;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

int undo_killed_while_it_copies(const fs::path& home, const fs::path& trash, const KilledCopy& c) {
    using test_support::exists_no_follow;
    const fs::path caches = home / "Library/Caches";
    fs::create_directories(caches);
    Session s;
    s.id = new_session_id();
    s.started = "2024-05-01T10:00:00+00:00";
    s.command = "Palvo · Cleanup";
    auto add = [&](const std::string& name, std::uint64_t allocated) {
        const fs::path in_trash = trash / name;
        s.entries.push_back({caches / name, model::ItemKind::Path, 10, allocated, in_trash,
                             "caches", Identity::of(in_trash)});
        s.allocated_freed += allocated;
        ++s.removed;
    };
    for (std::size_t i = 0; i < kSmall; ++i) {
        const std::string name = "small" + std::to_string(i);
        std::FILE* f = std::fopen((trash / name).c_str(), "w");
        std::fputs(name.c_str(), f);
        std::fclose(f);
        add(name, 4096);
    }
    fs::create_directories(trash / "big/inner");
    for (std::size_t i = 0; i < kFolderFiles; ++i) {
        const fs::path file = trash / "big" / (i % 2 ? "inner" : "") / ("f" + std::to_string(i));
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("x", f);
        std::fclose(f);
    }
    constexpr std::uint64_t kBig = 1'000'000;
    add("big", kBig);
    if (!write_session(s)) return fault(1, "the session was not written");
    const fs::path big = caches / "big";
    const fs::path beside = caches / undo_copy_name(s.id, kSmall);

    const pid_t child = ::fork();
    if (child < 0) return fault(2, "no fork");
    if (child == 0) {
        bool long_copy = false;
        auto now = std::chrono::steady_clock::now();
        const detail::UndoHooks hooks{
            .now =
                [&] {
                    if (c.clock_moves && long_copy) now += std::chrono::seconds(2);
                    return now;
                },
            .copying =
                [&](std::uint64_t made) {
                    long_copy = made > 1;
                    if (made == kKilledAtFile) ::raise(SIGKILL);
                },
        };
        (void)detail::restore_run_with(s.id, TrashScope{home, 0}, hooks);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return fault(3, "the undo was not killed");

    auto marked = [&] {
        const auto file = load_session(s.id);
        return file ? static_cast<std::size_t>(
                          std::count_if(file->entries.begin(), file->entries.end(),
                                        [](const LedgerEntry& e) { return e.restored; }))
                    : 99;
    };
    // No half item at the folder's place: the cut copy stands beside it,
    // under the undo's own name, and the folder is whole in the Trash.
    if (exists_no_follow(big)) return fault(4, "a half folder stands at its place");
    if (!exists_no_follow(beside)) return fault(5, "no copy beside the place");
    if (files_in(trash / "big") != kFolderFiles) return fault(6, "the Trash lost files");
    for (std::size_t i = 0; i < kSmall; ++i)
        if (!exists_no_follow(s.entries[i].path)) return fault(7, "a small item is not back");
    if (marked() != c.marked_at_kill)
        return fault(8, std::to_string(marked()) + " marked at the kill");

    const TrashScope scope{home, 0};
    if (c.listed_first) {
        // The read heals: the copy beside goes, the copies put back are
        // marked, and only the folder counts as freed and restorable.
        auto listed = load_summary(s.id);
        if (!listed) return fault(9, "the run does not list");
        if (exists_no_follow(beside)) return fault(10, "the read left the copy beside");
        if (marked() != kSmall) return fault(11, std::to_string(marked()) + " marked after a read");
        if (listed->kept.allocated != kBig)
            return fault(12, std::to_string(listed->kept.allocated) + " bytes freed after a read");
        if (!restorable(*listed, scope) || in_trash(*load_session(s.id), scope).count != 1)
            return fault(13, "the folder is not restorable");
        if (exists_no_follow(run_file(s.id, RunFile::Undo))) return fault(14, "notes stay");
    }
    auto again = restore_run(s.id, scope);
    if (!again || again->restored != 1 || again->skipped != kSmall)
        return fault(15, "the second undo did not put the folder back alone");
    for (const auto& [place, why] : again->skipped_items)
        if (why.code != kAlreadyRestored) return fault(16, place.native() + ": " + why.code);
    if (exists_no_follow(beside)) return fault(17, "a copy stays beside the place");
    if (!exists_no_follow(big) || files_in(big) != kFolderFiles)
        return fault(18, "the folder is not back whole");
    if (exists_no_follow(trash / "big")) return fault(19, "the folder stays in the Trash");
    if (marked() != kSmall + 1) return fault(20, std::to_string(marked()) + " marked at the end");
    if (kept_freed(*load_session(s.id)).allocated != 0) return fault(21, "bytes still freed");
    if (exists_no_follow(run_file(s.id, RunFile::Undo))) return fault(22, "notes stay at the end");
    return 0;
}

TEST(LedgerTrashVolume, AnUndoKilledWhileItCopiesBackLeavesNoHalfItemAndNoLostMark) {
    const KilledCopy cases[] = {
        {"marks written while the copy goes, then listed", true, true, kSmall},
        {"no mark written before the kill, then listed", false, true, 0},
        {"no mark written before the kill, then undone again", false, false, 0},
    };
    for (const KilledCopy& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path trash = home.dir(".Trash");
        const int code = palvo_testing::in_mount_namespace(
            [&] { return ::mount("palvo-test", trash.c_str(), "tmpfs", 0, "size=64m") == 0; },
            [&] {
                try {
                    return undo_killed_while_it_copies(home.home(), trash, c);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    return 100;
                }
            });
        if (code < 0) GTEST_SKIP() << "mounting a file system is not permitted here";
        EXPECT_EQ(code, 0) << "check " << code << " failed";
    }
}

}  // namespace
}  // namespace palvo_core::ledger
