// Tests of the deletion routine, its history session and undo.
#include "engine/delete.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "engine/clean.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine::delete_ {
namespace {

namespace ledger = palvo_core::ledger;
using palvo_core::Category;
using palvo_core::Event;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::PalvoError;
using palvo_core::progress::Deleted;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_core::progress::Tick;
using palvo_testing::present;
using palvo_testing::read_text;
using ::testing::ElementsAre;
using testing::EngineFixture;
using ::testing::IsEmpty;
using testing::only;
using testing::rule;
using ::testing::StartsWith;
using testing::warnings;

// Counts the .json files directly inside the history folder. A folder that was never created sets
// ec, the loop body never runs and the result is 0, so tests can use 0 to mean that no session was
// written.
std::size_t history_files(const EngineFixture& f) {
    std::error_code ec;
    std::size_t n = 0;
    // The error_code forms of the constructor and of increment keep a missing or unreadable folder
    // from throwing. An error ends the loop with the count reached so far.
    for (std::filesystem::directory_iterator it(f.home.state_dir() / "history", ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") ++n;
    }
    return n;
}

// A selected, free item below its folder.
CleanupItem chosen(const path& p, ItemKind kind = ItemKind::Path, std::uint64_t size = 0,
                   std::uint64_t allocated = 0) {
    CleanupItem item;
    item.path = p;
    item.label = p.filename().string();
    item.rule_id = "test";
    // The anchor is the item's direct parent. With the default size and allocated of 0 the item
    // adds nothing to the summary totals, so tests that check totals pass both figures themselves.
    item.anchors = {p.parent_path()};
    item.size = size;
    item.allocated = allocated;
    item.selected = true;
    item.kind = kind;
    item.category = Category::AppCaches;
    return item;
}

// Leaving out the mode means Trash, so tests that want a removal for good must say so. The command
// set here is what the session later shows as "Palvo · Cleanup".
DeleteJob job_of(std::vector<CleanupItem> items, DeleteMode mode = DeleteMode::Trash) {
    return DeleteJob{
        .items = std::move(items), .command = std::string(kCleanupCommand), .mode = mode};
}

// Covers the early refusal: a job without an item that is both selected and unlocked gives an
// error, not an empty outcome. It must come before any progress event and before anything is
// written to the history.
TEST(DeleteExecute, NothingToDoWithoutASelectedFreeItem) {
    EngineFixture f;
    const path file = f.home.file("c/x", 1);
    CleanupItem unselected = chosen(file);
    unselected.selected = false;
    CleanupItem locked = chosen(file);
    // This item keeps selected = true from chosen(), so the lock alone has to rule it out.
    locked.lock = LockReason::Whitelisted;
    const Engine engine = f.engine_with({});
    // Three ways to have nothing to remove: no items, one that is not selected, and a mix of
    // locked and unselected. All must give the same error and leave the file in place.
    for (const auto& items :
         {std::vector<CleanupItem>{}, std::vector{unselected}, std::vector{locked, unselected}}) {
        Progress progress;
        auto outcome = execute(engine, job_of(items), progress, CancelToken{});
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), PalvoError::nothing_to_do());
        EXPECT_THAT(progress.drain(), IsEmpty());
    }
    EXPECT_TRUE(present(file));
    EXPECT_EQ(history_files(f), 0u);
}

