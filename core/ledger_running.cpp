// The history record of a run while it goes: its lock, checkpoints, the journal of removals, and
// the reading and settling of a journal a killed run left.
#include "core/ledger_running.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/fs_move.hpp"
#include "core/fs_native.hpp"
#include "core/fs_refusal.hpp"
#include "core/json.hpp"
#include "core/ledger_summary.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_core::ledger {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The journal's own marks beside an entry's keys.
constexpr const char* kCopiedKey = "copied";  // a whole copy is in the Trash
constexpr const char* kDoneKey = "done";      // a permanent removal that is over

constexpr const char* kNotedKey = "noted_ns";  // when a permanent removal was noted

// Why a listed entry went only in part, when the run's end did not say.
constexpr std::string_view kCopyStayed = "its place still holds what stayed of it";
constexpr std::string_view kCutShort = "the run ended while it was being removed";
constexpr std::string_view kCopyUnfinished =
    "the run ended while it was being copied to the Trash; the copy there is incomplete and "
    "the item is still at its place";

// How many ids a starting run draws before giving up on a crowded second.
constexpr int kMaxDraws = 64;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void count_in(Session& session, LedgerEntry entry) {
    session.logical_freed = bytes::saturating_add(session.logical_freed, entry.logical);
    session.allocated_freed = bytes::saturating_add(session.allocated_freed, entry.allocated);
    ++session.removed;
    session.entries.push_back(std::move(entry));
}

// The journal's lines as entries with their marks; lines that do not read are passed over.
struct Line {
    LedgerEntry entry;
    bool copied = false;
    bool done = false;
    std::optional<std::int64_t> noted_ns{};
};
struct Journal {
    std::vector<Line> lines;
    // Every removal noted before it was made is among `lines`: the journal
    // read, no note of a removal that went ahead failed (the journal's owner
    // may not write it then), and no line unread but a last one a kill cut
    // while it was written, whose removal was never made.
    bool whole = true;
};
Journal journal_lines(std::string_view id) {
    Journal out;
    const fs::path file = journal_path(id);
    auto text =
        read_file::read_regular(file, read_file::kHistoryMax, read_file::LinkPolicy::NoFollow);
    if (!text) {
        out.whole = !exists_no_follow(file);
        return out;
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) out.whole = false;
    const auto lines = unicode::lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const bool cut = i + 1 == lines.size() && text->back() != '\n';
        std::optional<json::Json> j;
        if (unicode::is_valid_utf8(line)) {
            if (auto parsed = json::parse_strict(line); parsed && parsed->is_object())
                j = std::move(*parsed);
        }
        auto entry = j ? entry_from_json(*j)
                       : std::expected<LedgerEntry, std::string>(std::unexpected("not an entry"));
        if (!entry) {
            if (!cut) out.whole = false;
            continue;
        }
        auto flag = [&](const char* key) {
            const auto it = j->find(key);
            return it != j->end() && it->is_boolean() && it->get<bool>();
        };
        std::optional<std::int64_t> noted;
        if (const auto it = j->find(kNotedKey); it != j->end()) {
            if (auto value = json::read_i64(*it)) noted = *value;
        }
        out.lines.push_back(Line{std::move(*entry), flag(kCopiedKey), flag(kDoneKey), noted});
    }
    return out;
}

// What became of an item noted before its permanent removal, by what is at
// its place now. A removal empties the deepest folders first, so the top
// folder's own time says nothing of what already went below it: what is
// there now is measured (staying on its volume) against what was noted.
enum class Left { No, Whole, InPart };
Left left_place(const LedgerEntry& noted) {
    const auto now = Identity::of(noted.path);
    if (!now) return exists_no_follow(noted.path) ? Left::No : Left::Whole;
    const Identity& was = *noted.identity;
    const bool same = now->device == was.device && now->inode == was.inode &&
                      now->type == was.type && (!was.born_ns || now->born_ns == was.born_ns) &&
                      (!was.generation || now->generation == was.generation);
    if (!same) return Left::Whole;
    if (was.type != "folder") return Left::No;
    const palvo_core::fs::SizeInfo size = palvo_core::fs::measure(noted.path, noted.kind);
    if (noted.kind == model::ItemKind::Contents && size.logical == 0 && size.files == 0 &&
        noted.logical > 0)
        return Left::Whole;
    const bool less = size.logical < noted.logical;
    return less || now->modified_ns != was.modified_ns ? Left::InPart : Left::No;
}

