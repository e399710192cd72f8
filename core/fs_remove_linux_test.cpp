// Removal that meets a mount made after the scan, and moves to the Trash whose
// source cannot go. The mounts live in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/fs_refusal.hpp"
#include "core/paths.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

bool write_text(const path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    return static_cast<bool>(out);
}

// True when nothing stands in the home Trash of `th`.
bool trash_empty(const TempHome& th) {
    std::error_code ec;
    const path trash = th.home() / ".Trash";
    return !std::filesystem::exists(trash, ec) || std::filesystem::is_empty(trash, ec);
}

// A "contents" item chosen before a volume was mounted over its folder: the
// removal refuses it as a mount point in either mode, and neither what is
// mounted there nor the folder's own entries (hidden beneath) are touched.
TEST(LateMount, AContentsItemMountedOverAfterTheScanIsRefused) {
    struct Case {
        const char* name;
        bool bind;  // a folder outside the home bound there, else a tmpfs
    };
    for (const Case& c : {Case{"tmpfs", false}, Case{"bind mount", true}}) {
        for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(model::wire_name(mode)));
            TempHome th;
            const path anchor = th.dir("Library/Caches");
            const path item = th.dir("Library/Caches/app");
            th.file("Library/Caches/app/own.bin", 3000);
            const path outside = th.dir("outside");
            th.text_file("outside/precious.txt", "precious");
            const CleanupItem chosen = item_at(item, ItemKind::Contents, {anchor});

            const auto mount = [&] {
                if (c.bind)
                    return ::mount(outside.c_str(), item.c_str(), nullptr, MS_BIND, nullptr) == 0;
                return ::mount("palvo-test", item.c_str(), "tmpfs", 0, "size=1m") == 0 &&
                       write_text(item / "precious.txt", "precious");
            };
            const int code = palvo_testing::in_mount_namespace(mount, [&] {
                int bad = 0;
                auto removed =
                    remove_item_with(chosen, mode, SafetyPolicy::user_only(), home_trash_only(th));
                if (removed) bad |= 1;
                if (!removed && (removed.error().refusal() != message::make("mounted-volume") ||
                                 removed.error().path() != item))
                    bad |= 2;
                if (read_all(item / "precious.txt") != "precious") bad |= 4;
                if (!trash_empty(th)) bad |= 8;
                return bad;
            });
            if (code < 0) GTEST_SKIP() << "no mount namespace with a mount can be made here";
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_all(outside / "precious.txt"), "precious");
            EXPECT_TRUE(entry_exists(item / "own.bin"));
        }
    }
}

// The number of entries of the folder `p`.
std::size_t entries_in(const path& p) {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// A volume mounted over a "contents" item while its entries go to the Trash
// one by one: each entry is judged and measured through the folder held, not
// through the path that now leads into the volume; no entry goes once History
// could not name where it was, the entries that stayed make the item fail,
// and what was freed is what went, never the volume's files.
TEST(LateMount, AVolumeMountedOverAContentsItemWhileItEmptiesStopsItAndCountsOnlyWhatWent) {
    TempHome th;
    const path anchor = th.dir("Library/Caches");
    const path item = th.dir("Library/Caches/app");
    std::map<std::string, std::uintmax_t> sizes;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "e" + std::to_string(i);
        sizes[name] = 4096U * static_cast<unsigned>(i + 1);
        th.file(path("Library/Caches/app") / name, sizes[name]);
    }
    const CleanupItem chosen = item_at(item, ItemKind::Contents, {anchor});
    const int code = palvo_testing::in_mount_namespace(
        [] { return true; },
        [&] {
            bool mounted = false;
            // Mounted as the first entry is told, before it moves: the volume
            // holds an entry of the same name as one still to go, and more.
            const BeforeMove mount_over = [&](const Trashed&) -> Result<void> {
                if (!mounted) {
                    mounted = ::mount("palvo-test", item.c_str(), "tmpfs", 0, "size=2m") == 0;
                    for (const auto& entry : sizes)
                        std::ofstream(item / entry.first) << std::string(200000, 'v');
                }
                return {};
            };
            int bad = 0;
            auto removed = remove_item_with(chosen, DeleteMode::Trash, SafetyPolicy::user_only(),
                                            home_trash_only(th), {}, mount_over);
            if (!mounted) return 64;
            if (!removed) return 1;
            if (!removed->failure || removed->failure->refusal() != message::make("mounted-volume"))
                bad |= 2;
            std::uint64_t allocated = 0;
            for (const Trashed& went : removed->trashed) {
                const std::string name = went.from.filename().string();
                if (went.logical != sizes[name] || length_of(went.to) != sizes[name]) bad |= 4;
                allocated += allocated_of(went.to);
            }
            if (removed->freed != allocated || removed->trashed.size() != 1) bad |= 8;
            if (entries_in(th.home() / ".Trash") != removed->trashed.size()) bad |= 16;
            for (const auto& entry : sizes) {
                if (length_of(item / entry.first) != 200000) bad |= 32;
            }
            // Beneath the volume, every entry that did not go is still there.
            if (::umount(item.c_str()) != 0 || entries_in(item) + removed->trashed.size() != 6)
                bad |= 128;
            return bad;
        });
    if (code < 0) GTEST_SKIP() << "no mount namespace with a mount can be made here";
    EXPECT_EQ(code, 0);
}