// Follows one job through the whole cycle in each mode: outcome, progress events, the session read
// back from disk, then undo. The three items are of different kinds, and their names begin with a,
// b and c so that the order of removal can be told from the order in the job.
TEST(DeleteExecute, RemovesRecordsAndPutsBackInBothModes) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path file = f.home.text_file("c/b-file.txt", "file");
        const path folder = f.home.dir("c/a-folder");
        f.home.text_file("c/a-folder/inner", "inner");
        const path contents = f.home.dir("c/c-contents");
        f.home.text_file("c/c-contents/x", "x");
        // A Contents item stands for what is inside the folder, so x goes and the folder stays. It
        // carries 1 logical and 4096 allocated bytes, and a category other than the one chosen()
        // sets, to show that the category reaches the history.
        CleanupItem with_category = chosen(contents, ItemKind::Contents, 1, 4096);
        with_category.category = Category::Logs;
        // The folder's size was never measured: it adds nothing to the totals.
        const std::vector<CleanupItem> items{chosen(file, ItemKind::File, 4, 4096), chosen(folder),
                                             with_category};
        Progress progress;
        auto outcome = execute(f.engine_with({}), job_of(items, mode), progress, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        const auto& summary = outcome->summary;
        EXPECT_EQ(summary.removed, 3u);
        EXPECT_EQ(summary.failed, 0u);
        EXPECT_THAT(summary.errors, IsEmpty());
        // The totals are sums of the sizes the items came with: 4 + 0 + 1 = 5 logical bytes, and
        // below 4096 + 0 + 4096 = 8192 allocated bytes. The middle term is the unmeasured folder.
        EXPECT_EQ(summary.logical_freed, 5u);
        EXPECT_EQ(summary.allocated_freed, 8192u);
        EXPECT_EQ(summary.mode, mode);
        EXPECT_THAT(outcome->skipped, IsEmpty());
        EXPECT_FALSE(present(file));
        EXPECT_FALSE(present(folder));
        EXPECT_TRUE(present(contents));  // emptied in place in both modes
        EXPECT_FALSE(present(contents / "x"));

        const auto events = progress.drain();
        const auto phases = only<Phase>(events);
        ASSERT_EQ(phases.size(), 1u);
        EXPECT_EQ(phases[0].id, "delete");
        EXPECT_EQ(phases[0].detail, "removing approved items");
        std::vector<std::optional<path>> ticked;
        for (const auto& tick : only<Tick>(events)) ticked.push_back(tick.current);
        // A first tick without a path precedes the items, then one tick names each item. The order
        // is a-folder, b-file.txt, c-contents although the job listed the file first, so items are
        // worked through in path order.
        EXPECT_THAT(ticked, ElementsAre(std::nullopt, folder, file, contents));
        std::vector<path> deleted;
        for (const auto& d : only<Deleted>(events)) {
            deleted.push_back(d.path);
            // This holds for the folder too, whose item said 0 bytes. The figure in the event
            // therefore cannot simply be the item's own size, while the summary totals still leave
            // the folder out.
            EXPECT_GT(d.freed, 0u);
        }
        EXPECT_THAT(deleted, ElementsAre(folder, file, contents));

        ASSERT_TRUE(summary.session_id.has_value());
        // The session is loaded again through the ledger, so the checks below see what was really
        // stored and not what the run held in memory.
        const auto session = ledger::load_session(*summary.session_id);
        ASSERT_TRUE(session.has_value());
        const auto notes = only<Note>(events);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].text, "session " + session->id + " recorded (" +
                                     palvo_core::paths::pretty(ledger::session_path(session->id)) +
                                     ")");
        EXPECT_EQ(session->command, "Palvo · Cleanup");
        EXPECT_EQ(session->mode, mode);
        EXPECT_EQ(session->removed, 3u);
        EXPECT_EQ(session->logical_freed, 5u);
        EXPECT_EQ(session->allocated_freed, 8192u);
        EXPECT_FALSE(session->restored);
        // The start time must carry a numeric offset from UTC such as +02:00; a time ending in Z
        // or one without an offset would not match.
        EXPECT_TRUE(std::regex_match(session->started,
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << session->started;
        // Entries follow the order of removal, which the indexes below rely on. The Contents item
        // holds a single file and so accounts for one entry in either mode.
        ASSERT_EQ(session->entries.size(), 3u);
        EXPECT_EQ(session->entries[0].path, folder);
        EXPECT_EQ(session->entries[1].path, file);
        EXPECT_EQ(session->entries[1].kind, ItemKind::File);
        EXPECT_EQ(session->entries[1].logical, 4u);
        EXPECT_EQ(session->entries[2].category, "logs");
        for (const auto& entry : session->entries) {
            // In Trash mode each entry must point to something that exists directly in the home's
            // .Trash, because undo needs that place to move it back from. An entry removed for
            // good has no such path, and that absence is what sets it apart.
            if (mode == DeleteMode::Trash) {
                ASSERT_TRUE(entry.trash_path.has_value());
                EXPECT_EQ(entry.trash_path->parent_path(), f.home.home() / ".Trash");
                EXPECT_TRUE(present(*entry.trash_path));
            } else {
                EXPECT_EQ(entry.trash_path, std::nullopt);
            }
        }

        // The Contents folder is listed under its own path although it still exists, so a path in
        // this list does not prove that the folder itself is gone.
        EXPECT_THAT(outcome->removed_paths, ElementsAre(folder, file, contents));
        EXPECT_THAT(outcome->warnings, IsEmpty());
        EXPECT_FALSE(outcome->cancelled);

        // Undo runs last because it moves the trashed items away, and the checks above need them
        // still in the Trash.
        auto counts = restore_session(*summary.session_id);
        ASSERT_TRUE(counts.has_value());
        if (mode == DeleteMode::Trash) {
            EXPECT_EQ(counts->restored, 3u);
            EXPECT_EQ(counts->skipped, 0u);
            EXPECT_EQ(read_text(file), "file");
            EXPECT_EQ(read_text(folder / "inner"), "inner");
            EXPECT_EQ(read_text(contents / "x"), "x");
        } else {
            // Removed for good: nothing to put back, and nothing skipped.
            EXPECT_EQ(counts->restored, 0u);
            EXPECT_EQ(counts->skipped, 0u);
            EXPECT_EQ(counts->permanent, 3u);
            EXPECT_THAT(counts->skipped_items, IsEmpty());
        }
    }
}

// The Trash already holds a notes.txt, so the newer file of that name has to land under another
// one. If the history kept the expected name instead of the one used, undo would bring back the
// older file in its place.
TEST(DeleteExecute, RecordsTheTrashLocationTheRemovalActuallyUsed) {
    EngineFixture f;
    const path trash = f.home.dir(".Trash");
    f.home.text_file(".Trash/notes.txt", "older");
    const path notes = f.home.text_file("c/notes.txt", "newer");
    // The user's Trash cannot be trashed: its items are removed for good.
    const path trashed = f.home.text_file(".Trash/old.bin", "old");
    CleanupItem in_trash = chosen(trashed, ItemKind::File);
    in_trash.anchors = {trash};

    auto outcome = execute(f.engine_with({}), job_of({chosen(notes, ItemKind::File), in_trash}),
                           Progress{}, CancelToken{});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->summary.removed, 2u) << ::testing::PrintToString(outcome->summary.errors)
                                            << ::testing::PrintToString(outcome->skipped);
    const auto session = ledger::load_session(*outcome->summary.session_id);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->entries.size(), 2u);
    // The item from .Trash comes first although it was second in the job, since ".Trash" sorts
    // before "c".
    EXPECT_EQ(session->entries[0].path, trashed);
    EXPECT_EQ(session->entries[0].trash_path, std::nullopt);
    EXPECT_FALSE(present(trashed));
    EXPECT_EQ(session->entries[1].path, notes);
    // The number goes between stem and extension: notes.txt is taken, so the file becomes "notes
    // 2.txt".
    EXPECT_EQ(session->entries[1].trash_path, trash / "notes 2.txt");

    // The item that already lay in the Trash went for good: undo counts it
    // apart, never as skipped.
    auto counts = restore_session(session->id);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->restored, 1u);
    EXPECT_EQ(counts->skipped, 0u);
    EXPECT_EQ(counts->permanent, 1u);
    // Both contents are read to show that undo took the right file: the newer text is back in its
    // place and the older one still lies in the Trash.
    EXPECT_EQ(read_text(notes), "newer");
    EXPECT_EQ(read_text(trash / "notes.txt"), "older");
}

