// Size measurement, the Trash, copying and removal of cleanup items: the only
// core code that deletes files, always after the safety policy agreed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/folder.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "core/safety.hpp"

namespace palvo_core::fs {

using std::filesystem::path;

// The measurement of one path. Symbolic links inside a measured tree count as
// nothing; both sums saturate at the largest 64-bit value.
struct SizeInfo {
    std::uint64_t logical = 0;     // sum of the lengths of the files counted
    std::uint64_t allocated = 0;   // sum of their allocated 512-byte blocks times 512
    std::uint64_t files = 0;       // files counted (a measured link or file counts 1)
    std::uint64_t dirs = 0;        // folders met, the measured folder itself for kind path
    std::uint32_t unreadable = 0;  // entries whose status could not be read or not entered
    // Entries below the measured one that are mount points (another device,
    // or the same device through another mount; a folder, counted in `dirs`
    // too, or a file bound there): never entered, so nothing of what is
    // mounted there is counted.
    std::uint64_t mounts = 0;

    friend bool operator==(const SizeInfo&, const SizeInfo&) = default;
};

// The size of `p` measured as `kind`, on the calling thread. Never fails: a
// path whose status cannot be read gives zeros, and what cannot be read inside
// a folder counts in `unreadable`. Stays on the mount of `p`: a mount point
// below it counts in `mounts` and is not entered; a `p` that is itself a
// mount point gives only that (`mounts` 1, and `dirs` 1 for a folder of
// kind path). Walks any depth with a bounded number of
// open files and memory per level; out of open files it waits for some
// rather than skipping. Blocks for the whole walk.
[[nodiscard]] SizeInfo measure(const path& p, model::ItemKind kind);

using MeasureJob = std::pair<path, model::ItemKind>;

// One SizeInfo per job (each staying on its path's mount, as measure does), in input order,
// measured on a private pool of measure_threads() threads that lives for this call; the folders of
// one large item are spread over the same pool (at most 64 folders, opened, wait for a thread at
// once). Publishes a tick per finished job. A set cancel token gives zeros for every job not yet
// started; neither that nor file-system problems make it fail; it fails (Other) only when no worker
// pool can be started. Blocks until every job is done.
[[nodiscard]] Result<std::vector<SizeInfo>> measure_all(const std::vector<MeasureJob>& jobs,
                                                        const CancelToken& cancel,
                                                        const Progress& progress);

// A folder whose figures a visiting walk (visit_shown) sums: everything
// counted below it, not the folder itself. Threads of the walk add to it at
// once; the sum is whole once the walk has returned. A visitor keeps its own
// record of the folder in a class derived from it.
class WalkScope {
  public:
    WalkScope() = default;
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    virtual ~WalkScope() = default;

    void add(const SizeInfo& info);
    [[nodiscard]] SizeInfo below() const;

  private:
    mutable std::mutex mutex_;
    SizeInfo below_;
};

// One entry of a folder whose entries a visiting walk shows.
struct ShownEntry {
    // Its own type as a listing gives it (DT_DIR, DT_REG, DT_LNK, ...: a link
    // is a link); DT_UNKNOWN when its status could not be read.
    unsigned char type = 0;
    // Anything but a folder or a link: its status. Null otherwise.
    const struct stat* status = nullptr;
    bool opened = false;  // a folder that could be opened for reading
    // A mount point (a volume, or a folder or file bound there again): a
    // folder is counted and never entered (as is one whose status cannot be
    // read); a file is shown without its status and never counted.
    bool mount = false;
};

// What a visiting walk tells its visitor about the folders it shows: the top
// and each subfolder the visitor asks to see. Calls about one folder come
// from one thread, in order; calls about different folders come from the
// walk's threads at once.
class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;

    // The names of a shown folder's entries in listing order (an entry whose
    // type cannot be read is left out and counted unreadable), before any of
    // them is looked at.
    virtual void listed(WalkScope& folder, const std::vector<std::string>& names) = 0;

    // The entry `index` of a shown folder, looked at. For a folder entry that
    // was opened and is no mount point, the answer is the scope everything
    // below it is summed into (null: the shown folder's own), and `show` set
    // asks for its entries too.
    virtual WalkScope* entry(WalkScope& folder, std::size_t index, const ShownEntry& entry,
                             bool& show) = 0;

