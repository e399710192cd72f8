// The file operations' system parts on macOS: O_NOFOLLOW_ANY for a path
// without links, readdir for folder listings, fstatfs for the volume of a folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/fs_native.hpp"

namespace palvo_core::fs::native {

int open_dir_no_links(const std::filesystem::path& p) {
    // O_NOFOLLOW_ANY refuses a link in any component, not only the last.
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW_ANY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// The mount point of the volume holding the open entry `fd`; none when the
// system does not say.
std::optional<std::string> volume_of(int fd) {
    struct statfs record {};
    int rc = 0;
    do {
        rc = ::fstatfs(fd, &record);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    return std::string(record.f_mntonname,
                       ::strnlen(record.f_mntonname, sizeof record.f_mntonname));
}

// Whether the open folder `fd` is the root of its volume: its own path is the
// volume's mount point. None when either cannot be read.
std::optional<bool> is_volume_root(int fd, const std::optional<std::string>& volume) {
    char own[MAXPATHLEN] = {};
    if (!volume || ::fcntl(fd, F_GETPATH, own) != 0) return std::nullopt;
    return *volume == own;
}

std::atomic<StatusHook> status_hook{nullptr};

}  // namespace

// The system names every folder's volume, so a walk never needs the table.
struct Mounts::Table {};
struct Mounts::State {};

Mounts::Mounts(Probe probe) : probe_(probe), state_(std::make_shared<State>()) {}

std::optional<bool> Mounts::is_mount_point(int, const char*, const struct stat&) const {
    return std::nullopt;
}

void set_status_hook(StatusHook hook) { status_hook.store(hook); }

int entry_status(int dirfd, const char* name, EntryStatus& out, const Mounts*) {
    if (const StatusHook hook = status_hook.load(std::memory_order_relaxed)) hook(dirfd, name);
    out.mount_root.reset();
    out.mount.reset();
    out.unopened = false;
    const bool itself = name[0] == '\0';
    int rc = 0;
    do {
        rc = itself ? ::fstat(dirfd, &out.status)
                    : ::fstatat(dirfd, name, &out.status, AT_SYMLINK_NOFOLLOW);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    // Volumes are mounted on folders only, so anything else lies on the
    // mount of its folder and its device alone tells a volume apart.
    if (!S_ISDIR(out.status.st_mode)) {
        out.mount_root = false;
        return 0;
    }
    int fd = dirfd;
    if (!itself) {
        do {
            fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        // A folder that cannot be opened (no right to read it, a privacy
        // guard) leaves its mount unsaid; the boundary's judgement tells an
        // unreadable folder of the walk's device from a volume mounted there.
        if (fd < 0) {
            out.unopened = true;
            return 0;
        }
    }
    out.mount = volume_of(fd);
    out.mount_root = is_volume_root(fd, out.mount);
    if (!itself) ::close(fd);
    return 0;
}

bool case_sensitive_volume(const std::filesystem::path& p) {
    // Ask the nearest folder that exists: the Trash folder itself may not yet.
    for (std::filesystem::path at = p; !at.empty(); at = at.parent_path()) {
        errno = 0;
        const long answer = ::pathconf(at.c_str(), _PC_CASE_SENSITIVE);
        if (answer >= 0) return answer != 0;
        if (errno != ENOENT && errno != ENOTDIR) return true;
        if (at == at.parent_path()) break;
    }
    return true;
}

struct FolderReader::State {
    DIR* dir = nullptr;
};

FolderReader::FolderReader(int fd) : fd_(fd), state_(new State) {
    // The listing gets a descriptor of its own, so that the caller's stays
    // open and usable for *at calls after the reader is gone.
    // Out of descriptors, wait a little for other walks to give some back
    // rather than lose the folder's listing.
    int copy = -1;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 || (errno != EMFILE && errno != ENFILE)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (copy < 0) {
        error_ = errno;
        return;
    }
    state_->dir = ::fdopendir(copy);
    if (state_->dir == nullptr) {
        error_ = errno;
        ::close(copy);
        return;
    }
    ::rewinddir(state_->dir);
}

FolderReader::~FolderReader() {
    if (state_->dir != nullptr) ::closedir(state_->dir);
    delete state_;
}

bool FolderReader::next(const char*& name, unsigned char& type) {
    if (state_->dir == nullptr) return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(state_->dir);
        if (entry == nullptr) {
            error_ = errno;
            return false;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        name = n;
        type = entry->d_type;
        return true;
    }
}

}  // namespace palvo_core::fs::native