// A move across volumes that a kill caught while it copied: the source is
// still the item noted at its place, and what lies at the Trash name is on
// another volume, so it can only be the copy begun there.
bool copy_unfinished(const LedgerEntry& noted, const Identity& in_trash) {
    const auto source = Identity::of(noted.path);
    return source && noted.identity->same_item(*source) != Sameness::NotSame &&
           in_trash.device != noted.identity->device && in_trash.type == noted.identity->type;
}

}  // namespace

fs::path run_file(std::string_view id, RunFile which) {
    std::string name(id);
    switch (which) {
        case RunFile::History:
            name += ".json";
            break;
        case RunFile::Journal:
            name += detail::kJournalExtension;
            break;
        case RunFile::Lock:
            name += detail::kLockExtension;
            break;
        case RunFile::Summary:
            name += ".summary";
            break;
        case RunFile::Undo:
            name += ".undo";
            break;
    }
    return history_dir() / name;
}

fs::path journal_path(std::string_view id) { return run_file(id, RunFile::Journal); }

void remove_run_files(std::string_view id) {
    std::error_code ec;
    for (const RunFile which :
         {RunFile::Summary, RunFile::Undo, RunFile::Journal, RunFile::History, RunFile::Lock}) {
        fs::remove(run_file(id, which), ec);
    }
}

void remove_stray_run(std::string_view id) {
    if (!is_session_id(id)) return;
    const fs::path file = run_file(id, RunFile::Lock);
    // Made when missing: a run that starts now finds its name taken and draws another.
    const Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    auto still_ours = [&] {
        struct stat held {};
        struct stat now {};
        return ::fstat(fd.get(), &held) == 0 && ::lstat(file.c_str(), &now) == 0 &&
               held.st_dev == now.st_dev && held.st_ino == now.st_ino;
    };
    // A run holds its lock from before its journal to after its history file.
    if (!still_ours() || exists_no_follow(session_path(id))) return;
    std::error_code ec;
    for (const RunFile which : {RunFile::Summary, RunFile::Undo, RunFile::Journal})
        fs::remove(run_file(id, which), ec);
    if (still_ours()) fs::remove(file, ec);
}

namespace {

// The lock file of a new run made and locked; none when another id must be
// drawn (the name is taken). Fails with the errno of a folder that cannot
// take it.
std::expected<Fd, int> new_lock(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno == EEXIST ? Fd() : std::expected<Fd, int>(std::unexpected(errno));
    // Pruning may take a lock file that has no history file beside it, and
    // remove it, between its making and its locking: the name is then taken.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Fd() : std::expected<Fd, int>(std::unexpected(errno));
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(file.c_str(), &now) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino)
        return Fd();
    return fd;
}

}  // namespace