// When a folder and things inside it are all chosen, the folder is removed as one item and the
// inner choices are answered by its fate. Here c/dir goes and takes f and sub with it, while
// c/kept is refused, so h inside it stays as well.
TEST(DeleteExecute, NestedChoicesGoWithTheirFolderAndAreAccountedFor) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path folder = f.home.dir("c/dir");
        const path inner = f.home.file("c/dir/f", 1);
        const path deeper = f.home.file("c/dir/sub/g", 1);
        // A folder refused at removal time takes nothing with it.
        const path kept = f.home.dir("c/kept");
        const path kept_inner = f.home.file("c/kept/h", 1);
        palvo_core::Settings settings;
        // The whitelist names c/kept itself, so the refusal meets a folder that was chosen
        // together with an item inside it.
        settings.whitelist = {"~/c/kept"};
        auto outcome = execute(
            f.engine_with({}, settings),
            job_of({chosen(inner, ItemKind::File), chosen(folder), chosen(deeper.parent_path()),
                    chosen(kept), chosen(kept_inner, ItemKind::File)},
                   mode),
            Progress{}, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        // Five items were chosen but one removal took place. Counting f and sub as well would
        // count the same data twice.
        EXPECT_EQ(outcome->summary.removed, 1u);
        using Skip = std::pair<path, std::string>;
        // The refused folder comes first, then the nested choices. Each of those names the folder
        // that decided its fate, and the text differs by whether that folder went or stayed.
        EXPECT_THAT(outcome->skipped,
                    ElementsAre(Skip{kept, "whitelisted"}, Skip{inner, "Removed with ~/c/dir"},
                                Skip{deeper.parent_path(), "Removed with ~/c/dir"},
                                Skip{kept_inner, "Inside ~/c/kept, which was not removed"}));
        std::vector<std::string> codes;
        // Code and subject are joined so that one comparison checks both. A plain refusal has an
        // empty subject, which is why "refused " ends in a space.
        for (const auto& d : outcome->skip_details) codes.push_back(d.code + " " + d.subject);
        EXPECT_THAT(codes, ElementsAre("refused ", "removed-with ~/c/dir", "removed-with ~/c/dir",
                                       "holder-kept ~/c/kept"));
        const auto session = ledger::load_session(*outcome->summary.session_id);
        ASSERT_TRUE(session.has_value());
        // Only the folder is recorded. One move puts it back with f and sub inside, so entries for
        // those two would have nothing left to restore.
        ASSERT_EQ(session->entries.size(), 1u);
        EXPECT_EQ(session->entries[0].path, folder);
        EXPECT_TRUE(present(kept_inner));
    }
}

// Mixes three causes for refusal with two items that may go: a folder holding a locked item, a
// path whitelisted in the settings, and a symbolic link. Refusals must not stop the rest of the
// run and must not count as failures.
TEST(DeleteExecute, RefusedItemsAreSkippedWithTheirReason) {
    EngineFixture f;
    const path kept = f.home.file("c/kept", 1);
    const path link = f.home.link("c/link", f.home.file("target", 1));
    const path google = f.home.dir("Library/Caches/Google");
    const path running = f.home.file("Library/Caches/Google/Chrome/Cache/data", 1);
    const path free = f.home.file("Library/Caches/free", 1);
    // Chosen on its own inside the refused folder: removed all the same.
    const path beside = f.home.dir("Library/Caches/Google/Other");
    f.home.file("Library/Caches/Google/Other/junk", 1);
    CleanupItem locked = chosen(running);
    locked.lock = LockReason::AppRunning;
    // The locked row is in the job although it is not selected. The routine needs such rows to
    // notice that a chosen folder would take a locked item with it.
    locked.selected = false;
    palvo_core::Settings settings;
    settings.whitelist = {"~/c/kept"};  // whitelisted after the scan
    Progress progress;
    auto outcome = execute(
        f.engine_with({}, settings),
        job_of({chosen(kept), chosen(link), chosen(google), locked, chosen(beside), chosen(free)}),
        progress, CancelToken{});
    ASSERT_TRUE(outcome.has_value());
    using Skip = std::pair<path, std::string>;
    // Three of the six rows are reported. The locked one is missing because it was not chosen; it
    // shows up only as the reason its folder is refused. The order is by path, with "Library"
    // before "c".
    EXPECT_THAT(
        outcome->skipped,
        ElementsAre(
            Skip{google, "Contains a locked item: ~/Library/Caches/Google/Chrome/Cache/data"},
            Skip{kept, "whitelisted"}, Skip{link, palvo_core::safety::kSymlinkTarget}));
    // Every skip is also sent as a warning while the run goes on, made of the shortened path, a
    // dash and the same reason, in the same order as the skips.
    EXPECT_THAT(warnings(progress.drain()),
                ElementsAre("~/Library/Caches/Google — Contains a locked item: "
                            "~/Library/Caches/Google/Chrome/Cache/data",
                            "~/c/kept — whitelisted", "~/c/link — target is a symbolic link"));
    // The two removals are beside and free. The first lies inside the refused Google folder, so
    // refusing a folder does not extend to a separate choice inside it that holds nothing locked.
    EXPECT_EQ(outcome->summary.removed, 2u);
    EXPECT_EQ(outcome->summary.failed, 0u);
    EXPECT_TRUE(present(kept) && present(link) && present(running));
    EXPECT_FALSE(present(free));
    EXPECT_FALSE(present(beside));
}

// An item that was offered and left unselected counts as a wish to keep it. A chosen folder above
// it must then be refused as a whole, since removing the folder would take the kept item along.
TEST(DeleteExecute, AFolderHoldingAnOfferedItemNotChosenIsRefusedAndThatItemStays) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path google = f.home.dir("Library/Caches/Google");
        const path cache =
            f.home.file("Library/Caches/Google/Chrome/Default/Cache/Cache_Data/x", 1).parent_path();
        const path other = f.home.file("Library/Caches/Google/Other", 1);
        // Letter case does not hide what is inside.
        const path pip = f.home.dir("Library/Caches/pip");
        f.home.file("Library/Caches/pip/http-v2/y", 1);
        CleanupItem kept = chosen(cache);
        kept.selected = false;
        // The row is spelled PIP while the folder on disk is pip. Paths are compared without
        // regard to letter case, so the row still counts as lying inside pip, and the message
        // repeats the row's own spelling.
        CleanupItem kept_case = chosen(f.home.home() / "Library/Caches/PIP/http-v2");
        kept_case.selected = false;
        auto outcome = execute(
            f.engine_with({}),
            job_of({chosen(google), kept, chosen(other, ItemKind::File), chosen(pip), kept_case},
                   mode),
            Progress{}, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        using Skip = std::pair<path, std::string>;
        EXPECT_THAT(
            outcome->skipped,
            ElementsAre(
                Skip{google,
                     "Contains an item you kept: ~/Library/Caches/Google/Chrome/Default/Cache/"
                     "Cache_Data"},
                Skip{pip, "Contains an item you kept: ~/Library/Caches/PIP/http-v2"}));
        // The details run parallel to the skips, so index 0 is the Google folder. The size is
        // asserted first because reading past the end would be undefined behaviour.
        ASSERT_EQ(outcome->skip_details.size(), 2u);
        EXPECT_EQ(outcome->skip_details[0].code, kSkipHoldsKept);
        // The one removal is Other, chosen in its own right next to the kept cache.
        EXPECT_EQ(outcome->summary.removed, 1u);
        EXPECT_TRUE(present(cache) && present(google) && present(pip));
        EXPECT_FALSE(present(other));
    }
}

