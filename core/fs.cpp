// Size measurement, the Trash, copying and removal of cleanup items, walking
// folders through open descriptors so that no symbolic link is ever followed.
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/fd.hpp"
#include "core/fs_native.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_core::fs {

namespace {

using model::DeleteMode;
using model::ItemKind;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An owned file descriptor.
bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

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

int open_dir_at(int dirfd, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(dirfd, name, kDirFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::uint64_t block_bytes(blkcnt_t blocks) {
    if (blocks <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(blocks);
    return count > UINT64_MAX / 512 ? UINT64_MAX : count * 512;
}

std::uint64_t length_of(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// ---------------------------------------------------------------------------
// Walking deep trees with few descriptors

// How many folders below the top a walk keeps open at once: a share of the
// soft limit on open files that leaves room for the 16 walks of a measuring
// pool and for the rest of the program (4 when the limit is 256).
std::size_t open_levels() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 64), 2, 16);
}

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
// end the walk; so does a set cancel token, checked at every step.
template <class Ops>
bool walk_tree(FolderStack& stack, Ops& ops, const CancelToken* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->is_cancelled()) return false;
        Level& level = stack.current();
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

// ---------------------------------------------------------------------------
// Measurement

// A running tally of one walk, kept by one thread.
struct Tally {
    SizeInfo info;

    void add_file(const struct stat& st) {
        ++info.files;
        info.logical = bytes::saturating_add(info.logical, length_of(st));
        info.allocated = bytes::saturating_add(info.allocated, block_bytes(st.st_blocks));
    }
    void add(const SizeInfo& other) {
        info.logical = bytes::saturating_add(info.logical, other.logical);
        info.allocated = bytes::saturating_add(info.allocated, other.allocated);
        info.files += other.files;
        info.dirs += other.dirs;
        info.unreadable += other.unreadable;
    }
};

// Counts one entry of the open folder `dirfd`; true for a folder to enter
// (counted here). `type` is the entry's d_type, which spares the status
// read of folders and links.
bool count_entry(int dirfd, const char* name, unsigned char type, Tally& tally) {
    struct stat st {};
    bool have_status = false;
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++tally.info.unreadable;
            return false;
        }
        have_status = true;
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    if (type == DT_DIR) {
        ++tally.info.dirs;
        return true;
    }
    if (type == DT_LNK) return false;
    if (!have_status && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++tally.info.unreadable;
        return false;
    }
    tally.add_file(st);
    return false;
}

// The measuring walk. `hand_off(stack, name)` may take a subfolder to be
// measured elsewhere (true) instead of entering it here.
template <class HandOff>
struct MeasureOps {
    Tally& tally;
    HandOff hand_off;

    bool list(FolderStack& stack) {
        native::FolderReader reader(stack.fd());
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        Level& level = stack.current();
        while (reader.next(name, type)) {
            if (count_entry(stack.fd(), name, type, tally)) level.pending.emplace_back(name);
        }
        if (reader.error() != 0) ++tally.info.unreadable;
        return true;
    }
    bool enter(FolderStack& stack, const std::string& name) {
        if (hand_off(stack, name)) return true;
        if (stack.enter(name) != 0) ++tally.info.unreadable;
        return true;
    }
    bool leave(FolderStack& stack) {
        // A folder that cannot be climbed back to safely ends the walk; what
        // lies beyond it is not counted.
        if (stack.leave() == 0) return true;
        ++tally.info.unreadable;
        return false;
    }
};

// Measures everything below the open folder `fd` (taken over) into `tally`.
template <class HandOff>
void walk_measuring(Fd fd, Tally& tally, HandOff hand_off) {
    int err = 0;
    auto stack = FolderStack::at(std::move(fd), err);
    if (!stack) {
        ++tally.info.unreadable;
        return;
    }
    MeasureOps<HandOff> ops{tally, std::move(hand_off)};
    walk_tree(*stack, ops, nullptr);
}

void walk_sequential(Fd fd, Tally& tally) {
    walk_measuring(std::move(fd), tally, [](FolderStack&, const std::string&) { return false; });
}

// Subfolders are handed to other threads by path, never as open folders, so
// that waiting work holds no descriptor; paths longer than this stay with
// the walk that found them.
constexpr std::size_t kHandOffPath = 1024;

// A walk that hands subfolders to other threads of the current task arena.
// `spare` bounds how many folders may wait for a thread at once (it is shared
// by every walk of one measuring call); when none is spare the walk goes on
// depth first on its own thread. A handed folder is opened again by its path
// and must be the very folder (device and inode) that was found.
class ParallelWalk {
  public:
    explicit ParallelWalk(std::atomic<int>& spare) : spare_(spare) {}

