// The one routine through which the program removes anything, with its
// history record, and the undo that puts trashed items back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ledger.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "engine/engine.hpp"

// "delete" is a keyword, hence the trailing underscore.
namespace palvo_engine::delete_ {

using palvo_core::CancelToken;
using palvo_core::CleanSummary;
using palvo_core::DeleteMode;
using palvo_core::Progress;

// The warning of a run stopped by its cancel token.
inline constexpr std::string_view kCancelledWarning =
    "cancelled — the items already removed stay removed";

// The history labels of the operations that remove.
inline constexpr std::string_view kCleanupCommand = "Palvo · Cleanup";
inline constexpr std::string_view kDeepCleanCommand = "Palvo · Deep Clean";
inline constexpr std::string_view kUninstallCommand = "palvo uninstall";

// The codes of `DeleteOutcome::skip_details`: gone with the item holding it
// (or its own path is that item's), still there because the item holding it
// was not removed (or only in part), refused for holding a locked item or an
// offered item not chosen, refused by the whitelist or the safety policy,
// refused because its folder does not let the user take it out (the subject
// names that folder), chosen while another running deletion removes it (the
// item, something inside it or a folder holding it), gone from its place
// before its turn came (another run or program removed it), and no longer
// the item its scan judged (another entry at its path, or a Trash entry that
// left and came back since: CleanupItem::scanned).
inline constexpr std::string_view kSkipRemovedWith = "removed-with";
inline constexpr std::string_view kSkipHolderKept = "holder-kept";
inline constexpr std::string_view kSkipHoldsLocked = "holds-locked";
inline constexpr std::string_view kSkipHoldsKept = "holds-kept";
inline constexpr std::string_view kSkipRefused = "refused";
inline constexpr std::string_view kSkipFolderKeeps = "folder-keeps";
inline constexpr std::string_view kSkipBeingRemoved = "being-removed";
inline constexpr std::string_view kSkipAlreadyRemoved = "already-removed";
inline constexpr std::string_view kSkipChangedSinceScan = "changed-since-scan";

// A removal request: the items of a scan or plan with exactly the chosen ones
// selected, the label recorded in the history, and how to remove. A chosen
// item that the caller found owned by another running deletion carries the
// lock LockReason::BeingRemoved and stays selected: it is not removed, and the
// outcome reports it as skipped (kSkipBeingRemoved). Every other locked item
// is not chosen.
struct DeleteJob {
    std::vector<CleanupItem> items;
    std::string command;
    DeleteMode mode = DeleteMode::Trash;

    // Copies of the items that are selected and carry no lock, in list order.
    [[nodiscard]] std::vector<CleanupItem> removable() const;
};

// What one removal run did.
struct DeleteOutcome {
    // The run's totals; `session_id` names the history session written for
    // the run, or the one that stands on disk with part of the run when its
    // last write failed (History lists it; a warning "history-incomplete"
    // says so), and is none when nothing of the run is on record (nothing
    // removed, or no write at all succeeded); `mode` is always the job's mode.
    CleanSummary summary;
    // Items not removed on their own, with the reason: those refused at
    // removal time, and chosen items lying inside another chosen item, which
    // went with it ("removed with {folder}") or stayed because it did not
    // ("inside {folder}, which was not removed").
    std::vector<std::pair<path, std::string>> skipped;
    // Each entry of `skipped` as a stable code (kSkip*) and the display path
    // of the item its reason names (the holder it went with or stayed in, the
    // item inside it that decides; empty for other reasons), in the same order.
    // `reason` is the reason as a message for the window.
    struct SkipDetail {
        std::string code;
        std::string subject;
        palvo_core::Message reason;
    };
    std::vector<SkipDetail> skip_details;
    // Items removed for good in Trash mode: they already lay in a Trash folder.
    std::uint64_t permanent = 0;
    // Problems of the run as a whole, such as a history that could not be written.
    std::vector<std::string> warnings;
    // The same as messages, in the same order.
    palvo_core::Messages warning_codes;
    // Set when the cancel token stopped the run before its last item.
    bool cancelled = false;
    // The paths removed, in removal order (the history's entries, whether or
    // not the history could be written).
    std::vector<path> removed_paths;
};

// Removes the job's selected, unlocked items as removal::split_selected
// splits them, outermost first (an item inside another chosen item goes with
// it, and is reported as skipped with the fate of that item). Each is tested
// again just before its removal: refused by the whitelist (the item or
// something inside it) or the safety policy, or holding a locked item or an
// item of the job that was not chosen, or lying in a folder that does not let
// the user take it out, it is skipped with the reason; an item gone from its
// place before its turn is skipped as already removed, and only the run that
// removed it records it. A removal that fails is
// counted and reported, and the run goes on; one that fails part-way also
// counts the bytes that went and records the item as removed in part, with
// why the rest stayed. A set cancel token stops the run before the next item.
// When anything was removed the run is one history session, each Trash entry
// with the identity of its Trash item; the session is on disk while the run
// goes (ledger::RunningSession: written before the first move to the Trash,
// every move noted just before it is made, written again as entries grow),
// so that a run killed midway still lists what reached the Trash; a move
// whose note cannot be written is not made, and its item fails with
// "history-note-failed" naming why History could not be written. Publishes
// phase, ticks, deleted events, warnings and the history note. Fails only
// with "nothing to do", when no item is selected and unlocked. Blocks while
// it removes. The cancel token also stops a large item's removal where it is
// (that item then counts as failed); in Trash mode a folder's contents go
// entry by entry, each recorded on its own.
[[nodiscard]] Result<DeleteOutcome> execute(const Engine& engine, const DeleteJob& job,
                                            const Progress& progress, const CancelToken& cancel);

// Puts back what the recorded session sent to the Trash and answers the counts
// of entries put back, not put back and removed for good, with the warnings
// of what came back only in part (ledger::restore_run). One undo of a run at
// a time: fails with ledger::kUndoUnderWay while another is under way, and
// with "no history session named {id}" when no such session can be loaded.
// Blocks on disk I/O.
[[nodiscard]] Result<palvo_core::ledger::RestoreCounts> restore_session(std::string_view id);
// The same, taking items only from the Trash folders of `scope`.
[[nodiscard]] Result<palvo_core::ledger::RestoreCounts> restore_session(
    std::string_view id, const palvo_core::ledger::TrashScope& scope);

}  // namespace palvo_engine::delete_
