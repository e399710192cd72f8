// File times on Linux: struct stat holds the modification and change times
// in st_mtim and st_ctim; the birth time comes from statx, where the file
// system keeps one.
#include <fcntl.h>

#include "core/file_time.hpp"

namespace palvo_core::file_time {

Timestamp modified(const struct stat& st) {
    return Timestamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

Timestamp changed(const struct stat& st) {
    return Timestamp{static_cast<std::int64_t>(st.st_ctim.tv_sec),
                     static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
}

std::optional<Timestamp> born(const std::filesystem::path& p, Follow follow) {
    struct statx sx {};
    const int flags = AT_STATX_SYNC_AS_STAT | (follow == Follow::NoLinks ? AT_SYMLINK_NOFOLLOW : 0);
    if (::statx(AT_FDCWD, p.c_str(), flags, STATX_BTIME, &sx) != 0) return std::nullopt;
    // Older kernels and file systems without the field leave it out of the mask.
    if ((sx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return Timestamp{static_cast<std::int64_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
}

}  // namespace palvo_core::file_time
