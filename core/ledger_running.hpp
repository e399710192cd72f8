// A removal run's history record while the run goes, and the one owner of a
// run's files: the session written as items leave, a journal of each removal
// just before it is made, the run's lock, and the summary written once it ends.
//
// What holds after a kill at any moment, on one volume and across two:
// - A run is going from its first file: its lock (`<id>.lock`, held) and its
//   journal (`<id>.journal`) exist before its history file is written, so no
//   reader, pruning or undo in this or another process takes it for ended.
//   While the lock is held no undo, listing or pruning writes or removes the
//   run's files, and an undo of the run is refused. A lock file is removed
//   only by the holder of its lock.
// - Every move to the Trash is noted in the journal before it is made, with
//   the identity of what will lie in the Trash: the item itself for a rename,
//   its whole copy for a move across volumes (noted again once the copy is
//   made, before the source is removed). A move whose note fails is not made. Every permanent
//   removal is noted before it starts, with the item's identity at its place and the moment of the
//   note, and again when it is over, with what went.
// - The session file is replaced in one step; the journal is emptied only
//   after a write succeeded, so the file and the journal together always hold
//   every item that left. A write that fails leaves the journal growing.
// - No summary is written before the run's last write, and none is trusted
//   while a journal lies beside the history file.
// - Every write of the session before the last is marked `incomplete`; the
//   last is not. A note of a permanent removal that fails (the removal goes
//   ahead) leaves the journal read-only to its owner until a write holds what
//   went, so no reader takes that journal for whole.
// - A run killed midway leaves its file, its journal and a free lock. The
//   first reader that takes the lock (settle) folds in the journal's moves
//   that the disk confirms (a copy the kill caught unfinished in the Trash
//   listed as such) and writes the file whole, `incomplete` only when the
//   journal could not be read whole; nothing else does.
// - An undo makes `<id>.undo` before its first move and removes it once its
//   marks are written: the first reader that takes the lock of an undo that
//   was killed marks what is back at its place (heal_marks).
// - An undo across volumes copies an item beside its place under a name of
//   its own (undo_copy_name), noted in `<id>.undo` before the copy begins,
//   and renames the copy into place only when it is whole, noting its
//   identity first: after a kill the place holds the whole item or nothing,
//   the first reader that takes the lock removes a copy left beside it (the
//   item is whole in the Trash still) and marks one renamed into place.
// - Files of a run without a history file are removed by pruning only under
//   their lock, which a starting run holds from before its journal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/ledger.hpp"

namespace palvo_core::ledger {

// The files of one run, side by side in the history folder.
enum class RunFile {
    History,  // <id>.json, the session (session_path)
    Journal,  // <id>.journal, the removals since the session was last written
    Lock,     // <id>.lock, held by the run while it goes and by an undo
    Summary,  // <id>.summary, what History shows of an ended run
    Undo,     // <id>.undo, there while an undo may have put back more than the file marks
};
inline constexpr RunFile kRunFiles[] = {RunFile::History, RunFile::Journal, RunFile::Lock,
                                        RunFile::Summary, RunFile::Undo};
// history_dir() / (id + the file's extension). The id is not checked.
[[nodiscard]] std::filesystem::path run_file(std::string_view id, RunFile which);
// run_file(id, RunFile::Journal). Listing and pruning never take it for a history file.
[[nodiscard]] std::filesystem::path journal_path(std::string_view id);
// Removes every file of the run `id`, its history file and then its lock file
// last, so that a kill midway leaves at most a lock file. Only for the holder
// of the run's lock; failures are ignored.
void remove_run_files(std::string_view id);
// Removes the files of the run `id` that has no history file (what a kill
// while a run started, or while pruning removed one, left), under its lock:
// nothing when its lock is held (a run that made its lock and journal and is
// about to write its history file) or a history file is there by then.
// Failures are ignored.
void remove_stray_run(std::string_view id);

// The history record of one run while it goes, over the caller's session,
// which the caller keeps up to date. The session file always has the history
// file's form; the journal beside it holds one line per removal told since
// the last write.
class RunningSession {
  public:
    explicit RunningSession(Session& session) : session_(session) {}
    RunningSession(const RunningSession&) = delete;
    RunningSession& operator=(const RunningSession&) = delete;

