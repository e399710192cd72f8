// The lock of an entry on macOS: the user's and the system's flags of its status.
#include <sys/stat.h>

#include "core/fs_locked.hpp"

namespace palvo_core::fs::native {

bool is_locked(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return (st.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND)) != 0;
}

}  // namespace palvo_core::fs::native