// No row in the job mentions the key file here, unlike in the tests with locked or kept rows. The
// protection has to come from the settings alone: a folder is refused when a whitelist entry lies
// anywhere inside it, even if the folder itself is not listed.
TEST(DeleteExecute, AFolderHoldingAWhitelistedEntryIsRefusedInBothModes) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path editor = f.home.dir("Library/Caches/com.editor");
        const path key = f.home.text_file("Library/Caches/com.editor/my-license.key", "serial");
        const path free = f.home.dir("Library/Caches/com.free");
        palvo_core::Settings settings;
        settings.whitelist = {"~/Library/Caches/com.editor/my-license.key"};
        Progress progress;
        auto outcome =
            execute(f.engine_with({}, settings), job_of({chosen(editor), chosen(free)}, mode),
                    progress, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        using Skip = std::pair<path, std::string>;
        EXPECT_THAT(outcome->skipped,
                    ElementsAre(Skip{
                        editor, "contains protected ~/Library/Caches/com.editor/my-license.key"}));
        // The free folder beside it is still removed, so the refusal stays with the one folder
        // that holds the protected file.
        EXPECT_EQ(outcome->summary.removed, 1u);
        EXPECT_EQ(read_text(key), "serial");
        EXPECT_FALSE(present(free));
    }
}

TEST(DeleteExecute, ANameThatIsNotUtf8IsRecordedExactlyAndCanBeUndone) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        // The lone byte E9 is not valid UTF-8. The dot after it also ends the hex escape, which
        // would otherwise swallow a following hex digit. The name must survive being written to
        // the history and read back byte for byte.
        const path odd = f.home.text_file(path("c") / "caf\xE9.txt", "odd");
        const path plain = f.home.text_file("c/plain.txt", "plain");
        Progress progress;
        auto outcome =
            execute(f.engine_with({}),
                    job_of({chosen(odd, ItemKind::File), chosen(plain, ItemKind::File)}, mode),
                    progress, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->summary.removed, 2u);
        // An unusual name must not make writing the history fail, which would show up as a warning
        // here.
        EXPECT_THAT(outcome->warnings, IsEmpty());
        ASSERT_TRUE(outcome->summary.session_id.has_value());
        const auto session = ledger::load_session(*outcome->summary.session_id);
        ASSERT_TRUE(session.has_value());
        ASSERT_EQ(session->entries.size(), 2u);
        // Had the byte been replaced on the way to disk, this path would name a different file and
        // undo would put the item back under the wrong name.
        EXPECT_EQ(session->entries[0].path, odd);
        auto counts = restore_session(session->id);
        ASSERT_TRUE(counts.has_value());
        if (mode == DeleteMode::Trash) {
            EXPECT_EQ(counts->restored, 2u);
            EXPECT_EQ(read_text(odd), "odd");
        } else {
            EXPECT_EQ(counts->permanent, 2u);
        }
    }
}

// An item gone from its place before its turn (another run removed it) is
// skipped as already removed: no failure, no "could not be accessed", and
// only the run that removed it records it. An item the caller found owned by
// another running deletion is skipped with that cause and left alone.
TEST(DeleteExecute, AnItemGoneOrOwnedElsewhereIsSkippedAndRecordedByOneRunOnly) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path shared = f.home.file("Library/Caches/com.example.editor/blob", 1);
        const path holder = shared.parent_path();
        const path own = f.home.file("c/own/x", 1).parent_path();
        const path owned_elsewhere = f.home.file("c/elsewhere/x", 1).parent_path();
        // This path is built but nothing is created there, so the item is missing from the start,
        // whereas holder is missing because the first run takes it.
        const path never = f.home.dir("c") / "never";
        const Engine engine = f.engine_with({});

        // The first run removes holder. The second is then given the same item again, as a caller
        // with an outdated list would do.
        auto first = execute(engine, job_of({chosen(holder)}, mode), Progress{}, CancelToken{});
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->summary.removed, 1u);
        CleanupItem elsewhere = chosen(owned_elsewhere);
        elsewhere.lock = LockReason::BeingRemoved;  // chosen, then found owned
        Progress progress;
        auto second =
            execute(engine, job_of({chosen(holder), chosen(own), elsewhere, chosen(never)}, mode),
                    progress, CancelToken{});
        ASSERT_TRUE(second.has_value());
        // Of the four rows only own is left to remove. The other three are skips, so neither the
        // failed count nor the error list may grow.
        EXPECT_EQ(second->summary.removed, 1u);
        EXPECT_EQ(second->summary.failed, 0u);
        EXPECT_THAT(second->summary.errors, IsEmpty());
        std::vector<std::string> codes;
        for (const auto& detail : second->skip_details) codes.push_back(detail.code);
        // The codes follow path order: the editor cache, c/elsewhere, c/never. The item gone
        // through the first run and the one that was never there get the same code, since both are
        // simply absent when their turn comes.
        EXPECT_THAT(codes,
                    ElementsAre(std::string(kSkipAlreadyRemoved), std::string(kSkipBeingRemoved),
                                std::string(kSkipAlreadyRemoved)));
        EXPECT_THAT(warnings(progress.drain()),
                    ElementsAre("~/Library/Caches/com.example.editor — Already gone when its turn "
                                "came",
                                "~/c/elsewhere — Another cleanup is removing it",
                                "~/c/never — Already gone when its turn came"));
        EXPECT_TRUE(present(owned_elsewhere));
        EXPECT_FALSE(present(own));

        // History lists the shared item once, in the run that removed it.
        std::size_t listed = 0;
        for (const auto& session : ledger::load_sessions(10)) {
            // Adds 1 for every entry that names the shared folder, over the sessions of both runs.
            // A second entry would make undo try to bring back the same folder twice.
            for (const auto& entry : session.entries) listed += entry.path == holder ? 1 : 0;
        }
        EXPECT_EQ(listed, 1u);
        ASSERT_TRUE(second->summary.session_id.has_value());
        const auto recorded = ledger::load_session(*second->summary.session_id);
        ASSERT_TRUE(recorded.has_value());
        ASSERT_EQ(recorded->entries.size(), 1u);
        EXPECT_EQ(recorded->entries[0].path, own);
    }
}

