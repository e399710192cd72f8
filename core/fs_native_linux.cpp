// The file operations' system parts on Linux: openat2 for a path without
// links, getdents64 for folder listings, statx for an entry's status and mount
// (the mount table, read again whenever the kernel signals a change of the
// mounts, where statx is refused or says none).
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fs_native.hpp"

namespace palvo_core::fs::native {

namespace {

// One component at a time from the start folder, for kernels without openat2.
int open_component_wise(const std::filesystem::path& p) {
    int fd = ::open(p.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (const auto& component : p.relative_path()) {
        const std::string& name = component.native();
        if (name.empty() || name == ".") continue;
        // O_PATH with O_NOFOLLOW opens a link itself; the type check below
        // turns that into the ELOOP a link on the way deserves.
        const int next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        struct stat st {};
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            const int type_err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            ::close(next);
            errno = type_err;
            return -1;
        }
        fd = next;
    }
    return fd;
}

constexpr std::size_t kBufferSize = 32 * 1024;

struct alignas(8) Buffer {
    char bytes[kBufferSize];
};

// Buffers of finished readers, kept for the next ones on this thread; a walk
// needs one per level of depth, and a few dozen cover common trees.
thread_local std::vector<std::unique_ptr<Buffer>> spare_buffers;
constexpr std::size_t kSpareBuffers = 32;

}  // namespace

int open_dir_no_links(const std::filesystem::path& p) {
    // O_PATH: the folder only serves as the base of *at calls, which needs no
    // right to read it, and its ancestors need only the right to pass.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = -1;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    return open_component_wise(p);
}

// The file systems Linux mounts for a home folder tell names apart by letter case.
bool case_sensitive_volume(const std::filesystem::path&) { return true; }

namespace {

// A mount point as /proc/self/mountinfo writes it, its octal escapes
// ("\040" for a space) undone.
std::string unescaped(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                            ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The path of the entry `name` of the open folder `dirfd` (`name` empty: the
// folder itself) as this process's mount table would write it; none when the
// folder's path cannot be read.
std::optional<std::string> place_of(int dirfd, const char* name) {
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    std::string where(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), where.data(), where.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= where.size()) return std::nullopt;
    where.resize(static_cast<std::size_t>(n));
    if (name[0] != '\0') {
        if (where != "/") where.push_back('/');
        where.append(name);
    }
    return where;
}

// The mount point of one line of /proc/self/mountinfo ("id parent
// major:minor root mount-point options ..."): the fifth field.
std::optional<std::string> mount_point_of(std::string_view line) {
    for (int field = 0; field < 4; ++field) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        line.remove_prefix(space + 1);
    }
    return unescaped(line.substr(0, line.find(' ')));
}

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& id) const noexcept {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.ino) *
                                              0x9E3779B97F4A7C15ULL ^
                                          static_cast<std::uint64_t>(id.dev));
    }
};

}  // namespace

// The mount points of the table, each under the identity (device and inode)
// of what is mounted there, so that a walk's status read alone finds the few
// entries whose place must be compared; those whose status cannot be read
// are compared by place only.
struct Mounts::Table {
    std::unordered_multimap<Identity, std::string, IdentityHash> by_identity;
    std::vector<std::string> unidentified;
};

