// Tests of removal on small trees in a temporary home; permission cases run in
// a child as an unprivileged user.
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
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/fs.hpp"
#include "core/fs_walk.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

// ---------------------------------------------------------------------------
// Removal

class FsRemove : public ::testing::Test {
  protected:
    TempHome th;
    TrashRoots roots = home_trash_only(th);
    path anchor = th.dir("Library/Caches");
    SafetyPolicy policy = SafetyPolicy::user_only();

    Result<Removal> remove(const path& p, ItemKind kind, DeleteMode mode) {
        return remove_item_with(item_at(p, kind, {anchor}), mode, policy, roots);
    }
};

TEST_F(FsRemove, PermanentRemovalByKind) {
    const path keep = th.dir("keep");
    th.file("keep/precious.bin", 100);

    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 9000);
    th.file("Library/Caches/tree/deep/er/b.bin", 10);
    th.link("Library/Caches/tree/deep/to-keep", keep);
    const std::uint64_t tree_size = measure(tree, ItemKind::Path).allocated;
    auto removed = remove(tree, ItemKind::Path, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, tree_size);
    EXPECT_EQ(trashed_to(*removed), std::nullopt);
    EXPECT_FALSE(entry_exists(tree));
    EXPECT_TRUE(entry_exists(keep / "precious.bin"));

    const path file = th.file("Library/Caches/file.log", 5000);
    const std::uint64_t file_size = allocated_of(file);
    removed = remove(file, ItemKind::File, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, file_size);
    EXPECT_FALSE(entry_exists(file));

    const path folder = th.dir("Library/Caches/folder");
    th.file("Library/Caches/folder/x.bin", 10);
    EXPECT_FALSE(remove(folder, ItemKind::File, DeleteMode::Permanent));
    EXPECT_TRUE(entry_exists(folder / "x.bin"));

    const path plain = th.file("Library/Caches/plain.bin", 10);
    EXPECT_FALSE(remove(plain, ItemKind::Path, DeleteMode::Permanent));
    EXPECT_TRUE(entry_exists(plain));

    const path box = th.dir("Library/Caches/box");
    th.file("Library/Caches/box/a.bin", 3000);
    th.file("Library/Caches/box/sub/b.bin", 3000);
    th.link("Library/Caches/box/to-keep", keep);
    const std::uint64_t box_size = measure(box, ItemKind::Contents).allocated;
    removed = remove(box, ItemKind::Contents, DeleteMode::Permanent);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->freed, box_size);
    EXPECT_TRUE(std::filesystem::is_directory(box));
    EXPECT_TRUE(std::filesystem::is_empty(box));
    EXPECT_TRUE(entry_exists(keep / "precious.bin"));
}

TEST_F(FsRemove, TrashModeMovesTheWholeItemAndSaysWhere) {
    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 9000);
    const std::uint64_t tree_size = measure(tree, ItemKind::Path).allocated;
    auto removed = remove(tree, ItemKind::Path, DeleteMode::Trash);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(trashed_to(*removed), std::optional<path>(th.home() / ".Trash/tree"));
    EXPECT_EQ(removed->freed, tree_size);
    EXPECT_TRUE(entry_exists(th.home() / ".Trash/tree/a.bin"));
    EXPECT_FALSE(entry_exists(tree));
}

// An item of kind contents empties its folder and keeps it, whatever the
// mode: in Trash mode each entry goes to the Trash on its own.
TEST_F(FsRemove, ContentsKeepTheirFolderInBothModes) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(model::wire_name(mode));
        const path box = th.dir("Library/Caches/box");
        th.text_file("Library/Caches/box/a.bin", "alpha");
        th.text_file("Library/Caches/box/sub/b.bin", "beta");
        const std::uint64_t contents_size = measure(box, ItemKind::Contents).allocated;
        auto removed = remove(box, ItemKind::Contents, mode);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(removed->freed, contents_size);
        EXPECT_EQ(removed->failure, std::nullopt);
        EXPECT_TRUE(std::filesystem::is_directory(box));
        EXPECT_TRUE(std::filesystem::is_empty(box));
        if (mode == DeleteMode::Permanent) {
            EXPECT_TRUE(removed->trashed.empty());
            continue;
        }
        std::set<path> from;
        for (const auto& moved : removed->trashed) {
            from.insert(moved.from);
            EXPECT_EQ(moved.to, th.home() / ".Trash" / moved.from.filename());
        }
        EXPECT_EQ(from, (std::set<path>{box / "a.bin", box / "sub"}));
        EXPECT_EQ(read_all(th.home() / ".Trash/a.bin"), "alpha");
        EXPECT_EQ(read_all(th.home() / ".Trash/sub/b.bin"), "beta");
        ASSERT_EQ(::rmdir(box.c_str()), 0);
    }
}

