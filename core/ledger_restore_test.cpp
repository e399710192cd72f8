// Tests of the undo: putting a session's Trash items back, one undo of a run at a
// time, and which paths lie in a Trash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "core/message.hpp"
#include "core/os_rename.hpp"
#include "core/settings.hpp"
#include "testing/fixture.hpp"
#include "testing/ledger_test_support.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using json::Json;
using palvo_testing::TempHome;
using namespace test_support;

using Tally = std::pair<std::uint64_t, std::uint64_t>;
Tally tally(const RestoreCounts& c) {
    EXPECT_EQ(c.skipped_items.size(), c.skipped);
    return {c.restored, c.skipped};
}

class LedgerRestore : public ::testing::Test {
  protected:
    TempHome home_;
    fs::path trash_ = home_.dir(".Trash");

    // A session of one trash entry, written to the history.
    Session session_for(const fs::path& original, const std::optional<fs::path>& in_trash) {
        Session s = sample_session();
        s.id = new_session_id();
        s.entries = {
            {original, model::ItemKind::Path, 10, 4096, in_trash, "caches", std::nullopt, false}};
        s.removed = 1;
        EXPECT_TRUE(write_session(s).has_value());
        return s;
    }
};

TEST_F(LedgerRestore, PutsItemsBackAndMarksTheSession) {
    const fs::path item = home_.file(trash_ / "report.txt", 10);
    const fs::path folder = home_.dir(trash_ / "Cache");
    home_.file(folder / "inner", 5);
    Session s = sample_session();
    s.id = new_session_id();
    const fs::path first = home_.home() / "gone" / "deeper" / "report.txt";
    const fs::path second = home_.home() / "Library" / "Cache";
    s.entries = {{first, model::ItemKind::File, 10, 4096, item, "logs", std::nullopt, false},
                 {home_.home() / "permanent", model::ItemKind::Path, 1, 1, std::nullopt,
                  std::nullopt, std::nullopt, false},
                 {second, model::ItemKind::Path, 5, 4096, folder, "caches", std::nullopt, false}};
    ASSERT_TRUE(write_session(s).has_value());

    using Skip = std::pair<fs::path, Message>;
    // The entry removed for good is not the run's to put back: it counts apart.
    EXPECT_EQ(restore(s), (RestoreCounts{2, 0, {}, {}, 1}));
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_TRUE(fs::is_regular_file(second / "inner"));
    EXPECT_FALSE(exists_no_follow(item));
    auto stored = load_session(s.id);
    ASSERT_TRUE(stored.has_value());
    Session expected = s;
    expected.restored = true;
    expected.entries[0].restored = true;
    expected.entries[2].restored = true;
    EXPECT_EQ(*stored, expected);

    // The second undo moves nothing and leaves the file alone, even when
    // the Trash holds items of the same names again.
    home_.file(item, 10);
    home_.dir(folder);
    fs::remove(first);
    fs::remove_all(second);
    fs::remove(session_path(s.id));
    const Message again = message::make(kAlreadyRestored);
    EXPECT_EQ(restore(*stored),
              (RestoreCounts{0, 2, {Skip{first, again}, Skip{second, again}}, {}, 1}));
    EXPECT_FALSE(fs::exists(session_path(s.id)));
    EXPECT_TRUE(exists_no_follow(item) && exists_no_follow(folder));

    // A session marked restored before entries carried their own mark counts as restored whole.
    Session legacy = s;
    legacy.restored = true;
    EXPECT_EQ(tally(restore(legacy)), Tally(0, 2));
    EXPECT_TRUE(exists_no_follow(item) && exists_no_follow(folder));
}

TEST_F(LedgerRestore, MovesBackOnlyTheItemThatWasRemoved) {
    const fs::path original = home_.home() / "Library" / "Caches" / "app";
    const fs::path trashed = home_.dir(trash_ / "app");
    home_.text_file(trashed / "blob", "cache");
    const auto identity = Identity::of(trashed);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->type, "folder");

    // The Trash was emptied and another folder took the name.
    home_.text_file(home_.root() / "spare" / "mine.txt", "someone else's");
    fs::remove_all(trashed);
    fs::rename(home_.root() / "spare", trashed);
    Session s = session_for(original, trashed);
    s.entries[0].identity = identity;
    ASSERT_TRUE(write_session(s, WriteMode::Rewrite).has_value());
    using Skip = std::pair<fs::path, Message>;
    EXPECT_EQ(restore(s), (RestoreCounts{0, 1, {Skip{original, message::make(kNotTheSameItem)}}}));
    EXPECT_EQ(read_text(trashed / "mine.txt"), "someone else's");
    EXPECT_FALSE(exists_no_follow(original));
    EXPECT_FALSE(load_session(s.id)->restored);

    // The item itself goes back; an entry from before identities were kept still does.
    s.entries[0].identity = Identity::of(trashed);
    ASSERT_TRUE(write_session(s, WriteMode::Rewrite).has_value());
    EXPECT_EQ(tally(restore(s)), Tally(1, 0));
    EXPECT_EQ(read_text(original / "mine.txt"), "someone else's");
    const fs::path old_style = home_.text_file(trash_ / "old.txt", "old");
    EXPECT_EQ(tally(restore(session_for(home_.home() / "old.txt", old_style))), Tally(1, 0));
}

