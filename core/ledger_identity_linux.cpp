// Inode generations on Linux: FS_IOC_GETVERSION, which ext2/3/4, XFS and
// Btrfs answer and tmpfs does not.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/ledger_identity.hpp"

namespace palvo_core::ledger {

std::optional<std::uint64_t> file_generation(const std::filesystem::path& p,
                                             const struct stat& st) {
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
    // O_NONBLOCK: opening never waits on the file; the ioctl reads the inode only.
    const Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat opened {};
    // What was opened must be the entry whose status was read.
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return std::nullopt;
    int generation = 0;
    if (::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(generation);
}

}  // namespace palvo_core::ledger
