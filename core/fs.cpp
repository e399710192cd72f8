// Size measurement, the Trash, copying and removal of cleanup items, walking
// folders through open descriptors so that no symbolic link is ever followed.
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/bytes.hpp"
#include "core/fs_native.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"

namespace palvo_core::fs {

namespace {

using model::DeleteMode;
using model::ItemKind;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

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

// What a walk does with one entry of a folder it reads.
enum class Step { Done, Descend };

// Counts one entry of the open folder `dirfd`. Folders are counted here and
// handed back as Descend with their descriptor in `child`; everything else is
// finished. `type` is the entry's d_type, which spares the status read of
// folders and links.
Step visit(int dirfd, const char* name, unsigned char type, Tally& tally, Fd& child) {
    struct stat st {};
    bool have_status = false;
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++tally.info.unreadable;
            return Step::Done;
        }
        have_status = true;
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    if (type == DT_DIR) {
        ++tally.info.dirs;
        child.reset(open_dir_at(dirfd, name));
        if (!child.valid()) {
            ++tally.info.unreadable;
            return Step::Done;
        }
        return Step::Descend;
    }
    if (type == DT_LNK) return Step::Done;
    if (!have_status && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++tally.info.unreadable;
        return Step::Done;
    }
    tally.add_file(st);
    return Step::Done;
}

// Reads the open folder `fd` (taken over), calling `descend(child_fd)` for
// every subfolder that could be opened.
template <class Descend>
void read_folder(Fd fd, Tally& tally, Descend&& descend) {
    native::FolderReader reader(fd.get());
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        Fd child;
        if (visit(fd.get(), name, type, tally, child) == Step::Descend) descend(std::move(child));
    }
    if (reader.error() != 0) ++tally.info.unreadable;
}

// A walk on the calling thread, depth first.
void walk_sequential(Fd fd, Tally& tally) {
    read_folder(std::move(fd), tally, [&tally](Fd child) { walk_sequential(std::move(child), tally); });
}

// A walk that hands subfolders to other threads of the current task arena.
// `spare` bounds how many opened folders may wait for a thread at once (it is
// shared by every walk of one measuring call, to keep descriptors in check);
// when none is spare the walk goes on depth first on its own thread.
class ParallelWalk {
public:
    explicit ParallelWalk(std::atomic<int>& spare) : spare_(spare) {}

    // Walks the folder and everything below it; blocks until all of it is done.
    void run(Fd fd, Tally& tally) {
        walk(std::move(fd));
        group_.wait();
        const std::lock_guard lock(mutex_);
        tally.add(total_.info);
    }

private:
    void walk(Fd fd) {
        Tally local;
        walk_into(std::move(fd), local);
        const std::lock_guard lock(mutex_);
        total_.add(local.info);
    }

    void walk_into(Fd fd, Tally& local) {
        read_folder(std::move(fd), local, [this, &local](Fd child) {
            if (spare_.fetch_sub(1, std::memory_order_relaxed) > 0) {
                group_.run([this, c = child.release()] {
                    walk(Fd(c));
                    spare_.fetch_add(1, std::memory_order_relaxed);
                });
            } else {
                spare_.fetch_add(1, std::memory_order_relaxed);
                walk_into(std::move(child), local);
            }
        });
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
        return SizeInfo{.logical = length_of(st), .allocated = block_bytes(st.st_blocks), .files = 1};
    }
    Tally tally;
    if (kind == ItemKind::Path) tally.info.dirs = 1;
    Fd fd(::open(p.c_str(), kDirFlags));
    if (!fd.valid()) {
        ++tally.info.unreadable;
        return tally.info;
    }
    walk_folder(std::move(fd), tally);
    return tally.info;
}

// How many opened folders may wait for a thread during one measuring call.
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

int remove_folder_at(int dirfd, const char* name);

// Removes the entry `name` of the open folder: a folder with everything below
// it, anything else as a file. Gives 0 or the first errno met.
int remove_any_at(int dirfd, const char* name, unsigned char type) {
    if (type == DT_DIR) return remove_folder_at(dirfd, name);
    if (::unlinkat(dirfd, name, 0) == 0) return 0;
    const int err = errno;
    // The type read with the listing may be stale or unknown; Linux answers
    // EISDIR for a folder, macOS EPERM.
    if (err == EISDIR || err == EPERM) {
        struct stat st {};
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            return remove_folder_at(dirfd, name);
        }
    }
    return err;
}