// The engine names the Trash place before the removal; when another process
// takes that name in between, the removal picks the next free one, leaves the
// newcomer alone and reports where the item really went.
TEST_F(FsRemove, ReportsTheTrashPlaceActuallyUsed) {
    const path item = th.text_file("Library/Caches/Notes.txt", "mine");
    const path named = trash_target_for(item, roots);
    ASSERT_EQ(named, th.home() / ".Trash/Notes.txt");
    th.text_file(named, "someone else's");

    auto removed = remove(item, ItemKind::File, DeleteMode::Trash);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(trashed_to(*removed), std::optional<path>(th.home() / ".Trash/Notes 2.txt"));
    EXPECT_EQ(read_all(named), "someone else's");
    EXPECT_EQ(read_all(th.home() / ".Trash/Notes 2.txt"), "mine");
}

// Sending what already lies in a Trash folder "to the Trash" would only
// rename it there and report the space as freed; it is removed for good. So
// are the contents of a Trash folder itself, which would go into that very
// folder under new names.
TEST_F(FsRemove, ItemInATrashFolderIsRemovedForGood) {
    const path trash = th.dir(".Trash");
    const path volume = th.dir("Volumes/Stick");
    const path volume_trash = th.dir(volume / ".Trashes" / std::to_string(::getuid()));
    const TrashRoots on_volume{volume, th.home(), static_cast<std::uint32_t>(::getuid())};
    struct Case {
        std::string name;
        path entry;  // what the Trash folder holds before
        path item;
        ItemKind kind;
        path anchor;
        const TrashRoots& roots;
        path folder;  // the Trash folder, empty afterwards
    };
    const std::vector<Case> cases = {
        {"file in the home Trash", ".Trash/old.bin", trash / "old.bin", ItemKind::File, trash,
         roots, trash},
        {"folder in a volume's Trash", volume_trash / "junk/a.bin", volume_trash / "junk",
         ItemKind::Path, volume_trash, on_volume, volume_trash},
        {"contents of the home Trash", ".Trash/old.bin", trash, ItemKind::Contents, th.home(),
         roots, trash},
        {"contents of a volume's Trash", volume_trash / "junk/a.bin", volume_trash,
         ItemKind::Contents, volume, on_volume, volume_trash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t size = allocated_of(th.file(c.entry, 8192));
        auto removed = remove_item_with(item_at(c.item, c.kind, {c.anchor}), DeleteMode::Trash,
                                        policy, c.roots);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(trashed_to(*removed), std::nullopt);
        EXPECT_GE(removed->freed, size);
        EXPECT_TRUE(entry_exists(c.folder));
        EXPECT_TRUE(std::filesystem::is_empty(c.folder));
    }
}

// On a volume that tells names apart by letter case, ~/.TRASH is an ordinary
// folder: what lies there goes to the Trash like anything else. Only where
// the volume ignores case is it the Trash itself.
TEST_F(FsRemove, LetterCaseCountsInTheTrashTestWhereTheVolumeSaysSo) {
    const path lookalike = th.dir(".TRASH");
    struct Case {
        std::string name;
        std::function<bool(const path&)> sensitive;
        bool trashed;
    };
    const std::vector<Case> cases = {
        {"the system asked", nullptr, true},
        {"case-sensitive volume", [](const path&) { return true; }, true},
        {"case-insensitive volume", [](const path&) { return false; }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "kept" + std::to_string(n++) + ".bin";
        const path item = th.text_file(lookalike / name, "data");
        TrashRoots with = roots;
        with.case_sensitive = c.sensitive;
        auto removed = remove_item_with(item_at(item, ItemKind::File, {lookalike}),
                                        DeleteMode::Trash, policy, with);
        ASSERT_TRUE(removed) << c.name << ": " << removed.error().message();
        EXPECT_FALSE(entry_exists(item)) << c.name;
        EXPECT_EQ(entry_exists(th.home() / ".Trash" / name), c.trashed) << c.name;
    }
}

TEST_F(FsRemove, RefusedItemsAreLeftUntouched) {
    const path target = th.dir("real");
    th.file("real/data.bin", 10);
    const path item = th.file("Library/Caches/item.bin", 10);
    const path link = th.link("Library/Caches/link", target);
    th.link("Library/Caches/through", th.home() / "real");

    struct Case {
        std::string name;
        path p;
        std::vector<path> anchors;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"equal to its anchor", item, {item}, safety::kOutsideAnchors},
        {"parent reference", anchor / "link/../item.bin", {anchor}, safety::kParentReference},
        {"a link", link, {anchor}, safety::kSymlinkTarget},
        {"through a linked parent",
         anchor / "through/data.bin",
         {anchor},
         std::string(safety::kParentSymlinkPrefix) + target.string()},
        {"outside the home", th.root() / "state", {th.root()}, safety::kOutsideHome},
    };
    for (const auto& c : cases) {
        for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
            auto removed =
                remove_item_with(item_at(c.p, ItemKind::Path, c.anchors), mode, policy, roots);
            ASSERT_FALSE(removed) << c.name;
            EXPECT_EQ(removed.error().kind(), error::ErrorKind::Safety) << c.name;
            EXPECT_EQ(removed.error().text(), c.reason) << c.name;
        }
    }
    EXPECT_TRUE(entry_exists(item));
    EXPECT_TRUE(entry_exists(link));
    EXPECT_TRUE(entry_exists(target / "data.bin"));
    EXPECT_TRUE(entry_exists(th.root() / "state"));
    EXPECT_FALSE(entry_exists(th.home() / ".Trash"));
}

