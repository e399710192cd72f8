// Exclusive rename on macOS through renamex_np with RENAME_EXCL.
#include <stdio.h>

#include <cerrno>

#include "core/os_rename.hpp"

namespace palvo_core::os {

// Passes the exclusive flag to the system call, so that the test for an existing target and the
// rename are one step, and turns a failure into an error naming one path.
Result<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) {
        return {};
    }
    // Copied before any other call can overwrite errno.
    const int err = errno;
    return fail(PalvoError::io_errno(err == EEXIST ? to : from, err));
}

Result<void> rename_noreplace_at(int from_dir, const char* from_name, int to_dir,
                                 const char* to_name, const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    if (::renameatx_np(from_dir, from_name, to_dir, to_name, RENAME_EXCL) == 0) return {};
    const int err = errno;
    // An occupied target blames `to`; any other failure blames `from`.
    return fail(PalvoError::io_errno(err == EEXIST ? to : from, err));
}

}  // namespace palvo_core::os