TEST_F(LedgerRestore, NeverReplacesAnythingAtTheOriginalPlace) {
    const fs::path item = home_.text_file(trash_ / "notes.txt", "trashed");
    const fs::path occupied = home_.text_file("Documents/notes.txt", "new");
    const fs::path dangling = home_.link("Documents/link.txt", home_.home() / "nowhere");
    for (const fs::path& target : {occupied, dangling}) {
        const Session s = session_for(target, item);
        fs::remove(session_path(s.id));
        const auto counts = restore(s);
        EXPECT_EQ(tally(counts), Tally(0, 1)) << target;
        EXPECT_EQ(counts.skipped_items[0].second, message::make(kPlaceTaken));
        EXPECT_EQ(read_text(item), "trashed");
        EXPECT_FALSE(fs::exists(session_path(s.id)));
    }
    EXPECT_EQ(read_text(occupied), "new");
    EXPECT_TRUE(fs::is_symlink(dangling));

    const Session missing = session_for(home_.home() / "x.txt", trash_ / "absent.txt");
    EXPECT_EQ(restore(missing).skipped_items.at(0).second, message::make(kGoneFromTrash));
    const Session permanent = session_for(home_.home() / "x.txt", std::nullopt);
    EXPECT_EQ(restore(permanent), (RestoreCounts{0, 0, {}, {}, 1}));
}

TEST_F(LedgerRestore, TakesItemsOnlyFromTheTrash) {
    const fs::path secret = home_.text_file("Documents/secret.txt", "mine");
    home_.dir(home_.root() / "outside");
    const fs::path outside = home_.text_file(home_.root() / "outside" / "x.txt", "outside");
    home_.link(trash_ / "link", home_.root() / "outside");
    const fs::path in_trash = home_.text_file(trash_ / "kept.txt", "trashed");
    const fs::path target = home_.home() / "restored.txt";

    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
        std::string_view why;
    };
    const Case cases[] = {
        {"a path outside the Trash", secret, target, kOutsideTrash},
        {"a climb out of the Trash", trash_ / ".." / "Documents" / "secret.txt", target,
         kOutsideTrash},
        {"the Trash itself", trash_, home_.home() / "Trash copy", kOutsideTrash},
        {"through a link inside the Trash", trash_ / "link" / "x.txt", target, kOutsideTrash},
        {"a relative item", fs::path(".Trash/kept.txt"), target, kOutsideTrash},
        {"a relative destination", in_trash, fs::path("restored.txt"), kBadPath},
        {"a destination with a climb", in_trash, home_.home() / "a" / ".." / "restored.txt",
         kBadPath},
    };
    for (const Case& c : cases) {
        const Session s = session_for(c.to, c.from);
        const auto counts = restore(s);
        EXPECT_EQ(tally(counts), Tally(0, 1)) << c.name;
        EXPECT_EQ(counts.skipped_items.at(0).second, message::make(c.why)) << c.name;
    }
    EXPECT_EQ(read_text(secret), "mine");
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_EQ(read_text(in_trash), "trashed");
    EXPECT_TRUE(fs::is_directory(trash_));
    EXPECT_FALSE(exists_no_follow(target));
    EXPECT_FALSE(exists_no_follow(home_.home() / "a"));

    // A forged session id cannot make the undo write outside the history folder.
    Session forged = session_for(target, in_trash);
    forged.id = "../../forged";
    EXPECT_EQ(tally(restore(forged)), Tally(1, 0));
    EXPECT_EQ(read_text(target), "trashed");
    EXPECT_FALSE(exists_no_follow(home_.root() / "forged.json"));
    EXPECT_FALSE(exists_no_follow(home_.state_dir() / "forged.json"));
}

