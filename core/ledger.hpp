// The history of removal runs: one JSON file per session, pruning, listing and undo.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"

namespace palvo_core::ledger {

// Whether an item on the disk is the one an identity recorded.
enum class Sameness {
    Same,
    NotSame,
    CannotTell,  // nothing tells a reused inode from the item, and it changed
};

// What a removed item was as it lay in the Trash, so that an undo moves back
// that item and not whatever took its Trash name later.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string type;        // "file", "folder", "link" or "other"
    std::uint64_t size = 0;  // the entry's own size in bytes
    // The last modification, in nanoseconds since 1970 UTC; 0 for a link.
    std::int64_t modified_ns = 0;
    // When the entry came into being, in nanoseconds since 1970 UTC; none
    // where the file system keeps no such time, and in entries of history
    // files written before it was kept.
    std::optional<std::int64_t> born_ns{};
    // The number the file system gives an inode each time it hands it out
    // again (file_generation); none where it keeps none or it cannot be read.
    std::optional<std::uint64_t> generation{};

    // What `p` names now, not following a final link; none when it cannot be read.
    [[nodiscard]] static std::optional<Identity> of(const std::filesystem::path& p);

    // Whether `now` is still the item this identity recorded: one rule for
    // the undo, History and the reading of a killed run's journal.
    // Device, inode and type must match; a generation recorded and read now
    // must match (an inode handed out again gets another one where it is
    // kept). What lies in a folder may change in the Trash (the system adds
    // a .DS_Store when the user looks in), and that changes its size and
    // time; but an emptied Trash gives its inode numbers to new entries. So
    // a folder whose birth time was recorded is the same folder by its birth
    // time, one recorded with a generation by its generation; one born after
    // the run was recorded (`recorded_s`, seconds since 1970 UTC, when known)
    // is not. Anything else must match in size and modification time (a
    // file whatever its birth time says). Where nothing tells a reused inode
    // from the item (no birth time, no generation: ramfs, FAT, NFS) an item
    // whose time or size changed cannot be told (CannotTell), and neither can
    // one whose recorded birth time or generation cannot be read now.
    [[nodiscard]] Sameness same_item(const Identity& now,
                                     std::optional<std::int64_t> recorded_s = std::nullopt) const;

    friend bool operator==(const Identity&, const Identity&) = default;
};

// One removed item.
struct LedgerEntry {
    std::filesystem::path path;
    model::ItemKind kind = model::ItemKind::Path;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // Where the item went in the Trash; none after a permanent removal.
    std::optional<std::filesystem::path> trash_path;
    // The short key of the item's category ("caches", ...).
    std::optional<std::string> category;
    // The Trash item as it was right after the removal; none when unknown
    // (a permanent removal, or a history file written before it was kept).
    std::optional<Identity> identity;
    // Set once an undo put this entry back.
    bool restored = false;
    // Set when the item was removed only in part: why the rest stayed. Its
    // sizes are then what went. None in history files written before it was kept.
    std::optional<std::string> partial{};

    friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// One recorded removal run; `id` is also its file name without ".json".
struct Session {
    std::string id;
    std::string started;  // local date and time, RFC 3339 with offset
    std::string command;
    model::DeleteMode mode = model::DeleteMode::Trash;
    std::uint64_t logical_freed = 0;
    std::uint64_t allocated_freed = 0;
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;
    std::vector<LedgerEntry> entries;
    std::uint64_t duration_ms = 0;
    bool restored = false;
    // Set while the record may lack entries of its run: every write before
    // the last carries it, so a run whose last write failed keeps saying that
    // more may have left than it lists. Written only when set.
    bool incomplete = false;