    // The entry `index` of the top folder and everything below it are done.
    virtual void top_entry_done(std::size_t /*index*/) {}
};

// Walks the folder `top` (reached through a link only with Follow::Links) and
// everything below it on a private pool of walk_threads() threads, showing
// the visitor the top's entries and those of every subfolder it asks for, and
// summing into `scope` (the top's) and the scopes the visitor gives. Below the
// top no link is followed and a mount point (another device, or another mount
// of the same device) is counted but never entered; folders are opened relative to their parent's
// descriptor, at any depth with a bounded number of open files. A set `cancel` stops the walk
// early, with partial sums. Answers false, having called nothing, when the
// top cannot be opened as a folder or its status read; fails (Other) only
// when no worker pool can be started. Blocks until every folder is done.
[[nodiscard]] Result<bool> visit_shown(const path& top, folder::Follow follow, WalkScope& scope,
                                       WalkVisitor& visitor, const CancelToken& cancel);

// What a walk on the calling thread (visit_tree) asks of its visitor.
class TreeVisitor {
  public:
    virtual ~TreeVisitor() = default;

    // An entry of the folder `folder` (the top joined with the names below
    // it), `depth` folders below the top; for a folder, true takes it to be
    // entered after every entry of this one was told. `opened` and `mount`
    // are not set here: a folder is opened only when it is entered, and a
    // file that is a mount point is not told here but to left_out.
    virtual bool entry(const path& folder, std::size_t depth, const std::string& name,
                       const ShownEntry& entry) = 0;

    // The mount point `where` below the top (a folder taken, or a file bound
    // there) was left out: nothing of it is told.
    virtual void left_out(const path& /*where*/) {}

    // The folder `folder`, taken before, is about to be entered; false ends
    // the whole walk there.
    virtual bool entering(const path& folder) = 0;
};

// Walks the folder `top` (reached through a link only with Follow::Links) and
// the subfolders the visitor takes, depth first on the calling thread, the
// last folder taken entered first. Below the top no link is followed, a
// folder that cannot be opened is left unread, and a mount point (a folder
// or a file; another device, or a bind mount) is left out and told so; folders are opened relative
// to their parent's descriptor, at any depth with a bounded number of open files. A set `cancel`
// ends the walk. False when the top cannot be opened as a folder. Blocks.
bool visit_tree(const path& top, folder::Follow follow, TreeVisitor& visitor,
                const CancelToken& cancel);

// True when `p` (reached without following a link anywhere), a folder or a
// file, is a mount point: a volume, or a folder or file bound there again,
// is mounted at `p` (the walks' one boundary test). Also true when its status
// can be read but neither the system nor the mount table can judge it (fail
// closed). False when its status or its folder cannot be read at all: then
// nothing can reach it either.
[[nodiscard]] bool is_mount_point(const path& p);

// The sizes of one status record as measuring counts them: its length (0 when
// negative) and its allocated 512-byte blocks times 512 (saturating).
[[nodiscard]] std::uint64_t logical_bytes(const struct stat& st);
[[nodiscard]] std::uint64_t allocated_bytes(const struct stat& st);

// The worker threads of one measure_all call: the processors this process may
// use, clamped to 4..16.
[[nodiscard]] std::size_t measure_threads();
// The same clamp for a given processor count; none (not reported) gives 4.
[[nodiscard]] std::size_t measure_threads_for(std::optional<std::size_t> reported);
// The threads of a visiting walk: a few per measuring thread, since on a cold
// cache the walk mostly waits on the disk.
[[nodiscard]] std::size_t walk_threads();

// Path for a folder (status read without following a link) or an unreadable
// status; File otherwise, a link to a folder included.
[[nodiscard]] model::ItemKind kind_of(const path& p);

// The standard cleanup anchors that exist (following links), in their fixed
// order, with the home folder of paths::home_dir or the one given.
[[nodiscard]] std::vector<path> default_anchors();
[[nodiscard]] std::vector<path> default_anchors_for(const path& home);

// The root of the volume `p` lies on: "/Volumes/<name>", "/System/Volumes/Data"
// or "/". Lexical; only a relative path reads the working folder.
[[nodiscard]] path volume_root_for(const path& p);

// Where the Trash folders of a path are: the volume's `.Trashes/<uid>` below
// `volume_root`, else `.Trash` below `home`.
struct TrashRoots {
    path volume_root;
    path home;
    std::uint32_t uid = 0;
    // Whether names on the volume holding a path differ by letter case; when
    // empty the system is asked (Linux: always; macOS: the volume's format).
    std::function<bool(const path&)> case_sensitive{};