    // Walks the folder `fd` at `p` and everything below it; blocks until all of it is done.
    void run(Fd fd, const path& p, Tally& tally) {
        walk(std::move(fd), p);
        group_.wait();
        const std::lock_guard lock(mutex_);
        tally.add(total_.info);
    }

  private:
    void walk(Fd fd, const path& p) {
        Tally local;
        walk_measuring(std::move(fd), local,
                       [this, &p](FolderStack& stack, const std::string& name) {
                           return hand_off(stack, p, name);
                       });
        const std::lock_guard lock(mutex_);
        total_.add(local.info);
    }

    bool hand_off(FolderStack& stack, const path& base, const std::string& name) {
        if (spare_.load(std::memory_order_relaxed) <= 0 || stack.depth() > kHandOffPath / 2)
            return false;
        path sub = base / stack.relative(name);
        if (sub.native().size() > kHandOffPath) return false;
        struct stat st {};
        if (::fstatat(stack.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            return false;
        if (spare_.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            spare_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        group_.run([this, sub = std::move(sub), dev = st.st_dev, ino = st.st_ino] {
            Fd fd(open_waiting([&] { return ::open(sub.c_str(), kDirFlags); }));
            struct stat opened {};
            if (fd.valid() && ::fstat(fd.get(), &opened) == 0 && opened.st_dev == dev &&
                opened.st_ino == ino) {
                walk(std::move(fd), sub);
            } else {
                const std::lock_guard lock(mutex_);
                ++total_.info.unreadable;
            }
            spare_.fetch_add(1, std::memory_order_relaxed);
        });
        return true;
    }

    std::atomic<int>& spare_;
    oneapi::tbb::task_group group_;
    std::mutex mutex_;
    Tally total_;
};

// measure(), with the folder walk given.
template <class WalkFolder>
SizeInfo measure_with(const path& p, ItemKind kind, WalkFolder&& walk_folder) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return SizeInfo{.logical = length_of(st), .files = 1};
    if (kind == ItemKind::File || !S_ISDIR(st.st_mode)) {
        return SizeInfo{
            .logical = length_of(st), .allocated = block_bytes(st.st_blocks), .files = 1};
    }
    Tally tally;
    if (kind == ItemKind::Path) tally.info.dirs = 1;
    Fd fd(open_waiting([&] { return ::open(p.c_str(), kDirFlags); }));
    if (!fd.valid()) {
        ++tally.info.unreadable;
        return tally.info;
    }
    walk_folder(std::move(fd), tally);
    return tally.info;
}

// How many folders may wait for a thread during one measuring call.
constexpr int kWaitingFolders = 64;

// ---------------------------------------------------------------------------
// Listing and removal below open folders

struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of the open folder `fd` (not taken over), read to the end
// before anything is changed in it. `err` receives a failure to read.
std::vector<Entry> list_entries(int fd, int& err) {
    std::vector<Entry> entries;
    native::FolderReader reader(fd);
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) entries.push_back({name, type});
    err = reader.error();
    return entries;
}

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

// Empties folders below the stack's top and removes them, never following a
// link (a link is removed as a link) and never entering a folder on another
// device (a volume mounted inside belongs to that volume). Every entry is
// tried; the first failure is kept. A folder that refills while it is
// emptied gets another pass or two.
struct RemoveOps {
    Failure& failure;
    dev_t device;

