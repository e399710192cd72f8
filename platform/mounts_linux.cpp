// The mount table on Linux: the records of /proc/self/mounts.
#include <mntent.h>
#include <stdio.h>

#include <array>

#include "platform/volumes.hpp"

namespace palvo_platform::volumes {

std::vector<RawMount> read_mount_table() {
    std::vector<RawMount> out;
    FILE* table = ::setmntent("/proc/self/mounts", "re");
    if (table == nullptr) return out;
    // The reentrant reader keeps its strings in our buffer, so concurrent
    // callers do not share state.
    std::array<char, 8192> buffer{};
    struct mntent record {};
    while (::getmntent_r(table, &record, buffer.data(), static_cast<int>(buffer.size())) !=
           nullptr) {
        out.push_back({record.mnt_dir != nullptr ? record.mnt_dir : "",
                       record.mnt_fsname != nullptr ? record.mnt_fsname : "",
                       record.mnt_type != nullptr ? record.mnt_type : ""});
    }
    ::endmntent(table);
    return out;
}

}  // namespace palvo_platform::volumes