    // The real places for `p`: volume_root_for(p), paths::home_dir and the real uid.
    [[nodiscard]] static TrashRoots for_path(const path& p);
    // The volume's Trash folder: volume_root/.Trashes/uid.
    [[nodiscard]] path volume_trash() const;
    // The home Trash folder: home/.Trash.
    [[nodiscard]] path home_trash() const;
    // True when `p` lies strictly inside one of the Trash folders (lexically;
    // letter case is ignored only on a volume that ignores it).
    [[nodiscard]] bool holds(const path& p) const;
    // The same, or `p` is the home Trash folder or the volume's `.Trashes`
    // itself.
    [[nodiscard]] bool is_or_holds(const path& p) const;
    // The Trash folder `p` lies strictly inside: home_trash() or
    // volume_trash() (this user's own), compared as holds() compares; none
    // when it lies in neither.
    [[nodiscard]] std::optional<path> folder_holding(const path& p) const;
};

// The free path in a Trash folder under which `p` would be stored now
// ("Notes 2.txt", "Foo 2.app" when the plain name is taken; a name at the
// name limit gives way in its stem). The volume's folder is used only for a
// path on that volume, when the volume is not the home folder's and the
// folder is a real folder owned by the user (created 0700 when missing);
// otherwise the home Trash, created when missing. May create those folders;
// never fails.
[[nodiscard]] path trash_target_for(const path& p);
[[nodiscard]] path trash_target_for(const path& p, const TrashRoots& roots);

// Fails with the message "trash-is-link" when the home Trash of `roots` is a
// symbolic link: a move through it would land where neither History nor
// undo looks for it; with "trash-not-folder" when it is anything else but a
// folder. Nothing moves through such a Trash (trash_path and
// remove_item_with refuse too). One status call.
[[nodiscard]] Result<void> trash_usable(const TrashRoots& roots);

// Moves `p` into its Trash folder without ever replacing an entry there, and
// gives the path it now has. Refuses (the safety refusal "mounted-volume" or
// "holds-mounted-volume", nothing moved) a `p` that is a mount point or holds
// one, a folder or a file bound there included: the move would take it along. Across volumes it
// copies (copy_tree) and then removes the source; a source on a volume mounted read-only is refused
// before any copy, and one of which nothing could be removed has its copy removed again and fails
// with why; a source that could be removed only in part fails (the copy stays in the Trash;
// remove_item_with reports it instead). A home Trash that is a link or not a folder is refused
// ("trash-is-link", "trash-not-folder"). A set cancel token stops the copy, which then leaves
// nothing behind, and fails with PalvoError::cancelled; the removal of the source after a whole
// copy is not stopped. Fails with PalvoError::io (or PermissionDenied).
// Blocks.
[[nodiscard]] Result<path> trash_path(const path& p, const CancelToken& cancel = {});
[[nodiscard]] Result<path> trash_path(const path& p, const TrashRoots& roots,
                                      const CancelToken& cancel = {});

// Copies a tree without following links (a link is copied as a link). Files
// and folders it creates must not exist yet. Permissions, times, owners and
// extended attributes are not copied. Before anything is copied the tree is
// looked through: a special file (pipe, socket, device) or a volume mounted
// inside fails the copy. Refuses a destination at or inside the source. A
// copy that fails or is cancelled (PalvoError::cancelled) removes what it
// made. Fails with PalvoError::io for the side that failed. Blocks.
[[nodiscard]] Result<void> copy_tree(const path& source, const path& destination,
                                     const CancelToken& cancel = {});

// Where a move put an entry. A move across volumes copies and then removes
// the source; when the source could be removed only in part (or not at all,
// and the copy could not be removed again), `source_left` says why: the copy
// at `to` is whole, and what went of the source lives on only there.
struct Moved {
    path to;
    std::optional<PalvoError> source_left{};
};

// Moves `from` to `to` without replacing anything there: a rename, or across
// volumes copy_tree and then the removal of `from`; a whole copy is a move,
// with `source_left` set when `from` stayed in part. Fails with
// PalvoError::io, leaving nothing at `to`, also when `from` lies on a volume
// mounted read-only or nothing of it could be removed. Blocks.
[[nodiscard]] Result<Moved> move_path(const path& from, const path& to);

