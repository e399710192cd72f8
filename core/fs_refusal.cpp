// Why the system refused a change: the lock, the owner, the mode of a folder
// of one's own, a read-only volume, or the system's own rules.
#include "core/fs_refusal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/fs_locked.hpp"
#include "core/paths.hpp"

namespace palvo_core::fs {

using error::Denial;
using std::filesystem::path;

namespace {

bool on_read_only_volume(const path& p) {
    struct statvfs vs {};
    return ::statvfs(p.c_str(), &vs) == 0 && (vs.f_flag & ST_RDONLY) != 0;
}

// The cause that lies with a folder's own mode, for its owner: it cannot be
// listed, searched or written.
std::optional<Denial> own_mode_refusal(const struct stat& st, bool listing) {
    if (listing && (st.st_mode & S_IRUSR) == 0) return Denial::NotReadable;
    if ((st.st_mode & S_IXUSR) == 0) return Denial::NotSearchable;
    if ((st.st_mode & S_IWUSR) == 0) return Denial::ReadOnly;
    return std::nullopt;
}

}  // namespace

bool on_read_only_volume(int fd) {
    struct statvfs vs {};
    return ::fstatvfs(fd, &vs) == 0 && (vs.f_flag & ST_RDONLY) != 0;
}

std::optional<Denial> folder_refusal(const path& folder, std::uint32_t uid) {
    if (native::is_locked(folder)) return Denial::Locked;
    if (on_read_only_volume(folder)) return Denial::ReadOnlyVolume;
    if (uid == 0) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // The system's answer first (groups and access lists included): a folder
    // that lets the user in refuses nothing by its owner or mode.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, 0) == 0) return std::nullopt;
    if (st.st_uid != uid) return Denial::OtherOwner;
    return own_mode_refusal(st, false);
}

std::pair<Denial, path> denial_at(const path& p, std::uint32_t uid) {
    if (native::is_locked(p)) return {Denial::Locked, p};
    const path folder = p.parent_path();
    if (!folder.empty() && folder != p) {
        if (const auto why = folder_refusal(folder, uid)) return {*why, folder};
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {Denial::System, p};
    if (S_ISDIR(st.st_mode)) {
        // A folder refuses what is done inside it: listing, entering, emptying.
        if (on_read_only_volume(p)) return {Denial::ReadOnlyVolume, p};
        if (uid != 0 && ::faccessat(AT_FDCWD, p.c_str(), R_OK | W_OK | X_OK, 0) != 0) {
            if (st.st_uid != uid) return {Denial::OtherOwner, p};
            if (const auto why = own_mode_refusal(st, true)) return {*why, p};
        }
    } else if (uid != 0 && st.st_uid != uid) {
        return {Denial::OtherOwner, p};
    }
    return {Denial::System, p};
}

PalvoError explained(const PalvoError& e, std::uint32_t uid) {
    if (!e.is_refusal() || e.denial() != Denial::Unknown) return e;
    const auto [denial, where] = denial_at(e.path(), uid);
    if (where == e.path()) return e.because(denial);
    const PalvoError at = e.kind() == error::ErrorKind::Io || e.io_error().errnum() != 0
                              ? PalvoError::io(where, e.io_error())
                              : PalvoError::permission_denied(where);
    return at.because(denial);
}

PalvoError own_folder_failure(const path& folder, const PalvoError& e) {
    // The nearest entry on the way that exists: a folder, or what is in the way.
    for (path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return PalvoError::said(message::make("folder-in-the-way", paths::pretty(at)));
            break;
        }
        if (at == at.parent_path()) break;
    }
    return explained(e, static_cast<std::uint32_t>(::getuid()));
}

}  // namespace palvo_core::fs
