// The file operations' system parts on Linux: openat2 for a path without
// links, getdents64 for folder listings, statx for the mount of a folder.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

std::optional<std::string> mount_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return std::to_string(sx.stx_mnt_id);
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