// Removes everything inside the open folder `fd`; gives the first errno met
// (not-found ignored) after trying every entry.
int empty_folder(int fd) {
    int list_err = 0;
    const auto entries = list_entries(fd, list_err);
    int first = list_err;
    for (const auto& entry : entries) {
        const int err = remove_any_at(fd, entry.name.c_str(), entry.type);
        if (err != 0 && err != ENOENT && first == 0) first = err;
    }
    return first;
}

// Removes the folder `name` of the open folder `dirfd` with everything below
// it, never following a link: a link found in its place is removed as a link.
int remove_folder_at(int dirfd, const char* name) {
    // Entries made while the folder is emptied get another pass or two.
    for (int pass = 0; pass < 3; ++pass) {
        Fd folder(open_dir_at(dirfd, name));
        if (!folder.valid()) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) {
                return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
            }
            return err;
        }
        // A folder on another device is a mounted volume (or the root of
        // one): its contents belong to that volume, never to this item.
        struct stat outer {}, inner_st {};
        if (::fstat(dirfd, &outer) == 0 && ::fstat(folder.get(), &inner_st) == 0 &&
            outer.st_dev != inner_st.st_dev) {
            return EXDEV;
        }
        const int inner = empty_folder(folder.get());
        folder.reset();
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return 0;
        const int err = errno;
        if (err == ENOENT) return 0;
        if (inner != 0) return inner;
        if (err != ENOTEMPTY && err != EEXIST) return err;
    }
    return ENOTEMPTY;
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

