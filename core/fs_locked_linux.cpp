// The lock of an entry on Linux: the immutable and append-only attributes,
// read from the entry's status where the file system reports them, else
// through the file-attribute ioctl.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs_locked.hpp"

namespace palvo_core::fs::native {

bool is_locked(const std::filesystem::path& p) {
    // The status needs no permission on the entry itself, so a locked file of
    // mode 000 is told as locked to its owner too.
    constexpr std::uint64_t kLock = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & kLock) == kLock)
        return (sx.stx_attributes & kLock) != 0;
    // Without blocking on a FIFO and without following a link (ELOOP: no flags to read).
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace palvo_core::fs::native
