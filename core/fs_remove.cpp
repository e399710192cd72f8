// Removal of cleanup items: to the Trash or for good, below open folders,
// never following a link, after the safety policy has judged the item.
#include <array>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/fs_move.hpp"
#include "core/fs_native.hpp"
#include "core/fs_refusal.hpp"
#include "core/fs_walk.hpp"
#include "core/paths.hpp"
#include "core/safety.hpp"

namespace palvo_core::fs {

using namespace detail;  // the walk and the records these files share
using model::DeleteMode;
using model::ItemKind;

namespace {

// Empties folders below the stack's top and removes them, never following a
// link (a link is removed as a link) and never entering a mount point (a
// volume mounted inside belongs to that volume; a folder bound there again
// lives elsewhere too). Every entry is
// tried; the first failure is kept. A folder that refills while it is
// emptied gets another pass or two. An entry that something else removed
// first (an app clearing its own cache) is no failure: nothing of it is left.
struct RemoveOps {
    Failure& failure;
    Boundary boundary;
    bool one_entry = false;      // the walk is for the one entry pending at its top
    std::uint64_t taken = 0;     // entries that went
    std::uint64_t vanished = 0;  // entries gone before the walk could take them
    bool gone = false;           // that one entry, or else the top folder, was gone

    // Notes an entry of the current folder found gone.
    void vanish(const FolderStack& stack) {
        ++vanished;
        if (one_entry && stack.depth() == 0) gone = true;
    }

    bool list(FolderStack& stack) {
        int list_err = 0;
        const auto entries = list_entries(stack.fd(), list_err);
        // A folder removed meanwhile cannot be read, and holds nothing.
        if (list_err == ENOENT) {
            ++vanished;
            if (stack.depth() == 0) gone = true;
            return true;
        }
        if (list_err != 0) failure.note(list_err, stack.relative());
        Level& level = stack.current();
        for (const auto& entry : entries) {
            if (entry.type == DT_DIR) {
                level.pending.push_back(entry.name);
                continue;
            }
            if (::unlinkat(stack.fd(), entry.name.c_str(), 0) == 0) {
                ++taken;
                continue;
            }
            const int err = errno;
            // The type read with the listing may be stale or unknown; Linux
            // answers EISDIR for a folder, macOS EPERM.
            struct stat st {};
            bool outside = false;
            const int status_err = boundary.status_at(stack.fd(), entry.name.c_str(), st, outside);
            if (err == ENOENT || status_err == ENOENT) {
                vanish(stack);
                continue;
            }
            const bool have_status = status_err == 0;
            if ((err == EISDIR || err == EPERM) && have_status && S_ISDIR(st.st_mode)) {
                level.pending.push_back(entry.name);
                continue;
            }
            // A file bound here cannot go, and what it shows lives elsewhere.
            if (have_status && outside) {
                failure.note(EXDEV, stack.relative(entry.name));
                continue;
            }
            failure.note(err, stack.relative(entry.name));
        }
        return true;
    }

    bool enter(FolderStack& stack, const std::string& name, int pass = 0) {
        const int err = stack.enter(name, failure.count);
        if (err == ELOOP || err == ENOTDIR) {
            if (::unlinkat(stack.fd(), name.c_str(), 0) == 0) {
                ++taken;
            } else if (errno == ENOENT) {
                vanish(stack);
            } else {
                failure.note(errno, stack.relative(name));
            }
            return true;
        }
        if (err == ENOENT) {
            vanish(stack);
            return true;
        }
        if (err != 0) {
            failure.note(err, stack.relative(name));
            return true;
        }
        stack.current().pass = pass;
        if (boundary.crossed_by(stack.fd(), stack.current().dev)) {
            failure.note(EXDEV, stack.relative());
            return leave_only(stack);
        }
        return true;
    }

