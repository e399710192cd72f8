// Tests of the Trash: the names and folders items get there and moves across
// volumes; permission cases run in a child as an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/fs.hpp"
#include "core/ledger.hpp"
#include "core/message.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

// Moves `item` to the home Trash as the user nobody: 0 when the move is
// refused for want of permission, 1 when it went, 2 on any other failure.
int trash_as_nobody(const path& item, const TempHome& th) {
    return run_as_nobody([&] {
        auto moved = trash_path(item, home_trash_only(th));
        if (moved) return 1;
        if (moved.error().kind() != error::ErrorKind::PermissionDenied) return 2;
        return 0;
    });
}

// ---------------------------------------------------------------------------
// The Trash

TEST(Trash, NumbersTakenNames) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    const path trash = th.home() / ".Trash";
    const path source = th.home() / "Documents";
    for (const char* taken : {"Notes.txt", "Notes 2.txt", "Foo.app", ".profile", "archive.tar.gz",
                              "noext", "dot.", "item"}) {
        th.file(trash / taken);
    }
    th.link(trash / "Ghost.txt", th.home() / "nowhere");

    const std::vector<std::pair<path, std::string>> cases = {
        {source / "Notes.txt", "Notes 3.txt"}, {source / "Foo.app", "Foo 2.app"},
        {source / ".profile", ".profile 2"},   {source / "archive.tar.gz", "archive.tar 2.gz"},
        {source / "noext", "noext 2"},         {source / "dot.", "dot. 2"},
        {source / "Ghost.txt", "Ghost 2.txt"},  // a dangling link holds its name
        {source / "Free.txt", "Free.txt"},     {"/", "item 2"},
    };
    for (const auto& [input, name] : cases)
        EXPECT_EQ(trash_target_for(input, roots), trash / name) << input;
}

// A second item whose name already takes the whole name limit still finds a
// free name: the stem gives way, the extension stays, and UTF-8 stays whole.
TEST(Trash, NumberedNamesFitTheNameLimit) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    std::string accented;
    while (accented.size() + 2 <= 251) accented += "\xC3\xA9";  // é
    const std::vector<std::string> names = {
        std::string(251, 'a') + ".txt",
        accented + ".txt",
        std::string(255, 'b'),
        "c." + std::string(253, 'x'),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        const path first = th.text_file(path("Library/Caches/one") / name, "first");
        const path second = th.text_file(path("Library/Caches/two") / name, "second");
        ASSERT_TRUE(trash_path(first, roots));
        auto moved = trash_path(second, roots);
        ASSERT_TRUE(moved) << moved.error().message();
        const std::string got = moved->filename().native();
        EXPECT_LE(got.size(), 255U);
        EXPECT_TRUE(unicode::is_valid_utf8(got) || !unicode::is_valid_utf8(name));
        if (name.ends_with(".txt")) {
            EXPECT_TRUE(got.ends_with(" 2.txt")) << got;
        }
        EXPECT_EQ(read_all(*moved), "second");
    }
}

TEST(Trash, MakesTheHomeTrashWhenMissing) {
    TempHome th;
    const path target = trash_target_for(th.home() / "x.txt", home_trash_only(th));
    EXPECT_EQ(target, th.home() / ".Trash/x.txt");
    EXPECT_TRUE(std::filesystem::is_directory(th.home() / ".Trash"));
}

// A home Trash that is a link or a file takes nothing: every way into it
// refuses with a coded cause that says what is in the way, in either kind of
// item, and the item stays.
TEST(Trash, ATrashThatIsNoFolderSaysWhatIsInTheWay) {
    struct Case {
        const char* code;
        std::function<void(TempHome&)> make;
    };
    const std::vector<Case> cases = {
        {"trash-is-link", [](TempHome& th) { (void)th.link(".Trash", th.dir("elsewhere")); }},
        {"trash-not-folder", [](TempHome& th) { (void)th.text_file(".Trash", "a file"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TempHome th;
        c.make(th);
        const TrashRoots roots = home_trash_only(th);
        const path anchor = th.dir("Library/Caches");
        const path item = th.text_file("Library/Caches/app/a.txt", "a").parent_path();
        const message::Message said = message::make(c.code, "~/.Trash");
        const auto usable = trash_usable(roots);
        ASSERT_FALSE(usable);
        EXPECT_EQ(usable.error().coded(), said);
        auto moved = trash_path(item, roots);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().coded(), said);
        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            auto removed = remove_item_with(item_at(item, kind, {anchor}), DeleteMode::Trash,
                                            SafetyPolicy::user_only(), roots);
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().coded(), said);
        }
        EXPECT_EQ(read_all(item / "a.txt"), "a");
    }
}