// Two runs removing the same items for good at once, as a second process
// clearing the same caches would: what vanishes under a run is no failure,
// and each item is counted and recorded by the one run that finished it; the
// other says it was already removed.
TEST(DeleteExecute, TwoRunsRemovingTheSameItemsCountAndRecordEachOnce) {
    constexpr std::size_t kItems = 24;
    EngineFixture f;
    std::vector<CleanupItem> items;
    for (std::size_t i = 0; i < kItems; ++i) {
        const path rel = path("c") / ("item" + std::to_string(i));
        // Each item becomes a tree of 12 branches with one file at the end of each. Removing it
        // takes many separate steps, which gives the two processes room to get in each other's way
        // inside the same item.
        for (int j = 0; j < 12; ++j) f.home.file(rel / ("d" + std::to_string(j)) / "sub" / "f", 1);
        items.push_back(chosen(f.home.home() / rel));
    }
    const Engine engine = f.engine_with({});
    // What one run came to: removed, failed, already removed, other skips.
    using Counts = std::array<std::uint64_t, 4>;
    // Runs the job and reduces it to four numbers, so that the child can send its result through a
    // pipe. Index 0 counts removals, 1 failures and errors, 2 items already removed and 3 other
    // skips.
    const auto run = [&] {
        Counts counts{};
        auto outcome =
            execute(engine, job_of(items, DeleteMode::Permanent), Progress{}, CancelToken{});
        // An outright error is reported as 24 failures, so the check for zero failures below
        // catches it in either process.
        if (!outcome) return Counts{0, kItems, 0, 0};
        counts[0] = outcome->summary.removed;
        counts[1] = outcome->summary.failed + outcome->summary.errors.size();
        for (const auto& detail : outcome->skip_details)
            ++counts[detail.code == kSkipAlreadyRemoved ? 2 : 3];
        return counts;
    };
    int go[2];
    int answer[2];
    // Both pipes must exist before the fork so that the two processes share them: go releases the
    // child and answer carries its counts back.
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit. Returning from this block would run the parent's
    // assertions, and then the remaining tests, in a second process.
    if (child == 0) {
        char start = 0;
        // The child blocks here until the parent writes its byte, so the two runs start close
        // together. If the read fails, the exit status of 1 reaches the parent's status check.
        if (::read(go[0], &start, 1) != 1) ::_exit(1);
        const Counts counts = run();
        // The counts are four 64-bit numbers, 32 bytes in all. That is well below the size up to
        // which a pipe write is atomic, so the parent can fetch them with a single read.
        const bool sent = ::write(answer[1], counts.data(), sizeof counts) == sizeof counts;
        ::_exit(sent ? 0 : 1);
    }
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    // The parent starts its own run right after releasing the child, and reads the child's answer
    // only once that run is over.
    const Counts here = run();
    Counts there{};
    EXPECT_EQ(::read(answer[0], there.data(), sizeof there), static_cast<ssize_t>(sizeof there));
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {go[0], go[1], answer[0], answer[1]}) ::close(fd);
    EXPECT_EQ(status, 0);

    for (const Counts& counts : {here, there}) {
        EXPECT_EQ(counts[1], 0u);
        EXPECT_EQ(counts[3], 0u);
        // Seen from one run, each of the 24 items was either removed by it or found already
        // removed. No third result is allowed, whoever wins the race.
        EXPECT_EQ(counts[0] + counts[2], kItems);
    }
    // The removals of both runs add up to 24. If this process finishes 15 items, the child must
    // report 9 removed and 15 already gone.
    EXPECT_EQ(here[0] + there[0], kItems);
    std::map<path, std::size_t> listed;
    for (const auto& session : ledger::load_sessions(10)) {
        for (const auto& entry : session.entries) {
            ++listed[entry.path];
            // Losing files to the other run halfway through an item must not be recorded as a
            // partial removal.
            EXPECT_EQ(entry.partial, std::nullopt) << entry.path;
        }
    }
    for (const CleanupItem& item : items) {
        // The index operator gives 0 for a path no session lists, so this catches a missing record
        // as well as a double one.
        EXPECT_EQ(listed[item.path], 1u) << item.path;
        EXPECT_FALSE(present(item.path));
    }
}

// A run that removed nothing writes no session and names none.
TEST(DeleteExecute, ARunThatRemovedNothingWritesNoSession) {
    EngineFixture f;
    const path gone = f.home.dir("c") / "gone";
    auto outcome = execute(f.engine_with({}), job_of({chosen(gone)}, DeleteMode::Permanent),
                           Progress{}, CancelToken{});
    // The item was selected and unlocked, so the job passes the check for having nothing to do.
    // That the item is absent shows only when its turn comes, and the result is a normal outcome
    // with 0 removed.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->summary.removed, 0u);
    EXPECT_EQ(outcome->summary.session_id, std::nullopt);
    EXPECT_EQ(history_files(f), 0u);
}

TEST(DeleteExecute, CancellationStopsBeforeTheNextItemAndKeepsWhatWasRemoved) {
    constexpr const char* kCancelled = "cancelled — the items already removed stay removed";
    // With 0 the token is cancelled before the run starts; with 2 it is cancelled from inside the
    // second removal. The same number is then the expected count of removed items.
    for (const std::size_t cancel_after : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(cancel_after);
        EngineFixture f;
        std::vector<CleanupItem> items;
        for (const char* name : {"a", "b", "c", "d"})
            items.push_back(chosen(f.home.file(path("c") / name, 1)));
        CancelToken cancel;
        if (cancel_after == 0) cancel.cancel();
        // The Trash folders are asked once per removal: the second asking
        // cancels, so the run stops after that removal.
        EngineOptions options = f.options();
        std::size_t asked = 0;
        // The callback holds its own copy of the folder list and shares the counter and the token
        // by reference. With cancel_after at 0 it never cancels, because the counter is already 1
        // at the first comparison.
        options.trash_roots = [&, roots = f.trash_roots()](const path&) {
            if (++asked == cancel_after) cancel.cancel();
            return roots;
        };
        const Engine engine = Engine::with_settings({}, {}, std::move(options));
        Progress progress;
        auto outcome = execute(engine, job_of(items), progress, cancel);
        ASSERT_TRUE(outcome.has_value());
        // For 2, a goes at the first asking. The second cancels, but b is still finished, and c
        // and d are left alone: an item that has begun is not abandoned.
        EXPECT_EQ(outcome->summary.removed, cancel_after);
        EXPECT_THAT(warnings(progress.drain()), ElementsAre(kCancelled));
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_THAT(outcome->warnings, ElementsAre(kCancelled));
        // The names a to d are already in path order, so the index in the list is also the place
        // in the run, and the first cancel_after items must be the missing ones.
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(present(items[i].path), i >= cancel_after);
        // A session is named only when something was removed and recorded.
        EXPECT_EQ(outcome->summary.session_id.has_value(), cancel_after > 0);
        if (outcome->summary.session_id) {
            const auto session = ledger::load_session(*outcome->summary.session_id);
            ASSERT_TRUE(session.has_value());
            EXPECT_EQ(session->entries.size(), cancel_after);
        }
        // Stopping early does not lose the record: the items removed before the stop are in one
        // session file, and a run stopped before its first item leaves none.
        EXPECT_EQ(history_files(f), cancel_after > 0 ? 1u : 0u);
    }
}

