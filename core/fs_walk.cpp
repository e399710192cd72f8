// Walking folders through open descriptors: opening a folder or the parent of
// an entry without following a link anywhere on the way, and reading a
// folder's entries.
#include "core/fs_walk.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/paths.hpp"

namespace palvo_core::fs {

namespace detail {

int open_dir_at(int dirfd, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(dirfd, name, kDirFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::size_t open_levels() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 64), 2, 16);
}

std::vector<Entry> list_entries(int fd, int& err) {
    std::vector<Entry> entries;
    native::FolderReader reader(fd);
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) entries.push_back({name, type});
    err = reader.error();
    return entries;
}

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

Result<Fd> open_folder(const path& p) {
    auto opened = open_parent(p);
    if (!opened) return fail(opened.error());
    Fd folder(open_dir_at(opened->parent.get(), opened->leaf.c_str()));
    if (!folder.valid()) return fail(PalvoError::io_errno(p, errno));
    return folder;
}

}  // namespace detail

}  // namespace palvo_core::fs
