// Creation times on Linux: statx asked for the birth time, which not every file system keeps.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/birth_time.hpp"

namespace palvo_platform::birth_time {

std::optional<FileTime> created_or_modified(const std::filesystem::path& p) {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &sx) != 0) {
        return std::nullopt;
    }
    if ((sx.stx_mask & STATX_BTIME) != 0)
        return FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    if ((sx.stx_mask & STATX_MTIME) != 0)
        return FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    return std::nullopt;
}

}  // namespace palvo_platform::birth_time