// The volume's folder is used only when it is a real folder of the user's;
// every other state of it sends the item to the home Trash.
TEST(Trash, UsesTheVolumeFolderOnlyWhenItIsTheUsersOwn) {
    TempHome th;
    if (!OtherVolume(th.root()).available())
        GTEST_SKIP() << "no second file system for a volume Trash";
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string own = std::to_string(uid);

    {
        OtherVolume fresh(th.root());
        const path v = fresh.root();
        EXPECT_EQ(trash_target_for(v / "x.txt", {v, th.home(), uid}),
                  v / ".Trashes" / own / "x.txt");
        struct stat st {};
        ASSERT_EQ(::lstat((v / ".Trashes" / own).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700U);
    }

    struct Case {
        std::string name;
        std::function<void(const path&)> make;
        std::uint32_t uid;
    };
    const std::vector<Case> cases = {
        {"the user's folder is a link",
         [&](const path& v) {
             th.dir(v / "elsewhere");
             th.link(v / ".Trashes" / own, v / "elsewhere");
         },
         uid},
        {".Trashes is a link",
         [&](const path& v) {
             th.dir(v / "elsewhere" / own);
             th.link(v / ".Trashes", v / "elsewhere");
         },
         uid},
        {"the user's folder is a file", [&](const path& v) { th.file(v / ".Trashes" / own); }, uid},
        {"the folder belongs to someone else", [&](const path& v) { th.dir(v / ".Trashes/4242"); },
         4242},
    };
    for (const auto& c : cases) {
        OtherVolume volume(th.root());
        c.make(volume.root());
        EXPECT_EQ(trash_target_for(volume.root() / "x.txt", {volume.root(), th.home(), c.uid}),
                  th.home() / ".Trash/x.txt")
            << c.name;
    }
}

// A volume's `.Trashes` is commonly the system's, writable and passable by
// everyone but readable by no one (mode 1333): the user's own folder below it
// is made and used all the same.
TEST(Trash, UsesTheVolumeFolderBelowAnUnreadableTrashes) {
    TempHome th;
    OtherVolume volume(th.root());
    if (!volume.available()) GTEST_SKIP() << "no second file system for a volume Trash";
    const path trashes = volume.root() / ".Trashes";
    ASSERT_EQ(::mkdir(trashes.c_str(), 0), 0);
    ASSERT_EQ(::chmod(trashes.c_str(), 01333), 0);
    const path item = volume.root() / "Movie.mov";
    { std::ofstream(item) << "frames"; }
    ASSERT_EQ(::lchown(item.c_str(), kNobody, kNobody), 0);
    const path home_trash = th.dir(".Trash");
    give_to_nobody(home_trash);
    ASSERT_EQ(::chmod(volume.root().c_str(), 01777), 0);

    const int code = run_as_nobody([&] {
        const TrashRoots roots{volume.root(), th.home(), static_cast<std::uint32_t>(kNobody)};
        auto moved = trash_path(item, roots);
        if (!moved) return 1;
        if (*moved != trashes / std::to_string(kNobody) / "Movie.mov") return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_all(trashes / std::to_string(kNobody) / "Movie.mov"), "frames");
    EXPECT_TRUE(std::filesystem::is_empty(home_trash));
}

// The home folder's volume keeps its Trash in the home folder: no `.Trashes`
// is ever made there (as root, that was one at the machine's root), not even
// for an item on another volume that reaches the Trash by copying.
TEST(Trash, NeverMakesATrashesOnTheHomeVolume) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a volume Trash";
    const path home_volume = th.dir(th.root() / "home-volume");
    const auto uid = static_cast<std::uint32_t>(::getuid());
    for (const path& item : {home_volume / "x.txt", other.root() / "x.txt"}) {
        EXPECT_EQ(trash_target_for(item, {home_volume, th.home(), uid}), th.home() / ".Trash/x.txt")
            << item;
    }
    EXPECT_FALSE(entry_exists(home_volume / ".Trashes"));
}

TEST(TrashPath, MovesUnderAFreeName) {
    TempHome th;
    const TrashRoots roots = home_trash_only(th);
    const path first = th.text_file("Library/Caches/Notes.txt", "first");
    const path second = th.text_file("Library/Logs/Notes.txt", "second");
    auto moved_first = trash_path(first, roots);
    auto moved_second = trash_path(second, roots);
    ASSERT_TRUE(moved_first) << moved_first.error().message();
    ASSERT_TRUE(moved_second) << moved_second.error().message();
    EXPECT_EQ(*moved_first, th.home() / ".Trash/Notes.txt");
    EXPECT_EQ(*moved_second, th.home() / ".Trash/Notes 2.txt");
    EXPECT_EQ(read_all(*moved_first), "first");
    EXPECT_EQ(read_all(*moved_second), "second");
    EXPECT_FALSE(entry_exists(first));
    EXPECT_FALSE(entry_exists(second));

    auto missing = trash_path(th.home() / "missing.txt", roots);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().is_noteworthy());
}