// Should a policy ever let a linked parent pass, the removal itself still
// opens the parent without following any link, and fails.
TEST_F(FsRemove, NeverRemovesThroughALinkedParent) {
    const path target = th.dir("real");
    th.file("real/data.bin", 10);
    th.dir("real/folder");
    th.file("real/folder/x.bin", 10);
    th.link("Library/Caches/through", target);
    SafetyPolicy trusting = SafetyPolicy::user_only();
    trusting.allow_symlinks = true;
    // Both modes: the Trash move, like the removal, must not look through the
    // parent link that a swap after the safety check could plant.
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const auto& [rel, kind] : {std::pair{"through/data.bin", ItemKind::File},
                                        std::pair{"through/folder", ItemKind::Path},
                                        std::pair{"through/folder", ItemKind::Contents}}) {
            auto removed =
                remove_item_with(item_at(anchor / rel, kind, {anchor}), mode, trusting, roots);
            EXPECT_FALSE(removed) << rel << " " << static_cast<int>(mode);
        }
    }
    EXPECT_TRUE(entry_exists(target / "data.bin"));
    EXPECT_TRUE(entry_exists(target / "folder/x.bin"));
}

// Should a policy ever leave out Palvo's own folders, the removal still
// refuses them, asking where the environment puts them now.
TEST_F(FsRemove, NeverRemovesPalvosOwnFoldersWhateverThePolicy) {
    const path own = th.dir("Library/Caches/palvo");
    th.file("Library/Caches/palvo/config.toml", 10);
    const palvo_testing::EnvOverride config("PALVO_CONFIG_DIR", own.string());
    SafetyPolicy forgetful = SafetyPolicy::user_only();
    forgetful.own.clear();
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const auto& [p, kind] :
             {std::pair{own, ItemKind::Path}, std::pair{own, ItemKind::Contents},
              std::pair{own / "config.toml", ItemKind::File}}) {
            auto removed = remove_item_with(item_at(p, kind, {anchor}), mode, forgetful, roots);
            ASSERT_FALSE(removed) << p;
            EXPECT_EQ(removed.error().text(), safety::kOwnFolders) << p;
        }
    }
    EXPECT_TRUE(entry_exists(own / "config.toml"));
}