Result<void> RunningSession::start() {
    const fs::path folder = history_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A failure in the history folder is told by its cause, where it lies.
    const auto refused = [&folder](PalvoError e) {
        return fail(palvo_core::fs::own_folder_failure(folder, e));
    };
    if (ec) return refused(PalvoError::io(folder, error::IoError::from_error_code(ec)));
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        if (draw > 0) session_.id = redraw_session_id(session_.id);
        const fs::path lock_file = run_file(session_.id, RunFile::Lock);
        auto lock = new_lock(lock_file);
        if (!lock) return refused(PalvoError::io_errno(lock_file, lock.error()));
        if (!*lock) continue;
        // From here the lock file is ours: we hold it, so we remove it.
        auto give_up = [&] {
            ::unlink(lock_file.c_str());
            lock->reset();
        };
        if (exists_no_follow(session_path(session_.id))) {
            give_up();
            continue;
        }
        const fs::path journal = journal_path(session_.id);
        Fd opened(::open(journal.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!opened) {
            const int err = errno;
            give_up();
            if (err == EEXIST) continue;
            return refused(PalvoError::io_errno(journal, err));
        }
        // Owner-writable whatever the umask: a journal its owner may not
        // write tells of a note that failed (note).
        (void)::fchmod(opened.get(), 0600);
        // Every write before the last says that more may have left than it lists.
        session_.incomplete = true;
        auto written = write_session(session_, WriteMode::New);
        if (!written || written->stem().native() != session_.id) {
            // The id is the lock's and the journal's: a history file that
            // took it meanwhile is another run's.
            opened.reset();
            ::unlink(journal.c_str());
            give_up();
            if (written) continue;
            return fail(written.error());
        }
        lock_ = std::move(*lock);
        journal_ = std::move(opened);
        started_ = true;
        listed_ = session_.entries.size();
        noted_ = 0;
        return {};
    }
    return fail(PalvoError::io_errno(run_file(session_.id, RunFile::Lock), EEXIST));
}

Result<void> RunningSession::checkpoint() {
    if (!started_) return start();
    session_.incomplete = true;
    auto text = to_pretty_json(session_);
    if (!text) return fail(text.error());
    auto written = atomic_file::write(session_path(session_.id), *text);
    if (!written) return fail(written.error());
    listed_ = session_.entries.size();
    noted_ = 0;
    // The journal holds only what the file does not hold yet.
    if (journal_ && ::ftruncate(journal_.get(), 0) != 0)
        return fail(PalvoError::io_errno(journal_path(session_.id), errno));
    // What a failed note was for is in the file now.
    if (lost_ && ::fchmod(journal_.get(), 0600) == 0) lost_ = false;
    return {};
}

Result<void> RunningSession::note(const json::Json& line, Going going) {
    auto failed = [&](PalvoError why) {
        // The removal goes ahead unnoted: the journal read later must not
        // pass for whole. Its mode says so, which needs no room on the disk.
        if (going == Going::Anyway && journal_ && ::fchmod(journal_.get(), 0400) == 0) lost_ = true;
        return fail(std::move(why));
    };
    if (!journal_) return failed(PalvoError::io_errno(journal_path(session_.id), EBADF));
    auto text = json::dump_checked(line, json::Layout::Compact);
    if (!text) return failed(PalvoError::other(text.error()));
    text->push_back('\n');
    struct stat before {};
    const bool sized = ::fstat(journal_.get(), &before) == 0;
    // One write per line: a run killed during it leaves at most the last
    // line torn, which the reading passes over.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t n = ::write(journal_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // A torn line would swallow the next note: it goes.
            if (sized) (void)::ftruncate(journal_.get(), before.st_size);
            return failed(PalvoError::io_errno(journal_path(session_.id), err));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ++noted_;
    return {};
}

Result<void> RunningSession::intend(const LedgerEntry& entry, bool copied) {
    auto j = to_json(entry);
    if (!j) return fail(j.error());
    if (copied) (*j)[kCopiedKey] = true;
    if (!entry.trash_path) (*j)[kNotedKey] = now_ns();
    // A move to the Trash whose note fails is not made; a permanent removal goes ahead.
    auto noted = note(*j, entry.trash_path ? Going::NotWithout : Going::Anyway);
    if (!noted && !entry.trash_path && !lost_note_) lost_note_ = noted.error();
    return noted;
}