// Permanent removal of an item of kind path: a folder with everything below
// it, or a link as a link; anything else is left alone and fails (ENOTDIR).
Result<void> remove_path_permanently(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    const int dirfd = opened->parent.get();
    const char* leaf = opened->leaf.c_str();
    struct stat st {};
    if (::fstatat(dirfd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(PalvoError::io_errno(p, errno));
    int err = 0;
    if (S_ISLNK(st.st_mode)) {
        err = ::unlinkat(dirfd, leaf, 0) == 0 ? 0 : errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = remove_folder_at(dirfd, leaf);
    } else {
        err = ENOTDIR;
    }
    if (err != 0) return fail(PalvoError::io_errno(p, err));
    return {};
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

// Whatever is at `p`, removed as a link, a file or a whole folder.
Result<void> remove_entry(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    const int err = remove_any_at(opened->parent.get(), opened->leaf.c_str(), DT_UNKNOWN);
    if (err != 0) return fail(PalvoError::io_errno(p, err));
    return {};
}

// Permanent removal of an item of kind contents: every entry inside the
// folder goes, the folder stays. The first failure other than not-found is
// the result, after every entry was tried.
Result<void> remove_contents_permanently(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Fd folder(open_dir_at(opened->parent.get(), opened->leaf.c_str()));
    if (!folder.valid()) return fail(PalvoError::io_errno(p, errno));
    int list_err = 0;
    const auto entries = list_entries(folder.get(), list_err);
    if (list_err != 0 && entries.empty()) return fail(PalvoError::io_errno(p, list_err));
    std::optional<PalvoError> first;
    for (const auto& entry : entries) {
        struct stat st {};
        int err = 0;
        if (::fstatat(folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            err = remove_folder_at(folder.get(), entry.name.c_str());
        } else {
            err = ::unlinkat(folder.get(), entry.name.c_str(), 0) == 0 ? 0 : errno;
        }
        if (err != 0 && err != ENOENT && !first) first = PalvoError::io_errno(p / entry.name, err);
    }
    if (first) return fail(*first);
    if (list_err != 0) return fail(PalvoError::io_errno(p, list_err));
    return {};
}

// ---------------------------------------------------------------------------
// Copying

constexpr std::size_t kCopyChunk = 1 << 20;

PalvoError special_file_error(const path& p) {
    return PalvoError::io(p, error::IoError::custom("pipes, sockets and devices are not copied"));
}

Result<void> copy_entry_at(int src_dir, const std::string& src_name, int dst_dir, const std::string& dst_name,
                           const path& src, const path& dst, std::vector<char>& buffer);

// Copies the bytes of the open regular file `in` into a new file `name` of
// the open folder `dst_dir`.
Result<void> copy_bytes(int in, int dst_dir, const char* name, const path& src, const path& dst,
                        std::vector<char>& buffer) {
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) return fail(PalvoError::io_errno(dst, errno));
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(PalvoError::io_errno(src, errno));
        }
        if (got == 0) break;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(got) - written);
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

// Copies every entry of the open source folder into the open destination
// folder, in listing order; the first failure ends the copy.
Result<void> copy_folder(int src_dir, int dst_dir, const path& src, const path& dst, std::vector<char>& buffer) {
    int list_err = 0;
    const auto entries = list_entries(src_dir, list_err);
    if (list_err != 0 && entries.empty()) return fail(PalvoError::io_errno(src, list_err));
    for (const auto& entry : entries) {
        auto copied =
            copy_entry_at(src_dir, entry.name, dst_dir, entry.name, src / entry.name, dst / entry.name, buffer);
        if (!copied) return copied;
    }
    return {};
}

Result<void> copy_entry_at(int src_dir, const std::string& src_name, int dst_dir, const std::string& dst_name,
                           const path& src, const path& dst, std::vector<char>& buffer) {
    const char* name = src_name.c_str();
    struct stat st {};
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(PalvoError::io_errno(src, errno));
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0) return fail(PalvoError::io_errno(dst, errno));
        Fd to(open_dir_at(dst_dir, dst_name.c_str()));
        if (!to.valid()) return fail(PalvoError::io_errno(dst, errno));
        Fd from(open_dir_at(src_dir, name));
        if (!from.valid()) return fail(PalvoError::io_errno(src, errno));
        return copy_folder(from.get(), to.get(), src, dst, buffer);
    }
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
        if (::symlinkat(target.c_str(), dst_dir, dst_name.c_str()) != 0) return fail(PalvoError::io_errno(dst, errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) return fail(special_file_error(src));
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait.
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return fail(PalvoError::io_errno(src, errno));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(PalvoError::io_errno(src, errno));
    if (!S_ISREG(opened.st_mode)) return fail(special_file_error(src));
    return copy_bytes(in.get(), dst_dir, dst_name.c_str(), src, dst, buffer);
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

// "Notes 2.txt", "Foo 2.app", ".profile 2", "archive.tar 2.gz".
std::string numbered_name(const std::string& name, unsigned number) {
    std::string stem = name;
    std::string extension;
    if (name.size() >= kAppSuffix.size() && name.ends_with(kAppSuffix)) {
        stem = name.substr(0, name.size() - kAppSuffix.size());
        extension = "app";
    } else if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0 && dot + 1 != name.size()) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    std::string out = stem + " " + std::to_string(number);
    if (!extension.empty()) out += "." + extension;
    return out;
}

bool exists_no_follow(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The volume's own Trash folder, made when missing, when it is fit to take the
// user's items: a real folder (no link on the way below the volume root)
// owned by the user.
bool volume_trash_usable(const TrashRoots& roots) {
    Fd root(::open(roots.volume_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return false;
    Fd trashes(open_dir_at(root.get(), ".Trashes"));
    if (!trashes.valid() && errno == ENOENT) {
        if (::mkdirat(root.get(), ".Trashes", 0777) != 0 && errno != EEXIST) return false;
        trashes.reset(open_dir_at(root.get(), ".Trashes"));
    }
    if (!trashes.valid()) return false;
    const std::string uid = std::to_string(roots.uid);
    struct stat st {};
    if (::fstatat(trashes.get(), uid.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        if (::mkdirat(trashes.get(), uid.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::fstatat(trashes.get(), uid.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == roots.uid;
}

path trash_folder(const TrashRoots& roots) {
    if (volume_trash_usable(roots)) return roots.volume_trash();
    path folder = roots.home_trash();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
    return folder;
}

// Moves `p` to `target` by copying it and then removing it; the source must
// go completely, or the move failed (the copy stays in the Trash).
Result<path> move_by_copy(const path& p, const path& target) {
    if (auto copied = copy_tree(p, target); !copied) return fail(copied.error());
    if (auto removed = remove_entry(p); !removed) return fail(removed.error());
    return target;
}

bool is_io_errno(const PalvoError& e, int errnum) {
    return e.kind() == error::ErrorKind::Io && e.io_error().errnum() == errnum;
}

}  // namespace

// ---------------------------------------------------------------------------

SizeInfo measure(const path& p, ItemKind kind) {
    return measure_with(p, kind, [](Fd fd, Tally& tally) { walk_sequential(std::move(fd), tally); });
}

std::size_t measure_threads_for(std::optional<std::size_t> reported) {
    if (!reported || *reported == 0) return 4;
    return std::clamp<std::size_t>(*reported, 4, 16);
}

std::size_t measure_threads() {
    // The default concurrency of the parallel library honours the process's
    // processor affinity where the system has one.
    const int reported = oneapi::tbb::info::default_concurrency();
    return measure_threads_for(reported > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(reported))
                                            : std::nullopt);
}

Result<std::vector<SizeInfo>> measure_all(const std::vector<MeasureJob>& jobs, const CancelToken& cancel,
                                          const Progress& progress) {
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
            return fail(PalvoError::other(std::string("could not start the measuring threads: ") + e.what()));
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
                        results[i] = measure_with(jobs[i].first, jobs[i].second, [&spare](Fd fd, Tally& tally) {
                            ParallelWalk(spare).run(std::move(fd), tally);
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
    return TrashRoots{volume_root_for(p), paths::home_dir(), static_cast<std::uint32_t>(::getuid())};
}

path TrashRoots::volume_trash() const { return volume_root / ".Trashes" / std::to_string(uid); }

path TrashRoots::home_trash() const { return home / ".Trash"; }

bool TrashRoots::holds(const path& p) const {
    return paths::is_within(home_trash(), p) || paths::is_within(volume_root / ".Trashes", p);
}

path trash_target_for(const path& p) { return trash_target_for(p, TrashRoots::for_path(p)); }

path trash_target_for(const path& p, const TrashRoots& roots) {
    const std::string name = name_of(p);
    const path folder = trash_folder(roots);
    path candidate = folder / name;
    // lstat: a dangling link holds its name as much as a file does.
    for (unsigned number = 2; exists_no_follow(candidate); ++number) {
        candidate = folder / numbered_name(name, number);
    }
    return candidate;
}

Result<path> trash_path(const path& p) { return trash_path(p, TrashRoots::for_path(p)); }

Result<path> trash_path(const path& p, const TrashRoots& roots) {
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
        auto renamed = palvo_core::os::rename_noreplace_at(source->parent.get(), source->leaf.c_str(), trash.get(),
                                                           target_name.c_str(), p, target);
        if (renamed) return target;
        if (is_io_errno(renamed.error(), EEXIST)) continue;
        if (is_io_errno(renamed.error(), EXDEV)) return move_by_copy(p, target);
        return fail(renamed.error());
    }
    return fail(PalvoError::io_errno(p, EEXIST));
}

Result<void> copy_tree(const path& source, const path& destination) {
    const path real_source = resolved_form(source);
    const path real_destination = resolved_form(destination);
    if (paths::same_path(real_source, real_destination) || paths::is_within(real_source, real_destination)) {
        return fail(PalvoError::io(destination, error::IoError::custom("the destination lies inside the source")));
    }
    const std::string src_name = paths::normalized(source).filename().native();
    const std::string dst_name = paths::normalized(destination).filename().native();
    if (src_name.empty() || src_name == ".." || src_name == "/") return fail(PalvoError::io_errno(source, EINVAL));
    if (dst_name.empty() || dst_name == ".." || dst_name == "/") return fail(PalvoError::io_errno(destination, EINVAL));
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

    std::vector<char> buffer(kCopyChunk);
    return copy_entry_at(src_dir.get(), src_name, dst_dir.get(), dst_name, source, destination, buffer);
}

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode, const SafetyPolicy& policy) {
    return remove_item_with(item, mode, policy, TrashRoots::for_path(item.path));
}

Result<Removal> remove_item_with(const model::CleanupItem& item, DeleteMode mode, const SafetyPolicy& policy,
                                 const TrashRoots& roots) {
    const std::vector<path> anchors = item.anchors.empty() ? default_anchors_for(roots.home) : item.anchors;
    if (auto verdict = policy.check(item.path, anchors, roots.home); !verdict) return fail(verdict.error());
    // The system calls read a path only up to its first NUL byte, so they would
    // act on another entry than the one the policy judged.
    if (item.path.native().find('\0') != std::string::npos) return fail(PalvoError::io_errno(item.path, EINVAL));

    const std::uint64_t before = measure(item.path, item.kind).allocated;
    Removal removal;
    // An item that already lies in a Trash folder cannot go to the Trash: a
    // rename inside it would free nothing, so it is removed for good.
    if (mode == DeleteMode::Trash && !roots.holds(item.path)) {
        auto moved = trash_path(item.path, roots);
        if (!moved) return fail(moved.error());
        removal.trash_path = *moved;
    } else {
        Result<void> removed;
        switch (item.kind) {
            case ItemKind::Path: removed = remove_path_permanently(item.path); break;
            case ItemKind::File: removed = remove_file_permanently(item.path); break;
            case ItemKind::Contents: removed = remove_contents_permanently(item.path); break;
        }
        if (!removed) return fail(removed.error());
    }

    struct stat st {};
    if (::stat(item.path.c_str(), &st) == 0) {
        const std::uint64_t after = measure(item.path, item.kind).allocated;
        removal.freed = before > after ? before - after : 0;
    } else {
        removal.freed = before;
    }
    return removal;
}

}  // namespace palvo_core::fs