// One entry that a removal moved to the Trash, with its size when it went.
struct Trashed {
    path from;  // where it was
    path to;    // where it is now
    model::ItemKind kind = model::ItemKind::Path;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // Told of a move across volumes once the whole copy lies at `to`, just
    // before `from` is removed: the Trash item is now the copy.
    bool copied = false;
    // Its whole copy went to the Trash, but `from` could be removed only in part.
    bool source_left = false;
};

// Told of each move to the Trash just before it is made: what goes where,
// with its size then; for a move across volumes, told again once its copy
// is whole (`copied`). Called on the removing thread; a move that then fails
// (the name taken meanwhile, a copy across volumes cut short) is told again
// for its next try or not at all. A failure it answers stops that move: the
// item stays where it is (a whole copy made across volumes is removed again)
// and the removal fails with that failure.
using BeforeMove = std::function<Result<void>(const Trashed&)>;

// What one removal did.
struct Removal {
    std::uint64_t freed = 0;          // allocated bytes freed
    std::uint64_t logical_freed = 0;  // logical bytes freed
    std::vector<Trashed> trashed;     // what went to the Trash; none when removed for good
    // Set when only part of an item went: `trashed` lists what went to the
    // Trash, this says why the rest did not. That is a folder's contents of
    // which some entries stayed; an item (or entry) copied whole into the
    // Trash across volumes whose source could then be removed only in part
    // (its copy is listed, for what went of it lives on only there, and this
    // names the copy); or a permanent removal that stopped part-way, having
    // freed `freed` bytes.
    std::optional<PalvoError> failure;
};

// The failure of a removal that found its item gone under it: something else
// removed it, or finished its removal, first. This removal removed none of
// it, so it neither counts nor records it ("already-removed").
[[nodiscard]] PalvoError gone_meanwhile();
[[nodiscard]] bool is_gone_meanwhile(const PalvoError& e);

// The folder that keeps `p` (of kind `kind`) from leaving it, for the real
// user `uid`: the folder `p` lies in, or `p` itself for kind contents (whose
// entries leave it). It keeps it when the system says this process's real
// user may not write to it or search it, or, for an item of another kind,
// when it is sticky and neither it nor the item belongs to `uid`. None when
// the item can leave, for `uid` 0, and when the folder or the item cannot be
// found (the removal then says what is missing). Reads two statuses.
[[nodiscard]] std::optional<path> folder_keeping(const path& p, model::ItemKind kind,
                                                 std::uint32_t uid);

// Removes one item after the safety policy agreed to it once more (with the
// item's anchors, or the standard anchors when it has none). Trash mode moves
// the path to the Trash (kind path or file) or each entry inside the folder
// (kind contents; the folder stays), unless it already lies in a Trash
// folder, or is a Trash folder whose contents are asked for: such an item is
// removed for good. Permanent mode removes the path
// (kind path), the file (kind file) or everything inside the folder (kind
// contents), below folders opened without following links, at any depth with
// a bounded number of open files, never inside a volume mounted there (nor a
// folder bound there again); every
// entry is tried and the first failure names the path inside the item where
// it happened. Before anything is touched the item must be able to leave its
// folder (folder_keeping for the real user of `roots`), else it fails with an
// io error EACCES for that folder. A removal that stops part-way (an entry it
// cannot remove, or a set cancel token as it walks) answers what went with
// `failure` set, or fails when nothing went (PalvoError::cancelled for a
// cancel). Fails with the policy's Safety error (nothing touched), with
// gone_meanwhile() when the item was gone before it began or something else
// finished its removal first, or with PalvoError::io. Blocks.
[[nodiscard]] Result<Removal> remove_item_with(const model::CleanupItem& item,
                                               model::DeleteMode mode, const SafetyPolicy& policy,
                                               const CancelToken& cancel = {});
// The same with the Trash and home folders given (the home also serves the
// standard anchors and the policy's home test), telling `before_move` of each
// move to the Trash.
[[nodiscard]] Result<Removal> remove_item_with(const model::CleanupItem& item,
                                               model::DeleteMode mode, const SafetyPolicy& policy,
                                               const TrashRoots& roots,
                                               const CancelToken& cancel = {},
                                               const BeforeMove& before_move = {});

}  // namespace palvo_core::fs