    friend bool operator==(const Session&, const Session&) = default;
};

// What a run freed that no undo has taken back: its totals less the entries
// put back (an entry removed for good, or one an undo left in the Trash,
// stays freed). A run marked restored before entries carried their own mark
// was restored whole.
struct Freed {
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
};
[[nodiscard]] Freed kept_freed(const Session& session);

// The JSON object of an entry or a session, keys in field order, absent
// optionals as null. A path is written as text with bytes that are not UTF-8
// replaced; when that loses bytes the exact bytes follow in base64 under
// `path_bytes` (or `trash_path_bytes`). After `category` an entry carries
// `identity` (an object: device, inode, type, size, modified_ns, and born_ns
// when it is known) when it is known, `restored` only when set and `partial`
// (a text) only when set. Fails (PalvoError::Other, the writer's message) on
// other text that is not valid UTF-8.
[[nodiscard]] Result<json::Json> to_json(const LedgerEntry& entry);
[[nodiscard]] Result<json::Json> to_json(const Session& session);
// The history file's form: two-space indentation, no final line break.
[[nodiscard]] Result<std::string> to_pretty_json(const Session& session);
// The form without white space, for one session and for a list of them.
[[nodiscard]] Result<std::string> to_compact_json(const Session& session);
[[nodiscard]] Result<std::string> to_compact_json(const std::vector<Session>& sessions);

// Reads a session from text that holds one JSON object and nothing else but
// white space. Every key is required except `restored` and `incomplete`
// (false when absent) and
// an entry's `trash_path`, `category`, the byte forms, `identity`,
// `restored` and `partial` (absent or null); the byte forms, when present, give the paths;
// unknown keys are ignored; a repeated key, a value of the wrong type, a
// negative or fractional number, bad base64 or an unknown mode or kind fails
// with the reason.
[[nodiscard]] std::expected<Session, std::string> read_session(std::string_view text);
[[nodiscard]] std::expected<Session, std::string> session_from_json(const json::Json& j);
[[nodiscard]] std::expected<LedgerEntry, std::string> entry_from_json(const json::Json& j);

// The state folder followed by "history" (it need not exist).
[[nodiscard]] std::filesystem::path history_dir();
// history_dir() / (id + ".json"). The id is not checked: see is_session_id.
[[nodiscard]] std::filesystem::path session_path(std::string_view id);

namespace detail {
// A run's lock lies beside its history file under this extension; listing
// and pruning never take it for a history file.
inline constexpr std::string_view kLockExtension = ".lock";
// The moves of a run that is going, beside its history file (ledger_running).
inline constexpr std::string_view kJournalExtension = ".journal";
}  // namespace detail

// The ids of the history files named like sessions, oldest name first.
[[nodiscard]] std::vector<std::string> session_ids();
// True for ids of the form YYYYMMDD-HHMMSS-xxxx (digits, then four lower-case
// hexadecimal digits), the only ids that name history files.
[[nodiscard]] bool is_session_id(std::string_view id);

// The four hexadecimal digits of an id: the low 16 bits of SipHash-1-3 with a
// zero key over the 12 little-endian bytes of `secs` then `nanos`.
[[nodiscard]] std::string session_suffix(std::int64_t secs, std::uint32_t nanos);
// `id` with another four random hexadecimal digits, for a name already taken.
[[nodiscard]] std::string redraw_session_id(std::string_view id);
// A fresh id for the local date and time of `now`; ids sort in time order.
[[nodiscard]] std::string new_session_id(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// How write_session treats a history file of the same id.
enum class WriteMode {
    New,      // never replaced: another suffix is drawn and `session.id` updated
    Rewrite,  // replaced in one step (an undo marking the session restored)
};

// Writes the session as an indented JSON file in the history folder (made when
// missing) through a temporary file and a rename, and nothing else: its
// callers summarise and prune (record_session). Answers the written file's
// path. Fails with Other for an id that is not a session id or a text the
// JSON writer refuses, and with PalvoError::io for the folder or the file.
// Blocks on disk I/O.
[[nodiscard]] Result<std::filesystem::path> write_session(Session& session,
                                                          WriteMode mode = WriteMode::New);

// How the run just written stands to the newest ones pruning keeps: a run
// just recorded is one of them, an older run put back stays beside them.
enum class Kept { AmongNewest, Beside };

// After a write of the run `kept`: of the history files named like sessions
// (session_ids), the oldest by name go until the newest `history_keep` remain
// (the settings loaded afresh; at least one), counting `kept` among them or
// not (`how`). The run `kept` always stays,
// and so does every run whose lock is held: one that is going, starting or
// being put back. A run goes with all its files (remove_run_files), under its
// lock. Files not named like sessions are not ours and stay; a settings file
// that cannot be read leaves the number unknown, so nothing goes. Problems
// are ignored. Blocks on disk I/O.
void prune_history(std::string_view kept, Kept how);

// The writes of a run's history file by its holder: the file (write_session),
// then its summary, then pruning that keeps it (prune_history with `how`).
// Fails as write_session does. Blocks on disk I/O.
[[nodiscard]] Result<std::filesystem::path> record_session(Session& session, WriteMode mode,
                                                           Kept how);

// The session of a history file; none for an id that is not a session id, a
// missing or unreadable file, or one that does not read as a session whose
// `id` is its file name.
[[nodiscard]] std::optional<Session> load_session(std::string_view id);
// What one listing of the history read.
struct ListingStats {
    std::size_t files_read = 0;  // history files read and parsed, readable or not
};

// At most `limit` readable sessions of the history folder, greatest id first;
// files that do not read as a session named after the file are left out, a
// missing folder gives none. The folder is listed by name and the files are
// read newest name first, only until `limit` sessions were read: a long
// history costs what the sessions asked for, not the whole folder. `stats`,
// when given, is told what was read. Blocks on disk I/O.
[[nodiscard]] std::vector<Session> load_sessions(std::size_t limit, ListingStats* stats = nullptr);

// The Trash folders an undo may take items from: home/.Trash, and
// <volume root>/.Trashes/<uid> for the volume roots "/", "/Volumes/<name>" and
// "/System/Volumes/Data".
struct TrashScope {
    std::filesystem::path home;
    std::uint32_t uid = 0;

    // paths::home_dir and the real user id.
    [[nodiscard]] static TrashScope current();
};

// True when `p` is absolute, has no ".", ".." or empty component, and lies
// strictly inside one of the scope's Trash folders, compared exactly. Lexical.
[[nodiscard]] bool lies_in_trash(const std::filesystem::path& p, const TrashScope& scope);

// An entry removed for good (by a permanent run, or an item that already lay
// in a Trash) is not put back, but it was never the run's to restore: it
// counts apart from the skipped ones.
inline constexpr std::string_view kNotTrashed = "removed permanently";

// Why an undo left an entry where it is, as the codes of its messages (their
// English in core/message.cpp: "already restored", "not a Trash location",
// ...), and the makers of those that carry values.
inline constexpr std::string_view kAlreadyRestored = "undo-already-restored";
inline constexpr std::string_view kOutsideTrash = "undo-outside-trash";
inline constexpr std::string_view kGoneFromTrash = "undo-gone-from-trash";
inline constexpr std::string_view kNotTheSameItem = "undo-not-the-same-item";
inline constexpr std::string_view kBadPath = "undo-bad-path";
inline constexpr std::string_view kPlaceTaken = "undo-place-taken";
inline constexpr std::string_view kLinkInTheWay = "undo-link-in-the-way";
inline constexpr std::string_view kTrashAway = "undo-trash-away";
// The Trash folder is there but the system refuses to let it be read (its
// permissions), or something other than a folder stands in its place.
inline constexpr std::string_view kTrashUnreadable = "undo-trash-unreadable";
inline constexpr std::string_view kTrashNotFolder = "undo-trash-not-folder";
// The Trash holds an item under its name that nothing tells from the one the
// run moved, nor from a new one on its inode (Sameness::CannotTell): it stays
// for the user to take out by hand, from `place` (the "~" form).
inline constexpr std::string_view kCannotTell = "undo-cannot-tell";
[[nodiscard]] Message cannot_tell(std::string_view place);
// The missing folders of its place could not be made; `why` is the system's words.
[[nodiscard]] Message folder_not_made(std::string_view why);
// The move back failed: with the system's words, or the failure as a message.
[[nodiscard]] Message not_moved(std::string_view why);
[[nodiscard]] Message not_moved(const PalvoError& failure);

// The warning of an entry put back across volumes whose Trash item stayed in
// part: where it stays (the "~" form), and why.
[[nodiscard]] Message copy_left(std::string_view place, const PalvoError& why);
// The warning of an undo whose marks its history file could not take.
inline constexpr std::string_view kNotRecorded = "undo-not-recorded";
[[nodiscard]] Message not_recorded(const PalvoError& why);

// The refusal of an undo of a run that another undo is putting back now.
inline constexpr std::string_view kUndoUnderWay = "undo-under-way";
// The refusal of an undo of a run that is still going.
inline constexpr std::string_view kRunGoing = "undo-run-going";
// The reason an entry stays in the Trash when what stayed of it when it went
// is still at its place (a move across volumes whose source went in part).
inline constexpr std::string_view kLeftoverAtPlace = "undo-leftover-at-place";
// The failure of an undo of a run that has no history file: the code
// `no-history-session` with the id, cut to kIdShown characters.
inline constexpr std::size_t kIdShown = 64;
[[nodiscard]] Message no_session_named(std::string_view id);

// What an undo did; `restored`, `skipped` and `permanent` add up to the
// number of entries.
struct RestoreCounts {
    std::uint64_t restored = 0;
    // Entries that went to the Trash and were not put back.
    std::uint64_t skipped = 0;
    // Each of those, with the reason, in entry order.
    std::vector<std::pair<std::filesystem::path, Message>> skipped_items;
    // Entries put back that left something behind, with what (copy_left), in
    // entry order; last, when the history file could not take the marks, the
    // file with not_recorded.
    std::vector<std::pair<std::filesystem::path, Message>> warnings{};
    // Entries the run removed for good (kNotTrashed): nothing to put back.
    std::uint64_t permanent = 0;

    friend bool operator==(const RestoreCounts&, const RestoreCounts&) = default;
};

// True for a session marked restored before entries carried their own mark:
// it was restored whole, and none of its entries is in the Trash any longer.
[[nodiscard]] bool restored_whole(const Session& session);

// True when an undo would take the entry's item from the Trash now: it went
// to the Trash, no undo put it back (its mark; see restored_whole for a
// session from before the marks), and the Trash holds it where it went
// (lies_in_trash, no link on the way) as the item it was
// (Identity::same_item, when the entry knows its identity). Reads the disk:
// an item the user took out of the Trash, or emptied, is gone whatever the
// file says.
// `recorded_s` is when its run was recorded (recorded_at), for entries
// without a birth time.
[[nodiscard]] bool still_in_trash(const LedgerEntry& entry,
                                  const TrashScope& scope = TrashScope::current(),
                                  std::optional<std::int64_t> recorded_s = std::nullopt);
// What an undo would find of an entry in the Trash now: the one answer that
// History's marks, its counts and the undo itself use.
enum class InTrashNow {
    Yes,      // the Trash holds the item where it went, as the item it was
    No,       // not there, or not that item (`why` says which)
    Unknown,  // its Trash cannot be looked at now, or what lies there cannot
              // be told from another item: never taken for "nothing left"
};
struct TrashLook {
    InTrashNow state = InTrashNow::No;
    // The code of the reason when the state is not Yes (kAlreadyRestored,
    // kNotTrashed, kOutsideTrash, kGoneFromTrash, kNotTheSameItem). An
    // Unknown state says its cause: kTrashAway (the Trash folder missing, or
    // now on another device than the item went to: its volume is not there),
    // kTrashUnreadable (the system refuses to let it, or the item, be read),
    // kTrashNotFolder (something else stands in its place) or kCannotTell.
    std::string_view why{};
};
// Looks at the entry as still_in_trash does, telling a Trash that cannot be
// looked at, and why, from an item that is gone. `whole` is restored_whole of
// its session. Blocks on a few status calls.
[[nodiscard]] TrashLook look_in_trash(const LedgerEntry& entry, const TrashScope& scope,
                                      std::optional<std::int64_t> recorded_s, bool whole);
// The reason of a look that is not Yes as a message: kCannotTell with where
// the entry's item lies (the "~" form), for the user to take out by hand;
// any other code as it is.
[[nodiscard]] Message said_of(const TrashLook& look, const LedgerEntry& entry);

// True when the entry's item is back at its place (`path`) as the item it
// was (Identity::same_item: Same) and not in the Trash: put back by an undo
// that was killed before it marked it, or by hand. Blocks on two status calls.
[[nodiscard]] bool back_at_place(const LedgerEntry& entry, std::optional<std::int64_t> recorded_s);

// When the session was recorded, in seconds since 1970 UTC (its `started`);
// none when that does not read.
[[nodiscard]] std::optional<std::int64_t> recorded_at(const Session& session);

// Moves each entry's Trash item back to its path, in order. An entry is put
// back only when it went to the Trash (else it counts as `permanent`), was not
// put back before (an entry marked `restored`, or every entry of a session
// marked `restored` whose entries carry no mark), its `trash_path` lies in the
// Trash (lies_in_trash, with no symbolic link between the Trash folder and
// the item), exists (not following a final link) and, when the entry knows
// its identity, is that very item (Identity::same_item); its `path` is
// absolute without "." or ".." and nothing exists there (not even a dangling
// link). Missing parents of `path` are made one by one below folders opened
// without following a link; a symbolic link on the way refuses the entry
// (kLinkInTheWay), so nothing lands elsewhere, and the move never replaces
// anything. A move back across volumes copies the item beside its place
// under a name of the undo's own (undo_copy_name), renames the copy into
// place once it is whole and then removes the Trash item: when that goes
// only in part, the entry is put back all the same and a warning names what
// remains in the Trash; when nothing of it can go, the copy goes again and
// the entry stays in the Trash, once. A Trash item on a volume mounted
// read-only is not copied back.
//
// An entry whose Trash item is gone and that is back at its place
// (back_at_place) is marked and counted as already restored. Marks are
// written at most a second apart while entries are put back (also while a
// long copy goes), at once when a folder's copy is in place, and at the end;
// the undo's notes (RunFile::Undo, UndoNotes) lie beside the history file
// from the first move until the marks are written, so that the next reader
// of a killed undo removes a copy it left beside a place and marks what it
// put back (heal_marks), as does the next undo before it starts.
//
// One undo of a run at a time: this holds the run's lock (a lock file beside
// its history file, so other processes wait too), waiting for an undo under
// way, and works from the history file as it is then, when it reads (else
// from `session`), so that the marks of an earlier undo are never lost. When
// something was put back the file is rewritten with those entries marked and
// the session marked `restored`; when that fails a warning says so. Blocks
// on the lock and on disk I/O.
[[nodiscard]] RestoreCounts restore(const Session& session,
                                    const TrashScope& scope = TrashScope::current());

// The undo of the run named `id`, as restore does it, but refusing to wait:
// fails with the message kRunGoing while the run itself goes, with
// kUndoUnderWay while another undo of the run holds its lock, and
// with no_session_named(id) when the run has no readable history file.
// Blocks on disk I/O.
[[nodiscard]] Result<RestoreCounts> restore_run(std::string_view id,
                                                const TrashScope& scope = TrashScope::current());

namespace detail {
// What a test of the undo puts in place of the clock that spaces the marks'
// writes, and is told after each entry put back (with the count so far) and
// after each entry a copy back across volumes makes (with the count of that
// copy so far).
struct UndoHooks {
    std::function<std::chrono::steady_clock::time_point()> now{};
    std::function<void(std::uint64_t restored)> after_move{};
    std::function<void(std::uint64_t made)> copying{};
};
// restore_run with those hooks.
[[nodiscard]] Result<RestoreCounts> restore_run_with(std::string_view id, const TrashScope& scope,
                                                     const UndoHooks& hooks);
}  // namespace detail

}  // namespace palvo_core::ledger