TEST(DeleteExecute, UnwritableHistoryOnlyWarns) {
    // Root writes anywhere, so the run happens as nobody in a child.
    EngineFixture f;
    f.ids = UserIds{.euid = 65534, .uid = 65534};
    const path folder = f.home.dir("ro");
    const path item = f.home.file("ro/item", 1);
    // Deleting a file needs write permission on its folder, so the folder is handed over too. The
    // removal can then succeed and the history is left as the only thing that fails.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(item.c_str(), 65534, 65534), 0);
    f.home.dir(f.home.state_dir() / "history");  // root's, 0755
    const Engine engine = f.engine_with({});
    // The checks in the child report through the returned number, since a failed expectation there
    // would not reach this process. Each number from 10 to 14 stands for one check, so the value
    // itself tells which one failed.
    const int code = palvo_testing::run_as_nobody([&] {
        Progress progress;
        auto outcome =
            execute(engine, job_of({chosen(item, ItemKind::File)}, DeleteMode::Permanent), progress,
                    CancelToken{});
        // The removal must have worked in full although its record could not be written.
        if (!outcome || outcome->summary.removed != 1 || present(item)) return 10;
        const auto events = progress.drain();
        const auto texts = warnings(events);
        // The cause is the history folder's owner, named with it; no Full Disk Access.
        const std::string history = palvo_core::paths::pretty(f.home.state_dir() / "history");
        // Only the beginning of the text is compared, so the wording after the named cause is left
        // open.
        if (texts.size() != 1 || !texts[0].starts_with("could not write history: " + history +
                                                       " belongs to another user")) {
            for (const auto& text : texts) std::fprintf(stderr, "warning: %s\n", text.c_str());
            return 11;
        }
        // The answer tells it too, and names no session that was never written.
        if (outcome->warnings != texts || outcome->summary.session_id) return 13;
        if (outcome->removed_paths != std::vector<path>{item}) return 14;
        // The note that a session was recorded must be absent, because nothing was.
        return only<Note>(events).empty() ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(history_files(f), 0u);
}

TEST(DeleteRestore, UnknownSessionsAreReportedByName) {
    EngineFixture f;
    // A well-formed id with no session, a name that climbs out of the history folder and an empty
    // name all get the same answer. For the empty one the message ends in the space before the
    // missing id.
    for (const char* id : {"20240101-000000-abcd", "../escape", ""}) {
        auto counts = restore_session(id);
        ASSERT_FALSE(counts.has_value());
        EXPECT_EQ(counts.error().message(), std::string("no history session named ") + id);
    }
}

// A move to the Trash across volumes copies the item and then removes the
// source. When the source goes only in part, what was removed lives on only
// in the Trash copy: the run fails the item, names the copy, and records it so
// that the history shows where it is; undo never puts it over what stayed.
// The same holds for an entry of a folder's contents.
TEST(DeleteExecute, APartialMoveAcrossVolumesRecordsTheTrashCopy) {
    struct Case {
        const char* name;
        ItemKind kind;
    };
    for (const Case c :
         {Case{"whole item", ItemKind::Path}, Case{"contents", ItemKind::Contents}}) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        f.ids = UserIds{.euid = 0, .uid = 0};  // the system policy: the item lies outside the home
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and not a literal. The folder's real name is in it afterwards.
        std::string pattern = "/dev/shm/palvo-delete-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const path other(pattern);
        // Removes the folder at the end of each round, also when a failed assertion or a skip
        // leaves early. It is declared before the guard that clears the immutable flag and so is
        // destroyed after it, when the locked folder can be deleted again.
        struct Cleanup {
            path at;
            ~Cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(at, ec);
            }
        } cleanup{other};
        struct stat here {
        }, there{};
        ASSERT_EQ(::stat(f.home.root().c_str(), &here), 0);
        ASSERT_EQ(::stat(other.c_str(), &there), 0);
        // The test depends on a copy between two file systems. On a single device a move would be
        // a plain rename, which cannot leave half of the source behind.
        if (here.st_dev == there.st_dev) GTEST_SKIP() << "no second file system";
        const path box = other / "Box";
        const path project = box / "Project";
        std::filesystem::create_directories(project / "locked");
        std::ofstream(project / "loose.txt") << "only copy after the run";
        std::ofstream(project / "locked/kept.txt") << "kept";
        std::ofstream(box / "plain.txt") << "plain";
        // The immutable flag keeps the entries of locked from being removed. The copy to the Trash
        // still succeeds in full; afterwards loose.txt can be deleted at the source but
        // locked/kept.txt cannot.
        if (!palvo_testing::set_immutable(project / "locked", true))
            GTEST_SKIP() << "no immutable flag here";
        struct Unlock {
            path at;
            ~Unlock() { (void)palvo_testing::set_immutable(at, false); }
        } unlock{project / "locked"};

        // The first case moves Project itself. The second is the contents of Box, which are
        // Project and plain.txt, and each of the two is moved on its own.
        const CleanupItem item =
            c.kind == ItemKind::Path ? chosen(project) : chosen(box, ItemKind::Contents);
        Progress progress;
        auto outcome = execute(f.engine_with({}), job_of({item}), progress, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        // The same path serves both cases, since an entry of a Contents item goes to the Trash
        // under its own name and not inside a folder named after Box.
        const path copy = f.home.home() / ".Trash/Project";
        EXPECT_FALSE(present(project / "loose.txt"));
        EXPECT_EQ(read_text(copy / "loose.txt"), "only copy after the run");
        // In the contents case plain.txt moves without trouble, yet the item as a whole counts as
        // failed and not as removed.
        EXPECT_EQ(outcome->summary.failed, 1u);
        EXPECT_EQ(outcome->summary.removed, 0u);
        ASSERT_EQ(outcome->summary.errors.size(), 1u);
        EXPECT_THAT(outcome->summary.errors[0],
                    ::testing::HasSubstr("; a whole copy is in the Trash at ~/.Trash/Project"));
        EXPECT_EQ(warnings(progress.drain()), outcome->summary.errors);

        ASSERT_TRUE(outcome->summary.session_id.has_value()) << "no history records the copy";
        const auto session = ledger::load_session(*outcome->summary.session_id);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->failed, 1u);
        // The record is looked up by path because the contents case has two entries and the test
        // does not depend on their order.
        const auto recorded = std::find_if(session->entries.begin(), session->entries.end(),
                                           [&](const auto& e) { return e.path == project; });
        ASSERT_NE(recorded, session->entries.end());
        EXPECT_EQ(recorded->trash_path, copy);
        // The identity is that of the copy in the Trash, not of what stayed at the source, so it
        // describes the thing that trash_path points to.
        EXPECT_EQ(recorded->identity, ledger::Identity::of(copy));
        // One entry for Project alone. For the contents of Box there is a second one, for
        // plain.txt.
        EXPECT_EQ(session->entries.size(), c.kind == ItemKind::Path ? 1u : 2u);

        // What stayed holds the place: undo leaves both it and the copy alone,
        // and says that what is there is the item's own leftover.
        auto counts = restore_session(session->id);
        ASSERT_TRUE(counts.has_value());
        // Project is the only thing skipped in both cases; plain.txt, which moved as a whole, is
        // put back and is not listed here.
        EXPECT_THAT(
            counts->skipped_items,
            ElementsAre(std::pair{project, palvo_core::message::make(ledger::kLeftoverAtPlace)}));
        EXPECT_EQ(read_text(project / "locked/kept.txt"), "kept");
        // Undo does not merge: loose.txt is not brought back into the leftover folder, and its
        // only copy stays in the Trash.
        EXPECT_FALSE(present(project / "loose.txt"));
        EXPECT_EQ(read_text(copy / "loose.txt"), "only copy after the run");
        if (c.kind == ItemKind::Contents) {
            EXPECT_EQ(read_text(box / "plain.txt"), "plain");
        }
    }
}

