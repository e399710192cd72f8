// When a file came into being: its creation time where the system records one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/file_time.hpp"

namespace palvo_platform::birth_time {

// A point in time as seconds and nanoseconds since 1970-01-01 UTC; seconds are
// negative before 1970.
using FileTime = palvo_core::file_time::Timestamp;

// The creation time of `p` (links followed), or its modification time when the
// system or the file system keeps no creation time. None when the metadata
// cannot be read. Blocks on one status call.
[[nodiscard]] std::optional<FileTime> created_or_modified(const std::filesystem::path& p);

}  // namespace palvo_platform::birth_time
