// Undo: putting the Trash items of a history session back, one undo of a run
// at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/fs_move.hpp"
#include "core/fs_native.hpp"
#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "core/message.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"

namespace palvo_core::ledger {

namespace {

namespace fs = std::filesystem;

// True for an absolute path whose every component below the root is a plain name.
bool is_plain_absolute(const fs::path& p) {
    const std::string& text = p.native();
    if (text.size() < 2 || text.front() != '/') return false;
    std::size_t start = 1;
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const std::string_view part(text.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string> components(const fs::path& p) {
    return paths::components(paths::normalized(p));
}

// The Trash folder `p` lies strictly inside, names compared exactly; none
// when it lies in none.
std::optional<fs::path> containing_trash(const fs::path& p, const TrashScope& scope) {
    if (!is_plain_absolute(p)) return std::nullopt;
    const palvo_core::fs::TrashRoots roots{palvo_core::fs::volume_root_for(p), scope.home,
                                           scope.uid, [](const fs::path&) { return true; }};
    return roots.folder_holding(p);
}

// 0 when the Trash folder and every folder between it and `item` are real
// folders, not symbolic links, so the item really lies in the Trash; ELOOP
// when one is not or is not there; else the errno of a status the system
// refused, which says nothing of the way.
int reach(const fs::path& trash, const fs::path& item) {
    const std::size_t trash_depth = components(trash).size();
    const auto parts = components(item);
    fs::path current;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        if (i + 1 < trash_depth) continue;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? ELOOP : errno;
        if (!S_ISDIR(st.st_mode)) return ELOOP;
    }
    return 0;
}

// Why a Trash, or an item in it, whose status the system refused (`err`)
// cannot be looked at: its rights, or else (gone, an I/O error) its volume.
std::string_view refused(int err) {
    return err == EACCES || err == EPERM ? kTrashUnreadable : kTrashAway;
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The folder `dir` opened as the base of *at calls, every missing folder on
// the way made one at a time inside its parent as opened, and no symbolic link
// followed anywhere: a link in the way fails with ELOOP, so that nothing is
// made, or put, where a link points. Fails with the failing step's errno.
std::expected<Fd, int> open_making_folders(const fs::path& dir) {
    Fd fd(palvo_core::fs::native::open_dir_no_links(dir));
    if (fd) return fd;
    const int err = errno;
    const fs::path parent = dir.parent_path();
    if (err != ENOENT || parent == dir) return std::unexpected(err);
    auto up = open_making_folders(parent);
    if (!up) return up;
    const std::string name = dir.filename().native();
    if (::mkdirat(up->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(errno);
    Fd made(::openat(up->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return std::unexpected(errno);
    return made;
}

// True when `dir`, opened again without following links, is the folder `fd` holds.
bool still_the_folder(int fd, const fs::path& dir) {
    const Fd again(palvo_core::fs::native::open_dir_no_links(dir));
    struct stat held {};
    struct stat now {};
    return again && ::fstat(fd, &held) == 0 && ::fstat(again.get(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// How often an undo writes the marks it has made so far (each write is the
// whole file): a killed undo leaves unmarked at most what it put back in the
// last second, and the next undo or reader marks those (heal_marks).
constexpr std::chrono::seconds kMarksAfter{1};

// The marks of the entries an undo put back, in its copy of the session,
// written to the history file at most kMarksAfter apart as they grow (also
// while a long copy goes), or at once when asked.
class Marks {
  public:
    enum class When { Due, Now };

    Marks(const Session& session, const detail::UndoHooks& hooks)
        : updated_(session),
          hooks_(hooks),
          last_write_(now()),
          restored_before_(session.restored) {}

    void put_back(std::size_t index) {
        updated_.entries[index].restored = true;
        updated_.restored = true;
        unwritten_ = changed_ = true;
    }

    // Unmarks an entry marked put back whose move was then undone.
    void take_back(std::size_t index) {
        updated_.entries[index].restored = false;
        updated_.restored =
            restored_before_ || std::any_of(updated_.entries.begin(), updated_.entries.end(),
                                            [](const LedgerEntry& e) { return e.restored; });
        unwritten_ = true;
    }

    void write(When when) {
        const auto at = now();
        if (!unwritten_ || (when == When::Due && at - last_write_ < kMarksAfter)) return;
        // A failure here is told by the last write, which is tried anyway.
        (void)write_session(updated_, WriteMode::Rewrite);
        unwritten_ = false;
        last_write_ = at;
    }

    [[nodiscard]] bool changed() const { return changed_; }
    [[nodiscard]] Session& updated() { return updated_; }

  private:
    std::chrono::steady_clock::time_point now() const {
        return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
    }

    Session updated_;
    const detail::UndoHooks& hooks_;
    std::chrono::steady_clock::time_point last_write_;
    bool restored_before_;
    bool unwritten_ = false;
    bool changed_ = false;
};

// What one undo keeps while it goes: its run, its notes (made before its
// first move), its marks and its test hooks.
struct Undoing {
    std::string_view id;
    Marks& marks;
    const detail::UndoHooks& hooks;
    std::optional<UndoNotes> notes{};
    std::optional<PalvoError> notes_failure{};
    // A copy beside a place that could not be removed again: the notes stay
    // for the next reader to remove it.
    bool copy_left_beside = false;
};

// Puts the entry `index` back across volumes from the Trash item `from`
// (in the open folder `source`) to `to` (in the open folder `place`): the
// item is copied beside its place under the undo's own name (noted before
// the copy begins), noted again with the identity of the whole copy, and
// only then renamed into place, never replacing anything; it is marked, and
// then the Trash item goes. When that goes only in part a warning says what
// remains. A copy that does not reach its place goes again.
std::optional<Message> copy_back(const LedgerEntry& entry, std::size_t index, int source,
                                 const fs::path& from, int place, const fs::path& to, Undoing& undo,
                                 RestoreCounts& counts) {
    if (!undo.notes) return not_moved(*undo.notes_failure);
    const std::string temp = undo_copy_name(undo.id, index);
    const fs::path beside = to.parent_path() / temp;
    if (auto noted = undo.notes->copying(index, entry); !noted) return not_moved(noted.error());
    std::uint64_t made = 0;
    const std::string from_name = from.filename().native();
    auto copied =
        palvo_core::fs::detail::copy_beside_at(source, from_name, from, place, temp, beside, [&] {
            if (undo.hooks.copying) undo.hooks.copying(++made);
            undo.marks.write(Marks::When::Due);
        });
    if (!copied) return not_moved(copied.error());
    const auto failed = [&](Message why) {
        bool took = false;
        if (!palvo_core::fs::detail::remove_entry_at(place, temp, beside, took))
            undo.copy_left_beside = true;
        return why;
    };
    const auto identity = Identity::of(beside);
    if (!identity) return failed(not_moved(error::errno_text(errno)));
    if (auto noted = undo.notes->copied(index, entry, *identity); !noted)
        return failed(not_moved(noted.error()));
    const std::string to_name = to.filename().native();
    auto renamed = os::rename_noreplace_at(place, temp.c_str(), place, to_name.c_str(), beside, to);
    if (!renamed) {
        const PalvoError& e = renamed.error();
        const bool taken = e.kind() == error::ErrorKind::Io && e.io_error().errnum() == EEXIST;
        return failed(taken ? message::make(kPlaceTaken) : not_moved(e));
    }
    // Whole at its place: marked before the Trash item goes. The mark is
    // written when due, not at once: until then the note of the whole copy,
    // made before the rename, tells the next reader that what stands at the
    // place is the item put back (a write per folder would rewrite the
    // history file once for each of thousands of folders).
    undo.marks.put_back(index);
    undo.marks.write(Marks::When::Due);
    bool took = false;
    auto removed = palvo_core::fs::detail::remove_entry_at(source, from_name, from, took);
    if (removed) return std::nullopt;
    if (took) {
        counts.warnings.emplace_back(to, copy_left(paths::pretty(from), removed.error()));
        return std::nullopt;
    }
    // Nothing of the Trash item went: it stays there, once. Unmarked first,
    // so that a kill leaves the mark and the place agreeing (the copy still
    // at its place is known again by its note).
    undo.marks.take_back(index);
    undo.marks.write(Marks::When::Now);
    bool went = false;
    (void)palvo_core::fs::detail::remove_entry_at(place, to_name, to, went);
    return not_moved(removed.error());
}

// Moves the Trash item of the entry `index` from `from` to `to`, whose
// folders are made as needed; the move is a rename between the two folders
// as opened, never replacing anything, or across volumes a copy made beside
// the place and renamed into place whole (copy_back).
std::optional<Message> move_back(const LedgerEntry& entry, std::size_t index, const fs::path& from,
                                 const fs::path& to, Undoing& undo, RestoreCounts& counts) {
    auto place = open_making_folders(to.parent_path());
    if (!place) {
        if (place.error() == ELOOP) return message::make(kLinkInTheWay);
        return folder_not_made(error::errno_text(place.error()));
    }
    const Fd source(
        ::open(from.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return not_moved(error::errno_text(errno));
    const std::string from_name = from.filename().native();
    const std::string to_name = to.filename().native();
    auto renamed = os::rename_noreplace_at(source.get(), from_name.c_str(), place->get(),
                                           to_name.c_str(), from, to);
    if (renamed) return std::nullopt;
    const PalvoError& e = renamed.error();
    const int errnum = e.kind() == error::ErrorKind::Io ? e.io_error().errnum() : 0;
    if (errnum == EEXIST) return message::make(kPlaceTaken);
    if (errnum != EXDEV) return not_moved(e);
    // The copy's identity is read by path: it must still be the folder made above.
    if (!still_the_folder(place->get(), to.parent_path())) return message::make(kLinkInTheWay);
    return copy_back(entry, index, source.get(), from, place->get(), to, undo, counts);
}

// What the Trash holds of an entry that went there and was not put back.
TrashLook look_at_trash_item(const LedgerEntry& entry, const TrashScope& scope,
                             std::optional<std::int64_t> recorded_s) {
    const fs::path& from = *entry.trash_path;
    const auto trash = containing_trash(from, scope);
    if (!trash) return {InTrashNow::No, kOutsideTrash};
    // A Trash that is not there, cannot be read, is not a folder, or is now
    // another volume's (its own volume away, the folder beneath showing)
    // says nothing of the item.
    struct stat folder {};
    if (::lstat(trash->c_str(), &folder) != 0) return {InTrashNow::Unknown, refused(errno)};
    if (!S_ISDIR(folder.st_mode)) return {InTrashNow::Unknown, kTrashNotFolder};
    if (entry.identity && static_cast<std::uint64_t>(folder.st_dev) != entry.identity->device)
        return {InTrashNow::Unknown, kTrashAway};
    if (const int way = reach(*trash, from); way == ELOOP) {
        return {InTrashNow::No, kOutsideTrash};
    } else if (way != 0) {
        return {InTrashNow::Unknown, refused(way)};
    }
    struct stat item {};
    if (::lstat(from.c_str(), &item) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? TrashLook{InTrashNow::No, kGoneFromTrash}
                                                   : TrashLook{InTrashNow::Unknown, refused(errno)};
    }
    if (entry.identity) {
        const auto now = Identity::of(from);
        if (!now) return {InTrashNow::Unknown, refused(errno)};
        switch (entry.identity->same_item(*now, recorded_s)) {
            case Sameness::Same:
                break;
            case Sameness::NotSame:
                return {InTrashNow::No, kNotTheSameItem};
            case Sameness::CannotTell:
                return {InTrashNow::Unknown, kCannotTell};
        }
    }
    return {InTrashNow::Yes, {}};
}

// Puts the entry `index`, which went to the Trash, back; answers why not
// when it stays where it is.
std::optional<Message> put_back(const LedgerEntry& entry, std::size_t index,
                                const TrashScope& scope, std::optional<std::int64_t> recorded_s,
                                Undoing& undo, RestoreCounts& counts) {
    const fs::path& from = *entry.trash_path;
    if (!containing_trash(from, scope)) return message::make(kOutsideTrash);
    if (!is_plain_absolute(entry.path)) return message::make(kBadPath);
    if (const TrashLook look = look_at_trash_item(entry, scope, recorded_s);
        look.state != InTrashNow::Yes)
        return said_of(look, entry);
    // What stayed of an item copied across volumes is its own, not another's.
    if (exists_no_follow(entry.path))
        return message::make(entry.partial ? kLeftoverAtPlace : kPlaceTaken);
    return move_back(entry, index, from, entry.path, undo, counts);
}

// The undo itself, under the run's lock: the entries of `session` put back in
// order, the file rewritten with the marks as they grow and once at the end.
// An entry found back at its place (an undo killed before it marked it) is
// marked, as already restored.
RestoreCounts restore_locked(const Session& session, const TrashScope& scope,
                             const detail::UndoHooks& hooks) {
    const bool whole = restored_whole(session);
    const auto recorded = recorded_at(session);
    RestoreCounts counts;
    Marks marks(session, hooks);
    Undoing undo{session.id, marks, hooks};
    // Notes an earlier undo left that its healing could not clear (a copy
    // beside a place that would not go) stay for the next reader.
    const fs::path notes_file = run_file(session.id, RunFile::Undo);
    const bool earlier_notes = exists_no_follow(notes_file);
    bool marking = false;  // the undo's notes are there
    for (std::size_t i = 0; i < session.entries.size(); ++i) {
        const LedgerEntry& entry = session.entries[i];
        if (!entry.trash_path) {
            ++counts.permanent;
            continue;
        }
        if (!entry.restored && !whole && !marking) {
            // Before the first move: until the marks are written, a reader
            // that finds the undo gone knows to look for what is back.
            auto notes = UndoNotes::open(session.id);
            marking = notes.has_value();
            if (notes) {
                undo.notes.emplace(std::move(*notes));
            } else {
                undo.notes_failure = notes.error();
            }
        }
        std::optional<Message> why = entry.restored || whole
                                         ? message::make(kAlreadyRestored)
                                         : put_back(entry, i, scope, recorded, undo, counts);
        if (why && why->code == kGoneFromTrash && back_at_place(entry, recorded)) {
            why = message::make(kAlreadyRestored);
            marks.put_back(i);
        }
        if (why) {
            ++counts.skipped;
            counts.skipped_items.emplace_back(entry.path, std::move(*why));
        } else {
            ++counts.restored;
            marks.put_back(i);
        }
        marks.write(Marks::When::Due);
        if (!why && hooks.after_move) hooks.after_move(counts.restored);
    }
    if (marks.changed()) {
        // Unmarked, the entries would still read as in the Trash.
        auto written = record_session(marks.updated(), WriteMode::Rewrite, Kept::Beside);
        if (!written) {
            counts.warnings.emplace_back(session_path(session.id), not_recorded(written.error()));
            return counts;
        }
    }
    std::error_code ec;
    if (marking && !undo.copy_left_beside && !earlier_notes) fs::remove(notes_file, ec);
    return counts;
}

// `code` with the failure, as a message of its own, for its values.
Message with_failure(std::string_view code, std::vector<std::string> before,
                     const PalvoError& failure) {
    Message said = failure.coded();
    Message out{std::string(code), std::move(before)};
    out.args.push_back(std::move(said.code));
    out.args.insert(out.args.end(), std::make_move_iterator(said.args.begin()),
                    std::make_move_iterator(said.args.end()));
    return out;
}

}  // namespace

Message folder_not_made(std::string_view why) { return message::make("undo-folder-not-made", why); }

Message not_moved(std::string_view why) { return message::make("undo-not-moved", why); }

Message not_moved(const PalvoError& failure) {
    return with_failure("undo-move-failed", {}, failure);
}

Message copy_left(std::string_view place, const PalvoError& why) {
    return with_failure("undo-copy-left", {std::string(place)}, why);
}

Message not_recorded(const PalvoError& why) { return with_failure(kNotRecorded, {}, why); }

Freed kept_freed(const Session& session) {
    const bool whole = restored_whole(session);
    Freed kept{session.logical_freed, session.allocated_freed};
    for (const LedgerEntry& entry : session.entries) {
        if (!entry.trash_path || !(entry.restored || whole)) continue;
        kept.logical -= std::min(kept.logical, entry.logical);
        kept.allocated -= std::min(kept.allocated, entry.allocated);
    }
    return kept;
}

bool restored_whole(const Session& session) {
    return session.restored && std::none_of(session.entries.begin(), session.entries.end(),
                                            [](const LedgerEntry& e) { return e.restored; });
}

TrashLook look_in_trash(const LedgerEntry& entry, const TrashScope& scope,
                        std::optional<std::int64_t> recorded_s, bool whole) {
    if (!entry.trash_path) return {InTrashNow::No, kNotTrashed};
    if (entry.restored || whole) return {InTrashNow::No, kAlreadyRestored};
    return look_at_trash_item(entry, scope, recorded_s);
}

bool back_at_place(const LedgerEntry& entry, std::optional<std::int64_t> recorded_s) {
    if (!entry.trash_path || !entry.identity || !is_plain_absolute(entry.path)) return false;
    const auto now = Identity::of(entry.path);
    if (!now || entry.identity->same_item(*now, recorded_s) != Sameness::Same) return false;
    // A file linked at both places is still in the Trash as well.
    const auto there = Identity::of(*entry.trash_path);
    return !there || entry.identity->same_item(*there, recorded_s) == Sameness::NotSame;
}

Message cannot_tell(std::string_view place) { return message::make(kCannotTell, place); }

Message said_of(const TrashLook& look, const LedgerEntry& entry) {
    // The user can tell it, and take it out by hand: where it lies.
    if (look.why == kCannotTell && entry.trash_path)
        return cannot_tell(paths::pretty(*entry.trash_path));
    return message::make(look.why);
}

bool still_in_trash(const LedgerEntry& entry, const TrashScope& scope,
                    std::optional<std::int64_t> recorded_s) {
    return look_in_trash(entry, scope, recorded_s, false).state == InTrashNow::Yes;
}

TrashScope TrashScope::current() {
    return {paths::home_dir(), static_cast<std::uint32_t>(::getuid())};
}

bool lies_in_trash(const fs::path& p, const TrashScope& scope) {
    return containing_trash(p, scope).has_value();
}

RestoreCounts restore(const Session& session, const TrashScope& scope) {
    const RunLock lock = lock_run(session.id, LockWait::Wait);
    if (lock.state == LockState::Held) {
        fold_journal(session.id);
        heal_marks(session.id);
    }
    // What an undo that held the lock before recorded is in the file now.
    const auto stored = load_session(session.id);
    return restore_locked(stored ? *stored : session, scope, {});
}

Result<RestoreCounts> restore_run(std::string_view id, const TrashScope& scope) {
    return detail::restore_run_with(id, scope, {});
}

Result<RestoreCounts> detail::restore_run_with(std::string_view id, const TrashScope& scope,
                                               const UndoHooks& hooks) {
    const RunLock lock = lock_run(id, LockWait::Refuse);
    if (lock.state == LockState::Busy) {
        // The run itself holds its lock while it goes: its record is its own
        // until it ends, and an undo now would put back what it is moving.
        if (std::filesystem::exists(journal_path(id)))
            return fail(PalvoError::said(message::make(kRunGoing)));
        return fail(PalvoError::said(message::make(kUndoUnderWay)));
    }
    if (lock.state == LockState::Held) {
        fold_journal(id);
        // What an undo that was killed left is healed first: its copy beside
        // a place goes, and what it put back is marked.
        heal_marks(id);
    }
    const auto session = load_session(id);
    if (!session) return fail(PalvoError::said(no_session_named(id)));
    return restore_locked(*session, scope, hooks);
}

}  // namespace palvo_core::ledger
