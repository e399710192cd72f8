// The times of a file that each system keeps in a way of its own: the
// modification and change times of a status record, and the moment an entry
// was made.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace palvo_core::file_time {

// A point in time as whole seconds since 1970-01-01 UTC (negative before
// 1970) and the nanoseconds within that second.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The last modification time that `st` records, to the nanosecond where the
// file system keeps it. Never fails and never blocks.
[[nodiscard]] Timestamp modified(const struct stat& st);

// The last change of the entry itself that `st` records (its status: a
// rename or move, a new link, its mode, as well as its contents), to the
// nanosecond where the file system keeps it. Never fails and never blocks.
[[nodiscard]] Timestamp changed(const struct stat& st);

enum class Follow { Links, NoLinks };

// When the entry `p` came into being (its birth or creation time); with
// NoLinks a final symbolic link is the entry asked about. None when the file
// system keeps no such time or the status cannot be read. No two entries that
// live on one file system at different moments share it, unlike an inode
// number, which the system hands out again once an entry is gone. Blocks on
// one status call.
[[nodiscard]] std::optional<Timestamp> born(const std::filesystem::path& p, Follow follow);

}  // namespace palvo_core::file_time