// A folder "Project" on the other volume holding sub/data.txt ("payload").
path project_on(const OtherVolume& other) {
    const path item = other.root() / "Project";
    std::filesystem::create_directories(item / "sub");
    std::ofstream(item / "sub/data.txt") << "payload";
    return item;
}

TEST(TrashPath, CopiesAcrossVolumesThenRemovesTheSource) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path item = project_on(other);
    std::filesystem::create_symlink("sub/data.txt", item / "link");

    auto moved = trash_path(item, home_trash_only(th));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, th.home() / ".Trash/Project");
    EXPECT_EQ(read_all(*moved / "sub/data.txt"), "payload");
    EXPECT_EQ(std::filesystem::read_symlink(*moved / "link"), path("sub/data.txt"));
    EXPECT_FALSE(entry_exists(item));
}

// Only a move to another volume may fall back to copying: a rename refused for
// any other reason must not leave a copy behind in the Trash.
TEST(TrashPath, CopiesOnlyAcrossVolumes) {
    TempHome th;
    const path item = th.text_file("shared/item.txt", "data");
    const path trash = th.dir(".Trash");
    give_to_nobody(trash);

    EXPECT_EQ(trash_as_nobody(item, th), 0);
    EXPECT_TRUE(entry_exists(item));
    EXPECT_TRUE(std::filesystem::is_empty(trash));
}

// A copy whose source cannot be removed completely is no move: the item would
// stand in both places and be reported as freed.
TEST(TrashPath, SourceThatStaysAfterTheCopyIsAFailure) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path item = other.root() / "Project";
    std::filesystem::create_directories(item / "locked");
    std::ofstream(item / "loose.txt") << "loose";
    std::ofstream(item / "locked/kept.txt") << "kept";
    give_to_nobody(item);
    ASSERT_EQ(::chmod((item / "locked").c_str(), 0555), 0);
    const path trash = th.dir(".Trash");
    give_to_nobody(trash);

    EXPECT_EQ(trash_as_nobody(item, th), 0);
    EXPECT_TRUE(entry_exists(item / "locked/kept.txt"));
    EXPECT_EQ(read_all(trash / "Project/locked/kept.txt"), "kept");
}

// A move by copying never takes along a volume mounted inside the item, nor
// waits on or half-copies a pipe: it fails before the copy, leaves nothing in
// the Trash and the item as it was.
TEST(TrashPath, CopyRefusesMountsAndSpecialFilesAndLeavesNothingBehind) {
    TempHome th;
    OtherVolume other(th.root());
    if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
    const path trash = th.dir(".Trash");

    const path with_pipe = other.root() / "WithPipe";
    std::filesystem::create_directories(with_pipe / "a");
    std::ofstream(with_pipe / "a/first.txt") << "first";
    ASSERT_EQ(::mkfifo((with_pipe / "z-fifo").c_str(), 0644), 0);
    std::ofstream(with_pipe / "zz.txt") << "last";

    const path with_mount = other.root() / "WithMount";
    std::filesystem::create_directories(with_mount / "mnt");
    std::ofstream(with_mount / "a.txt") << "a";
    const palvo_testing::ScratchVolume volume(with_mount / "mnt");
    if (volume.mounted()) std::ofstream(with_mount / "mnt/volume-data.bin") << "keep";

    for (const path& item : {with_pipe, with_mount}) {
        if (item == with_mount && !volume.mounted()) continue;
        auto moved = trash_path(item, home_trash_only(th));
        EXPECT_FALSE(moved) << item;
        EXPECT_TRUE(std::filesystem::is_empty(trash)) << item;
    }
    EXPECT_EQ(read_all(with_pipe / "a/first.txt"), "first");
    EXPECT_TRUE(entry_exists(with_pipe / "z-fifo"));
    if (volume.mounted()) {
        EXPECT_EQ(read_all(with_mount / "mnt/volume-data.bin"), "keep");
    }
    EXPECT_TRUE(entry_exists(with_mount / "a.txt"));
}