// A Trash that cannot be looked at says why, to the look, the counts, the
// listing and the undo alike, and its item stays where it is: its volume
// away, something other than a folder in its place, or (for a user the
// system refuses) its rights, also for an item in a folder inside it.
TEST_F(LedgerRestore, ATrashThatCannotBeLookedAtSaysWhy) {
    const fs::path item = home_.text_file(trash_ / "kept.log", "kept");
    Session s = session_for(home_.home() / "Library/Logs/kept.log", item);
    s.entries[0].identity = Identity::of(item);
    ASSERT_TRUE(write_session(s, WriteMode::Rewrite));
    const TrashScope scope{home_.home(), static_cast<std::uint32_t>(::getuid())};
    const fs::path away = trash_.native() + ".away";

    struct Case {
        const char* name;
        std::function<void()> make;
        std::string_view why;
    };
    const Case cases[] = {
        {"its volume away", [&] { fs::rename(trash_, away); }, kTrashAway},
        {"a file in its place",
         [&] {
             fs::rename(trash_, away);
             home_.text_file(trash_, "not a folder");
         },
         kTrashNotFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const TrashLook look = look_in_trash(s.entries[0], scope, std::nullopt, false);
        EXPECT_EQ(look.state, InTrashNow::Unknown);
        EXPECT_EQ(look.why, c.why);
        const InTrash counted = in_trash(s, scope);
        EXPECT_EQ(std::tuple(counted.count, counted.unknown), std::tuple(0U, 1U));
        EXPECT_EQ(counted.unknown_causes, (decltype(counted.unknown_causes){{c.why, 1}}));
        auto listed = load_summary(s.id);
        ASSERT_TRUE(listed);
        Message why;
        EXPECT_TRUE(restorable(*listed, scope, &why));
        EXPECT_EQ(why, message::make(c.why));
        auto undo = restore_run(s.id, scope);
        ASSERT_TRUE(undo);
        EXPECT_EQ(tally(*undo), Tally(0, 1));
        EXPECT_EQ(undo->skipped_items.at(0).second, message::make(c.why));
        // Back as it was, the item is there to be put back.
        fs::remove(trash_);
        fs::rename(away, trash_);
        EXPECT_EQ(look_in_trash(s.entries[0], scope, std::nullopt, false).state, InTrashNow::Yes);
    }

    // A Trash the user may not read, with an item in a folder of it too: as
    // the user, whose status calls the system refuses.
    home_.text_file(trash_ / "folder" / "inner.log", "inner");
    LedgerEntry inner = s.entries[0];
    inner.trash_path = trash_ / "folder" / "inner.log";
    inner.identity = Identity::of(*inner.trash_path);
    Session both = s;
    both.entries.push_back(inner);
    ASSERT_EQ(::chmod(trash_.c_str(), 0), 0);
    const int code = palvo_testing::run_as_nobody([&] {
        for (const LedgerEntry& entry : both.entries) {
            const TrashLook look = look_in_trash(entry, scope, std::nullopt, false);
            if (look.state != InTrashNow::Unknown || look.why != kTrashUnreadable) return 1;
        }
        const InTrash counted = in_trash(both, scope);
        if (counted.count != 0 ||
            counted.unknown_causes != decltype(counted.unknown_causes){{kTrashUnreadable, 2}})
            return 2;
        return 0;
    });
    ::chmod(trash_.c_str(), 0755);
    EXPECT_EQ(code, 0);
}

// A folder in the Trash stays that folder while the system adds to it (the
// Finder's .DS_Store when the user looks in); a file must be as it went.
TEST_F(LedgerRestore, AFolderIsKnownByWhereItIsAFileAlsoByWhatItHolds) {
    const fs::path folder = home_.dir(trash_ / "Cache");
    home_.text_file(folder / "blob", "cache");
    const fs::path file = home_.text_file(trash_ / "notes.txt", "notes");
    const fs::path folder_home = home_.home() / "Library" / "Cache";
    const fs::path file_home = home_.home() / "notes.txt";
    Session s = sample_session();
    s.id = new_session_id();
    s.entries = {
        {folder_home, model::ItemKind::Path, 5, 4096, folder, "caches", Identity::of(folder),
         false},
        {file_home, model::ItemKind::File, 5, 4096, file, "logs", Identity::of(file), false}};
    ASSERT_TRUE(write_session(s).has_value());

    home_.text_file(folder / ".DS_Store", "finder");
    // Later than recorded whatever the clock's grain, as a folder's time is after an addition.
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::hours(1));
    home_.text_file(file, "notes, edited in the Trash");

    using Skip = std::pair<fs::path, Message>;
    EXPECT_EQ(restore(s), (RestoreCounts{1, 1, {Skip{file_home, message::make(kNotTheSameItem)}}}));
    EXPECT_EQ(read_text(folder_home / "blob"), "cache");
    EXPECT_EQ(read_text(folder_home / ".DS_Store"), "finder");
    EXPECT_EQ(read_text(file), "notes, edited in the Trash");
    EXPECT_FALSE(exists_no_follow(file_home));
}

