// Tests of what History keeps of a deletion whatever happens while it goes: a
// kill at any moment (one volume and two, both modes), an undo sent midway, a
// history folder that cannot be written for a moment or at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "engine/delete.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine::delete_ {
namespace {

namespace ledger = palvo_core::ledger;
using palvo_core::Category;
using palvo_core::ItemKind;
using palvo_testing::present;
using palvo_testing::ScratchVolume;
using palvo_testing::set_immutable;
using testing::chosen;
using testing::EngineFixture;

DeleteJob job_of(std::vector<CleanupItem> items, DeleteMode mode) {
    return DeleteJob{
        .items = std::move(items), .command = std::string(kCleanupCommand), .mode = mode};
}

// Runs the job in a child and kills it once the item at `reached` has left.
// False when the run ended before the kill.
bool run_and_kill(const Engine& engine, const DeleteJob& job, std::size_t reached) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        (void)execute(engine, job, Progress{}, CancelToken{});
        ::_exit(0);
    }
    const path& mark = job.items[reached].path;
    for (;;) {
        if (!present(mark)) break;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return false;
    }
    (void)::kill(child, SIGKILL);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct KillCase {
    const char* name;
    DeleteMode mode;
    bool trash_elsewhere;  // the Trash on another file system: every move is a copy
    double moment;         // how far the run got before the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledRun : public ::testing::TestWithParam<KillCase> {};

// A run killed early, midway or late: History lists every item that left its
// place, each exactly once; what went to the Trash is there and comes back
// with undo; an item the kill caught half-removed is listed as such.
TEST_P(KilledRun, ListsExactlyWhatLeftAndUndoesIt) {
    const KillCase& c = GetParam();
    EngineFixture f;
    constexpr int kFolders = 2000;
    const path trash = f.home.dir(".Trash");
    std::optional<ScratchVolume> volume;
    if (c.trash_elsewhere) {
        volume.emplace(trash, "64m");
        if (!volume->mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    }
    const auto items = testing::chosen_folders(f, kFolders);
    const Engine engine = f.engine_with({});
    const auto at = static_cast<std::size_t>(c.moment * (kFolders - 1));
    ASSERT_TRUE(run_and_kill(engine, job_of(items, c.mode), at)) << "the run ended before the kill";

    const auto runs = ledger::list_runs(10);
    ASSERT_EQ(runs.size(), 1u) << "the killed run is listed";
    const auto session = ledger::load_session(runs[0].session.id);
    ASSERT_TRUE(session.has_value());
    EXPECT_FALSE(std::filesystem::exists(ledger::journal_path(session->id)))
        << "the first reader settles a killed run";
    std::set<path> listed;
    for (const auto& entry : session->entries) {
        EXPECT_TRUE(listed.insert(entry.path).second) << "listed twice: " << entry.path;
        if (c.mode == DeleteMode::Trash) {
            ASSERT_TRUE(entry.trash_path.has_value());
            EXPECT_TRUE(present(*entry.trash_path)) << *entry.trash_path;
        }
        if (entry.partial) {
            EXPECT_TRUE(present(entry.path)) << "listed in part but gone whole: " << entry.path;
        } else {
            EXPECT_FALSE(present(entry.path)) << "listed whole but still there: " << entry.path;
        }
    }
    std::size_t gone = 0;
    for (const auto& item : items) {
        if (present(item.path)) continue;
        ++gone;
        EXPECT_TRUE(listed.contains(item.path)) << "left but not listed: " << item.path;
    }
    EXPECT_GE(gone, at);
    EXPECT_EQ(session->removed, session->entries.size());
    EXPECT_EQ(runs[0].entry_count, session->entries.size());
    if (c.mode == DeleteMode::Permanent) return;

    auto counts = restore_session(session->id);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->restored + counts->skipped, session->entries.size());
    for (const auto& [where, why] : counts->skipped_items) {
        // Only an item whose copy is whole and whose source the kill caught
        // half-removed stays, and the reason says it is its own leftover.
        EXPECT_EQ(why.code, ledger::kLeftoverAtPlace) << where;
    }
    for (const auto& item : items) EXPECT_TRUE(present(item.path / "x")) << item.path;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledRun,
    ::testing::Values(KillCase{"TrashEarly", DeleteMode::Trash, false, 0.005},
                      KillCase{"TrashMidway", DeleteMode::Trash, false, 0.5},
                      KillCase{"TrashLate", DeleteMode::Trash, false, 0.9},
                      KillCase{"OtherVolumeEarly", DeleteMode::Trash, true, 0.005},
                      KillCase{"OtherVolumeMidway", DeleteMode::Trash, true, 0.5},
                      KillCase{"OtherVolumeLate", DeleteMode::Trash, true, 0.9},
                      KillCase{"PermanentEarly", DeleteMode::Permanent, false, 0.005},
                      KillCase{"PermanentMidway", DeleteMode::Permanent, false, 0.5},
                      KillCase{"PermanentLate", DeleteMode::Permanent, false, 0.9}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until `p` has left its place; false after a minute.
bool left(const path& p) {
    for (int i = 0; i < 60'000; ++i) {
        if (!present(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// An undo sent while its run goes is refused and changes nothing; once the
// run has ended the undo puts everything back and History keeps its marks.
TEST(DeleteRecord, AnUndoOfARunThatIsGoingIsRefusedAndLaterApplied) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 3000);
    const Engine engine = f.engine_with({});
    std::optional<Result<DeleteOutcome>> outcome;
    std::thread run([&] {
        outcome.emplace(execute(engine, job_of(items, DeleteMode::Trash), Progress{}, {}));
    });
    const bool started = left(items[20].path);
    const auto ids = ledger::session_ids();
    const std::string id = ids.empty() ? std::string() : ids[0];
    const bool going = ledger::run_going(id);
    auto early = restore_session(id);
    const auto listed = ledger::list_runs(5);
    run.join();
    ASSERT_TRUE(started);
    ASSERT_EQ(ids.size(), 1u);
    if (going) {
        ASSERT_FALSE(early.has_value());
        EXPECT_EQ(early.error().coded().code, ledger::kRunGoing);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].running);
    }
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_TRUE((*outcome)->warnings.empty());
    for (const auto& item : items) EXPECT_FALSE(present(item.path)) << item.path;

    auto undo = restore_session(id);
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(undo->restored, items.size());
    const auto session = ledger::load_session(id);
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(session->restored);
    EXPECT_EQ(ledger::kept_freed(*session).logical, 0u);
    for (const auto& item : items) EXPECT_TRUE(present(item.path / "x")) << item.path;
}

// A history folder that cannot be written for a moment: the run goes on,
// its journal keeps every move, and its answer warns only when its last
// write failed. A kill while it cannot be written loses nothing either.
TEST(DeleteRecord, AHistoryThatCannotBeWrittenForAMomentLosesNothing) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 3000);
    const Engine engine = f.engine_with({});
    const path history = f.home.state_dir() / "history";
    std::filesystem::create_directories(history);
    std::optional<Result<DeleteOutcome>> outcome;
    std::thread run([&] {
        outcome.emplace(execute(engine, job_of(items, DeleteMode::Trash), Progress{}, {}));
    });
    // Several checkpoints fall between the two marks.
    const bool started = left(items[10].path);
    const bool frozen = started && set_immutable(history, true);
    const bool midway = frozen && left(items[1500].path);
    const bool thawed = !frozen || set_immutable(history, false);
    run.join();
    ASSERT_TRUE(started && thawed);
    if (!frozen) GTEST_SKIP() << "the immutable flag cannot be set here";
    ASSERT_TRUE(midway);
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_TRUE((*outcome)->warnings.empty()) << "the last write succeeded";
    const auto sessions = ledger::load_sessions(5);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].entries.size(), items.size());

    // Killed while the folder cannot take a write: the journal still grows.
    EngineFixture g;
    const auto more = testing::chosen_folders(g, 3000);
    const Engine second = g.engine_with({});
    const path frozen_history = g.home.state_dir() / "history";
    std::filesystem::create_directories(frozen_history);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)execute(second, job_of(more, DeleteMode::Trash), Progress{}, CancelToken{});
        ::_exit(0);
    }
    ASSERT_TRUE(left(more[10].path));
    ASSERT_TRUE(set_immutable(frozen_history, true));
    ASSERT_TRUE(left(more[1500].path));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(set_immutable(frozen_history, false));
    std::set<path> listed;
    const auto sessions_after = ledger::load_sessions(5);
    ASSERT_EQ(sessions_after.size(), 1u);
    for (const auto& entry : sessions_after[0].entries) listed.insert(entry.path);
    for (const auto& item : more) {
        if (!present(item.path)) {
            EXPECT_TRUE(listed.contains(item.path)) << item.path;
        }
    }
}