    bool leave(FolderStack& stack) {
        const std::string name = stack.current().name;
        const int pass = stack.current().pass;
        const bool clean = stack.current().errors == failure.count;
        if (!leave_only(stack)) return false;
        if (::unlinkat(stack.fd(), name.c_str(), AT_REMOVEDIR) == 0) {
            ++taken;
            return true;
        }
        const int err = errno;
        if (err == ENOENT) {
            vanish(stack);
            return true;
        }
        if ((err == ENOTEMPTY || err == EEXIST) && clean && pass < 2)
            return enter(stack, name, pass + 1);
        if (clean) failure.note(err, stack.relative(name));
        return true;
    }

    // Climbing back may fail when the tree was moved meanwhile; the walk
    // cannot then go on safely.
    bool leave_only(FolderStack& stack) {
        const int err = stack.leave();
        if (err == 0) return true;
        failure.note(err, stack.relative());
        return false;
    }
};

// remove_below, counting in `taken` the entries that went. Emptying a folder
// (no `only`) of which nothing went, because something else took all it
// held first, is Gone too.
Outcome remove_below_taking(Fd fd, const std::optional<std::string>& only, Failure& failure,
                            const CancelToken* cancel, std::uint64_t& taken) {
    int err = 0;
    auto stack = FolderStack::at(std::move(fd), err);
    if (!stack) {
        failure.note(err, path());
        return Outcome::Failed;
    }
    RemoveOps ops{failure, Boundary::of(stack->fd(), stack->top().dev), only.has_value()};
    if (only) {
        stack->current().listed = true;
        stack->current().pending.push_back(*only);
    }
    const bool finished = walk_tree(*stack, ops, cancel);
    taken = ops.taken;
    if (ops.gone) return Outcome::Gone;
    if (!finished && cancel != nullptr && cancel->is_cancelled()) return Outcome::Cancelled;
    if (failure.count != 0) return Outcome::Failed;
    return !only && ops.taken == 0 && ops.vanished > 0 ? Outcome::Gone : Outcome::Done;
}

// The answer of a removal below `base`. One that found what it was for gone
// has nothing left to do.
Result<void> removal_result(Outcome outcome, const Failure& failure, const path& base) {
    switch (outcome) {
        case Outcome::Done:
        case Outcome::Gone:
            return {};
        case Outcome::Cancelled:
            return fail(PalvoError::cancelled());
        case Outcome::Failed:
            break;
    }
    const path where = failure.where.empty() ? base : base / failure.where;
    // RemoveOps notes EXDEV only for a mount point it did not enter.
    if (failure.err == EXDEV) return fail(mounted_volume(where));
    return fail(PalvoError::io_errno(where, failure.err));
}

// Permanent removal of an item of kind path: a folder with everything below
// it, or a link as a link; anything else is left alone and fails (ENOTDIR).
Result<void> remove_path_permanently(const path& p, const CancelToken* cancel) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    struct stat st {};
    if (::fstatat(opened->parent.get(), opened->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(PalvoError::io_errno(p, errno));
    }
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(PalvoError::io_errno(p, ENOTDIR));
    Failure failure;
    const Outcome outcome = remove_below(std::move(opened->parent), opened->leaf, failure, cancel);
    if (outcome == Outcome::Gone) return fail(gone_meanwhile());
    return removal_result(outcome, failure, paths::normalized(p).parent_path());
}

// Permanent removal of an item of kind file: the entry itself, never a folder.
Result<void> remove_file_permanently(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    if (::unlinkat(opened->parent.get(), opened->leaf.c_str(), 0) != 0) {
        const int err = errno;
        if (is_mount_point(p)) return fail(mounted_volume(p));
        return fail(PalvoError::io_errno(p, err));
    }
    return {};
}

// The folder `p` of an item of kind contents, opened without following a
// link on the way, and refused when that very folder is a mount point (a
// volume mounted over it since the scan): the removal empties it through
// this descriptor, so a volume mounted over its path later is never reached.
Result<Fd> open_contents(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Fd folder(open_dir_at(opened->parent.get(), opened->leaf.c_str()));
    if (!folder.valid()) return fail(PalvoError::io_errno(p, errno));
    struct stat holder {};
    struct stat own {};
    if (::fstat(opened->parent.get(), &holder) != 0 || ::fstat(folder.get(), &own) != 0)
        return fail(PalvoError::io_errno(p, errno));
    if (Boundary::of(opened->parent.get(), holder.st_dev).crossed_by(folder.get(), own.st_dev))
        return fail(mounted_volume(p));
    return folder;
}

// Permanent removal of an item of kind contents: every entry inside the
// folder goes, the folder stays. The first failure other than not-found is
// the result, after every entry was tried.
Result<void> remove_contents_permanently(const path& p, const CancelToken* cancel) {
    auto folder = open_contents(p);
    if (!folder) return fail(folder.error());
    Failure failure;
    const Outcome outcome = remove_below(std::move(*folder), std::nullopt, failure, cancel);
    if (outcome == Outcome::Gone) return fail(gone_meanwhile());
    return removal_result(outcome, failure, p);
}

// What tells `before_move` of each try to move `from` to the Trash.
TellTarget telling(const path& from, model::ItemKind kind, const SizeInfo& size,
                   const BeforeMove& before_move) {
    if (!before_move) return {};
    return [&before_move, from, kind, size](const path& to, bool copied) {
        return before_move(Trashed{.from = from,
                                   .to = to,
                                   .kind = kind,
                                   .logical = size.logical,
                                   .allocated = size.allocated,
                                   .copied = copied});
    };
}

// True unless `p` is certainly not there: a status refused is no "gone".
bool exists_no_follow(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// What went of an item measured `before` and now `after`.
std::uint64_t less_by(std::uint64_t before, std::uint64_t after) {
    return before > after ? before - after : 0;
}

// Why the entries of the folder `p`, held open with the status `held`, can
// no longer go to the Trash by its path (History records each by its path,
// and an undo puts it back there): the path now leads elsewhere, a volume
// mounted over it or another folder in its place. None while it leads there.
std::optional<PalvoError> path_leads_elsewhere(const path& p, const struct stat& held) {
    struct stat now {};
    if (::lstat(p.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return std::nullopt;
    if (is_mount_point(p)) return mounted_volume(p);
    return PalvoError::said(message::make("contents-folder-moved", paths::pretty(p)));
}

// True when the entry `name` of the open folder `dirfd` is certainly gone.
bool gone_at(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Trash mode for an item of kind contents: every entry of the folder goes to
// the Trash on its own, out of the folder opened and judged once, the folder
// stays. Each entry's kind, size and mounts are read through that folder, as
// the walk judges them, never through its path, which a volume mounted over
// the folder meanwhile would lead elsewhere. Goes on past an entry that
// fails; the first failure is kept. An entry gone before its turn is passed
// over; a folder of which all went that way was emptied by someone else.
Result<Removal> trash_contents(const path& folder_path, const TrashRoots& roots,
                               const CancelToken& cancel, const BeforeMove& before_move) {
    auto folder = open_contents(folder_path);
    if (!folder) return fail(folder.error());
    struct stat own {};
    if (::fstat(folder->get(), &own) != 0) return fail(PalvoError::io_errno(folder_path, errno));
    const Boundary boundary = Boundary::of(folder->get(), own.st_dev);
    int list_err = 0;
    const auto entries = list_entries(folder->get(), list_err);
    if (list_err == ENOENT) return fail(gone_meanwhile());
    if (list_err != 0 && entries.empty()) return fail(PalvoError::io_errno(folder_path, list_err));

    Removal removal;
    std::optional<PalvoError> first;
    bool first_names_copy = false;  // a failure naming a Trash copy goes before the others
    std::uint64_t vanished = 0;
    if (list_err != 0) first = PalvoError::io_errno(folder_path, list_err);
    const auto keep = [&first](PalvoError why) {
        if (!first) first = std::move(why);
    };
    for (const auto& entry : entries) {
        if (cancel.is_cancelled()) {
            first = PalvoError::cancelled();
            break;
        }
        const path from = folder_path / entry.name;
        // An entry beyond the folder's mount stays with its volume, and one
        // that holds a mount would take it along; one that cannot be judged
        // stays too. The other entries go.
        struct stat st {};
        bool bound = false;
        if (const int unread = boundary.status_at(folder->get(), entry.name.c_str(), st, bound);
            unread != 0) {
            if (unread == ENOENT) {
                ++vanished;
            } else {
                keep(PalvoError::io_errno(from, unread));
            }
            continue;
        }
        if (bound) {
            keep(mounted_volume(from));
            continue;
        }
        const ItemKind kind = S_ISDIR(st.st_mode) ? ItemKind::Path : ItemKind::File;
        const SizeInfo size = measure_at(folder->get(), entry.name.c_str(), boundary);
        if (size.mounts > 0) {
            keep(holds_mounted_volume(from));
            continue;
        }
        if (auto elsewhere = path_leads_elsewhere(folder_path, own)) {
            keep(std::move(*elsewhere));
            break;
        }
        auto moved = trash_move_at(folder->get(), entry.name, from, roots, cancel,
                                   telling(from, kind, size, before_move));
        if (!moved) {
            if (moved.error().kind() == error::ErrorKind::Cancelled) {
                first = moved.error();
                break;
            }
            // Only an entry that is gone indeed was not there to move.
            if (!moved.error().is_noteworthy() && gone_at(folder->get(), entry.name)) {
                ++vanished;
            } else {
                keep(moved.error());
            }
            continue;
        }
        std::uint64_t freed = size.allocated;
        std::uint64_t logical = size.logical;
        if (moved->source_left) {
            // The entry stayed in part: it is recorded as trashed, for what
            // went lives on only in the copy, and it fails.
            const SizeInfo left = measure_at(folder->get(), entry.name.c_str(), boundary);
            freed = less_by(freed, left.allocated);
            logical = less_by(logical, left.logical);
            if (!first_names_copy) {
                first = left_in_place(*moved->source_left, moved->to);
                first_names_copy = true;
            }
        }
        removal.freed = bytes::saturating_add(removal.freed, freed);
        removal.logical_freed = bytes::saturating_add(removal.logical_freed, logical);
        removal.trashed.push_back(Trashed{.from = from,
                                          .to = moved->to,
                                          .kind = kind,
                                          .logical = size.logical,
                                          .allocated = size.allocated,
                                          .source_left = moved->source_left.has_value()});
    }
    if (first) {
        if (removal.trashed.empty()) return fail(*first);
        removal.failure = std::move(first);
    } else if (removal.trashed.empty() && vanished > 0) {
        return fail(gone_meanwhile());
    }
    return removal;
}

}  // namespace

namespace detail {

PalvoError mounted_volume(const path& mount_point) {
    return PalvoError::safety(mount_point, "a volume is mounted here",
                              message::make("mounted-volume"));
}

PalvoError holds_mounted_volume(const path& p) {
    return PalvoError::safety(p, "a volume is mounted inside, which the Trash would take along",
                              message::make("holds-mounted-volume"));
}

std::optional<PalvoError> mount_in_the_way(const path& p, const SizeInfo& size) {
    if (is_mount_point(p)) return mounted_volume(p);
    if (size.mounts > 0) return holds_mounted_volume(p);
    return std::nullopt;
}

Outcome remove_below(Fd fd, const std::optional<std::string>& only, Failure& failure,
                     const CancelToken* cancel) {
    std::uint64_t taken = 0;
    return remove_below_taking(std::move(fd), only, failure, cancel, taken);
}

Result<void> remove_entry_at(int folder, const std::string& name, const path& p, bool& took,
                             const CancelToken* cancel) {
    Fd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return fail(PalvoError::io_errno(p, errno));
    Failure failure;
    std::uint64_t taken = 0;
    const Outcome outcome = remove_below_taking(std::move(own), name, failure, cancel, taken);
    took = taken > 0;
    return removal_result(outcome, failure, paths::normalized(p).parent_path());
}

Result<void> remove_entry(const path& p, const CancelToken* cancel) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Failure failure;
    const Outcome outcome = remove_below(std::move(opened->parent), opened->leaf, failure, cancel);
    return removal_result(outcome, failure, paths::normalized(p).parent_path());
}

}  // namespace detail

PalvoError gone_meanwhile() { return PalvoError::said(message::make("already-removed")); }

bool is_gone_meanwhile(const PalvoError& e) {
    return e.kind() == error::ErrorKind::Other && e.refusal().code == "already-removed";
}

std::optional<path> folder_keeping(const path& p, model::ItemKind kind, std::uint32_t uid) {
    if (uid == 0) return std::nullopt;
    const path item = paths::normalized(p);
    const path folder = kind == ItemKind::Contents ? item : item.parent_path();
    if (folder.empty()) return std::nullopt;
    // The real user's rights, as the system answers them (groups and access
    // lists included); a folder that is gone keeps nothing.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, 0) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt : std::optional<path>(folder);
    if (kind == ItemKind::Contents) return std::nullopt;
    struct stat holder {};
    struct stat own {};
    if (::stat(folder.c_str(), &holder) != 0 || ::lstat(item.c_str(), &own) != 0)
        return std::nullopt;
    // In a sticky folder only the owner of an entry (or of the folder) may take it out.
    if ((holder.st_mode & S_ISVTX) != 0 && own.st_uid != uid && holder.st_uid != uid) return folder;
    return std::nullopt;
}

std::vector<path> default_anchors() { return default_anchors_for(paths::home_dir()); }

std::vector<path> default_anchors_for(const path& home) {
    const std::array<path, 14> all = {
        home / "Library",
        home / ".cache",
        home / ".npm",
        home / ".cargo",
        home / ".Trash",
        path("/Library/Caches"),
        path("/Library/Logs"),
        path("/Library/Application Support/CrashReporter"),
        path("/private/var/log"),
        path("/private/var/folders"),
        path("/Volumes"),
        home / "Documents",
        home / "Downloads",
        home / "Desktop",
    };
    std::vector<path> found;
    for (const auto& anchor : all) {
        struct stat st {};
        if (::stat(anchor.c_str(), &st) == 0) found.push_back(anchor);
    }
    return found;
}

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode,
                                 const SafetyPolicy& policy, const CancelToken& cancel) {
    return remove_item_with(item, mode, policy, TrashRoots::for_path(item.path), cancel);
}

namespace {

// The refusal of an item that its folder (`keeper`) does not let leave: the
// folder's own cause, else, in a sticky folder, the item's other owner.
PalvoError kept_by(const path& keeper, const path& item, std::uint32_t uid) {
    const PalvoError refused = PalvoError::io_errno(keeper, EACCES);
    if (const auto why = folder_refusal(keeper, uid)) return refused.because(*why);
    struct stat st {};
    if (::lstat(item.c_str(), &st) == 0 && st.st_uid != uid)
        return PalvoError::io_errno(item, EACCES).because(error::Denial::OtherOwner);
    return refused;
}

Result<Removal> remove_item_unexplained(const model::CleanupItem& item, DeleteMode mode,
                                        const SafetyPolicy& policy, const TrashRoots& roots,
                                        const CancelToken& cancel, const BeforeMove& before_move) {
    const std::vector<path> anchors =
        item.anchors.empty() ? default_anchors_for(roots.home) : item.anchors;
    if (auto verdict = policy.check(item.path, anchors, roots.home); !verdict)
        return fail(verdict.error());
    // Asked again of the folders as they are named now, whatever the policy
    // holds: losing them would lose every protection and undo record.
    if (safety::touches_own_folder(item.path, safety::own_folders()))
        return fail(
            PalvoError::safety(item.path, safety::kOwnFolders, message::make("own-folders")));
    // The system calls read a path only up to its first NUL byte, so they would
    // act on another entry than the one the policy judged.
    if (item.path.native().find('\0') != std::string::npos)
        return fail(PalvoError::io_errno(item.path, EINVAL));
    // A folder the item cannot leave would let a removal empty the item and
    // then stop at the item itself.
    if (auto keeper = folder_keeping(item.path, item.kind, roots.uid))
        return fail(kept_by(*keeper, item.path, roots.uid));

    // An item that already lies in a Trash folder cannot go to the Trash: a
    // rename inside it would free nothing, so it is removed for good. So are
    // the entries of a Trash folder itself, which would otherwise be moved
    // into that very folder under new names.
    const bool held =
        item.kind == ItemKind::Contents ? roots.is_or_holds(item.path) : roots.holds(item.path);
    const bool to_trash = mode == DeleteMode::Trash && !held;
    if (to_trash && item.kind == ItemKind::Contents)
        return trash_contents(item.path, roots, cancel, before_move);

    const SizeInfo before = measure(item.path, item.kind);
    Removal removal;
    if (to_trash) {
        if (auto refused = mount_in_the_way(item.path, before)) return fail(*refused);
        auto moved = trash_move(item.path, roots, cancel,
                                telling(item.path, item.kind, before, before_move));
        if (!moved) return fail(moved.error());
        removal.trashed.push_back(Trashed{.from = item.path,
                                          .to = moved->to,
                                          .kind = item.kind,
                                          .logical = before.logical,
                                          .allocated = before.allocated});
        // What went of an item that stayed in part lives on only in the
        // copy, so the removal reports the copy along with its failure.
        if (moved->source_left) removal.failure = left_in_place(*moved->source_left, moved->to);
    } else {
        Result<void> removed;
        switch (item.kind) {
            case ItemKind::Path:
                removed = remove_path_permanently(item.path, &cancel);
                break;
            case ItemKind::File:
                removed = remove_file_permanently(item.path);
                break;
            case ItemKind::Contents:
                removed = remove_contents_permanently(item.path, &cancel);
                break;
        }
        // Gone before its removal began, or someone else finished it first:
        // this removal removed none of it.
        if (!removed && (is_gone_meanwhile(removed.error()) ||
                         (is_io_errno(removed.error(), ENOENT) && !exists_no_follow(item.path))))
            return fail(gone_meanwhile());
        if (!removed) removal.failure = removed.error();
    }

    struct stat st {};
    SizeInfo after;
    if (::stat(item.path.c_str(), &st) == 0) after = measure(item.path, item.kind);
    removal.freed = less_by(before.allocated, after.allocated);
    removal.logical_freed = less_by(before.logical, after.logical);
    // A permanent removal that stopped part-way reports what went; one that
    // took nothing fails.
    const bool took_some = after.files + after.dirs < before.files + before.dirs ||
                           removal.freed > 0 || removal.logical_freed > 0;
    if (removal.failure && removal.trashed.empty() && !took_some) return fail(*removal.failure);
    return removal;
}

}  // namespace

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode,
                                 const SafetyPolicy& policy, const TrashRoots& roots,
                                 const CancelToken& cancel, const BeforeMove& before_move) {
    // A refusal of the system is told apart where it happened, while the
    // entry is still there to be asked.
    auto removal = remove_item_unexplained(item, mode, policy, roots, cancel, before_move);
    if (!removal) return fail(explained(removal.error(), roots.uid));
    if (removal->failure) removal->failure = explained(*removal->failure, roots.uid);
    return removal;
}

}  // namespace palvo_core::fs
