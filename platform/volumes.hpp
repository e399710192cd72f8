// Mounted volumes: the mount table, each volume's capacity, and the display
// list made from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace palvo_platform::volumes {

// One record of the mount table as the system gives it: raw bytes.
struct RawMount {
    std::string mount_point;
    std::string device;
    std::string fs_type;
};

// One record of the mount table as text (invalid UTF-8 replaced).
struct MountEntry {
    std::string mount_point;
    std::string device;
    std::string fs_type;

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// A volume's size and the space left to unprivileged users, in bytes.
struct Capacity {
    std::uint64_t total = 0;
    std::uint64_t free = 0;

    friend bool operator==(const Capacity&, const Capacity&) = default;
};

// Where the mount table and the capacity of a mount point come from; tests
// replace the system's answers with recorded ones.
using MountTable = std::function<std::vector<RawMount>()>;
using CapacityOf = std::function<std::optional<Capacity>(const std::string& mount_point)>;

// The system's mount table, in its order, read without waiting on any file
// system; empty when it cannot be read. One implementation per OS.
[[nodiscard]] std::vector<RawMount> read_mount_table();

// The table's records as text; records whose mount point is empty are left out.
[[nodiscard]] std::vector<MountEntry> mount_entries(const std::vector<RawMount>& table);
// The system's mount table as text. Never fails; an unreadable table is empty.
[[nodiscard]] std::vector<MountEntry> mount_entries();

// Every non-empty mount point of the table as a path of its own bytes.
[[nodiscard]] std::vector<std::filesystem::path> mount_points(const std::vector<RawMount>& table);

// The bytes up to the first NUL (the whole buffer without one) as lossy UTF-8.
[[nodiscard]] std::string c_buffer_to_string(std::span<const char> buffer);

// Blocks times fragment size, and available blocks times fragment size, from
// statvfs; none when the text holds a NUL, the call fails or the total is 0.
// Blocks while the file system answers.
[[nodiscard]] std::optional<Capacity> statvfs_for(const std::string& mount_point);

// The display list: pseudo and system file systems, the system's own volumes
// below "/System/Volumes/" and storage already listed (same figures) left out;
// "/" first, then by mount point. `capacity_of` answers for each mount point
// that passes the type and folder tests.
[[nodiscard]] std::vector<palvo_core::Volume> volumes_from_mounts(
    const std::vector<MountEntry>& entries, const CapacityOf& capacity_of);
// The same with the figures of statvfs.
[[nodiscard]] std::vector<palvo_core::Volume> volumes_from_mounts(
    const std::vector<MountEntry>& entries);

}  // namespace palvo_platform::volumes
