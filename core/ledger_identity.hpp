// The part of an item's identity each system keeps in a way of its own.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace palvo_core::ledger {

// The generation of the inode of `p` (whose status is `st`, not following a
// final link): a number the file system changes each time it hands the inode
// number out again, so that a new entry on an old inode is told apart. None
// where the file system keeps none, or it cannot be read (a file that cannot
// be opened, a system that keeps it from the user). Blocks on an open and an
// ioctl or a status call.
[[nodiscard]] std::optional<std::uint64_t> file_generation(const std::filesystem::path& p,
                                                           const struct stat& st);

}  // namespace palvo_core::ledger
