// The file operations' system parts on macOS: O_NOFOLLOW_ANY for a path
// without links, readdir for folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

struct FolderReader::State {
    DIR* dir = nullptr;
};

FolderReader::FolderReader(int fd) : fd_(fd), state_(new State) {
    // The listing gets a descriptor of its own, so that the caller's stays
    // open and usable for *at calls after the reader is gone.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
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
