// File times on macOS: struct stat holds the modification and change times
// in st_mtimespec and st_ctimespec and the creation time in st_birthtimespec.
#include "core/file_time.hpp"

namespace palvo_core::file_time {

Timestamp modified(const struct stat& st) {
    return Timestamp{static_cast<std::int64_t>(st.st_mtimespec.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtimespec.tv_nsec)};
}

Timestamp changed(const struct stat& st) {
    return Timestamp{static_cast<std::int64_t>(st.st_ctimespec.tv_sec),
                     static_cast<std::uint32_t>(st.st_ctimespec.tv_nsec)};
}

std::optional<Timestamp> born(const std::filesystem::path& p, Follow follow) {
    struct stat st {};
    const int read = follow == Follow::NoLinks ? ::lstat(p.c_str(), &st) : ::stat(p.c_str(), &st);
    if (read != 0) return std::nullopt;
    // A file system that keeps no creation time reports none as zero.
    if (st.st_birthtimespec.tv_sec == 0 && st.st_birthtimespec.tv_nsec == 0) return std::nullopt;
    return Timestamp{static_cast<std::int64_t>(st.st_birthtimespec.tv_sec),
                     static_cast<std::uint32_t>(st.st_birthtimespec.tv_nsec)};
}

}  // namespace palvo_core::file_time
