// Mounted volumes: the mount table as text, capacities, and the display list.
#include "platform/volumes.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_platform::volumes {

namespace {

using namespace std::string_view_literals;

// Pseudo, system and network file systems, compared in lower case.
constexpr std::array kSkippedTypes = {
    "devfs"sv,   "autofs"sv,     "devtmpfs"sv,   "proc"sv,        "sysfs"sv,    "cgroup"sv,
    "cgroup2"sv, "tmpfs"sv,      "ramfs"sv,      "overlay"sv,     "squashfs"sv, "debugfs"sv,
    "tracefs"sv, "securityfs"sv, "pstore"sv,     "binfmt_misc"sv, "configfs"sv, "fusectl"sv,
    "mqueue"sv,  "hugetlbfs"sv,  "rpc_pipefs"sv, "nsfs"sv,        "msdos"sv,    "anon:osd"sv,
    "smb"sv,     "afpfs"sv,      "webdav"sv,     "nfs"sv,
};

// Turns raw mount records into the list of volumes to display. Data runs from read_mount_table
// through mount_entries, which makes the bytes valid text, to volumes_from_mounts, which sorts,
// filters, asks for capacities and builds the result. mount_points branches off before the text
// step and keeps the raw bytes. The table and the capacity lookup can be passed in, and the
// shorter overloads plug in the system's own. No state is kept between calls.
bool skipped_type(std::string_view fs_type) {
    std::string lower = palvo_core::unicode::to_lower(fs_type);
    return std::find(kSkippedTypes.begin(), kSkippedTypes.end(), lower) != kSkippedTypes.end();
}

// Caps the product at UINT64_MAX, because a wrapped one could look like a tiny disk, or like the
// zero total that statvfs_for rejects.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

std::vector<MountEntry> mount_entries(const std::vector<RawMount>& table) {
    std::vector<MountEntry> out;
    out.reserve(table.size());
    for (const auto& raw : table) {
        if (raw.mount_point.empty()) continue;
        out.push_back({palvo_core::unicode::lossy_utf8(raw.mount_point),
                       palvo_core::unicode::lossy_utf8(raw.device),
                       palvo_core::unicode::lossy_utf8(raw.fs_type)});
    }
    return out;
}

std::vector<MountEntry> mount_entries() { return mount_entries(read_mount_table()); }

std::vector<std::filesystem::path> mount_points(const std::vector<RawMount>& table) {
    std::vector<std::filesystem::path> out;
    out.reserve(table.size());
    for (const auto& raw : table) {
        // No text conversion here, so a name that is not valid UTF-8 still leads to the same
        // directory. Repeated mount points stay repeated.
        if (!raw.mount_point.empty()) out.emplace_back(raw.mount_point);
    }
    return out;
}

std::string c_buffer_to_string(std::span<const char> buffer) {
    std::size_t length = std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin();
    return palvo_core::unicode::lossy_utf8(std::string_view(buffer.data(), length));
}

std::optional<Capacity> statvfs_for(const std::string& mount_point) {
    // c_str() would end at the inner NUL, so "/\0tmp" would return the figures of "/".
    if (mount_point.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs figures {};
    if (::statvfs(mount_point.c_str(), &figures) != 0) return std::nullopt;
    std::uint64_t total = saturating_mul(figures.f_blocks, figures.f_frsize);
    if (total == 0) return std::nullopt;
    return Capacity{total, saturating_mul(figures.f_bavail, figures.f_frsize)};
}

std::vector<palvo_core::Volume> volumes_from_mounts(const std::vector<MountEntry>& entries,
                                                    const CapacityOf& capacity_of) {
    std::vector<const MountEntry*> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) ordered.push_back(&entry);
    // Order decides the result below: of two entries with equal figures the first is kept, and the
    // Data volume depends on what is already listed. Being stable, the sort leaves records with
    // equal mount points in table order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const MountEntry* a, const MountEntry* b) {
        bool a_other = a->mount_point != "/";
        bool b_other = b->mount_point != "/";
        if (a_other != b_other) return !a_other;
        return palvo_core::paths::less(a->mount_point, b->mount_point);
    });

    std::vector<palvo_core::Volume> out;
    std::vector<Capacity> seen;
    for (const MountEntry* entry : ordered) {
        const std::string& mount = entry->mount_point;
        if (skipped_type(entry->fs_type)) continue;
        // Data stands in only while nothing has been listed, for example when "/" has no figures.
        // Once "/" is in the list, Data is dropped like its siblings.
        if (mount.starts_with("/System/Volumes/") &&
            !(mount == "/System/Volumes/Data" && out.empty())) {
            continue;
        }
        // Asked after the filters because statvfs can block; the entries dropped above cost no
        // call.
        std::optional<Capacity> figures = capacity_of(mount);
        if (!figures) continue;
        // Total and free must both match, as they can for APFS volumes that share one container's
        // space.
        if (std::find(seen.begin(), seen.end(), *figures) != seen.end()) continue;
        seen.push_back(*figures);

        // As written: "/mnt/.." names no volume of its own, and is not the root either.
        const bool is_root = palvo_core::paths::components(mount) == std::vector<std::string>{"/"};
        palvo_core::Volume volume;
        // A path without a last component, such as "/mnt/..", is named by its whole mount point.
        volume.name =
            is_root ? "Macintosh HD" : palvo_core::paths::last_component(mount).value_or(mount);
        volume.mount_point = mount;
        volume.total = palvo_core::Bytes{figures->total};
        volume.free = palvo_core::Bytes{figures->free};
        volume.is_root = is_root;
        volume.is_removable = mount.starts_with("/Volumes/") ||
                              entry->device.find("/media/") != std::string::npos ||
                              entry->device.starts_with("/dev/mmcblk");
        volume.filesystem = entry->fs_type;
        out.push_back(std::move(volume));
    }
    return out;
}

std::vector<palvo_core::Volume> volumes_from_mounts(const std::vector<MountEntry>& entries) {
    return volumes_from_mounts(entries, statvfs_for);
}

}  // namespace palvo_platform::volumes