// A volume mounted somewhere inside an item belongs to that volume, and a
// folder bound there again (the same device) lives elsewhere too: permanent
// removal of the item (or of a folder's contents) never empties either.
TEST_F(FsRemove, NeverEmptiesAVolumeMountedInside) {
    const path precious = th.dir("Documents/precious");
    for (const bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "a bind mount" : "another volume");
        const path mount_point = th.dir("Library/Caches/app/mnt");
        th.file("Library/Caches/app/junk.bin", 10);
        const auto volume = bind ? std::make_unique<palvo_testing::ScratchVolume>(
                                       mount_point, palvo_testing::ScratchVolume::BindOf{precious})
                                 : std::make_unique<palvo_testing::ScratchVolume>(mount_point);
        if (!volume->mounted()) {
            GTEST_SKIP() << "mounting is not permitted here: no volume or bind mount can be made";
        }
        { std::ofstream(mount_point / "volume-data.bin") << "keep"; }

        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            // Never whole: at most what lies outside the volume went.
            auto removed = remove(th.home() / "Library/Caches/app", kind, DeleteMode::Permanent);
            EXPECT_TRUE(!removed || removed->failure.has_value());
            EXPECT_TRUE(entry_exists(mount_point / "volume-data.bin"));
        }
        EXPECT_FALSE(entry_exists(th.home() / "Library/Caches/app/junk.bin"));
    }
    EXPECT_TRUE(entry_exists(precious / "volume-data.bin"));
}

// The policy judges every byte of a path while the system calls read it only
// up to its first NUL: "Caches\0x" below the anchor "Library" would remove the
// protected folder "Library/Caches" itself.
TEST_F(FsRemove, PathWithANulByteIsNeverRemoved) {
    th.file("Library/Caches/kept.bin", 10);
    const path library = th.home() / "Library";
    const path item = library / std::string("Caches\0x", 8);
    for (const DeleteMode mode : {DeleteMode::Permanent, DeleteMode::Trash}) {
        for (const ItemKind kind : {ItemKind::Path, ItemKind::File, ItemKind::Contents}) {
            auto removed = remove_item_with(item_at(item, kind, {library}), mode, policy, roots);
            EXPECT_FALSE(removed);
            EXPECT_TRUE(entry_exists(anchor / "kept.bin"));
        }
    }
}

