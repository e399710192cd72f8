// Folder listings over the native reader, with types from the listing or the entry's own status.
#include "core/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fd.hpp"
#include "core/fs_native.hpp"

namespace palvo_core::folder {

namespace {

EntryType type_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Folder;
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

std::optional<EntryType> status_type(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return type_of_mode(st.st_mode);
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

Listing list_open(int dirfd, const path& shown, const TypeOf& type_of) {
    Listing listing;
    fs::native::FolderReader reader(dirfd);
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        const std::optional<EntryType> known =
            type_of ? type_of(dirfd, name)
                    : listed_type(type).or_else([&] { return status_type(dirfd, name); });
        if (!known) {
            ++listing.skipped;
            continue;
        }
        listing.entries.push_back(Entry{name, *known});
    }
    if (reader.error() != 0) listing.error = PalvoError::io_errno(shown, reader.error());
    return listing;
}

Result<Listing> list(const path& folder, Follow follow) {
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::Links ? 0 : O_NOFOLLOW);
    Fd fd;
    do {
        fd.reset(::open(folder.c_str(), flags));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) return fail(PalvoError::io_errno(folder, errno));
    return list_open(fd.get(), folder);
}

}  // namespace palvo_core::folder