// Undo puts an item back across volumes as the move to the Trash took it
// there: by copying, when a rename cannot. When the Trash item then goes only
// in part, the item is back whole all the same: it counts as put back, and a
// warning names what remains in the Trash. When nothing of the Trash item can
// go, the copy goes again: the item stays in the Trash, once.
TEST(TrashPath, UndoPutsBackAcrossVolumes) {
    enum class TrashItem { Goes, StaysInPart, CannotGo };
    for (const TrashItem state : {TrashItem::Goes, TrashItem::StaysInPart, TrashItem::CannotGo}) {
        SCOPED_TRACE(static_cast<int>(state));
        TempHome th;
        OtherVolume other(th.root());
        if (!other.available()) GTEST_SKIP() << "no second file system for a cross-volume move";
        const path item = project_on(other);
        if (state == TrashItem::StaysInPart) std::ofstream(item / "loose.txt") << "loose";
        auto moved = trash_path(item, home_trash_only(th));
        ASSERT_TRUE(moved) << moved.error().message();
        const bool locked = state != TrashItem::Goes;
        if (locked && !palvo_testing::set_immutable(*moved / "sub", true))
            GTEST_SKIP() << "no immutable flag here";
        struct Unlock {
            path at;
            bool active;
            ~Unlock() {
                if (active) (void)palvo_testing::set_immutable(at, false);
            }
        } unlock{*moved / "sub", locked};

        ledger::Session session;
        session.id = "20260101-120000-abcd";
        ledger::LedgerEntry entry;
        entry.path = item;
        entry.trash_path = *moved;
        session.entries.push_back(entry);
        const ledger::TrashScope scope{th.home(), static_cast<std::uint32_t>(::getuid())};
        const auto counts = ledger::restore(session, scope);
        EXPECT_EQ(read_all(*moved / "sub/data.txt"), locked ? "payload" : "");
        if (state == TrashItem::CannotGo) {
            EXPECT_EQ(counts.restored, 0u);
            EXPECT_EQ(counts.skipped, 1u);
            EXPECT_FALSE(entry_exists(item));
            continue;
        }
        EXPECT_EQ(counts.restored, 1u);
        EXPECT_EQ(counts.skipped, 0u);
        EXPECT_EQ(read_all(item / "sub/data.txt"), "payload");
        const auto reloaded = ledger::load_session(session.id);
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_TRUE(reloaded->entries[0].restored);
        if (state == TrashItem::Goes) {
            EXPECT_TRUE(counts.warnings.empty());
            EXPECT_FALSE(entry_exists(*moved));
            continue;
        }
        ASSERT_EQ(counts.warnings.size(), 1u);
        EXPECT_EQ(counts.warnings[0].first, item);
        const std::string said = message::english(counts.warnings[0].second);
        EXPECT_EQ(counts.warnings[0].second.code, "undo-copy-left");
        EXPECT_TRUE(
            said.starts_with("Put back, but a copy remains in the Trash at ~/.Trash/Project: "))
            << said;
        EXPECT_FALSE(entry_exists(*moved / "loose.txt"));
    }
}

// A set cancel token stops a removal: nothing further is removed, and a move
// by copying leaves no partial copy in the Trash.
TEST(TrashPath, CancelledRemovalStopsAndLeavesNoPartialCopy) {
    TempHome th;
    const path anchor = th.dir("Library/Caches");
    const SafetyPolicy policy = SafetyPolicy::user_only();
    CancelToken cancelled;
    cancelled.cancel();
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            SCOPED_TRACE(std::string(model::wire_name(mode)) + " " +
                         std::string(model::wire_name(kind)));
            const path tree = th.dir("Library/Caches/tree");
            th.text_file("Library/Caches/tree/sub/a.txt", "a");
            auto removed = remove_item_with(item_at(tree, kind, {anchor}), mode, policy,
                                            home_trash_only(th), cancelled);
            if (mode == DeleteMode::Trash && kind == ItemKind::Path) {
                // A rename is one step: there is nothing to stop.
                ASSERT_TRUE(removed);
                std::filesystem::remove_all(th.home() / ".Trash");
                continue;
            }
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().kind(), error::ErrorKind::Cancelled);
            EXPECT_EQ(removed.error().message(), "operation cancelled");
            EXPECT_EQ(read_all(tree / "sub/a.txt"), "a");
        }
    }

    OtherVolume other(th.root());
    if (!other.available()) return;
    const path item = project_on(other);
    auto moved = trash_path(item, home_trash_only(th), cancelled);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), error::ErrorKind::Cancelled);
    EXPECT_FALSE(entry_exists(th.home() / ".Trash/Project"));
    EXPECT_EQ(read_all(item / "sub/data.txt"), "payload");
}

}  // namespace
}  // namespace palvo_core::fs
