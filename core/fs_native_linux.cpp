// The file operations' system parts on Linux: openat2 for a path without
// links, getdents64 for folder listings, statx for an entry's status and mount.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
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

// Whether the entry `name` of the open folder `dirfd` is a mount point by
// this process's mount table: for kernels that name no mount in statx.
// None when the table or the folder's path cannot be read.
std::optional<bool> in_mount_table(int dirfd, const char* name) {
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    std::string where(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), where.data(), where.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= where.size()) return std::nullopt;
    where.resize(static_cast<std::size_t>(n));
    if (name[0] != '\0') {
        if (where != "/") where.push_back('/');
        where.append(name);
    }
    std::ifstream table("/proc/self/mountinfo");
    if (!table) return std::nullopt;
    std::string line;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point options ...": the fifth field.
        std::string_view rest(line);
        for (int field = 0; field < 4; ++field) {
            const std::size_t space = rest.find(' ');
            if (space == std::string_view::npos) {
                rest = {};
                break;
            }
            rest.remove_prefix(space + 1);
        }
        if (unescaped(rest.substr(0, rest.find(' '))) == where) return true;
    }
    return false;
}

}  // namespace

int entry_status(int dirfd, const char* name, EntryStatus& out) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx sx {};
    int rc = 0;
    do {
        rc = ::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != ENOSYS) return errno;
        if (::fstatat(dirfd, name, &out.status, flags & ~AT_NO_AUTOMOUNT) != 0) return errno;
        out.mount_root = in_mount_table(dirfd, name);
        return 0;
    }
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
    out.mount_root.reset();
    out.mount.reset();
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    if ((sx.stx_mask & STATX_MNT_ID) != 0) out.mount = std::to_string(sx.stx_mnt_id);
    if (!out.mount_root && !out.mount) out.mount_root = in_mount_table(dirfd, name);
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
