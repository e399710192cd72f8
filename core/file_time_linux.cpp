// Modification times on Linux: struct stat holds them in st_mtim.
#include "core/file_time.hpp"

namespace palvo_core::file_time {

Timestamp modified(const struct stat& st) {
    return Timestamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace palvo_core::file_time
