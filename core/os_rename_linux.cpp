// Exclusive rename on Linux through renameat2 with RENAME_NOREPLACE.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "core/os_rename.hpp"

namespace palvo_core::os {

// Leaves the check for an existing target to the kernel as part of the rename itself, so no other
// process can create the target between a check and the move.
Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // Saved at once, since building the error may change errno.
    const int err = errno;
    return fail(PalvoError::io_errno(err == EEXIST ? to : from, err));
}

Result<void> rename_noreplace_at(int from_dir, const char* from_name, int to_dir,
                                 const char* to_name, const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // Only EEXIST concerns the target; other failures are reported for the source.
    return fail(PalvoError::io_errno(err == EEXIST ? to : from, err));
}

}  // namespace palvo_core::os
