// The lock of an entry on Linux: the file-attribute flags, read through ioctl.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/fs_locked.hpp"

namespace palvo_core::fs::native {

bool is_locked(const std::filesystem::path& p) {
    // Without blocking on a FIFO and without following a link (ELOOP: no flags to read).
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace palvo_core::fs::native