// A Trash run whose record cannot be started moves nothing and says why; a
// permanent one goes on and warns that History could not record it.
TEST(DeleteRecord, ARunWithoutARecordMovesNothingToTheTrash) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 3);
    const Engine engine = f.engine_with({});
    const path history = f.home.state_dir() / "history";
    std::filesystem::create_directories(history);
    if (!set_immutable(history, true)) GTEST_SKIP() << "the immutable flag cannot be set here";
    auto trash = execute(engine, job_of(items, DeleteMode::Trash), Progress{}, {});
    std::vector<bool> stayed;
    for (const auto& item : items) stayed.push_back(present(item.path / "x"));
    auto permanent = execute(engine, job_of({items[0]}, DeleteMode::Permanent), Progress{}, {});
    ASSERT_TRUE(set_immutable(history, false));
    ASSERT_FALSE(trash.has_value());
    EXPECT_EQ(trash.error().coded().code, "history-not-started");
    EXPECT_EQ(stayed, std::vector<bool>(items.size(), true));

    ASSERT_TRUE(permanent.has_value());
    EXPECT_EQ(permanent->summary.removed, 1u);
    ASSERT_EQ(permanent->warning_codes.size(), 1u);
    EXPECT_EQ(permanent->warning_codes[0].code, "history-not-written");
}