    bool list(FolderStack& stack) {
        int list_err = 0;
        const auto entries = list_entries(stack.fd(), list_err);
        if (list_err != 0) failure.note(list_err, stack.relative());
        Level& level = stack.current();
        for (const auto& entry : entries) {
            if (entry.type == DT_DIR) {
                level.pending.push_back(entry.name);
                continue;
            }
            if (::unlinkat(stack.fd(), entry.name.c_str(), 0) == 0) continue;
            const int err = errno;
            // The type read with the listing may be stale or unknown; Linux
            // answers EISDIR for a folder, macOS EPERM.
            struct stat st {};
            if ((err == EISDIR || err == EPERM) &&
                ::fstatat(stack.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                level.pending.push_back(entry.name);
                continue;
            }
            if (err != ENOENT) failure.note(err, stack.relative(entry.name));
        }
        return true;
    }

    bool enter(FolderStack& stack, const std::string& name, int pass = 0) {
        const int err = stack.enter(name, failure.count);
        if (err == ELOOP || err == ENOTDIR) {
            if (::unlinkat(stack.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
                failure.note(errno, stack.relative(name));
            }
            return true;
        }
        if (err == ENOENT) return true;
        if (err != 0) {
            failure.note(err, stack.relative(name));
            return true;
        }
        stack.current().pass = pass;
        if (stack.current().dev != device) {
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
        if (::unlinkat(stack.fd(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        const int err = errno;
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

// What a removal below one folder came to.
enum class Outcome { Done, Failed, Cancelled };

// Removes everything below the open folder `fd` (taken over); when `only` is
// given, only that entry of it (a folder with everything below it, or
// anything else as a file).
Outcome remove_below(Fd fd, const std::optional<std::string>& only, Failure& failure,
                     const CancelToken* cancel) {
    int err = 0;
    auto stack = FolderStack::at(std::move(fd), err);
    if (!stack) {
        failure.note(err, path());
        return Outcome::Failed;
    }
    RemoveOps ops{failure, stack->top().dev};
    if (only) {
        stack->current().listed = true;
        stack->current().pending.push_back(*only);
    }
    const bool finished = walk_tree(*stack, ops, cancel);
    if (!finished && cancel != nullptr && cancel->is_cancelled()) return Outcome::Cancelled;
    return failure.count == 0 ? Outcome::Done : Outcome::Failed;
}

// The last component of `p` and its parent folder opened without following a
// link anywhere on the way.
struct OpenedParent {
    Fd parent;
    std::string leaf;
};

Result<OpenedParent> open_parent(const path& p) {
    const path normal = paths::normalized(p);
    const std::string leaf = normal.filename().native();
    if (leaf.empty() || leaf == ".." || leaf == "/") return fail(PalvoError::io_errno(p, EINVAL));
    for (const auto& component : p) {
        if (component == "..") return fail(PalvoError::io_errno(p, EINVAL));
    }
    path parent = normal.parent_path();
    if (parent.empty()) parent = ".";
    Fd fd(native::open_dir_no_links(parent));
    if (!fd.valid()) return fail(PalvoError::io_errno(p, errno));
    return OpenedParent{std::move(fd), leaf};
}

// The result of a removal walk below `base`: its first failure names the
// path where it happened, below `base`.
Result<void> removal_result(Outcome outcome, const Failure& failure, const path& base) {
    switch (outcome) {
        case Outcome::Done:
            return {};
        case Outcome::Cancelled:
            return fail(PalvoError::cancelled());
        case Outcome::Failed:
            break;
    }
    return fail(
        PalvoError::io_errno(failure.where.empty() ? base : base / failure.where, failure.err));
}

// Whatever is at `p`, removed as a link, a file or a whole folder.
Result<void> remove_entry(const path& p, const CancelToken* cancel = nullptr) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Failure failure;
    const Outcome outcome = remove_below(std::move(opened->parent), opened->leaf, failure, cancel);
    return removal_result(outcome, failure, paths::normalized(p).parent_path());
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
    return removal_result(outcome, failure, paths::normalized(p).parent_path());
}

// Permanent removal of an item of kind file: the entry itself, never a folder.
Result<void> remove_file_permanently(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    if (::unlinkat(opened->parent.get(), opened->leaf.c_str(), 0) != 0) {
        return fail(PalvoError::io_errno(p, errno));
    }
    return {};
}

// The folder `p` itself, opened for listing without following a link on the way.
Result<Fd> open_folder(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Fd folder(open_dir_at(opened->parent.get(), opened->leaf.c_str()));
    if (!folder.valid()) return fail(PalvoError::io_errno(p, errno));
    return folder;
}

// Permanent removal of an item of kind contents: every entry inside the
// folder goes, the folder stays. The first failure other than not-found is
// the result, after every entry was tried.
Result<void> remove_contents_permanently(const path& p, const CancelToken* cancel) {
    auto folder = open_folder(p);
    if (!folder) return fail(folder.error());
    Failure failure;
    const Outcome outcome = remove_below(std::move(*folder), std::nullopt, failure, cancel);
    return removal_result(outcome, failure, p);
}

// ---------------------------------------------------------------------------
// Copying

constexpr std::size_t kCopyChunk = 1 << 20;

PalvoError special_file_error(const path& p) {
    return PalvoError::io(p, error::IoError::custom("pipes, sockets and devices are not copied"));
}

PalvoError mount_error(const path& p) {
    return PalvoError::io(
        p, error::IoError::custom("another volume is mounted here; it is not copied"));
}

// Copies the bytes of the open regular file `in` into a new file `name` of
// the open folder `dst_dir`.
Result<void> copy_bytes(int in, int dst_dir, const char* name, const path& src, const path& dst,
                        std::vector<char>& buffer, const CancelToken* cancel) {
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) return fail(PalvoError::io_errno(dst, errno));
    for (;;) {
        if (cancel != nullptr && cancel->is_cancelled()) return fail(PalvoError::cancelled());
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(PalvoError::io_errno(src, errno));
        }
        if (got == 0) break;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(out.get(), buffer.data() + written,
                                        static_cast<std::size_t>(got) - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail(PalvoError::io_errno(dst, errno));
            }
            written += static_cast<std::size_t>(put);
        }
    }
    if (::close(out.release()) != 0) return fail(PalvoError::io_errno(dst, errno));
    return {};
}

// Copies one entry that is not a folder: a link as a link, a regular file
// byte for byte; anything else fails.
Result<void> copy_leaf(int src_dir, const char* name, int dst_dir, const char* dst_name,
                       const struct stat& st, const path& src, const path& dst,
                       std::vector<char>& buffer, const CancelToken* cancel) {
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
            if (n < 0) return fail(PalvoError::io_errno(src, errno));
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0)
            return fail(PalvoError::io_errno(dst, errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) return fail(special_file_error(src));
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait.
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return fail(PalvoError::io_errno(src, errno));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(PalvoError::io_errno(src, errno));
    if (!S_ISREG(opened.st_mode)) return fail(special_file_error(src));
    return copy_bytes(in.get(), dst_dir, dst_name, src, dst, buffer, cancel);
}

// Looks through a folder tree before it is copied: every entry must be a
// folder, a link or a regular file, and every folder on the source's device.
struct CheckOps {
    const path& base;
    dev_t device;
    std::optional<PalvoError> refusal;

    bool list(FolderStack& stack) {
        native::FolderReader reader(stack.fd());
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        while (reader.next(name, type)) {
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(stack.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
            }
            if (type == DT_DIR) {
                stack.current().pending.emplace_back(name);
            } else if (type != DT_REG && type != DT_LNK) {
                refusal = special_file_error(base / stack.relative(name));
                return false;
            }
        }
        return true;
    }
    bool enter(FolderStack& stack, const std::string& name) {
        if (stack.enter(name) != 0) return true;  // the copy itself reports what cannot be read
        if (stack.current().dev == device) return true;
        refusal = mount_error(base / stack.relative());
        return false;
    }
    bool leave(FolderStack& stack) {
        const int err = stack.leave();
        if (err != 0) refusal = PalvoError::io_errno(base / stack.relative(), err);
        return err == 0;
    }
};

// Copies the tree below the open source folder into the open destination
// folder, which mirror each other level by level; the first failure ends
// the copy. Never crosses into a folder on another device.
struct CopyOps {
    FolderStack& dst;
    const path& src_base;
    const path& dst_base;
    dev_t device;
    std::vector<char>& buffer;
    const CancelToken* cancel;
    std::optional<PalvoError> error;

    bool stop(PalvoError e) {
        error = std::move(e);
        return false;
    }

    bool list(FolderStack& src) {
        native::FolderReader reader(src.fd());
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        while (reader.next(name, type)) {
            struct stat st {};
            if (::fstatat(src.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return stop(PalvoError::io_errno(src_base / src.relative(name), errno));
            }
            if (S_ISDIR(st.st_mode)) {
                src.current().pending.emplace_back(name);
                continue;
            }
            auto copied =
                copy_leaf(src.fd(), name, dst.fd(), name, st, src_base / src.relative(name),
                          dst_base / dst.relative(name), buffer, cancel);
            if (!copied) return stop(copied.error());
        }
        if (reader.error() != 0)
            return stop(PalvoError::io_errno(src_base / src.relative(), reader.error()));
        return true;
    }
    bool enter(FolderStack& src, const std::string& name) {
        if (const int err = src.enter(name); err != 0) {
            return stop(PalvoError::io_errno(src_base / src.relative(name), err));
        }
        if (src.current().dev != device) return stop(mount_error(src_base / src.relative()));
        if (::mkdirat(dst.fd(), name.c_str(), 0777) != 0) {
            return stop(PalvoError::io_errno(dst_base / dst.relative(name), errno));
        }
        if (const int err = dst.enter(name); err != 0) {
            return stop(PalvoError::io_errno(dst_base / dst.relative(name), err));
        }
        return true;
    }
    bool leave(FolderStack& src) {
        if (const int err = src.leave(); err != 0)
            return stop(PalvoError::io_errno(src_base / src.relative(), err));
        if (const int err = dst.leave(); err != 0)
            return stop(PalvoError::io_errno(dst_base / dst.relative(), err));
        return true;
    }
};

// Copies the entry `src_name` of the open folder `src_dir` to the new entry
// `dst_name` of the open folder `dst_dir`.
Result<void> copy_entry_at(int src_dir, const std::string& src_name, int dst_dir,
                           const std::string& dst_name, const path& src, const path& dst,
                           const CancelToken* cancel) {
    std::vector<char> buffer(kCopyChunk);
    struct stat st {};
    if (::fstatat(src_dir, src_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(PalvoError::io_errno(src, errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return copy_leaf(src_dir, src_name.c_str(), dst_dir, dst_name.c_str(), st, src, dst, buffer,
                         cancel);
    }
    int err = 0;
    auto from = FolderStack::at(src_dir, src_name.c_str(), err);
    if (!from) return fail(PalvoError::io_errno(src, err));
    CheckOps check{src, from->top().dev, std::nullopt};
    if (!walk_tree(*from, check, cancel)) {
        if (check.refusal) return fail(*check.refusal);
        return fail(PalvoError::cancelled());
    }
    from = FolderStack::at(src_dir, src_name.c_str(), err);
    if (!from) return fail(PalvoError::io_errno(src, err));
    if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0)
        return fail(PalvoError::io_errno(dst, errno));
    auto to = FolderStack::at(dst_dir, dst_name.c_str(), err);
    if (!to) return fail(PalvoError::io_errno(dst, err));
    CopyOps copy{*to, src, dst, from->top().dev, buffer, cancel, std::nullopt};
    if (walk_tree(*from, copy, cancel)) return {};
    if (copy.error) return fail(*copy.error);
    return fail(PalvoError::cancelled());
}

// The path with its deepest existing ancestor resolved through every link,
// and the rest appended lexically.
path resolved_form(const path& p) {
    std::error_code ec;
    path absolute = std::filesystem::absolute(p, ec);
    if (ec) absolute = p;
    absolute = paths::normalized(absolute);
    path rest;
    path base = absolute;
    while (!base.empty()) {
        path real = std::filesystem::canonical(base, ec);
        if (!ec) return rest.empty() ? real : real / rest;
        if (base == base.parent_path()) break;
        rest = rest.empty() ? base.filename() : base.filename() / rest;
        base = base.parent_path();
    }
    return absolute;
}

// ---------------------------------------------------------------------------
// The Trash

constexpr std::string_view kAppSuffix = ".app";

// The file name of `p` as bytes: its last component that is a name.
std::string name_of(const path& p) {
    const path normal = paths::normalized(p);
    const std::string name = normal.filename().native();
    if (name.empty() || name == ".." || name == "/") return "item";
    return name;
}

// The longest file name, in bytes, that the file systems in use take.
constexpr std::size_t kNameMax = 255;

// The first `limit` bytes of `text`, cut before a character that would not
// fit whole when the text is valid UTF-8.
std::string cut_to(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    if (unicode::is_valid_utf8(text)) {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end);
}

// "Notes 2.txt", "Foo 2.app", ".profile 2", "archive.tar 2.gz". A name that
// would grow past the name limit has its stem shortened; an extension too
// long to leave room for a stem is treated as part of the stem.
std::string numbered_name(const std::string& name, unsigned number) {
    std::string stem = name;
    std::string tail;
    if (name.size() >= kAppSuffix.size() && name.ends_with(kAppSuffix)) {
        stem = name.substr(0, name.size() - kAppSuffix.size());
        tail = kAppSuffix;
    } else if (const auto dot = name.rfind('.');
               dot != std::string::npos && dot != 0 && dot + 1 != name.size()) {
        stem = name.substr(0, dot);
        tail = name.substr(dot);
    }
    const std::string number_text = " " + std::to_string(number);
    if (number_text.size() + tail.size() >= kNameMax) {
        stem = name;
        tail.clear();
    }
    return cut_to(stem, kNameMax - number_text.size() - tail.size()) + number_text + tail;
}

// True when `p` lies strictly below `base`, comparing components exactly.
bool exists_no_follow(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The device of `p`, or of its nearest ancestor that exists.
std::optional<dev_t> device_of(const path& p) {
    for (path at = p; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) return st.st_dev;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

// The volume's own Trash folder, made when missing, when it is fit to take
// `item`: a volume other than the home folder's (whose Trash is the home
// Trash), holding the item, with a real folder (no link below the volume
// root) owned by the user. `.Trashes` is often writable but not readable
// (mode 1333), so it is only ever read through names below it.
bool volume_trash_usable(const TrashRoots& roots, const path& item) {
    struct stat volume {
    }, home{};
    if (::stat(roots.volume_root.c_str(), &volume) != 0) return false;
    if (::stat(roots.home.c_str(), &home) == 0 && home.st_dev == volume.st_dev) return false;
    if (const auto dev = device_of(paths::normalized(item).parent_path());
        dev && *dev != volume.st_dev)
        return false;
    Fd root(::open(roots.volume_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return false;
    struct stat st {};
    if (::fstatat(root.get(), ".Trashes", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdirat(root.get(), ".Trashes", 0777) != 0 && errno != EEXIST) return false;
        if (::fstatat(root.get(), ".Trashes", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    const std::string own = ".Trashes/" + std::to_string(roots.uid);
    if (::fstatat(root.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdirat(root.get(), own.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::fstatat(root.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == roots.uid;
}

path trash_folder(const TrashRoots& roots, const path& item) {
    if (volume_trash_usable(roots, item)) return roots.volume_trash();
    path folder = roots.home_trash();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
    return folder;
}

// Moves `p` to `target` by copying it and then removing it.
//
// A cancel token stops the copy (which then leaves nothing behind); once the
// copy is whole the source is removed to the end, so that the item stands in
// one place only as far as it can.
Result<Moved> move_by_copy(const path& p, const path& target, const CancelToken* cancel) {
    auto copied = cancel != nullptr ? copy_tree(p, target, *cancel) : copy_tree(p, target);
    if (!copied) return fail(copied.error());
    Moved moved{target};
    if (auto removed = remove_entry(p); !removed) moved.source_left = removed.error();
    return moved;
}

// The failure of a source that stayed in part after its whole copy went to
// the Trash, naming where that copy is.
PalvoError left_in_place(const PalvoError& why, const path& copy) {
    return PalvoError::other(
        why.message() + "; a whole copy is in the Trash at " + paths::pretty(copy), why.io_error());
}

bool is_io_errno(const PalvoError& e, int errnum) {
    return e.kind() == error::ErrorKind::Io && e.io_error().errnum() == errnum;
}

}  // namespace

// ---------------------------------------------------------------------------

SizeInfo measure(const path& p, ItemKind kind) {
    return measure_with(p, kind,
                        [](Fd fd, Tally& tally) { walk_sequential(std::move(fd), tally); });
}

std::size_t measure_threads_for(std::optional<std::size_t> reported) {
    if (!reported || *reported == 0) return 4;
    return std::clamp<std::size_t>(*reported, 4, 16);
}

std::size_t measure_threads() {
    // The default concurrency of the parallel library honours the process's
    // processor affinity where the system has one.
    const int reported = oneapi::tbb::info::default_concurrency();
    return measure_threads_for(reported > 0
                                   ? std::optional<std::size_t>(static_cast<std::size_t>(reported))
                                   : std::nullopt);
}

Result<std::vector<SizeInfo>> measure_all(const std::vector<MeasureJob>& jobs,
                                          const CancelToken& cancel, const Progress& progress) {
    std::vector<SizeInfo> results(jobs.size());
    const std::size_t threads = measure_threads();
    std::optional<oneapi::tbb::task_arena> arena;
    // The library keeps no more workers than processors unless told; on a
    // small machine the pool would otherwise stay below its four threads.
    std::optional<oneapi::tbb::global_control> widen;
    try {
        if (threads > static_cast<std::size_t>(oneapi::tbb::info::default_concurrency())) {
            widen.emplace(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        }
        arena.emplace(static_cast<int>(threads));
        arena->initialize();
    } catch (const std::exception&) {
        try {
            arena.emplace();
            arena->initialize();
        } catch (const std::exception& e) {
            return fail(PalvoError::other(std::string("could not start the measuring threads: ") +
                                          e.what()));
        }
    }

    const std::uint64_t total = jobs.size();
    std::atomic<std::uint64_t> done{0};
    std::atomic<int> spare{kWaitingFolders};
    try {
        arena->execute([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
                [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (cancel.is_cancelled()) continue;
                        const path& p = jobs[i].first;
                        results[i] =
                            measure_with(p, jobs[i].second, [&spare, &p](Fd fd, Tally& tally) {
                                ParallelWalk(spare).run(std::move(fd), p, tally);
                            });
                        const std::uint64_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
                        progress.tick(n, total, jobs[n - 1].first);
                    }
                },
                oneapi::tbb::simple_partitioner());
        });
    } catch (const std::exception& e) {
        return fail(PalvoError::other(std::string("measuring failed: ") + e.what()));
    }
    return results;
}

ItemKind kind_of(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ItemKind::Path;
    return ItemKind::File;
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

path volume_root_for(const path& p) {
    path absolute = p;
    if (p.is_relative()) {
        std::error_code ec;
        const path cwd = std::filesystem::current_path(ec);
        if (!ec) absolute = cwd / p;
    }
    const std::string& text = absolute.native();
    constexpr std::string_view kVolumes = "/Volumes/";
    constexpr std::string_view kData = "/System/Volumes/Data";
    if (text.size() > 8 && text.starts_with(kVolumes)) {
        const auto end = text.find('/', kVolumes.size());
        if (end == std::string::npos) return path(text);
        return path(text.substr(0, end));
    }
    if (text.starts_with(kData)) return path(kData);
    return path("/");
}

TrashRoots TrashRoots::for_path(const path& p) {
    return TrashRoots{volume_root_for(p), paths::home_dir(),
                      static_cast<std::uint32_t>(::getuid())};
}

path TrashRoots::volume_trash() const { return volume_root / ".Trashes" / std::to_string(uid); }

path TrashRoots::home_trash() const { return home / ".Trash"; }

namespace {

paths::CaseRule case_rule(const TrashRoots& roots, const path& folder) {
    const bool sensitive =
        roots.case_sensitive ? roots.case_sensitive(folder) : native::case_sensitive_volume(folder);
    return sensitive ? paths::CaseRule::Sensitive : paths::CaseRule::Insensitive;
}

}  // namespace

bool TrashRoots::holds(const path& p) const {
    const auto inside = [&](const path& folder) {
        return paths::is_inside(folder, p, case_rule(*this, folder));
    };
    return inside(home_trash()) || inside(volume_root / ".Trashes");
}

bool TrashRoots::is_or_holds(const path& p) const {
    const auto at_or_inside = [&](const path& folder) {
        return paths::is_at_or_inside(folder, p, case_rule(*this, folder));
    };
    return at_or_inside(home_trash()) || at_or_inside(volume_root / ".Trashes");
}

path trash_target_for(const path& p) { return trash_target_for(p, TrashRoots::for_path(p)); }

path trash_target_for(const path& p, const TrashRoots& roots) {
    const std::string name = name_of(p);
    const path folder = trash_folder(roots, p);
    path candidate = folder / name;
    // lstat: a dangling link holds its name as much as a file does.
    for (unsigned number = 2; exists_no_follow(candidate); ++number) {
        candidate = folder / numbered_name(name, number);
    }
    return candidate;
}

Result<path> trash_path(const path& p, const CancelToken& cancel) {
    return trash_path(p, TrashRoots::for_path(p), cancel);
}

namespace {

// trash_path, with a source that stayed in part after a whole copy told
// apart from a failed move.
Result<Moved> trash_move(const path& p, const TrashRoots& roots, const CancelToken& cancel) {
    // Another process may take the free name between the search and the
    // rename, which then fails instead of replacing it; search again.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const path target = trash_target_for(p, roots);
        // The source's parent is opened without following links and the rename
        // is made relative to it, so a parent swapped for a link after the
        // safety check cannot send another entry to the Trash.
        auto source = open_parent(p);
        if (!source) return fail(source.error());
        Fd trash(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!trash.valid()) return fail(PalvoError::io_errno(target, errno));
        const std::string target_name = target.filename().native();
        auto renamed =
            palvo_core::os::rename_noreplace_at(source->parent.get(), source->leaf.c_str(),
                                                trash.get(), target_name.c_str(), p, target);
        if (renamed) return Moved{target};
        if (is_io_errno(renamed.error(), EEXIST)) continue;
        if (is_io_errno(renamed.error(), EXDEV)) return move_by_copy(p, target, &cancel);
        return fail(renamed.error());
    }
    return fail(PalvoError::io_errno(p, EEXIST));
}

}  // namespace

Result<path> trash_path(const path& p, const TrashRoots& roots, const CancelToken& cancel) {
    auto moved = trash_move(p, roots, cancel);
    if (!moved) return fail(moved.error());
    if (moved->source_left) return fail(*moved->source_left);
    return moved->to;
}

Result<void> copy_tree(const path& source, const path& destination, const CancelToken& cancel) {
    const path real_source = resolved_form(source);
    const path real_destination = resolved_form(destination);
    if (paths::is_at_or_inside(real_source, real_destination, paths::CaseRule::Insensitive)) {
        return fail(PalvoError::io(
            destination, error::IoError::custom("the destination lies inside the source")));
    }
    const std::string src_name = paths::normalized(source).filename().native();
    const std::string dst_name = paths::normalized(destination).filename().native();
    if (src_name.empty() || src_name == ".." || src_name == "/")
        return fail(PalvoError::io_errno(source, EINVAL));
    if (dst_name.empty() || dst_name == ".." || dst_name == "/")
        return fail(PalvoError::io_errno(destination, EINVAL));
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return fail(PalvoError::io_errno(source, errno));

    path dst_parent = paths::normalized(destination).parent_path();
    if (dst_parent.empty()) dst_parent = ".";
    std::error_code ec;
    std::filesystem::create_directories(dst_parent, ec);
    if (ec) return fail(PalvoError::io(destination, error::IoError::from_error_code(ec)));
    Fd dst_dir(::open(dst_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst_dir.valid()) return fail(PalvoError::io_errno(destination, errno));
    path src_parent = paths::normalized(source).parent_path();
    if (src_parent.empty()) src_parent = ".";
    Fd src_dir(::open(src_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src_dir.valid()) return fail(PalvoError::io_errno(source, errno));

    // What a failed copy made goes again; what stood at the destination
    // before (the copy then fails at once) is never touched.
    struct stat existing {};
    const bool occupied =
        ::fstatat(dst_dir.get(), dst_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    auto copied = copy_entry_at(src_dir.get(), src_name, dst_dir.get(), dst_name, source,
                                destination, &cancel);
    if (!copied && !occupied) {
        Failure ignored;
        (void)remove_below(std::move(dst_dir), dst_name, ignored, nullptr);
    }
    return copied;
}

Result<Moved> move_path(const path& from, const path& to) {
    auto renamed = palvo_core::os::rename_noreplace(from, to);
    if (renamed) return Moved{to};
    if (!is_io_errno(renamed.error(), EXDEV)) return fail(renamed.error());
    return move_by_copy(from, to, nullptr);
}

namespace {

// Trash mode for an item of kind contents: every entry of the folder goes to
// the Trash on its own, the folder stays. Goes on past an entry that fails;
// the first failure is kept.
Result<Removal> trash_contents(const path& folder_path, const TrashRoots& roots,
                               const CancelToken& cancel) {
    auto folder = open_folder(folder_path);
    if (!folder) return fail(folder.error());
    int list_err = 0;
    const auto entries = list_entries(folder->get(), list_err);
    folder->reset();
    if (list_err != 0 && entries.empty()) return fail(PalvoError::io_errno(folder_path, list_err));

    Removal removal;
    std::optional<PalvoError> first;
    bool first_names_copy = false;  // a failure naming a Trash copy goes before the others
    if (list_err != 0) first = PalvoError::io_errno(folder_path, list_err);
    for (const auto& entry : entries) {
        if (cancel.is_cancelled()) {
            first = PalvoError::cancelled();
            break;
        }
        const path from = folder_path / entry.name;
        const ItemKind kind = kind_of(from);
        const SizeInfo size = measure(from, kind);
        auto moved = trash_move(from, roots, cancel);
        if (!moved) {
            if (moved.error().kind() == error::ErrorKind::Cancelled) {
                first = moved.error();
                break;
            }
            if (moved.error().is_noteworthy() && !first) first = moved.error();
            continue;
        }
        std::uint64_t freed = size.allocated;
        if (moved->source_left) {
            // The entry stayed in part: it is recorded as trashed, for what
            // went lives on only in the copy, and it fails.
            const std::uint64_t left = measure(from, kind).allocated;
            freed = freed > left ? freed - left : 0;
            if (!first_names_copy) {
                first = left_in_place(*moved->source_left, moved->to);
                first_names_copy = true;
            }
        }
        removal.freed = bytes::saturating_add(removal.freed, freed);
        removal.trashed.push_back(Trashed{.from = from,
                                          .to = moved->to,
                                          .kind = kind,
                                          .logical = size.logical,
                                          .allocated = size.allocated});
    }
    if (first) {
        if (removal.trashed.empty()) return fail(*first);
        removal.failure = std::move(first);
    }
    return removal;
}

}  // namespace

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode,
                                 const SafetyPolicy& policy, const CancelToken& cancel) {
    return remove_item_with(item, mode, policy, TrashRoots::for_path(item.path), cancel);
}

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode,
                                 const SafetyPolicy& policy, const TrashRoots& roots,
                                 const CancelToken& cancel) {
    const std::vector<path> anchors =
        item.anchors.empty() ? default_anchors_for(roots.home) : item.anchors;
    if (auto verdict = policy.check(item.path, anchors, roots.home); !verdict)
        return fail(verdict.error());
    // The system calls read a path only up to its first NUL byte, so they would
    // act on another entry than the one the policy judged.
    if (item.path.native().find('\0') != std::string::npos)
        return fail(PalvoError::io_errno(item.path, EINVAL));

    // An item that already lies in a Trash folder cannot go to the Trash: a
    // rename inside it would free nothing, so it is removed for good. So are
    // the entries of a Trash folder itself, which would otherwise be moved
    // into that very folder under new names.
    const bool held =
        item.kind == ItemKind::Contents ? roots.is_or_holds(item.path) : roots.holds(item.path);
    const bool to_trash = mode == DeleteMode::Trash && !held;
    if (to_trash && item.kind == ItemKind::Contents)
        return trash_contents(item.path, roots, cancel);

    const SizeInfo before = measure(item.path, item.kind);
    Removal removal;
    if (to_trash) {
        auto moved = trash_move(item.path, roots, cancel);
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
        if (!removed) return fail(removed.error());
    }

    struct stat st {};
    if (::stat(item.path.c_str(), &st) == 0) {
        const std::uint64_t after = measure(item.path, item.kind).allocated;
        removal.freed = before.allocated > after ? before.allocated - after : 0;
    } else {
        removal.freed = before.allocated;
    }
    return removal;
}

}  // namespace palvo_core::fs
