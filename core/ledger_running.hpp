// A removal run's history file while the run goes: the session written as
// items move, and a journal of each move to the Trash since that write, so
// that a run killed midway still lists what reached the Trash.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/ledger.hpp"

namespace palvo_core::ledger {

// history_dir() / (id + ".journal"): the moves of a run since its session
// was last written. Listing and pruning never take it for a history file.
[[nodiscard]] std::filesystem::path journal_path(std::string_view id);

// The history record of one run while it goes, over the caller's session,
// which the caller keeps up to date. The session file always has the history
// file's form; the journal beside it holds one entry per line (the compact
// form of an entry) for each move told since the last write.
class RunningSession {
  public:
    explicit RunningSession(Session& session) : session_(session) {}
    RunningSession(const RunningSession&) = delete;
    RunningSession& operator=(const RunningSession&) = delete;

    // Writes the session as it stands, then empties the journal. The first
    // write is write_session's (WriteMode::New: another id may be drawn, and
    // it prunes); later ones replace the file in one step and prune nothing.
    // Fails as write_session does. Blocks on disk I/O.
    [[nodiscard]] Result<void> checkpoint();

    // Notes in the journal, before the move is made, that `entry` is about
    // to reach the Trash: its `trash_path` the target, its `identity` the
    // item's as it lies at its place now (a rename keeps it). Writes the
    // session first when it never was. Fails with PalvoError::io for the
    // journal. Blocks on disk I/O.
    [[nodiscard]] Result<void> intend(const LedgerEntry& entry);

    // The run's last write: write_session (WriteMode::Rewrite once written,
    // so the file keeps its name), then the journal goes. Answers the file.
    [[nodiscard]] Result<std::filesystem::path> finish();

    // Removes what was written for a run that recorded nothing in the end.
    void discard();

  private:
    Result<void> open_journal();

    Session& session_;
    bool written_ = false;
    Fd journal_;
};

namespace detail {
// Adds to `session` the entries of its journal whose move the disk confirms:
// the Trash item named is there and is the item that was told (its identity,
// Identity::same_item), and no entry of the session names it already. Each
// adds its sizes to the freed totals and one to `removed`. A missing journal
// adds nothing; a line that does not read as an entry is passed over.
// Blocks on disk I/O (one status per journal line).
void add_journal(Session& session);
}  // namespace detail

}  // namespace palvo_core::ledger
