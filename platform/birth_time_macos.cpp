// Creation times on macOS: every file system there reports st_birthtime.
#include <sys/stat.h>

#include "platform/birth_time.hpp"

namespace palvo_platform::birth_time {

std::optional<FileTime> created_or_modified(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileTime{static_cast<std::int64_t>(st.st_birthtimespec.tv_sec),
                    static_cast<std::uint32_t>(st.st_birthtimespec.tv_nsec)};
}

}  // namespace palvo_platform::birth_time