// A home Trash that is a link to a folder is refused before anything moves,
// and nothing falls back to a permanent removal.
TEST(DeleteRecord, ALinkedTrashIsRefusedBeforeAnythingMoves) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 2);
    const path elsewhere = f.home.dir("elsewhere");
    std::filesystem::create_directory_symlink(elsewhere, f.home.home() / ".Trash");
    const Engine engine = f.engine_with({});
    auto outcome = execute(engine, job_of(items, DeleteMode::Trash), Progress{}, {});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().coded().code, "trash-is-link");
    for (const auto& item : items) EXPECT_TRUE(present(item.path / "x")) << item.path;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(ledger::list_runs(5).empty());
}

}  // namespace
}  // namespace palvo_engine::delete_

namespace palvo_engine::delete_ {
namespace {

// With `history_keep` 5 and five older runs whose items are still in the
// Trash, a run's finish keeps its own record: it is the newest, and the
// oldest run goes instead.
TEST(DeleteRecord, TheFinishOfARunKeepsItsOwnRecord) {
    EngineFixture f;
    f.home.text_file(palvo_core::Settings::path(), "history_keep = 5\n");
    const auto items = testing::chosen_folders(f, 6);
    const Engine engine = f.engine_with({});
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 5; ++i) {
        auto run = execute(engine, job_of({items[i]}, DeleteMode::Trash), Progress{}, {});
        ASSERT_TRUE(run && run->summary.session_id);
        ids.push_back(*run->summary.session_id);
    }
    auto last = execute(engine, job_of({items[5]}, DeleteMode::Permanent), Progress{}, {});
    ASSERT_TRUE(last && last->summary.session_id);
    EXPECT_TRUE(ledger::load_session(*last->summary.session_id).has_value());
    // Runs of one second sort by their suffix: the greatest names stay.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected(ids.begin() + 1, ids.end());
    expected.push_back(*last->summary.session_id);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ledger::session_ids(), expected);
}

// A journal that cannot take a note stops the moves to the Trash from then
// on: every item that left is listed and comes back, the others stay.
TEST(DeleteRecord, AMoveWhoseNoteFailsIsNotMade) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 3000);
    const Engine engine = f.engine_with({});
    std::optional<Result<DeleteOutcome>> outcome;
    std::thread run([&] {
        outcome.emplace(execute(engine, job_of(items, DeleteMode::Trash), Progress{}, {}));
    });
    const bool started = left(items[10].path);
    const auto ids = ledger::session_ids();
    const bool frozen =
        started && ids.size() == 1 && set_immutable(ledger::journal_path(ids[0]), true);
    run.join();
    if (frozen) {
        ASSERT_TRUE(set_immutable(ledger::journal_path(ids[0]), false));
    }
    ASSERT_TRUE(started);
    if (!frozen) GTEST_SKIP() << "the immutable flag cannot be set here";
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_GT((*outcome)->summary.failed, 0u) << "the moves after the failed note";
    const auto session = ledger::load_session(ids[0]);
    ASSERT_TRUE(session.has_value());
    std::set<path> listed;
    for (const auto& entry : session->entries) listed.insert(entry.path);
    std::size_t stayed = 0;
    for (const auto& item : items) {
        if (present(item.path / "x")) {
            ++stayed;
        } else {
            EXPECT_TRUE(listed.contains(item.path)) << "left unrecorded: " << item.path;
        }
    }
    EXPECT_GT(stayed, 0u);
}