    // Starts the record before anything leaves: the run's lock file made and
    // locked, its journal made, then the session written as it stands and
    // marked `incomplete` (as every write before the last is); when
    // one of those names is taken another id is drawn (`session.id` updated).
    // Fails as write_session does, or with PalvoError::io for the lock or the
    // journal; then nothing of the record is left. Blocks on disk I/O.
    [[nodiscard]] Result<void> start();
    [[nodiscard]] bool started() const { return started_; }

    // Writes the session as it stands, marked `incomplete`, then empties the
    // journal. A write that fails leaves the journal as it is. Blocks on disk I/O.
    [[nodiscard]] Result<void> checkpoint();

    // Notes, before it is made, that `entry` is about to leave: to the Trash
    // (`trash_path` the target, `identity` what will lie there; `copied` for
    // a move across volumes whose whole copy is made and whose source is
    // about to go), or for good (no `trash_path`, `identity` the item at its
    // place; the note carries its moment). Fails with PalvoError::io for the
    // journal, and for a run whose record has not started. A removal for good
    // goes ahead without its note: the journal then keeps its owner from
    // writing it (the trace needs no room on the disk), so that a reader never
    // takes it for whole, until a write of the session holds what went.
    // Blocks on disk I/O.
    [[nodiscard]] Result<void> intend(const LedgerEntry& entry, bool copied = false);

    // Notes a permanent removal that is over, with what went (`entry` as the
    // session will list it). Fails with PalvoError::io for the journal.
    [[nodiscard]] Result<void> removed(const LedgerEntry& entry);

    // The run's last write: the session replaced whole, not `incomplete`,
    // with its summary and pruning (record_session), then the journal goes
    // and the lock is let go. When the write fails the journal stays for the
    // next reader to fold in, and the file is the last checkpoint,
    // `incomplete`; a record that then lists nothing of the run (no entry in
    // the file, no note in the journal) is removed, so that History never
    // lists a run its answer calls unrecorded (held). Answers the file.
    [[nodiscard]] Result<std::filesystem::path> finish();

    // Removes what was written for a run that recorded nothing in the end.
    void discard();

    // What of the run its record holds on disk now: everything (the last
    // write was whole), a part (a file or journal lists some of what left,
    // and says it may lack the rest), or nothing (no record stands: never
    // started, discarded, or withdrawn by a last write that failed).
    enum class Held { Whole, InPart, Nothing };
    [[nodiscard]] Held held() const;
    // The first note of a removal that went ahead without it (a permanent
    // removal), whatever a write since holds: had the run been killed, its
    // record could have lacked that removal.
    [[nodiscard]] const std::optional<PalvoError>& lost_note() const { return lost_note_; }

  private:
    // Whether what a note is for goes ahead when the note fails.
    enum class Going { NotWithout, Anyway };
    Result<void> note(const json::Json& line, Going going);

    // After a last write that failed: withdraws a record that lists nothing
    // of the run, file and journal alike, so that nothing lists it.
    void withdraw_if_empty();