// The entries of a "contents" item that are mount points (a tmpfs, a file
// bound there) or hold one stay with their volume in either mode; the other
// entries go.
TEST(MountInside, ContentsEntriesThatAreOrHoldMountsStayAndTheRestGo) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(std::string(model::wire_name(mode)));
        TempHome th;
        const path anchor = th.dir("Library/Caches");
        const path item = th.dir("Library/Caches/app");
        th.text_file("Library/Caches/app/loose.txt", "loose");
        th.text_file("Library/Caches/app/holder/own.txt", "own");
        const path mnt = th.dir("Library/Caches/app/holder/mnt");
        const path bound = th.text_file("Library/Caches/app/bound.txt", "placeholder");
        const path outside = th.text_file("outside.txt", "precious");
        const CleanupItem chosen = item_at(item, ItemKind::Contents, {anchor});
        const auto mount = [&] {
            return ::mount("palvo-test", mnt.c_str(), "tmpfs", 0, "size=1m") == 0 &&
                   write_text(mnt / "volume.txt", "volume") &&
                   ::mount(outside.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        const int code = palvo_testing::in_mount_namespace(mount, [&] {
            int bad = 0;
            auto removed =
                remove_item_with(chosen, mode, SafetyPolicy::user_only(), home_trash_only(th));
            if (!removed || !removed->failure) return 1;
            const std::string why = removed->failure->refusal().code;
            if (why != "mounted-volume" && why != "holds-mounted-volume") bad |= 2;
            if (entry_exists(item / "loose.txt")) bad |= 4;
            if (read_all(mnt / "volume.txt") != "volume") bad |= 8;
            if (read_all(bound) != "precious") bad |= 16;
            if (mode == DeleteMode::Trash) {
                if (removed->trashed.size() != 1 || entries_in(th.home() / ".Trash") != 1)
                    bad |= 32;
                if (read_all(item / "holder/own.txt") != "own") bad |= 64;
            }
            return bad;
        });
        if (code < 0) GTEST_SKIP() << "no mount namespace with a mount can be made here";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_all(outside), "precious");
    }
}

// A move across volumes copies its item, and the copy never takes a mount
// point along, one on the item's own device (a bind mount) included: the
// move is refused, nothing stays at the destination and the item and what is
// mounted in it are as they were.
TEST(MountInside, AMoveAcrossVolumesThatMeetsAMountCopiesNothing) {
    enum class Where { FolderInside, FileInside, TheItemItself };
    struct Case {
        Where where;
        const char* refusal;
    };
    for (const Case& c : {Case{Where::FolderInside, "holds-mounted-volume"},
                          Case{Where::FileInside, "holds-mounted-volume"},
                          Case{Where::TheItemItself, "mounted-volume"}}) {
        SCOPED_TRACE(static_cast<int>(c.where));
        TempHome th;
        OtherVolume other(th.root());
        if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
        const path item = other.root() / "Project";
        std::filesystem::create_directories(item / "sub/mnt");
        ASSERT_TRUE(write_text(item / "a.txt", "a"));
        ASSERT_TRUE(write_text(item / "sub/bound.txt", "placeholder"));
        const path outside = other.root() / "outside";
        std::filesystem::create_directories(outside);
        ASSERT_TRUE(write_text(outside / "precious.txt", "precious"));
        const path destination = th.home() / "moved";
        const auto mount = [&] {
            switch (c.where) {
                case Where::FolderInside:
                    return ::mount(outside.c_str(), (item / "sub/mnt").c_str(), nullptr, MS_BIND,
                                   nullptr) == 0;
                case Where::FileInside:
                    return ::mount((outside / "precious.txt").c_str(),
                                   (item / "sub/bound.txt").c_str(), nullptr, MS_BIND,
                                   nullptr) == 0;
                case Where::TheItemItself:
                    return ::mount(outside.c_str(), item.c_str(), nullptr, MS_BIND, nullptr) == 0;
            }
            return false;
        };
        const int code = palvo_testing::in_mount_namespace(mount, [&] {
            int bad = 0;
            auto moved = move_path(item, destination);
            if (moved) return 1;
            if (moved.error().refusal() != message::make(c.refusal)) bad |= 2;
            if (entry_exists(destination)) bad |= 4;
            if (read_all(outside / "precious.txt") != "precious") bad |= 8;
            if (c.where != Where::TheItemItself && read_all(item / "a.txt") != "a") bad |= 16;
            return bad;
        });
        if (code < 0) GTEST_SKIP() << "no mount namespace with a bind mount can be made here";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_all(item / "a.txt"), "a");
        EXPECT_EQ(read_all(outside / "precious.txt"), "precious");
    }
}

