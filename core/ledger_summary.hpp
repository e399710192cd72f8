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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fd.hpp"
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
// An item found under a name the run looks for that is not the run's own,
// with its status then: while it keeps that status it is still not.
struct OtherItem {
    std::string name;  // as the folder lists it
    FileMark mark;
    friend bool operator==(const OtherItem&, const OtherItem&) = default;
};
// A Trash folder a run's entries went to, as it was when nothing of the run
// was found there, and what a later look at it needs.
struct FolderMark {
    std::string folder;
    FileMark mark;
    // The folder had not changed for a while before that look: while it keeps
    // this status nothing in it changed since, and no look is needed.
    bool settled = true;
    // How many names the run's entries have in this folder (by name_key);
    // 0 when not kept (then only a settled status stands for the look).
    std::uint64_t name_count = 0;
    // Their keys, sorted, once read (see RunSummary::names_text).
    std::vector<std::uint32_t> names;
    // Items lying under those names that are not the run's.
    std::vector<OtherItem> others;
    friend bool operator==(const FolderMark&, const FolderMark&) = default;
};
// The key of a name as any volume may match it when looking it up: a hash
// of its NFKC case-folded form, so that names a volume takes for one (letter
// case, Unicode normalization) share a key. Never fails.
[[nodiscard]] std::uint32_t name_key(std::string_view name);
}  // namespace detail

struct RunSummary {
    // The session with its first kSummaryHead entries at most; its other
    // fields are the whole session's (`session.incomplete`: the record may
    // lack entries of its run).
    Session session;
    std::uint64_t entry_count = 0;
    std::uint64_t trash_entry_count = 0;  // entries that went to the Trash
    Freed kept;                           // kept_freed of the whole session
    bool whole = false;                   // restored_whole of the whole session
    // Found with nothing left in the Trash. It stands without a look while
    // every Trash folder its entries went to keeps the settled status
    // `spent_marks` records; else a listing of each folder confirms it: no
    // name there is one of the run's (by name_key) but the other items
    // recorded, unchanged. A folder that cannot be listed as the same
    // folder, or a name of the run found there, sends the run to a real look
    // at its entries (a Trash away is then unknown, an item back is there).
    bool spent = false;
    // Of a run not found spent yet, the names its entries went to the Trash
    // under, with each folder's status when the summary was written (never
    // settled): a listing of each may find it spent without reading its
    // history file.
    std::vector<detail::FolderMark> spent_marks;
    // The keys of every folder's names as the summary file holds them, after
    // its JSON, read only when a listing needs them, and their check: a
    // listing that finds the Trash unchanged pays nothing for them.
    std::string names_text;
    std::uint64_t names_check = 0;
    // An entry beyond the first ones that was in the Trash when last looked.
    std::optional<LedgerEntry> probe;
    // The run is going: the session is read whole with its journal, not kept.
    bool running = false;
    // The history file as it was before it was read for this summary.
    std::optional<detail::FileMark> made_from;
};

// The summary of a whole session as it stands (no disk read); its Trash
// folders get their status when it is written.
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

// The listings of the Trash folders one read of the history looks at, each
// listed once when first asked for and shared by every run that read checks.
// A listing is names only (no status per entry), taken through a descriptor
// of the folder reached without following a link and kept open, so that an
// item under a listed name is looked at in the very folder listed.
class TrashListings {
  public:
    struct Listing {
        bool read = false;  // opened as a folder and listed whole
        Fd folder;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t taken_ns = 0;  // the clock just before the folder was opened
        std::vector<std::string> names;
        // Index into `names` by detail::name_key.
        std::unordered_multimap<std::uint32_t, std::uint32_t> by_key;
    };
    // The listing of `folder`, made on the first ask.
    [[nodiscard]] const Listing& of(const std::string& folder);
    // How many folders were listed so far.
    [[nodiscard]] std::size_t made() const { return made_; }
    // The earliest clock a listing was taken at; none before the first.
    [[nodiscard]] std::optional<std::int64_t> earliest() const { return earliest_; }

  private:
    std::unordered_map<std::string, Listing> listings_;
    std::size_t made_ = 0;
    std::optional<std::int64_t> earliest_;
};

// Whether an undo would find an entry of the run in the Trash now, or may
// (look_in_trash: Yes or Unknown). A run found spent before is checked as
// `spent` says (a status per Trash folder, or a listing of each); else, or
// when that check cannot confirm it, the first entries and the probe are
// looked at, and only when none is there all entries are read: an entry
// whose name its Trash folder's listing does not hold (by name_key) is gone
// without a look of its own. What is found is kept in the summary (a new
// probe, or spent with the names to check). The folders are listed through
// `listings`, which one read passes to every run it checks. `unknown_why`,
// when given, is told why the first entry found Unknown cannot be looked at
// (said_of its look). Blocks on disk I/O.
[[nodiscard]] bool restorable(RunSummary& summary, const TrashScope& scope, TrashListings& listings,
                              Message* unknown_why = nullptr);
[[nodiscard]] bool restorable(RunSummary& summary, const TrashScope& scope = TrashScope::current(),
                              Message* unknown_why = nullptr);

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
    // Those by cause (TrashLook::why), in the order the causes were first met.
    std::vector<std::pair<std::string_view, std::uint64_t>> unknown_causes{};
};
[[nodiscard]] InTrash in_trash(const Session& session,
                               const TrashScope& scope = TrashScope::current());

}  // namespace palvo_core::ledger