TEST(LedgerIdentity, WhatMakesAnItemTheSame) {
    const Identity folder{
        .device = 1, .inode = 2, .type = "folder", .size = 4096, .modified_ns = 10, .born_ns = 5};
    Identity unmarked = folder;
    unmarked.born_ns.reset();
    Identity file = folder;
    file.type = "file";
    Identity generation = unmarked;
    generation.generation = 7;
    auto with = [](Identity id, auto change) {
        change(id);
        return id;
    };
    constexpr Sameness same = Sameness::Same;
    constexpr Sameness other = Sameness::NotSame;
    constexpr Sameness unsure = Sameness::CannotTell;
    struct Case {
        const char* what;
        Identity recorded;
        Identity now;
        Sameness answer;
    };
    const Case cases[] = {
        {"a folder as it was", folder, folder, same},
        {"a folder that changed inside", folder,
         with(folder, [](Identity& i) { i.size = 8192, i.modified_ns = 99; }), same},
        {"a new folder on a reused inode", folder, with(folder, [](Identity& i) { i.born_ns = 6; }),
         other},
        {"a folder whose birth time cannot be read now", folder, unmarked, unsure},
        {"another inode", folder, with(folder, [](Identity& i) { i.inode = 3; }), other},
        {"another device", folder, with(folder, [](Identity& i) { i.device = 9; }), other},
        {"a file in its place", folder, with(folder, [](Identity& i) { i.type = "file"; }), other},
        // Recorded without a birth time: device, inode and type a reused
        // inode fakes. Its generation decides where one was kept (a change
        // inside then does not matter); else nothing tells a change inside
        // from a new folder on the inode.
        {"an unmarked folder as it was", unmarked, folder, same},
        {"an unmarked folder that changed inside", unmarked,
         with(folder, [](Identity& i) { i.size = 8192, i.modified_ns = 99; }), unsure},
        {"an unmarked folder touched", unmarked,
         with(unmarked, [](Identity& i) { i.modified_ns = 11; }), unsure},
        {"an unmarked folder on another inode", unmarked,
         with(unmarked, [](Identity& i) { i.inode = 3; }), other},
        {"a folder of the same generation that changed inside", generation,
         with(generation, [](Identity& i) { i.size = 8192, i.modified_ns = 99; }), same},
        {"a folder on a reused inode of another generation", generation,
         with(generation, [](Identity& i) { i.generation = 8; }), other},
        {"a folder whose generation cannot be read now", generation,
         with(generation, [](Identity& i) { i.generation.reset(); }), unsure},
        {"a file of another generation", with(file, [](Identity& i) { i.generation = 7; }),
         with(file, [](Identity& i) { i.generation = 8; }), other},
        // A file is known by what it holds, whatever its birth time says.
        {"a file as it was", file, with(file, [](Identity& i) { i.born_ns = 77; }), same},
        {"an edited file", file, with(file, [](Identity& i) { i.modified_ns = 11; }), other},
        {"a file of another size", file, with(file, [](Identity& i) { i.size = 1; }), other},
        {"an edited file where nothing tells a reused inode",
         with(file, [](auto& i) { i.born_ns.reset(); }),
         with(file, [](Identity& i) { i.born_ns.reset(), i.modified_ns = 11; }), unsure},
    };
    for (const Case& c : cases) EXPECT_EQ(c.recorded.same_item(c.now), c.answer) << c.what;
    // A folder born after its run was recorded is a new one on a reused inode.
    const Identity born_at_1_5s = with(folder, [](Identity& i) { i.born_ns = 1'500'000'000; });
    EXPECT_EQ(unmarked.same_item(born_at_1_5s, 1), same) << "born within the recorded second";
    EXPECT_EQ(unmarked.same_item(born_at_1_5s, 0), other) << "born after the run was recorded";
}

// Once the Trash is emptied, the file system gives the freed inode number to
// the next new folder; trashed under the old name, it is not the folder the
// run removed.
TEST_F(LedgerRestore, AFolderOnTheInodeOfAnEmptiedTrashItemStaysInTheTrash) {
    const fs::path trashed = home_.dir(trash_ / "Photos");
    home_.text_file(trashed / "cache.db", "cache");
    const auto identity = Identity::of(trashed);
    ASSERT_TRUE(identity.has_value());
    if (!identity->born_ns) GTEST_SKIP() << "this file system keeps no birth time";
    fs::remove_all(trashed);

    // New folders until one gets the freed inode, as the user's next ones would.
    std::optional<fs::path> reused;
    for (int i = 0; i < 256 && !reused; ++i) {
        const fs::path made = home_.dir(trash_ / ("Photos " + std::to_string(i)));
        if (Identity::of(made)->inode == identity->inode) reused = made;
    }
    if (!reused) GTEST_SKIP() << "this file system did not give the inode out again";
    home_.text_file(*reused / "holiday.jpg", "the user's photo");
    fs::rename(*reused, trashed);
    ASSERT_EQ(Identity::of(trashed)->inode, identity->inode);

    const fs::path original = home_.home() / "Library" / "Caches" / "Photos";
    Session s = session_for(original, trashed);
    s.entries[0].identity = identity;
    ASSERT_TRUE(write_session(s, WriteMode::Rewrite).has_value());
    using Skip = std::pair<fs::path, Message>;
    EXPECT_EQ(restore(s), (RestoreCounts{0, 1, {Skip{original, message::make(kNotTheSameItem)}}}));
    EXPECT_EQ(read_text(trashed / "holiday.jpg"), "the user's photo");
    EXPECT_FALSE(exists_no_follow(original));
}

// The folders on the way back are made inside folders opened without following
// links: a link that took a folder's place since the removal refuses the
// entry, and nothing is made or put where it points. What else stands in the
// way refuses it too, with the system's words.
TEST_F(LedgerRestore, WhatStandsInTheWayBackRefusesTheEntry) {
    const fs::path elsewhere = home_.dir(home_.root() / "elsewhere");
    const fs::path box = trash_ / "Box";
    struct Case {
        const char* name;
        fs::path item;      // in the Trash
        fs::path original;  // where the entry was
        std::function<void()> block;
        Message why;
    };
    const Case cases[] = {
        {"a link in place of its own folder", trash_ / "a.log", home_.home() / "Library/Logs/a.log",
         [&] { home_.link(home_.home() / "Library" / "Logs", elsewhere); },
         message::make(kLinkInTheWay)},
        {"a link in place of a folder above missing ones", trash_ / "b.log",
         home_.home() / "Projects/app/build/b.log",
         [&] { home_.link(home_.home() / "Projects", elsewhere); }, message::make(kLinkInTheWay)},
        {"a file in place of its folder", trash_ / "c.log", home_.home() / "Notes/c.log",
         [&] { home_.text_file("Notes", "a file"); }, folder_not_made(error::errno_text(ENOTDIR))},
        {"its place inside the item itself", box, box / "inner" / "Box", [&] { home_.dir(box); },
         not_moved(PalvoError::io_errno(box, EINVAL))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.block();
        if (!fs::exists(c.item)) home_.text_file(c.item, "trashed");
        const Session s = session_for(c.original, c.item);
        const auto counts = restore(s);
        EXPECT_EQ(tally(counts), Tally(0, 1));
        EXPECT_EQ(counts.skipped_items.at(0).second, c.why);
        EXPECT_TRUE(exists_no_follow(c.item));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// Two undos of one run at once take turns: every entry goes back once, and the
// history file marks every entry that went back.
TEST_F(LedgerRestore, TwoUndosOfOneRunAtOnceRecordEveryEntryPutBack) {
    constexpr std::size_t kEntries = 3000;
    Session s = sample_session();
    s.id = new_session_id();
    s.entries.clear();
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string name = "item-" + std::to_string(i);
        const fs::path item = home_.text_file(trash_ / name, "x");
        s.entries.push_back({home_.home() / "back" / name, model::ItemKind::File, 1, 4096, item,
                             "caches", Identity::of(item), false});
    }
    s.removed = kEntries;
    ASSERT_TRUE(write_session(s).has_value());

    // Both start from the same copy of the session, as two commands would.
    std::latch start(2);
    RestoreCounts first;
    RestoreCounts second;
    std::thread one([&] {
        start.arrive_and_wait();
        first = restore(s);
    });
    std::thread two([&] {
        start.arrive_and_wait();
        second = restore(s);
    });
    one.join();
    two.join();

    EXPECT_EQ(first.restored + second.restored, kEntries);
    EXPECT_EQ(first.restored + first.skipped, kEntries);
    EXPECT_EQ(second.restored + second.skipped, kEntries);
    const auto stored = load_session(s.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->restored);
    EXPECT_EQ(std::count_if(stored->entries.begin(), stored->entries.end(),
                            [](const LedgerEntry& e) { return e.restored; }),
              static_cast<std::ptrdiff_t>(kEntries));
    for (const auto& entry : s.entries) EXPECT_EQ(read_text(entry.path), "x") << entry.path;
}

// The undo of a command refuses to wait for another undo of the same run.
TEST_F(LedgerRestore, AnUndoOfARunUnderWayIsRefused) {
    const fs::path item = home_.text_file(trash_ / "notes.txt", "trashed");
    const Session s = session_for(home_.home() / "notes.txt", item);
    fs::path lock_file = session_path(s.id);
    lock_file.replace_extension(".lock");
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto refused = restore_run(s.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().coded(), message::make(kUndoUnderWay));
    EXPECT_EQ(refused.error().message(),
              "This cleanup is being restored already; wait until that has finished.");
    EXPECT_EQ(read_text(item), "trashed");

    ::close(held);
    auto done = restore_run(s.id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(tally(*done), Tally(1, 0));
    EXPECT_EQ(read_text(home_.home() / "notes.txt"), "trashed");
    EXPECT_TRUE(load_session(s.id)->entries[0].restored);

    auto unknown = restore_run("20200101-000000-0000");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().coded(), no_session_named("20200101-000000-0000"));
    EXPECT_EQ(unknown.error().message(), "no history session named 20200101-000000-0000");
    // An id sent from outside is echoed cut short, never whole.
    const Message long_id = no_session_named(std::string(100'000, 'x'));
    ASSERT_EQ(long_id.args.size(), 1u);
    EXPECT_EQ(long_id.args[0], std::string(kIdShown, 'x') + "…");
}

// With seven runs kept, the kept number lowered to five and the oldest run
// undone: the five newest stay, and the run just put back stays beside them;
// the other old run goes although its item is still in the Trash, for
// `history_keep` is the user's bound.
TEST_F(LedgerRestore, AnUndoOfTheOldestRunKeepsTheNewestRuns) {
    home_.text_file(settings::Settings::path(), "history_keep = 7\n");
    std::vector<std::string> ids;
    for (int n = 1; n <= 7; ++n) {
        const std::string name = "run" + std::to_string(n);
        Session s = sample_session();
        s.id = "2024010" + std::to_string(n) + "-000000-000" + std::to_string(n);
        s.started = "2024-01-0" + std::to_string(n) + "T00:00:00Z";
        const fs::path item = home_.text_file(trash_ / name, name);
        s.entries = {{home_.home() / name, model::ItemKind::File, 4, 4096, item, "caches",
                      Identity::of(item), false}};
        ASSERT_TRUE(write_session(s).has_value());
        ids.push_back(s.id);
    }
    ASSERT_EQ(names_in(history_dir()).size(), 7U);

    home_.text_file(settings::Settings::path(), "history_keep = 5\n");
    auto undone = restore_run(ids[0]);
    ASSERT_TRUE(undone.has_value()) << undone.error().message();
    EXPECT_EQ(tally(*undone), Tally(1, 0));
    std::vector<std::string> listed;
    for (const Session& s : load_sessions(10)) listed.push_back(s.id);
    EXPECT_EQ(listed, (std::vector<std::string>{ids[6], ids[5], ids[4], ids[3], ids[2], ids[0]}));
}

// An undo whose marks the history folder cannot take says so, and the items
// it put back read as gone from the Trash, whatever the file says.
TEST_F(LedgerRestore, AnUndoTheHistoryCannotRecordSaysSo) {
    const fs::path first = home_.text_file(trash_ / "a.log", "a");
    const fs::path second = home_.dir(trash_ / "Cache");
    Session s = sample_session();
    s.id = new_session_id();
    s.entries = {{home_.home() / "Library/Logs/a.log", model::ItemKind::File, 1, 4096, first,
                  "logs", Identity::of(first), false},
                 {home_.home() / "Library/Caches/Cache", model::ItemKind::Path, 1, 4096, second,
                  "caches", Identity::of(second), false}};
    ASSERT_TRUE(write_session(s).has_value());
    for (const auto& entry : s.entries) EXPECT_TRUE(still_in_trash(entry));
    const std::string before = read_text(session_path(s.id));

    // The home is the user's; the history folder stays root's, read-only to the user.
    std::error_code ec;
    ASSERT_EQ(::lchown(home_.home().c_str(), 65534, 65534), 0);
    for (auto it = fs::recursive_directory_iterator(home_.home(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
    }
    ASSERT_FALSE(ec) << ec.message();
    const int code = palvo_testing::run_as_nobody([&] {
        auto counts = restore_run(s.id);
        if (!counts) return 10;
        if (counts->restored != 2) return 11;
        if (counts->warnings.size() != 1) return 12;
        const auto& [file, said] = counts->warnings[0];
        if (file != session_path(s.id)) return 13;
        if (said.code != kNotRecorded || said.args.empty()) return 14;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_text(s.entries[0].path), "a");
    EXPECT_TRUE(fs::is_directory(s.entries[1].path));
    EXPECT_EQ(read_text(session_path(s.id)), before);
    for (const auto& entry : s.entries) EXPECT_FALSE(still_in_trash(entry)) << entry.path;
}

// An undo killed after five of twelve items, long before 256: with a clock
// that moves a second and more between entries, each item put back is
// marked before the next; with one that stands still, none is yet. Either
// way the next reader of the run, or the next undo, marks each item found
// back at its place as the item it was, so History counts none of them as
// freed, and the next undo puts back the rest.
TEST(LedgerRestoreKilled, AKilledUndoLeavesNoItemThatIsBackCountedAsFreed) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::chrono::seconds step;  // how far the undo's clock moves at each look
        bool listed_first;          // History read before the undo is tried again
        std::size_t marked_at_kill;
    };
    const Case cases[] = {
        {"marks written as the seconds pass", std::chrono::seconds(2), true, 5},
        {"no mark written before the kill, then listed", std::chrono::seconds(0), true, 0},
        {"no mark written before the kill, then undone again", std::chrono::seconds(0), false, 0},
    };
    constexpr std::size_t kItems = 12;
    constexpr std::uint64_t kKilledAfter = 5;
    for (const Case& c : cases) {
        TempHome home;
        const fs::path trash = home.dir(".Trash");
        Session s = sample_session();
        s.id = new_session_id();
        s.entries.clear();
        s.logical_freed = 0;
        s.allocated_freed = 0;
        for (std::size_t i = 0; i < kItems; ++i) {
            const std::string name = "item" + std::to_string(i);
            const fs::path item = home.text_file(trash / name, name);
            s.entries.push_back({home.home() / "Library/Caches" / name, model::ItemKind::File, 10,
                                 4096, item, "caches", Identity::of(item), false});
            s.logical_freed += 10;
            s.allocated_freed += 4096;
        }
        s.removed = kItems;
        ASSERT_TRUE(write_session(s).has_value()) << c.what;

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Clock::time_point now = Clock::now();
            const detail::UndoHooks hooks{
                .now = [&] { return now += c.step; },
                .after_move =
                    [](std::uint64_t restored) {
                        if (restored == kKilledAfter) ::raise(SIGKILL);
                    },
            };
            (void)detail::restore_run_with(s.id, TrashScope::current(), hooks);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;

        auto marked = [&] {
            const auto file = read_session(read_text(session_path(s.id)));
            EXPECT_TRUE(file.has_value()) << c.what;
            return file ? static_cast<std::size_t>(
                              std::count_if(file->entries.begin(), file->entries.end(),
                                            [](const LedgerEntry& e) { return e.restored; }))
                        : 0;
        };
        EXPECT_EQ(marked(), c.marked_at_kill) << c.what;
        for (std::size_t i = 0; i < kItems; ++i)
            EXPECT_EQ(exists_no_follow(s.entries[i].path), i < kKilledAfter) << c.what << " " << i;

        if (c.listed_first) {
            const auto listed = load_summary(s.id);
            ASSERT_TRUE(listed.has_value()) << c.what;
            EXPECT_EQ(marked(), kKilledAfter) << c.what;
            EXPECT_EQ(listed->kept.allocated, (kItems - kKilledAfter) * 4096) << c.what;
            EXPECT_EQ(in_trash(*load_session(s.id)).count, kItems - kKilledAfter) << c.what;
            EXPECT_FALSE(exists_no_follow(run_file(s.id, RunFile::Undo))) << c.what;
        }
        auto again = restore_run(s.id);
        ASSERT_TRUE(again.has_value()) << c.what;
        EXPECT_EQ(tally(*again), Tally(kItems - kKilledAfter, kKilledAfter)) << c.what;
        for (const auto& [path, why] : again->skipped_items)
            EXPECT_EQ(why.code, kAlreadyRestored) << c.what << " " << path;
        EXPECT_EQ(marked(), kItems) << c.what;
        EXPECT_EQ(kept_freed(*load_session(s.id)).allocated, 0u) << c.what;
        EXPECT_FALSE(exists_no_follow(run_file(s.id, RunFile::Undo))) << c.what;
    }
}

// The history and the logs keep the English an undo's reasons always had.
TEST(LedgerUndoReasons, ReadInEnglishAsTheyAlwaysDid) {
    const PalvoError io = PalvoError::io_errno("/h/.Trash/P", EIO);
    const std::string io_text = io.message();
    const std::pair<Message, std::string> cases[] = {
        {message::make(kAlreadyRestored), "already restored"},
        {message::make(kOutsideTrash), "not in the Trash"},
        {message::make(kGoneFromTrash), "no longer in the Trash"},
        {message::make(kNotTheSameItem), "the Trash holds another item under its name"},
        {message::make(kBadPath), "its recorded place is not a full path"},
        {message::make(kPlaceTaken), "something else is at its place"},
        {message::make(kLinkInTheWay), "a symbolic link stands where one of its folders was"},
        {folder_not_made("Not a directory"), "could not make its folder: Not a directory"},
        {not_moved("Permission denied"), "could not move it back: Permission denied"},
        {not_moved(io), "could not move it back: " + io_text},
        {not_moved(PalvoError::other("disk full")), "could not move it back: disk full"},
        {copy_left("~/.Trash/P", io),
         "Put back, but a copy remains in the Trash at ~/.Trash/P: " + io_text},
        {not_recorded(io), "Put back, but History could not record it: " + io_text + "."},
    };
    for (const auto& [said, english] : cases)
        EXPECT_EQ(message::english(said), english) << said.code;
}

TEST(LedgerKeptFreed, WhatNoUndoPutBackStaysFreed) {
    // Three entries: two that went to the Trash, one removed for good.
    auto run = [](bool restored, bool first_back, bool second_back) {
        Session s = sample_session();
        s.logical_freed = 111;
        s.allocated_freed = 1110;
        s.restored = restored;
        const fs::path bin = "/home/u/.Trash";
        s.entries = {{"/home/u/a", model::ItemKind::Path, 10, 100, bin / "a", std::nullopt,
                      std::nullopt, first_back},
                     {"/home/u/b", model::ItemKind::Path, 100, 1000, std::nullopt, std::nullopt,
                      std::nullopt, false},
                     {"/home/u/c", model::ItemKind::Path, 1, 10, bin / "c", std::nullopt,
                      std::nullopt, second_back}};
        return s;
    };
    struct Case {
        const char* what;
        Session session;
        std::uint64_t logical, allocated;
    };
    const Case cases[] = {
        {"never undone", run(false, false, false), 111, 1110},
        {"both put back", run(true, true, true), 100, 1000},
        {"one left in the Trash", run(true, true, false), 101, 1010},
        {"restored before entries had marks", run(true, false, false), 100, 1000},
    };
    for (const Case& c : cases) {
        const Freed kept = kept_freed(c.session);
        EXPECT_EQ(kept.logical, c.logical) << c.what;
        EXPECT_EQ(kept.allocated, c.allocated) << c.what;
    }
    // Totals below what the entries say never wrap around.
    Session odd = run(true, true, true);
    odd.logical_freed = 5;
    EXPECT_EQ(kept_freed(odd).logical, 0U);
}

TEST(LedgerTrashScope, Table) {
    const TrashScope scope{"/Users/a", 501};
    const std::pair<const char*, bool> cases[] = {
        {"/Users/a/.Trash/x", true},
        {"/Users/a/.Trash/x/y", true},
        {"/Users/a/.Trash", false},
        {"/Users/a/.Trash/", false},
        {"/Users/a/.Trash/x/", false},
        {"/Users/a/.Trash/../x", false},
        {"/Users/a/.Trash/./x", false},
        {"/Users/a/.Trash//x", false},
        {"//Users/a/.Trash/x", false},
        {"/Users/a/.Trashx/y", false},
        {"/Users/A/.Trash/x", false},
        {"/Users/b/.Trash/x", false},
        {"Users/a/.Trash/x", false},
        {"/.Trashes/501/x", true},
        {"/.Trashes/501", false},
        {"/.Trashes/0/x", false},
        {"/Volumes/USB/.Trashes/501/x", true},
        {"/Volumes/USB/sub/.Trashes/501/x", false},
        {"/System/Volumes/Data/.Trashes/501/x", true},
        {"/tmp/.Trashes/501/x", false},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(lies_in_trash(p, scope), expected) << p;
    EXPECT_TRUE(lies_in_trash("/Users/a/.Trash/x", TrashScope{"/Users/a/", 501}));
}

}  // namespace
}  // namespace palvo_core::ledger
