// The immutable flag through the file-attribute ioctl.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "testing/fixture.hpp"

namespace palvo_testing {

// Reads the attribute word, changes only the immutable bit and writes it back, so other attributes
// stay; a symbolic link fails the open, and O_NONBLOCK keeps a FIFO without a writer from blocking
// it.
bool set_immutable(const path& p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace palvo_testing
