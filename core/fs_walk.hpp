// The descriptor walk that measuring, removal and copying share, with the
// records and helpers their files pass to each other. Internal to the core:
// callers use core/fs.hpp.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/boundary_judgement.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/progress.hpp"

namespace palvo_core::fs::detail {

inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// True for the errno of a process or system out of descriptors.
inline bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Runs `open` (a call answering a descriptor or -1 with errno) again while the
// process is out of descriptors, for up to about two seconds: other threads
// of a walk give theirs back soon.
template <class Open>
int open_waiting(Open&& open) {
    constexpr int kAttempts = 2000;
    for (int attempt = 0;; ++attempt) {
        int fd = -1;
        do {
            fd = open();
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || !out_of_descriptors(errno) || attempt + 1 == kAttempts) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The subfolder `name` of the open folder `dirfd`, opened for listing
// without following a link.
int open_dir_at(int dirfd, const char* name);

// How many folders below the top a walk keeps open at once: a share of the
// soft limit on open files that leaves room for the 16 walks of a measuring
// pool and for the rest of the program (4 when the limit is 256).
std::size_t open_levels();

// The one boundary of every walk that measures, lists, expands or removes:
// a walk stays on the mount of the folder it starts from. An entry beyond it
// is a mount point (a volume, or a folder or a file bound there again) and
// belongs to what is mounted there: it is never entered, counted, offered,
// or moved or removed with its folder. Each entry is judged by
// boundary::judge from what the system says of it: whether it is the root of
// a mount, else its mount against the top's, and where the system names
// neither (or refuses the status read that would), the walk's mount table,
// read again whenever the system signals a change of the mounts. A folder
// with a device of its own that is no mount root (a subvolume) is part of
// the walk, in a scan as in a removal. It fails closed: an entry that
// nothing can judge lies beyond, and so does a folder whose status cannot be
// read; a folder that merely cannot be opened where a mount would be a
// volume of its own is unreadable, not beyond.
struct Boundary {
    dev_t device = 0;
    std::optional<std::string> mount{};
    native::Mounts mounts{};

    // The boundary of the open folder `fd`, whose device is `dev`. `probe`
    // chooses how entries are judged (a seam for tests and benchmarks).
    static Boundary of(int fd, dev_t dev, native::Probe probe = native::Probe::System) {
        Boundary boundary{dev, std::nullopt, native::Mounts(probe)};
        native::EntryStatus own;
        if (native::entry_status(fd, "", own, &boundary.mounts) == 0) {
            boundary.mount = std::move(own.mount);
        }
        return boundary;
    }

    // True when the entry of status `e` lies beyond it, or cannot be judged.
    [[nodiscard]] bool beyond(const native::EntryStatus& e) const {
        boundary::Facts facts{.same_device = e.status.st_dev == device,
                              .mount_root = e.mount_root,
                              .opened = !e.unopened};
        if (mount && e.mount) facts.same_mount = *e.mount == *mount;
        return boundary::judge(facts) == boundary::Judgement::Beyond;
    }

    // True when the open folder `fd` (its device, which the judgement reads
    // again, given as `dev`) lies beyond it, or its status cannot be read.
    [[nodiscard]] bool crossed_by(int fd, dev_t /*dev*/) const {
        native::EntryStatus own;
        return native::entry_status(fd, "", own, &mounts) != 0 || beyond(own);
    }

    // Reads the status of the entry `name` of the open folder `dirfd` (not
    // following a link) into `st`, and sets `outside` when the entry lies
    // beyond or cannot be judged: 0, or the errno of the failure.
    int status_at(int dirfd, const char* name, struct stat& st, bool& outside) const {
        native::EntryStatus e;
        if (const int err = native::entry_status(dirfd, name, e, &mounts); err != 0) return err;
        st = e.status;
        outside = beyond(e);
        return 0;
    }
};

// fs::measure, with the walk's entries judged as `probe` says: a seam for
// the benchmark of the mount-table fallback against the system's answer.
SizeInfo measure_probed(const path& p, model::ItemKind kind, native::Probe probe);

// fs::measure of the entry `name` of the open folder `dirfd`, read through
// that folder and judged by `boundary` (the folder's): a link or a file as
// itself, a folder with everything below it on the boundary's mount, and an
// entry beyond the boundary as one mount. Zeros when its status cannot be read.
SizeInfo measure_at(int dirfd, const char* name, const Boundary& boundary);

// One folder on a walk's way down from its top folder.
struct Level {
    std::string name{};  // its name in the folder above; empty for the top
    Fd fd;               // open while among the deepest levels
    dev_t dev = 0;       // its identity, checked when it is opened again
    ino_t ino = 0;
    bool listed = false;                 // its entries were read
    std::vector<std::string> pending{};  // subfolders still to enter, the last first
    std::uint64_t errors = 0;            // the walk's failures when it was entered
    int pass = 0;                        // how often it was emptied already
};

// The folders from a walk's top down to the one it is in. The top and the
// deepest open_levels() folders stay open; a folder let go is opened again
// through ".." of the one below it when the walk climbs back, and must then
// be the very folder (device and inode) it was. So a walk of any depth holds
// a bounded number of descriptors and no buffer per level.
class FolderStack {
  public:
    // `top` taken over; fails (errno) when its status cannot be read.
    static std::optional<FolderStack> at(Fd top, int& err) {
        struct stat st {};
        if (::fstat(top.get(), &st) != 0) {
            err = errno;
            return std::nullopt;
        }
        FolderStack stack;
        stack.window_ = open_levels();
        stack.levels_.push_back(Level{.fd = std::move(top), .dev = st.st_dev, .ino = st.st_ino});
        return stack;
    }

    // The folder `name` of the open folder `dirfd`, not through a link.
    static std::optional<FolderStack> at(int dirfd, const char* name, int& err) {
        Fd fd(open_dir_at(dirfd, name));
        if (!fd.valid()) {
            err = errno;
            return std::nullopt;
        }
        return at(std::move(fd), err);
    }

    [[nodiscard]] int fd() const { return levels_.back().fd.get(); }
    [[nodiscard]] Level& current() { return levels_.back(); }
    [[nodiscard]] const Level& top() const { return levels_.front(); }
    [[nodiscard]] std::size_t depth() const { return levels_.size() - 1; }

    // The current folder's path below the top, with `name` appended when given.
    [[nodiscard]] path relative(std::string_view name = {}) const {
        std::string out = below_;
        if (!name.empty()) {
            if (!out.empty()) out.push_back('/');
            out.append(name);
        }
        return path(std::move(out));
    }

    // Enters the subfolder `name` of the current folder, never through a
    // link: 0, or the errno of the failure (ELOOP or ENOTDIR for an entry
    // that is not a folder).
    int enter(const std::string& name, std::uint64_t errors = 0) {
        const int parent = fd();
        Fd child(open_retrying([&] { return ::openat(parent, name.c_str(), kDirFlags); }));
        if (!child.valid()) return errno;
        struct stat st {};
        if (::fstat(child.get(), &st) != 0) return errno;
        levels_.push_back(Level{.name = name,
                                .fd = std::move(child),
                                .dev = st.st_dev,
                                .ino = st.st_ino,
                                .errors = errors});
        if (!below_.empty()) below_.push_back('/');
        below_.append(name);
        if (levels_.size() > window_ + 1) levels_[levels_.size() - 1 - window_].fd.reset();
        return 0;
    }

    // Climbs back to the folder above: 0, or the errno of the failure
    // (ESTALE when the folder found there is not the one left).
    int leave() {
        Level& above = levels_[levels_.size() - 2];
        if (!above.fd.valid()) {
            const int below = fd();
            Fd reopened(open_retrying([&] { return ::openat(below, "..", kDirFlags); }));
            if (!reopened.valid()) return errno;
            struct stat st {};
            if (::fstat(reopened.get(), &st) != 0) return errno;
            if (st.st_dev != above.dev || st.st_ino != above.ino) return ESTALE;
            above.fd = std::move(reopened);
        }
        const std::size_t cut = below_.size() - levels_.back().name.size();
        below_.resize(cut > 0 ? cut - 1 : 0);
        levels_.pop_back();
        return 0;
    }

  private:
    FolderStack() = default;

    // An open that, out of descriptors, first gives back those of the
    // folders above the current one, then waits for other walks.
    template <class Open>
    int open_retrying(Open&& open) {
        int fd = -1;
        do {
            fd = open();
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || !out_of_descriptors(errno)) return fd;
        for (std::size_t i = 1; i + 1 < levels_.size(); ++i) levels_[i].fd.reset();
        return open_waiting(open);
    }

    std::vector<Level> levels_;
    std::string below_;  // the names of the levels below the top, joined by "/"
    std::size_t window_ = 16;
};

// Walks the tree below the stack's top depth first: lists each folder once
// (`ops.list`), enters the subfolders it left in `pending` (`ops.enter`) and
// climbs back out of each when it is done (`ops.leave`). Each answers false to
// end the walk; so does a set cancel token, checked before every step. A walk
// whose last step was made is finished, whenever the cancel came.
template <class Ops>
bool walk_tree(FolderStack& stack, Ops& ops, const CancelToken* cancel) {
    for (;;) {
        Level& level = stack.current();
        if (stack.depth() == 0 && level.listed && level.pending.empty()) return true;
        if (cancel != nullptr && cancel->is_cancelled()) return false;
        if (!level.listed) {
            level.listed = true;
            if (!ops.list(stack)) return false;
            continue;
        }
        if (!level.pending.empty()) {
            const std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            if (!ops.enter(stack, name)) return false;
            continue;
        }
        if (stack.depth() == 0) return true;
        if (!ops.leave(stack)) return false;
    }
}

struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of the open folder `fd` (not taken over), read to the end
// before anything is changed in it. `err` receives a failure to read.
std::vector<Entry> list_entries(int fd, int& err);

// The top folder of a visiting walk, opened for listing (through a link
// only with Follow::Links); invalid (errno) on failure.
Fd open_top(const path& top, folder::Follow follow);

// One entry of a folder a visitor is shown: its name, its own type and, once
// read, its status.
struct Listed {
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool have_status = false;
    struct stat status {};
    bool mount = false;  // with the status: a mount point, beyond the walk's boundary
};

// The entries of the open folder `dirfd`, with the types the listing does not
// give read from their status; an entry whose status cannot be read is left
// out and counted in `unreadable`, and so is a read that breaks off.
std::vector<Listed> list_shown(int dirfd, const Boundary& boundary, std::uint32_t& unreadable);

// Reads the status of `one`, an entry of the open folder `dirfd`, and whether
// it lies beyond `boundary`, unless it was read already; false when it cannot
// be read.
bool read_status(int dirfd, const Boundary& boundary, Listed& one);

// The first failure of a walk that goes on past failures: its errno and the
// path below the walk's top where it happened.
struct Failure {
    int err = 0;
    path where;
    std::uint64_t count = 0;

    void note(int e, path at) {
        if (count++ == 0) {
            err = e;
            where = std::move(at);
        }
    }
};

// What a removal below one folder came to. Gone: what it was for was gone
// under it (the one entry it was to remove, or, without one, the folder it
// emptied), removed by someone else before it finished: none of it is left,
// and this removal did not finish it.
enum class Outcome { Done, Failed, Cancelled, Gone };

// Removes everything below the open folder `fd` (taken over); when `only` is
// given, only that entry of it (a folder with everything below it, or
// anything else as a file).
Outcome remove_below(Fd fd, const std::optional<std::string>& only, Failure& failure,
                     const CancelToken* cancel);

// The last component of `p` and its parent folder opened without following a
// link anywhere on the way.
struct OpenedParent {
    Fd parent;
    std::string leaf;
};

Result<OpenedParent> open_parent(const path& p);

// The folder `p` itself, opened for listing without following a link on the way.
Result<Fd> open_folder(const path& p);

// Whatever is at `p`, removed as a link, a file or a whole folder.
Result<void> remove_entry(const path& p, const CancelToken* cancel = nullptr);

// Moves `p` to `target` by copying it and then removing it.
//
// A cancel token stops the copy (which then leaves nothing behind); once the
// copy is whole the source is removed to the end, so that the item stands in
// one place only as far as it can. `copied`, when set, is called once the
// copy is whole, before the source is touched; when it fails, the copy is
// removed again, the source stays, and the move fails with its failure.
Result<Moved> move_by_copy(const path& p, const path& target, const CancelToken* cancel,
                           const std::function<Result<void>()>& copied = {});

// Moves `p` into the Trash chosen by `roots` under a free name, with a source
// that stayed in part after a whole copy told apart from a failed move.
// `told`, when set, is told the target of each try just before it is made,
// and, for a move across volumes, again once the whole copy lies there
// (`copied`) before the source is removed.
using TellTarget = std::function<Result<void>(const path& to, bool copied)>;
Result<Moved> trash_move(const path& p, const TrashRoots& roots, const CancelToken& cancel,
                         const TellTarget& told = {});

// The failure of a source that stayed in part after its whole copy went to
// the Trash, naming where that copy is.
PalvoError left_in_place(const PalvoError& why, const path& copy);

// A removal that stops at a mount point: what is mounted there belongs to its
// own volume (or lives elsewhere too, for a folder bound there again), so the
// system's "cross-device link" would say nothing useful.
PalvoError mounted_volume(const path& mount_point);

// A move to the Trash refused because a volume is mounted inside `p`:
// renaming the folder, or copying it, would take the mount along.
PalvoError holds_mounted_volume(const path& p);

// Why `p` (measured `size`) may not go to the Trash for a volume mounted at
// it ("mounted-volume") or inside it ("holds-mounted-volume"; a rename would
// take the mount along), a folder or a file bound there included; none when
// no mount is in the way.
std::optional<PalvoError> mount_in_the_way(const path& p, const SizeInfo& size);

// True for an input/output failure with the errno value `errnum`.
bool is_io_errno(const PalvoError& e, int errnum);

}  // namespace palvo_core::fs::detail
