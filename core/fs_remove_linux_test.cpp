// Removal that meets a mount made after the scan, and moves to the Trash whose
// source cannot go. The mounts live in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