// A permanent run killed while it empties a folder one level down lists
// that item, in part, though the top folder's own time has not changed.
TEST(DeleteRecord, APermanentRunKilledInsideANestedFolderListsIt) {
    EngineFixture f;
    const path top = f.home.dir("c/top");
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i) f.home.file(top / "inner" / ("f" + std::to_string(i)), 1);
    CleanupItem item = chosen(top);
    item.size = kFiles;
    const Engine engine = f.engine_with({});
    const path first = std::filesystem::directory_iterator(top / "inner")->path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)execute(engine, job_of({item}, DeleteMode::Permanent), Progress{}, CancelToken{});
        ::_exit(0);
    }
    // Killed once the inner folder's first file in listing order went.
    bool caught = false;
    for (int i = 0; i < 60'000'000 && !caught; ++i) caught = !present(first);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!caught || !present(top / "inner")) GTEST_SKIP() << "the kill came too late";
    const auto runs = ledger::list_runs(5);
    ASSERT_EQ(runs.size(), 1u);
    const auto session = ledger::load_session(runs[0].session.id);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->entries.size(), 1u);
    EXPECT_EQ(session->entries[0].path, top);
    EXPECT_TRUE(session->entries[0].partial.has_value());
}

// The number of files below `folder`; none when it cannot be walked.
std::size_t files_below(const path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file(ec)) ++count;
    }
    return count;
}

// A Trash on a volume of its own, a run killed while it copies a large
// folder there: once the next reader settled the run, the copy in the Trash
// is listed as what it is (in part, nothing freed, left by the undo as the
// run's own leftover) or is gone, never left unlisted; the folder at its
// place keeps every file.
TEST(DeleteRecord, ARunKilledDuringACopyAcrossVolumesListsWhatItLeftInTheTrash) {
    EngineFixture f;
    const path trash = f.home.dir(".Trash");
    ScratchVolume volume(trash, "256m");
    if (!volume.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    const path top = f.home.dir("c/top");
    constexpr std::size_t kFiles = 10000;
    for (std::size_t i = 0; i < kFiles; ++i)
        f.home.file(top / "inner" / ("f" + std::to_string(i)), 1);
    CleanupItem item = chosen(top);
    item.size = kFiles;
    const Engine engine = f.engine_with({});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)execute(engine, job_of({item}, DeleteMode::Trash), Progress{}, CancelToken{});
        ::_exit(0);
    }
    // Killed once the copy in the Trash holds its first file.
    auto copy_begun = [&] {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(trash, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!std::filesystem::is_empty(it->path() / "inner", ec) && !ec) return true;
        }
        return false;
    };
    bool caught = false;
    int status = 0;
    bool ended = false;
    while (!caught && !ended) {
        caught = copy_begun();
        ended = !caught && ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    const std::size_t at_place = files_below(top);
    if (ended || at_place == 0) GTEST_SKIP() << "the kill came too late";

    const auto runs = ledger::list_runs(5);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(ledger::journal_path(runs[0].session.id)));
    const auto session = ledger::load_session(runs[0].session.id);
    ASSERT_TRUE(session.has_value());
    std::set<path> listed;
    for (const auto& entry : session->entries) {
        ASSERT_TRUE(entry.trash_path.has_value());
        listed.insert(*entry.trash_path);
        EXPECT_EQ(entry.path, top);
        EXPECT_TRUE(entry.partial.has_value()) << "its place still holds it";
        if (at_place == kFiles) {
            EXPECT_EQ(entry.logical, 0u) << "an unfinished copy freed nothing";
            EXPECT_EQ(entry.allocated, 0u);
        }
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(trash, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() == "lost+found") continue;
        EXPECT_TRUE(listed.contains(it->path())) << "in the Trash, not listed: " << it->path();
    }
    EXPECT_EQ(ledger::kept_freed(*session).logical,
              at_place == kFiles ? 0u : session->logical_freed);

    auto undo = restore_session(session->id);
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(undo->restored, 0u);
    for (const auto& [where, why] : undo->skipped_items) {
        EXPECT_EQ(why.code, ledger::kLeftoverAtPlace) << where;
    }
    EXPECT_EQ(files_below(top), at_place) << "what stayed at its place is untouched";
    for (const auto& entry : session->entries) EXPECT_TRUE(present(*entry.trash_path));
}

}  // namespace
}  // namespace palvo_engine::delete_
