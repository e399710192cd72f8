// Folder listings over the native reader, with types from the listing or the entry's own status,
// and each entry's mount point test.
#include "core/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fd.hpp"
#include "core/fs_native.hpp"
#include "core/fs_walk.hpp"

namespace palvo_core::folder {

namespace {

EntryType type_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Folder;
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

std::optional<EntryType> listed_type(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryType::Folder;
        case DT_REG:
            return EntryType::File;
        case DT_LNK:
            return EntryType::Link;
        case DT_UNKNOWN:
            return std::nullopt;
        default:
            return EntryType::Other;
    }
}

}  // namespace

Listing list_open(int dirfd, const path& shown, const TypeOf& type_of, MountPoints mounts) {
    Listing listing;
    struct stat own {};
    const bool own_read = ::fstat(dirfd, &own) == 0;
    const fs::detail::Boundary boundary =
        own_read ? fs::detail::Boundary::of(dirfd, own.st_dev) : fs::detail::Boundary{};
    // The folder itself: a folder that cannot be judged counts as a mount
    // point; the root of the file system is the volume every walk starts on,
    // with no folder above it to be another volume's.
    if (own_read) {
        fs::native::EntryStatus itself;
        struct stat root {};
        listing.mounted = fs::native::entry_status(dirfd, "", itself, &boundary.mounts) != 0 ||
                          !itself.mount_root.has_value() || *itself.mount_root;
        if (listing.mounted && ::stat("/", &root) == 0 && root.st_dev == own.st_dev &&
            root.st_ino == own.st_ino)
            listing.mounted = false;
    } else {
        listing.mounted = true;
    }
    if (listing.mounted && mounts == MountPoints::LeftOut) return listing;
    fs::native::FolderReader reader(dirfd);
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        struct stat st {};
        bool mount = false;
        const bool have_status = own_read && boundary.status_at(dirfd, name, st, mount) == 0;
        std::optional<EntryType> known = type_of ? type_of(dirfd, name) : listed_type(type);
        if (!known && !type_of && have_status) known = type_of_mode(st.st_mode);
        if (!known) {
            ++listing.skipped;
            continue;
        }
        // An entry whose status cannot be read cannot be judged either.
        if (!have_status && !type_of) mount = true;
        if (mount && mounts != MountPoints::Shown) {
            if (have_status) {
                listing.left_out.emplace_back(name);
            } else {
                ++listing.skipped;
            }
            continue;
        }
        listing.entries.push_back(Entry{name, *known, mount});
    }
    if (reader.error() != 0) listing.error = PalvoError::io_errno(shown, reader.error());
    return listing;
}

Result<Listing> list(const path& folder, Follow follow, MountPoints mounts) {
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::Links ? 0 : O_NOFOLLOW);
    Fd fd;
    do {
        fd.reset(::open(folder.c_str(), flags));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) return fail(PalvoError::io_errno(folder, errno));
    return list_open(fd.get(), folder, {}, mounts);
}

}  // namespace palvo_core::folder