// The contents of the Trash folder itself cannot go to the Trash: they would
// only be renamed inside that very folder and freed nothing. They are
// removed for good, like items inside the Trash.
TEST(DeleteExecute, TheTrashFoldersOwnContentsAreRemovedForGood) {
    EngineFixture f;
    const path trash = f.home.dir(".Trash");
    f.home.text_file(".Trash/old.bin", "old");
    CleanupItem contents = chosen(trash, ItemKind::Contents, 3, 4096);
    contents.anchors = {f.home.home()};
    auto outcome = execute(f.engine_with({}), job_of({contents}), Progress{}, CancelToken{});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->summary.removed, 1u);
    // Removed for good although the mode was Trash: the summary says so.
    EXPECT_EQ(outcome->permanent, 1u);
    EXPECT_TRUE(present(trash));
    // The folder stays because the item is of the Contents kind; only what it held is gone.
    EXPECT_TRUE(std::filesystem::is_empty(trash));
    ASSERT_TRUE(outcome->summary.session_id.has_value());
    const auto session = ledger::load_session(*outcome->summary.session_id);
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->entries.size(), 1u);
    // The folder itself is the single entry and has no trash path, so undo can tell that there is
    // nothing to move back.
    EXPECT_EQ(session->entries[0].path, trash);
    EXPECT_EQ(session->entries[0].trash_path, std::nullopt);
}

