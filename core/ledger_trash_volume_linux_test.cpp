// Tests of what History and undo make of a Trash on a volume of its own: an
// ext4 image with 128-byte inodes (no birth times, inode numbers handed out
// again), loop-mounted in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "core/ledger.hpp"
#include "core/ledger_summary.hpp"
#include "testing/fixture.hpp"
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

}  // namespace
}  // namespace palvo_core::ledger
