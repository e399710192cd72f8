// The mount table on macOS: the kernel's cached list of mounted file systems.
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/ucred.h>

#include <cstdlib>
#include <cstring>

#include "platform/volumes.hpp"

namespace palvo_platform::volumes {

namespace {

template <std::size_t N>
std::string bytes_of(const char (&buffer)[N]) {
    return std::string(buffer, ::strnlen(buffer, N));
}

}  // namespace

std::vector<RawMount> read_mount_table() {
    std::vector<RawMount> out;
    // The reentrant form hands us a buffer of our own; plain getmntinfo
    // shares one buffer between threads. MNT_NOWAIT takes the kernel's cached
    // figures, so an unresponsive file system cannot hold the call up.
    struct statfs* records = nullptr;
    int count = ::getmntinfo_r_np(&records, MNT_NOWAIT);
    if (count <= 0 || records == nullptr) {
        std::free(records);
        return out;
    }
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out.push_back({bytes_of(records[i].f_mntonname), bytes_of(records[i].f_mntfromname),
                       bytes_of(records[i].f_fstypename)});
    }
    std::free(records);
    return out;
}

}  // namespace palvo_platform::volumes
