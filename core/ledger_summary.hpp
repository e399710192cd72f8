// What History shows of a run without reading all its entries: its totals,
// its first entries and whether anything of it is left in the Trash, kept
// beside its history file as `<id>.summary`.
//
// A summary is derived from its history file and never stands for it: it
// records the status of the file it was made from (device, inode, size,
// time), taken before the file was read, and a check of its own text; one
// that does not match the file as it is now, or its check, is made again
// from the file. So a reader may write one without the run's lock: one made
// from a file that was replaced meanwhile never matches. None is trusted
// while a journal lies beside the file (a run going, or killed and not yet
// settled), and pruning and undo never read one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ledger.hpp"

namespace palvo_core::ledger {

// How many entries a summary carries: as many as History draws of a run.
inline constexpr std::size_t kSummaryHead = 40;

namespace detail {
// The status of the history file a summary was made from.
struct FileMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileMark&, const FileMark&) = default;
};
// The status of a Trash folder a run's entries went to.
struct FolderMark {
    std::string folder;
    FileMark mark;
    friend bool operator==(const FolderMark&, const FolderMark&) = default;
};
}  // namespace detail

struct RunSummary {
    // The session with its first kSummaryHead entries at most.
    Session session;
    std::uint64_t entry_count = 0;
    std::uint64_t trash_entry_count = 0;  // entries that went to the Trash
    Freed kept;                           // kept_freed of the whole session
    bool whole = false;                   // restored_whole of the whole session
    // Found with nothing left in the Trash when the Trash folders its entries
    // went to had the status `spent_marks` records; it stands only while
    // they still have it (an item taken out or put back changes it).
    bool spent = false;
    std::vector<detail::FolderMark> spent_marks;
    // An entry beyond the first ones that was in the Trash when last looked.
    std::optional<LedgerEntry> probe;
    // The run is going: the session is read whole with its journal, not kept.
    bool running = false;
    // The history file as it was before it was read for this summary.
    std::optional<detail::FileMark> made_from;
};

// The summary of a whole session as it stands (no disk read).
[[nodiscard]] RunSummary summarize(const Session& session);

// Writes the summary of the session just written to its history file,
// recording that file's status; a failure is ignored (the summary is made
// again from the file when next needed). Blocks on disk I/O.
void write_summary(const RunSummary& summary);

// The summary of the run `id`: its summary file when it matches the history
// file, else made from the history file and written (under the run's lock).
// A run killed midway is settled first; a run that is going is read whole
// with its journal (`running`). None when the run has no readable history
// file. Blocks on disk I/O.
[[nodiscard]] std::optional<RunSummary> load_summary(std::string_view id);

// Whether an undo would find an entry of the run in the Trash now, or may
// (look_in_trash: Yes or Unknown): the first entries and the probe are looked
// at, and only when none is there all entries are read; what is found is
// kept in the summary (a new probe, or spent while the Trash folders keep
// their status). Blocks on disk I/O.
[[nodiscard]] bool restorable(RunSummary& summary, const TrashScope& scope = TrashScope::current());

// The summaries of at most `limit` runs, greatest id first; runs that do not
// read are left out. Reads only summaries of runs whose files did not change
// since. Blocks on disk I/O.
[[nodiscard]] std::vector<RunSummary> list_runs(std::size_t limit);

// What of a run an undo would find in the Trash now: how many entries and
// their sizes. Reads the whole history file and a status per entry.
struct InTrash {
    std::uint64_t count = 0;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // Entries whose Trash cannot be looked at now (InTrashNow::Unknown).
    std::uint64_t unknown = 0;
};
[[nodiscard]] InTrash in_trash(const Session& session,
                               const TrashScope& scope = TrashScope::current());

}  // namespace palvo_core::ledger
