// The modification time of a status record, which each system keeps under a field name of its own.
#pragma once

#include <sys/stat.h>

#include <cstdint>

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

}  // namespace palvo_core::file_time