Result<void> RunningSession::removed(const LedgerEntry& entry) {
    auto j = to_json(entry);
    if (!j) return fail(j.error());
    (*j)[kDoneKey] = true;
    // Without it the journal's note from before the removal and the disk tell.
    auto noted = note(*j, Going::NotWithout);
    if (!noted && !lost_note_) lost_note_ = noted.error();
    return noted;
}

Result<fs::path> RunningSession::finish() {
    if (!started_) {
        if (auto started = start(); !started) return fail(started.error());
    }
    // The run stays going (journal and lock) until its last write is whole;
    // the checkpoint before it keeps saying that it may lack entries.
    session_.incomplete = false;
    auto written = record_session(session_, WriteMode::Rewrite, Kept::AmongNewest);
    if (!written) {
        session_.incomplete = true;
        withdraw_if_empty();
        return written;
    }
    finished_ = true;
    journal_.reset();
    std::error_code ec;
    fs::remove(journal_path(session_.id), ec);
    lock_.reset();
    return written;
}

void RunningSession::discard() {
    journal_.reset();
    if (started_) remove_run_files(session_.id);
    lock_.reset();
    started_ = false;
}

// A record of no entry, whose journal holds no note, lists nothing of what
// left: standing, it would call the run an incomplete record of nothing.
void RunningSession::withdraw_if_empty() {
    if (!started_ || listed_ + noted_ > 0) return;
    journal_.reset();
    remove_run_files(session_.id);
    // Removing needs no room on the disk; should it fail all the same, the
    // record stands as what it is.
    if (exists_no_follow(session_path(session_.id))) return;
    lock_.reset();
    started_ = false;
}

RunningSession::Held RunningSession::held() const {
    if (!started_) return Held::Nothing;
    return finished_ ? Held::Whole : Held::InPart;
}