// Items on a volume mounted read-only, moved to a Trash on another volume:
// nothing can leave the volume, so nothing is copied into the Trash and the
// refusal names the read-only volume with its advice, not the system's words.
TEST(ReadOnlySource, ATrashMoveOffAReadOnlyVolumeLeavesNoCopy) {
    TempHome th;
    const path anchor = th.dir("Library/Caches");
    const path volume = th.dir("Library/Caches/volume");
    const std::vector<CleanupItem> items = {
        item_at(volume / "folder", ItemKind::Path, {anchor}),
        item_at(volume / "file.bin", ItemKind::File, {anchor}),
        item_at(volume / "box", ItemKind::Contents, {anchor}),
    };
    const auto read_only = [&] {
        if (::mount("palvo-test", volume.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
        std::filesystem::create_directories(volume / "folder/sub");
        std::filesystem::create_directories(volume / "box/inner");
        return write_text(volume / "folder/sub/a.txt", "a") &&
               write_text(volume / "file.bin", "file") && write_text(volume / "box/b.txt", "b") &&
               write_text(volume / "box/inner/c.txt", "c") &&
               ::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
    };
    const int code = palvo_testing::in_mount_namespace(read_only, [&] {
        int bad = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const int shift = static_cast<int>(i) * 4;
            auto removed = remove_item_with(items[i], DeleteMode::Trash, SafetyPolicy::user_only(),
                                            home_trash_only(th));
            if (removed) {
                bad |= 1 << shift;
                continue;
            }
            const PalvoError& e = removed.error();
            if (e.denial() != error::Denial::ReadOnlyVolume ||
                e.coded().code != "denied-read-only-volume" ||
                !paths::is_at_or_inside(items[i].path, e.path(), paths::CaseRule::Sensitive))
                bad |= 2 << shift;
            if (e.message().find("os error") != std::string::npos) bad |= 4 << shift;
            if (!trash_empty(th)) bad |= 8 << shift;
        }
        if (read_all(volume / "folder/sub/a.txt") != "a" ||
            read_all(volume / "file.bin") != "file" || read_all(volume / "box/b.txt") != "b" ||
            read_all(volume / "box/inner/c.txt") != "c")
            bad |= 1 << 12;
        return bad;
    });
    if (code < 0) GTEST_SKIP() << "no mount namespace with a read-only tmpfs can be made here";
    EXPECT_EQ(code, 0);
}

// A source of which nothing could be removed after its whole copy, on a
// volume that can be written (a file in a locked folder): the copy goes
// again and the move fails with the lock as its cause.
TEST(ReadOnlySource, ACopyWhoseSourceCannotGoIsRemovedAgain) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path folder = other.root() / "locked";
    std::filesystem::create_directories(folder);
    const path file = folder / "file.bin";
    ASSERT_TRUE(write_text(file, "file"));
    if (!palvo_testing::set_immutable(folder, true)) GTEST_SKIP() << "no immutable flag here";
    auto moved = trash_path(file, home_trash_only(th));
    const auto said = moved ? message::Message{} : explained(moved.error(), 0).coded();
    auto moved_by_path = move_path(file, th.home() / "moved.bin");
    (void)palvo_testing::set_immutable(folder, false);

    ASSERT_FALSE(moved);
    EXPECT_EQ(said, message::make("denied-locked", paths::pretty(folder)))
        << moved.error().message();
    EXPECT_TRUE(trash_empty(th));
    ASSERT_FALSE(moved_by_path);
    EXPECT_FALSE(entry_exists(th.home() / "moved.bin"));
    EXPECT_EQ(read_all(file), "file");
}

}  // namespace
}  // namespace palvo_core::fs