namespace {

std::unique_ptr<Mounts::Table> read_table() {
    std::ifstream source("/proc/self/mountinfo");
    if (!source) return nullptr;
    auto table = std::make_unique<Mounts::Table>();
    std::string line;
    while (std::getline(source, line)) {
        auto where = mount_point_of(line);
        if (!where) continue;
        struct stat st {};
        // What is mounted there answers, not the folder it covers.
        if (::fstatat(AT_FDCWD, where->c_str(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
            table->by_identity.emplace(Identity{st.st_dev, st.st_ino}, std::move(*where));
        } else {
            table->unidentified.push_back(std::move(*where));
        }
    }
    if (source.bad()) return nullptr;
    return table;
}

std::atomic<StatusHook> status_hook{nullptr};

}  // namespace

// The tables of one walk and the open table the kernel signals changes on:
// poll(2) on /proc/self/mountinfo answers POLLPRI (with POLLERR) once the
// mounts changed since the last poll of that open file, so a table read
// after one poll stays good while the later polls answer nothing. The table
// is checked so whenever a folder's own status is judged, as a walk does
// for every folder it enters before it reads anything there; the entries
// of that folder are looked up in the table as it was then, without a
// system call of their own.
struct Mounts::State {
    std::mutex mutex;  // one caller at a time polls and reads
    bool started = false;
    int watch = -1;  // the open table, polled; -1 when it cannot be opened
    // Every table read for the walk, the latest last: a lookup on another
    // thread may still hold an older one.
    std::vector<std::unique_ptr<const Table>> tables;
    std::atomic<const Table*> latest{nullptr};  // none when unknown
    std::atomic<bool> ready{false};             // the first reading was made

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (watch >= 0) ::close(watch);
    }

    // Reads the table afresh, or forgets it when the changes of the mounts
    // cannot be watched (a table that may be stale is no table).
    void read_again() {
        std::unique_ptr<const Table> table = watch >= 0 ? read_table() : nullptr;
        latest.store(table.get(), std::memory_order_release);
        if (table) tables.push_back(std::move(table));
    }

    // Whether the mounts may have changed since the last poll; a poll that
    // fails vouches for nothing and watches no more.
    bool changed() {
        pollfd p{.fd = watch, .events = POLLPRI, .revents = 0};
        int rc = -1;
        do {
            rc = ::poll(&p, 1, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 || (p.revents & POLLNVAL) != 0) {
            ::close(watch);
            watch = -1;
        }
        return rc != 0;
    }

    // The table as the mounts were at the last check, read at the first
    // call; with `check`, first read again when they changed since. The
    // open table is watched from before the first reading, so no change
    // after that reading goes unseen.
    const Table* now(bool check) {
        if (!check && ready.load(std::memory_order_acquire))
            return latest.load(std::memory_order_acquire);
        std::lock_guard lock(mutex);
        if (!started) {
            started = true;
            do {
                watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            } while (watch < 0 && errno == EINTR);
            read_again();
            ready.store(true, std::memory_order_release);
        } else if (check && watch >= 0 && changed()) {
            read_again();
        }
        return latest.load(std::memory_order_acquire);
    }
};

Mounts::Mounts(Probe probe) : probe_(probe), state_(std::make_shared<State>()) {}

std::optional<bool> Mounts::is_mount_point(int dirfd, const char* name,
                                           const struct stat& st) const {
    // A folder's own status was read before the check: a mount made before
    // that read is in the table that answers.
    const Table* table = state_->now(name[0] == '\0');
    if (table == nullptr) return std::nullopt;
    const auto [first, last] = table->by_identity.equal_range(Identity{st.st_dev, st.st_ino});
    if (first == last && table->unidentified.empty()) return false;
    const auto where = place_of(dirfd, name);
    if (!where) return std::nullopt;
    for (auto it = first; it != last; ++it) {
        if (it->second == *where) return true;
    }
    return std::find(table->unidentified.begin(), table->unidentified.end(), *where) !=
           table->unidentified.end();
}

void set_status_hook(StatusHook hook) { status_hook.store(hook); }

int entry_status(int dirfd, const char* name, EntryStatus& out, const Mounts* mounts) {
    if (const StatusHook hook = status_hook.load(std::memory_order_relaxed)) hook(dirfd, name);
    out.mount_root.reset();
    out.mount.reset();
    out.unopened = false;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    const bool system = mounts == nullptr || mounts->probe() == Probe::System;
    struct statx sx {};
    int rc = -1;
    if (system) {
        do {
            rc = ::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx);
        } while (rc != 0 && errno == EINTR);
        // An absent entry is no entry; any other refusal (a sandbox's filter
        // answers EPERM, an old kernel ENOSYS) is asked again the older way.
        if (rc != 0 && (errno == ENOENT || errno == ENOTDIR)) return errno;
    }
    if (rc != 0) {
        do {
            rc = ::fstatat(dirfd, name, &out.status, flags & ~AT_NO_AUTOMOUNT);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno;
    } else {
        struct stat& st = out.status;
        st = {};
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_ino = sx.stx_ino;
        st.st_mode = sx.stx_mode;
        st.st_nlink = sx.stx_nlink;
        st.st_uid = sx.stx_uid;
        st.st_gid = sx.stx_gid;
        st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
        st.st_size = static_cast<off_t>(sx.stx_size);
        st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
        st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
        st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
        st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
        st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
        if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
            out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        }
        if ((sx.stx_mask & STATX_MNT_ID) != 0) out.mount = std::to_string(sx.stx_mnt_id);
        if (out.mount_root || out.mount) return 0;
    }
    if (mounts != nullptr) {
        out.mount_root = mounts->is_mount_point(dirfd, name, out.status);
    } else {
        out.mount_root = Mounts().is_mount_point(dirfd, name, out.status);
    }
    return 0;
}

struct FolderReader::State {
    std::unique_ptr<Buffer> buffer;
    std::size_t pos = 0;
    std::size_t end = 0;
};

FolderReader::FolderReader(int fd) : fd_(fd), state_(new State) {
    if (spare_buffers.empty()) {
        state_->buffer = std::make_unique<Buffer>();
    } else {
        state_->buffer = std::move(spare_buffers.back());
        spare_buffers.pop_back();
    }
}

FolderReader::~FolderReader() {
    if (spare_buffers.size() < kSpareBuffers) spare_buffers.push_back(std::move(state_->buffer));
    delete state_;
}

bool FolderReader::next(const char*& name, unsigned char& type) {
    State& s = *state_;
    for (;;) {
        if (s.pos >= s.end) {
            const ssize_t n = ::getdents64(fd_, s.buffer->bytes, kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            if (n == 0) return false;
            s.pos = 0;
            s.end = static_cast<std::size_t>(n);
        }
        const auto* entry = reinterpret_cast<const dirent64*>(s.buffer->bytes + s.pos);
        s.pos += entry->d_reclen;
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        name = n;
        type = entry->d_type;
        return true;
    }
}

}  // namespace palvo_core::fs::native