TEST_F(FsRemove, ContentsGoOnPastAReadOnlySubfolder) {
    const path box = th.dir("Library/Caches/box");
    th.file("Library/Caches/box/a.bin", 10);
    th.file("Library/Caches/box/sub/b.bin", 10);
    th.file("Library/Caches/box/ro/kept.bin", 10);
    th.file("Library/Caches/box/z.bin", 10);
    give_to_nobody(box);
    ASSERT_EQ(::chmod((box / "ro").c_str(), 0555), 0);

    const std::uint64_t gone =
        measure(box, ItemKind::Contents).allocated - measure(box / "ro", ItemKind::Path).allocated;
    const int code = run_as_nobody([&] {
        // What went is answered, with the first failure.
        auto removed = remove(box, ItemKind::Contents, DeleteMode::Permanent);
        if (!removed || !removed->failure) return 1;
        if (removed->failure->kind() != error::ErrorKind::PermissionDenied) return 2;
        if (removed->failure->path() != box / "ro/kept.bin") return 3;
        return removed->freed == gone ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(box));
    EXPECT_TRUE(entry_exists(box / "ro/kept.bin"));
    EXPECT_FALSE(entry_exists(box / "a.bin"));
    EXPECT_FALSE(entry_exists(box / "sub"));
    EXPECT_FALSE(entry_exists(box / "z.bin"));
}

// An item leaves its folder only when the real user may write to and search
// that folder (the folder itself for contents) and, in a sticky folder, owns
// the item or the folder. Refused before anything is touched.
TEST_F(FsRemove, AnItemLeavesOnlyAFolderThatLetsTheUserTakeItOut) {
    struct Case {
        const char* name;
        path item;
        ItemKind kind;
        std::optional<path> keeper;
    };
    const path closed = th.dir("Library/Caches/closed");  // root's, 0755
    const path inside = th.dir("Library/Caches/closed/inner");
    th.file("Library/Caches/closed/inner/blob", 10);
    give_to_nobody(inside);
    const path shared = th.dir("Library/Caches/shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const path theirs = th.file("Library/Caches/shared/theirs", 10);
    const path own = th.file("Library/Caches/shared/own", 10);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const path mine = th.dir("Library/Caches/mine");
    th.file("Library/Caches/mine/blob", 10);
    give_to_nobody(mine);
    const std::vector<Case> cases = {
        {"unwritable folder", inside, ItemKind::Path, closed},
        {"contents of a folder of another", closed, ItemKind::Contents, closed},
        {"contents of one's own folder", inside, ItemKind::Contents, std::nullopt},
        {"another's item in a sticky folder", theirs, ItemKind::File, shared},
        {"one's own item in a sticky folder", own, ItemKind::File, std::nullopt},
        {"writable folder", mine / "blob", ItemKind::File, std::nullopt},
        {"missing folder", th.resolve("Library/Caches/none/x"), ItemKind::Path, std::nullopt},
    };
    const int code = run_as_nobody([&] {
        int failed = 0;
        for (const auto& c : cases) {
            if (folder_keeping(c.item, c.kind, 65534) != c.keeper) {
                ADD_FAILURE() << c.name;
                ++failed;
            }
            if (!c.keeper) continue;
            TrashRoots as_nobody = roots;
            as_nobody.uid = 65534;
            auto removed = remove_item_with(item_at(c.item, c.kind, {anchor}),
                                            DeleteMode::Permanent, policy, as_nobody);
            // In a sticky folder the cause lies with the item's other owner.
            const path refused_at = c.keeper == shared ? c.item : *c.keeper;
            if (removed || removed.error().path() != refused_at) {
                ADD_FAILURE() << c.name << ": not refused at removal";
                ++failed;
            }
        }
        return failed;
    });
    EXPECT_EQ(code, 0);
    // Nothing was touched; root is kept by nothing.
    EXPECT_TRUE(entry_exists(inside / "blob") && entry_exists(theirs));
    EXPECT_EQ(folder_keeping(inside, ItemKind::Path, 0), std::nullopt);
}

// A partial failure deep inside an item names the entry where it happened and why.
TEST_F(FsRemove, PartialFailureNamesThePathInsideTheItem) {
    const path tree = th.dir("Library/Caches/tree");
    th.file("Library/Caches/tree/a.bin", 10);
    th.file("Library/Caches/tree/deep/er/ro/kept.bin", 10);
    give_to_nobody(tree);
    ASSERT_EQ(::chmod((tree / "deep/er/ro").c_str(), 0555), 0);

    const int code = run_as_nobody([&] {
        // What went is answered, with the failure.
        auto removed = remove(tree, ItemKind::Path, DeleteMode::Permanent);
        if (!removed || !removed->failure) return 1;
        if (removed->failure->kind() != error::ErrorKind::PermissionDenied) return 2;
        if (removed->failure->path() != tree / "deep/er/ro/kept.bin") return 3;
        // Once only what cannot go is left, a removal that takes nothing fails.
        for (const ItemKind kind : {ItemKind::Path, ItemKind::Contents}) {
            auto again = remove(tree, kind, DeleteMode::Permanent);
            if (again) return 4;
            if (again.error().kind() != error::ErrorKind::PermissionDenied) return 5;
            if (again.error().path() != tree / "deep/er/ro/kept.bin") return 6;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(entry_exists(tree / "deep/er/ro/kept.bin"));
    EXPECT_FALSE(entry_exists(tree / "a.bin"));
}

// A refusal of the system says its cause, of the entry it lies with: a
// locked entry (whatever its mode) or the locked folder it would leave (the
// immutable flag, which binds root too), a locked Trash folder (not the item
// moved into it), a folder of another user, a folder of the user's own that
// is read-only, cannot be searched or cannot be read. Only what none of these
// explains would be the system's own rules. The window's message writes the
// path with "~".
TEST_F(FsRemove, ARefusalSaysWhyAndOfWhichEntry) {
    struct Case {
        const char* name;
        path item;
        ItemKind kind;
        DeleteMode mode;
        error::Denial denial;
        path where;
        bool as_nobody;
    };
    const path locked = th.file("Library/Caches/locked.bin", 10);
    const path frozen = th.dir("Library/Caches/frozen");
    th.file("Library/Caches/frozen/inside.bin", 10);
    const path theirs = th.dir("Library/Caches/theirs");  // root's
    const path inner = th.dir("Library/Caches/theirs/inner");
    give_to_nobody(inner);
    const path mine = th.dir("Library/Caches/mine");
    th.file("Library/Caches/mine/ro/kept.bin", 10);
    give_to_nobody(mine);
    ASSERT_EQ(::chmod((mine / "ro").c_str(), 0555), 0);
    // The user's own folder holding folders and a file of their own.
    const path own = th.dir("Library/Caches/own");
    const path nosearch = th.dir("Library/Caches/own/nosearch");
    th.file("Library/Caches/own/nosearch/kept.bin", 10);
    const path noread = th.dir("Library/Caches/own/noread");
    th.file("Library/Caches/own/noread/kept.bin", 10);
    const path sealed = th.file("Library/Caches/own/sealed.bin", 10);
    give_to_nobody(own);
    ASSERT_EQ(::chmod(nosearch.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(noread.c_str(), 0300), 0);
    ASSERT_EQ(::chmod(sealed.c_str(), 0000), 0);
    const path going = th.dir("Library/Caches/going");
    th.file("Library/Caches/going/a.bin", 10);
    const path trash = th.dir(".Trash");
    const bool flags =
        palvo_testing::set_immutable(locked, true) && palvo_testing::set_immutable(frozen, true) &&
        palvo_testing::set_immutable(sealed, true) && palvo_testing::set_immutable(trash, true);
    struct Unlock {
        std::vector<path> at;
        ~Unlock() {
            for (const auto& p : at) (void)palvo_testing::set_immutable(p, false);
        }
    } unlock{{locked, frozen, sealed, trash}};
    const std::vector<Case> cases = {
        {"locked file, permanent", locked, ItemKind::File, DeleteMode::Permanent,
         error::Denial::Locked, locked, false},
        {"locked file, to the Trash", locked, ItemKind::File, DeleteMode::Trash,
         error::Denial::Locked, locked, false},
        {"entry of a locked folder", frozen, ItemKind::Path, DeleteMode::Permanent,
         error::Denial::Locked, frozen, false},
        {"folder of another user", inner, ItemKind::Path, DeleteMode::Trash,
         error::Denial::OtherOwner, theirs, true},
        {"read-only folder of one's own", mine, ItemKind::Contents, DeleteMode::Permanent,
         error::Denial::ReadOnly, mine / "ro", true},
        {"own folder that cannot be searched (600)", nosearch, ItemKind::Path,
         DeleteMode::Permanent, error::Denial::NotSearchable, nosearch, true},
        {"contents of an own folder that cannot be searched", nosearch, ItemKind::Contents,
         DeleteMode::Trash, error::Denial::NotSearchable, nosearch, true},
        {"own folder that cannot be read (300)", noread, ItemKind::Path, DeleteMode::Permanent,
         error::Denial::NotReadable, noread, true},
        {"own locked file of mode 000", sealed, ItemKind::File, DeleteMode::Permanent,
         error::Denial::Locked, sealed, true},
        {"locked Trash folder", going, ItemKind::Path, DeleteMode::Trash, error::Denial::Locked,
         trash, false},
    };
    TrashRoots as_nobody = roots;
    as_nobody.uid = 65534;
    for (const auto& c : cases) {
        if (c.denial == error::Denial::Locked && !flags) continue;
        const auto said = [&] {
            auto removed = remove_item_with(item_at(c.item, c.kind, {anchor}), c.mode, policy,
                                            c.as_nobody ? as_nobody : roots);
            if (removed && !removed->failure) return 1;
            const PalvoError& e = removed ? *removed->failure : removed.error();
            if (e.denial() != c.denial || e.path() != c.where) return 2;
            const Message coded = e.coded();
            if (coded.args != std::vector<std::string>{paths::pretty(c.where)}) return 3;
            return message::english(coded) == e.message() ? 0 : 4;
        };
        EXPECT_EQ(c.as_nobody ? run_as_nobody(said) : said(), 0) << c.name;
    }
    EXPECT_TRUE(entry_exists(locked) && entry_exists(frozen / "inside.bin"));
    EXPECT_TRUE(entry_exists(inner) && entry_exists(mine / "ro/kept.bin"));
    EXPECT_TRUE(entry_exists(nosearch / "kept.bin") && entry_exists(going / "a.bin"));
    ASSERT_EQ(::chmod(noread.c_str(), 0700), 0);
    EXPECT_TRUE(entry_exists(noread / "kept.bin"));
    if (!flags) GTEST_SKIP() << "no immutable flag here: the locked cases were not tried";
}

// A chain of `levels` folders "d" below `top`, with a file at the bottom;
// made through open folders, since the path soon outgrows what a system call takes.
void make_chain(const path& top, int levels) {
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "leaf", 4), 4);
    ::close(file);
    ::close(fd);
}

// Runs `body` in a forked child whose soft limit of open files is `limit`;
// gives its exit code, or -1 when it died.
int with_open_files_limit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit rl {};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Trees far deeper than any real one are measured and removed whole, with no
// stack or descriptor per level: under a limit of 256 open files too.
TEST_F(FsRemove, DeepTreesAreMeasuredAndRemovedUnderALowOpenFilesLimit) {
    constexpr int kLevels = 12000;
    const path deep = anchor / "deep";
    make_chain(deep, kLevels);
    const int code = with_open_files_limit(256, [&] {
        const SizeInfo size = measure(deep, ItemKind::Path);
        if (size !=
            SizeInfo{.logical = 4, .allocated = size.allocated, .files = 1, .dirs = kLevels + 1})
            return 1;
        if (measure(deep, ItemKind::Contents).dirs != kLevels) return 2;
        auto removed = remove(deep, ItemKind::Path, DeleteMode::Permanent);
        if (!removed) return 3;
        if (removed->freed != size.allocated) return 4;
        return entry_exists(deep) ? 5 : 0;
    });
    EXPECT_EQ(code, 0);
    if (entry_exists(deep)) {
        auto cleanup = remove(deep, ItemKind::Path, DeleteMode::Permanent);
        ASSERT_TRUE(cleanup) << cleanup.error().message();
    }
}

TEST_F(FsRemove, StandardAnchorsServeItemsWithoutAnchors) {
    const path cached = th.file(".cache/tool/x.bin", 10);
    const path stray = th.file("projects/x.bin", 10);
    auto removed =
        remove_item_with(item_at(cached, ItemKind::File, {}), DeleteMode::Permanent, policy, roots);
    EXPECT_TRUE(removed);
    removed =
        remove_item_with(item_at(stray, ItemKind::File, {}), DeleteMode::Permanent, policy, roots);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), safety::kOutsideAnchors);
    EXPECT_TRUE(entry_exists(stray));
}

// ---------------------------------------------------------------------------
// What vanishes under a removal, and a cancel as it ends

// Entries of a "contents" item going to the Trash while something else takes
// some of them away: an entry found gone is passed over quietly; an entry
// that stays unmoved, whatever the answer said, makes the item fail; and a
// folder whose every entry went that way was emptied by someone else.
TEST_F(FsRemove, ContentsEntriesGoneMeanwhileArePassedOverAndOnlyThose) {
    enum class Hook { TakesTheOthers, SaysNotFoundOfOne, TakesAllSayingNotFound };
    for (const Hook hook :
         {Hook::TakesTheOthers, Hook::SaysNotFoundOfOne, Hook::TakesAllSayingNotFound}) {
        SCOPED_TRACE(static_cast<int>(hook));
        TempHome home;
        const path anchor_here = home.dir("Library/Caches");
        const path box = home.dir("Library/Caches/box");
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            home.text_file(path("Library/Caches/box") / name, name);
        home.text_file("Library/Caches/box/sub/d.bin", "d");
        std::size_t told = 0;
        const BeforeMove before_move = [&](const Trashed& moving) -> Result<void> {
            if (++told > 1) return {};
            std::error_code ec;
            if (hook == Hook::SaysNotFoundOfOne)
                return fail(PalvoError::io_errno(moving.from, ENOENT));
            for (const auto& entry : std::filesystem::directory_iterator(box)) {
                if (hook == Hook::TakesAllSayingNotFound || entry.path() != moving.from)
                    std::filesystem::remove_all(entry.path(), ec);
            }
            if (hook == Hook::TakesAllSayingNotFound)
                return fail(PalvoError::io_errno(moving.from, ENOENT));
            return {};
        };
        auto removed =
            remove_item_with(item_at(box, ItemKind::Contents, {anchor_here}), DeleteMode::Trash,
                             policy, home_trash_only(home), {}, before_move);
        switch (hook) {
            case Hook::TakesTheOthers:
                ASSERT_TRUE(removed) << removed.error().message();
                EXPECT_EQ(removed->failure, std::nullopt);
                EXPECT_EQ(removed->trashed.size(), 1U);
                EXPECT_TRUE(std::filesystem::is_empty(box));
                break;
            case Hook::SaysNotFoundOfOne:
                ASSERT_TRUE(removed) << removed.error().message();
                ASSERT_TRUE(removed->failure.has_value());
                EXPECT_EQ(removed->trashed.size(), 3U);
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box),
                                        std::filesystem::directory_iterator()),
                          1);
                break;
            case Hook::TakesAllSayingNotFound:
                ASSERT_FALSE(removed);
                EXPECT_TRUE(is_gone_meanwhile(removed.error())) << removed.error().message();
                EXPECT_EQ(removed.error().coded(), message::make("already-removed"));
                break;
        }
    }
}