RunLock lock_run(std::string_view id, LockWait wait) {
    if (!is_session_id(id)) return {};
    const fs::path file = run_file(id, RunFile::Lock);
    for (;;) {
        // No lock is left behind for a run that has no history file.
        if (!exists_no_follow(session_path(id))) return {};
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return {};
        const int how = LOCK_EX | (wait == LockWait::Refuse ? LOCK_NB : 0);
        int locked = 0;
        do {
            locked = ::flock(fd.get(), how);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return {Fd(), errno == EWOULDBLOCK ? LockState::Busy : LockState::Unavailable};
        // Its holder may have removed the file while this waited: a lock of
        // a file no longer there excludes nobody.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(file.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino)
            return {std::move(fd), LockState::Held};
    }
}

bool run_going(std::string_view id) {
    if (!is_session_id(id) || !exists_no_follow(journal_path(id))) return false;
    return lock_run(id, LockWait::Refuse).state == LockState::Busy;
}

bool add_journal(Session& session) {
    const Journal journal = journal_lines(session.id);
    const std::vector<Line>& lines = journal.lines;
    if (lines.empty()) return journal.whole;
    std::set<fs::path> in_trash;
    std::set<std::string> for_good;
    for (const auto& entry : session.entries) {
        if (entry.trash_path) {
            in_trash.insert(*entry.trash_path);
        } else {
            for_good.insert(entry.path.native());
        }
    }
    // Permanent removals noted before they started, not yet told over.
    std::map<std::string, LedgerEntry> pending;
    // Moves whose Trash item is not the item told, with what lies there.
    std::map<std::string, std::pair<LedgerEntry, Identity>> unfinished;
    for (const Line& line : lines) {
        LedgerEntry entry = line.entry;
        if (entry.trash_path) {
            if (!entry.identity || in_trash.contains(*entry.trash_path)) continue;
            const auto now = Identity::of(*entry.trash_path);
            if (!now) continue;
            // A move across volumes is noted twice: before the rename was
            // tried (the item's own identity) and once its copy was made. A
            // copy caught unfinished is listed for what it is.
            const Sameness same = entry.identity->same_item(*now);
            if (same == Sameness::NotSame) {
                unfinished.insert_or_assign(entry.trash_path->native(), std::pair{entry, *now});
                continue;
            }
            unfinished.erase(entry.trash_path->native());
            // An item that cannot be told from another keeps the identity
            // told, so that History and undo cannot tell it either.
            if (same == Sameness::Same) entry.identity = now;
            if (line.copied && exists_no_follow(entry.path) && !entry.partial)
                entry.partial = std::string(kCopyStayed);
            in_trash.insert(*entry.trash_path);
            count_in(session, std::move(entry));
        } else if (line.done) {
            pending.erase(entry.path.native());
            if (!for_good.insert(entry.path.native()).second) continue;
            count_in(session, std::move(entry));
        } else if (entry.identity && !for_good.contains(entry.path.native())) {
            pending.insert_or_assign(entry.path.native(), std::move(entry));
        }
    }
    for (auto& [key, found] : unfinished) {
        auto& [entry, now] = found;
        if (in_trash.contains(*entry.trash_path) || !copy_unfinished(entry, now)) continue;
        entry.identity = now;
        entry.logical = 0;
        entry.allocated = 0;
        entry.partial = std::string(kCopyUnfinished);
        in_trash.insert(*entry.trash_path);
        count_in(session, std::move(entry));
    }
    for (auto& [key, entry] : pending) {
        const Left left = left_place(entry);
        if (left == Left::No) continue;
        entry.identity.reset();
        if (left == Left::InPart) {
            entry.logical = 0;
            entry.allocated = 0;
            entry.partial = std::string(kCutShort);
        }
        count_in(session, std::move(entry));
    }
    return journal.whole;
}

void fold_journal(std::string_view id) {
    if (!is_session_id(id) || !exists_no_follow(journal_path(id))) return;
    auto session = load_session(id);
    if (!session) return;
    // Every removal was noted before it was made: a journal read whole and
    // the file list everything that left.
    session->incomplete = !journal_lines(id).whole;
    if (write_session(*session, WriteMode::Rewrite)) {
        std::error_code ec;
        fs::remove(journal_path(id), ec);
        // Ended now: its summary may stand for it.
        write_summary(summarize(*session));
    }
}

std::string undo_copy_name(std::string_view id, std::size_t index) {
    return ".palvo-undo-" + std::string(id) + "-" + std::to_string(index);
}

namespace {

// The keys of an undo's note beside the entry's own.
constexpr const char* kEntryIndexKey = "entry";
constexpr const char* kCopyKey = "copy";

// What an undo noted of one entry: that a copy of it was begun beside its
// place, and the identity of the whole copy when it was about to be renamed
// into place.
struct UndoNote {
    std::optional<Identity> copy;
};

// The notes of the undo of the run `id`, by entry; lines that do not read
// (a last line a kill cut) are passed over.
std::map<std::size_t, UndoNote> undo_notes(std::string_view id) {
    std::map<std::size_t, UndoNote> out;
    auto text = read_file::read_regular(run_file(id, RunFile::Undo), read_file::kHistoryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text) return out;
    for (const std::string_view line : unicode::lines(*text)) {
        if (!unicode::is_valid_utf8(line)) continue;
        auto j = json::parse_strict(line);
        if (!j || !j->is_object()) continue;
        const auto index = j->find(kEntryIndexKey);
        if (index == j->end()) continue;
        auto n = json::read_u64(*index);
        auto entry = entry_from_json(*j);
        if (!n || !entry) continue;
        UndoNote& note = out[static_cast<std::size_t>(*n)];
        if (entry->identity) note.copy = std::move(entry->identity);
    }
    return out;
}

// Removes the copy an undo of the run `id` began of the entry `index` beside
// its place, when it is still there under its own name (never renamed into
// place). The name is made here, not read from the note: nothing else is
// ever removed. True when nothing of it stays.
bool clear_copy(const LedgerEntry& entry, std::string_view id, std::size_t index) {
    const fs::path& place = entry.path;
    if (!place.is_absolute() || paths::normalized(place) != place) return true;
    Fd folder(palvo_core::fs::native::open_dir_no_links(place.parent_path()));
    // No folder, or a link on the way: the undo never copied there.
    if (!folder) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    const std::string name = undo_copy_name(id, index);
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    bool took = false;
    return palvo_core::fs::detail::remove_entry_at(folder.get(), name, place.parent_path() / name,
                                                   took)
        .has_value();
}

}  // namespace

Result<UndoNotes> UndoNotes::open(std::string_view id) {
    const fs::path file = run_file(id, RunFile::Undo);
    // The notes come before the run's file is first rewritten.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(PalvoError::io_errno(file, errno));
    return UndoNotes(std::string(id), std::move(fd));
}

Result<void> UndoNotes::copying(std::size_t index, const LedgerEntry& entry) {
    return note(index, entry, std::nullopt);
}

Result<void> UndoNotes::copied(std::size_t index, const LedgerEntry& entry, const Identity& copy) {
    return note(index, entry, copy);
}

Result<void> UndoNotes::note(std::size_t index, const LedgerEntry& entry,
                             const std::optional<Identity>& copy) {
    LedgerEntry noted = entry;
    noted.identity = copy;
    auto j = to_json(noted);
    if (!j) return fail(j.error());
    (*j)[kEntryIndexKey] = index;
    (*j)[kCopyKey] = undo_copy_name(id_, index);
    auto text = json::dump_checked(*j, json::Layout::Compact);
    if (!text) return fail(PalvoError::other(text.error()));
    text->push_back('\n');
    // One write per line: a kill during it leaves at most the last line torn.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return fail(PalvoError::io_errno(run_file(id_, RunFile::Undo), n < 0 ? errno : ENOSPC));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void heal_marks(std::string_view id) {
    const fs::path mark = run_file(id, RunFile::Undo);
    if (!is_session_id(id) || !exists_no_follow(mark)) return;
    auto session = load_session(id);
    if (!session) return;
    const auto notes = undo_notes(id);
    // A copy left beside its place is the undo's own: the item it was made
    // of is whole in the Trash still, and stays restorable.
    bool cleared = true;
    for (const auto& [index, note] : notes) {
        if (index < session->entries.size() && !clear_copy(session->entries[index], id, index))
            cleared = false;
    }
    const bool whole = restored_whole(*session);
    const auto recorded = recorded_at(*session);
    bool healed = false;
    for (std::size_t i = 0; i < session->entries.size(); ++i) {
        LedgerEntry& entry = session->entries[i];
        if (whole || !entry.trash_path || entry.restored) continue;
        // A whole copy renamed into place is known by its own identity; it
        // was born after the run, so no time of the run is asked of it.
        const auto note = notes.find(i);
        const bool copy_back = note != notes.end() && note->second.copy && [&] {
            const auto now = Identity::of(entry.path);
            return now && note->second.copy->same_item(*now) == Sameness::Same;
        }();
        if (!copy_back && !back_at_place(entry, recorded)) continue;
        entry.restored = true;
        healed = true;
    }
    if (healed) {
        session->restored = true;
        if (!write_session(*session, WriteMode::Rewrite)) return;
        write_summary(summarize(*session));
    }
    if (!cleared) return;
    std::error_code ec;
    fs::remove(mark, ec);
}

void settle(std::string_view id) {
    if (!is_session_id(id)) return;
    const bool journal = exists_no_follow(journal_path(id));
    if (!journal && !exists_no_follow(run_file(id, RunFile::Undo))) return;
    const RunLock lock = lock_run(id, LockWait::Refuse);
    // Under the lock: the run, or its undo, may have ended between the two looks.
    if (lock.state != LockState::Held) return;
    if (journal) fold_journal(id);
    heal_marks(id);
}

}  // namespace palvo_core::ledger