// An ordinary user's permanent removal: an item whose folder the user cannot
// write is locked by the scan and refused before it is touched; a folder
// holding an entry the user cannot remove goes in part, and the answer and
// the history say what went. The chosen items inside it are answered by what
// is on disk.
TEST(DeleteExecute, AnOrdinaryUsersPermanentRemovalRefusesFirstAndReportsWhatWentInPart) {
    EngineFixture f;
    f.ids = UserIds{.euid = 65534, .uid = 65534};
    // Uses lchown so that a link would be changed itself and not its target. The failed assertion
    // leaves only this lambda, which is allowed because it returns nothing.
    auto give = [](const path& p) { ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0); };
    const path closed = f.home.dir("c/closed");  // root's, 0755
    // The user will own this cache but not the folder around it. Removing an entry needs write
    // permission on the folder that holds it, so owning the cache is not enough.
    const path cache = f.home.dir("c/closed/cache");
    const path blob = f.home.file("c/closed/cache/blob", 100);
    give(cache);
    give(blob);
    const path mine = f.home.dir("c/mine");
    const path holder = f.home.dir("c/mine/holder");
    const path loose = f.home.file("c/mine/holder/loose", 9000);
    const path other = f.home.file("c/mine/holder/other", 3000);
    for (const path& p : {mine, holder, loose, other}) give(p);
    // Without this the run could not write its session, and the checks of the history further down
    // would have nothing to read.
    give(f.home.dir(f.home.state_dir() / "history"));
    // Its file x cannot be deleted by the user, so stuck never becomes empty, and neither it nor
    // holder can be removed.
    const path stuck = f.home.dir("c/mine/holder/stuck");  // root's: its entry stays
    f.home.file("c/mine/holder/stuck/x", 10);
    // Measured before the run, since both files are gone afterwards. The allocated size depends on
    // the file system, so the expected figures are taken from the disk and not written as
    // constants.
    const palvo_core::fs::SizeInfo going[] = {palvo_core::fs::measure(loose, ItemKind::File),
                                              palvo_core::fs::measure(other, ItemKind::File)};
    const std::uint64_t freed = going[0].allocated + going[1].allocated;
    const std::uint64_t logical = going[0].logical + going[1].logical;

    Engine engine = f.engine_with({rule("closed", {"~/c/closed/*"})});
    // Numbers 10 to 12 belong to the scan and 20 to 28 to the removal, so the returned value
    // points to the check that failed.
    const int code = palvo_testing::run_as_nobody([&] {
        auto report = clean::scan(engine, {}, Progress{}, CancelToken{});
        if (!report) return 10;
        const auto found = std::find_if(report->items.begin(), report->items.end(),
                                        [&](const CleanupItem& i) { return i.path == cache; });
        // The scan must still list the cache, with its reason, but must not select it.
        if (found == report->items.end() || found->selected) return 11;
        if (found->lock != LockReason::NotOwned ||
            found->note_text() != "~/c/closed does not let you remove it")
            return 12;

        // The cache is passed without the scan's lock, because chosen() builds a fresh item. The
        // removal therefore has to find out for itself that c/closed does not permit it, before
        // touching blob.
        auto outcome = execute(
            engine,
            job_of({chosen(cache), chosen(holder), chosen(loose, ItemKind::File), chosen(stuck)},
                   DeleteMode::Permanent),
            Progress{}, CancelToken{});
        if (!outcome) return 20;
        std::vector<std::string> codes;
        for (const auto& d : outcome->skip_details) codes.push_back(d.code + " " + d.subject);
        // The cache is refused because of its folder. The file loose is gone, so it is answered as
        // removed with holder; stuck is still there, so it is answered as kept with it. The holder
        // is missing from this list because it counts as a failure.
        if (codes != std::vector<std::string>{"folder-keeps ~/c/closed",
                                              "removed-with ~/c/mine/holder",
                                              "holder-kept ~/c/mine/holder"})
            return 21;
        const auto& summary = outcome->summary;
        if (summary.removed != 0 || summary.failed != 1) return 22;
        // Space is credited for what really went although no item counts as removed: the sizes of
        // loose and other, and nothing for stuck.
        if (summary.allocated_freed != freed || summary.logical_freed != logical) return 23;
        if (!summary.session_id) return 24;
        const auto session = ledger::load_session(*summary.session_id);
        if (!session || session->entries.size() != 1) return 25;
        const auto& entry = session->entries[0];
        // The entry is marked as partial with a text that must not be empty. Its sizes cover just
        // the part that went, so the session total equals the freed space and not the folder's
        // full size.
        if (entry.path != holder || !entry.partial || entry.partial->empty()) return 26;
        if (entry.allocated != freed || entry.logical != logical) return 27;
        if (session->allocated_freed != freed) return 28;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(present(blob));
    EXPECT_TRUE(present(stuck / "x"));
    EXPECT_FALSE(present(loose) || present(other));
}

// One folder offered under two spellings and both chosen: removed once, and
// the second row is answered as gone with it.
TEST(DeleteExecute, OneFolderChosenUnderTwoSpellingsIsAnsweredForBoth) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const path dup = f.home.dir("c/dup");
        f.home.file("c/dup/x", 1);
        // A path keeps the doubled slash in its string, so the two rows differ as text while
        // naming the same folder.
        const path twice = path(f.home.home().native() + "/c//dup");
        auto outcome = execute(f.engine_with({}), job_of({chosen(dup), chosen(twice)}, mode),
                               Progress{}, CancelToken{});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->summary.removed, 1u);
        ASSERT_EQ(outcome->skipped.size(), 1u);
        ASSERT_EQ(outcome->skip_details.size(), 1u);
        // The second row must not be reported as already removed, which would suggest that another
        // run took it. It is tied to the first spelling as its subject.
        EXPECT_EQ(outcome->skip_details[0].code, kSkipRemovedWith);
        EXPECT_EQ(outcome->skip_details[0].subject, "~/c/dup");
        EXPECT_FALSE(present(dup));
    }
}

// A Trash cleanup killed midway: its history lists exactly the items that
// reached the Trash, and undo puts every one of them back.
TEST(DeleteExecute, ARunKilledMidwayIsListedWithWhatMovedAndCanBeUndone) {
    EngineFixture f;
    // With 3000 folders and a kill after about 200, a large part of the work should still be ahead
    // when the signal arrives. Later assertions confirm that the run really was cut off in the
    // middle.
    constexpr int kFolders = 3000;
    std::vector<CleanupItem> items;
    for (int i = 0; i < kFolders; ++i) {
        const path folder = f.home.dir(path("c") / ("f" + std::to_string(i)));
        f.home.file(folder / "x", 1);
        items.push_back(chosen(folder));
    }
    const Engine engine = f.engine_with({});
    const path trash = f.home.home() / ".Trash";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)execute(engine, job_of(items), Progress{}, CancelToken{});
        ::_exit(0);
    }
    // Killed once a few hundred folders have moved.
    for (;;) {
        // Progress is watched from outside by counting what lies in the Trash. Until the child
        // creates that folder, the error code keeps the count at 0 and the loop tries again.
        std::error_code ec;
        std::size_t moved = 0;
        for (std::filesystem::directory_iterator it(trash, ec), end; !ec && it != end;
             it.increment(ec))
            ++moved;
        if (moved >= 200) break;
        int status = 0;
        // WNOHANG makes this a quick look that does not wait. If the child has already ended, the
        // test fails at once, where it might otherwise poll for ever.
        if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the run ended before the kill";
    }
    // SIGKILL cannot be caught, so the child gets no chance to save anything on its way out. What
    // the history holds now was written while the run was still moving items.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::set<path> moved;
    // What moved is judged by what is missing from its original place, independently of the
    // history. The child kept working between the last count and the signal, so there may be more
    // than 200.
    for (const auto& item : items) {
        if (!present(item.path)) moved.insert(item.path);
    }
    ASSERT_GE(moved.size(), 200u);
    ASSERT_LT(moved.size(), items.size()) << "every folder moved before the kill";
    const auto sessions = ledger::load_sessions(10);
    // The session can be loaded although its run never came to its end.
    ASSERT_EQ(sessions.size(), 1u);
    std::set<path> listed;
    for (const auto& entry : sessions[0].entries) {
        listed.insert(entry.path);
        ASSERT_TRUE(entry.trash_path.has_value());
        EXPECT_TRUE(present(*entry.trash_path));
    }
    // A set drops duplicates, so equal sizes prove that no folder was recorded twice.
    EXPECT_EQ(listed.size(), sessions[0].entries.size());
    // The sets must match in both directions. A moved folder missing from the history could not be
    // undone, and a listed folder that never moved would be a false record.
    EXPECT_EQ(listed, moved);

    auto counts = restore_session(sessions[0].id);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->restored, moved.size());
    EXPECT_EQ(counts->skipped, 0u);
    // Covers all 3000 folders, those put back and those never reached, and looks at the file
    // inside so that an empty folder would not pass.
    for (const auto& item : items) EXPECT_TRUE(present(item.path / "x")) << item.path;
    EXPECT_TRUE(std::filesystem::is_empty(trash));
}

}  // namespace
}  // namespace palvo_engine::delete_