    Session& session_;
    bool started_ = false;
    bool finished_ = false;
    // A note failed whose removal went ahead, and no write since holds it.
    bool lost_ = false;
    std::optional<PalvoError> lost_note_;
    // Entries in the session file as last written, and notes since.
    std::size_t listed_ = 0;
    std::size_t noted_ = 0;
    Fd lock_;
    Fd journal_;
};

// Whether a run's lock is held: by its run while it goes, or by an undo.
enum class LockWait { Wait, Refuse };
enum class LockState { Held, Busy, Unavailable };
struct RunLock {
    Fd fd;
    LockState state = LockState::Unavailable;
};
// Takes the exclusive lock of the run `id` (a file beside its history file;
// each opening is a lock of its own, so two holders in one process exclude
// each other as two processes do; a lock file its holder removed meanwhile
// is opened again). Unavailable for an id that is not a session id, a run
// without a history file, or a folder that cannot take the lock file.
// Blocks while waiting (LockWait::Wait).
[[nodiscard]] RunLock lock_run(std::string_view id, LockWait wait);

// True while the run `id` is going: its journal is there and its lock is held.
[[nodiscard]] bool run_going(std::string_view id);

// Adds to `session` the entries of its journal that the disk confirms left:
// a move to the Trash whose Trash item is there and is the item told
// (Identity::same_item; one that cannot be told keeps the identity told, so
// History and undo cannot tell it either); a permanent removal noted as over, or noted before
// it started whose item is gone from its place (or is no longer the item
// told; one that is, but of which anything changed after the note, however
// deep, went in part and is listed as such); a move across volumes whose
// copy the kill caught unfinished (the source still whole at its place, the
// Trash item another volume's) is listed in part, nothing freed. No entry
// already in the session is listed twice. Each adds its sizes to the
// freed totals and one to `removed`. A missing journal adds nothing; a line
// that does not read is passed over. Answers whether the journal was read
// whole: every removal noted is among what was read (none when there is no
// journal; a last line a kill cut while it was written was for a removal
// never made). Blocks on disk I/O (a status per line).
[[nodiscard]] bool add_journal(Session& session);

// Folds the journal of the run `id` into its history file: the file written
// whole with what the journal confirms (load_session), `incomplete` only when
// the journal could not be read whole, then the journal removed; when the
// write fails the journal stays. Only for the holder of the
// run's lock, which a run that was killed no longer holds.
void fold_journal(std::string_view id);

// Heals what an undo of the run `id` that was killed left (its notes,
// RunFile::Undo): a copy it left beside a place (undo_copy_name) is removed,
// for the item is whole in the Trash still; then each entry that went to the
// Trash is marked restored in the history file when it is back at its place
// (back_at_place: what the undo put back before it wrote its marks) or its
// place holds the whole copy the undo noted (its identity). Then the notes
// go, unless the write failed or a copy beside a place could not be removed.
// Only for the holder of the run's lock. Blocks on disk I/O (a few status
// calls per entry not yet marked, and the removal of a copy left behind).
void heal_marks(std::string_view id);

// The name under which an undo of the run `id` copies its entry `index`
// across volumes, beside the entry's place, until the copy is whole and
// renamed into place: hidden, and the undo's own.
[[nodiscard]] std::string undo_copy_name(std::string_view id, std::size_t index);

// The notes of an undo that goes (RunFile::Undo), one line each, so that the
// first reader of an undo that was killed finds what it left: a copy beside
// a place, and a whole copy renamed into place (which has an identity of its
// own). What an earlier undo noted stays until a reader has healed it.
class UndoNotes {
  public:
    // Opens the undo's notes of the run `id`, made when missing. Fails with
    // PalvoError::io for the file.
    [[nodiscard]] static Result<UndoNotes> open(std::string_view id);

    // Notes, before the copy begins, that the entry `index` (`entry`) is
    // about to be copied beside its place under undo_copy_name.
    [[nodiscard]] Result<void> copying(std::size_t index, const LedgerEntry& entry);
    // Notes the whole copy of the entry `index`, `copy` its identity, before
    // it is renamed into place.
    [[nodiscard]] Result<void> copied(std::size_t index, const LedgerEntry& entry,
                                      const Identity& copy);

  private:
    UndoNotes(std::string id, Fd fd) : id_(std::move(id)), fd_(std::move(fd)) {}
    Result<void> note(std::size_t index, const LedgerEntry& entry,
                      const std::optional<Identity>& copy);

    std::string id_;
    Fd fd_;
};

// Folds the journal of a run that was killed into its history file, and
// heals the marks of an undo that was killed (heal_marks), under the run's
// lock: the file written whole with what the journal confirms, then the
// journal removed. Does nothing for a run that is going or being put back,
// or that has neither a journal nor an undo's mark.
void settle(std::string_view id);

}  // namespace palvo_core::ledger
