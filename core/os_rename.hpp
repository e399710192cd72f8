// Renaming that never replaces what already exists at the destination.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace palvo_core::os {

// Renames `from` to `to` in one step, failing instead of replacing an existing
// entry at `to` (a dangling symbolic link counts as existing). Fails with
// PalvoError::io for `to` (EEXIST) when it is occupied, and PalvoError::io for
// `from` for every other failure (missing source, another volume, a file
// system without support for the exclusive rename). Does not block beyond
// the system call.
[[nodiscard]] Result<void> rename_noreplace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// The same between entries named relative to open folders, so that no link on
// the way to either folder is followed at the moment of the rename. `from` and
// `to` are only used in the error.
[[nodiscard]] Result<void> rename_noreplace_at(int from_dir, const char* from_name, int to_dir,
                                               const char* to_name,
                                               const std::filesystem::path& from,
                                               const std::filesystem::path& to);

}  // namespace palvo_core::os