// A removal that finds what it was for gone under it (the one entry it was
// to remove, or the folder it empties, removed by someone else) says so, and
// no failure: nothing of it is left.
TEST(RemovalWalk, WhatIsGoneUnderItIsNoFailure) {
    struct Case {
        const char* name;
        bool folder_removed;  // else the entry asked for is missing
        std::optional<std::string> only;
        detail::Outcome expected;
    };
    for (const Case& c : {Case{"entry missing", false, "missing", detail::Outcome::Gone},
                          Case{"folder removed", true, std::nullopt, detail::Outcome::Gone},
                          Case{"empty folder", false, std::nullopt, detail::Outcome::Done}}) {
        SCOPED_TRACE(c.name);
        TempHome th;
        const path folder = th.dir("folder");
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        if (c.folder_removed) {
            ASSERT_EQ(::rmdir(folder.c_str()), 0);
        }
        detail::Failure failure;
        EXPECT_EQ(detail::remove_below(std::move(fd), c.only, failure, nullptr), c.expected);
        EXPECT_EQ(failure.count, 0U);
    }
}

// A walk whose last step was made is finished, though a cancel came with that
// step; one cancelled before a step is left stops there.
TEST(RemovalWalk, ACancelAsTheWalkEndsDoesNotUndoIt) {
    struct Steps {
        const CancelToken& cancel;
        std::size_t cancel_at_leave;
        std::size_t leaves = 0;
        bool list(detail::FolderStack& stack) {
            int err = 0;
            for (const auto& entry : detail::list_entries(stack.fd(), err))
                stack.current().pending.push_back(entry.name);
            return true;
        }
        static bool enter(detail::FolderStack& stack, const std::string& name) {
            return stack.enter(name) == 0;
        }
        bool leave(detail::FolderStack& stack) {
            if (++leaves == cancel_at_leave) cancel.cancel();
            return stack.leave() == 0;
        }
    };
    for (const std::size_t at : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(at);
        TempHome th;
        const path top = th.dir("top");
        th.dir("top/a");
        th.dir("top/b");
        int err = 0;
        auto stack = detail::FolderStack::at(
            Fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), err);
        ASSERT_TRUE(stack.has_value());
        const CancelToken cancel;
        Steps steps{cancel, at};
        EXPECT_EQ(detail::walk_tree(*stack, steps, &cancel), at == 2);
        EXPECT_EQ(steps.leaves, at);
    }
}

}  // namespace
}  // namespace palvo_core::fs
