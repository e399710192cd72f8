// The Full Disk Access probe and the way to its settings page.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "desktop/opener.hpp"

namespace palvo_desktop_lib::permissions {

enum class FullDiskAccess { Granted, Denied, Unknown };

// "granted", "denied", "unknown".
[[nodiscard]] std::string_view wire_name(FullDiskAccess access);

// The answer of permission_status: {"fullDiskAccess": ...}.
struct PermissionStatus {
    FullDiskAccess full_disk_access = FullDiskAccess::Unknown;
};

void to_json(nlohmann::ordered_json& j, const PermissionStatus& status);

// Protected locations below the home folder, probed in this order.
inline constexpr std::array<std::string_view, 4> kProbeLocations = {
    "Library/Application Support/com.apple.TCC/TCC.db",
    "Library/Safari",
    "Library/Mail",
    "Library/Messages",
};

// The settings page that lists the programs with Full Disk Access.
inline constexpr const char* kFullDiskAccessAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// Granted when one location below `home` could be read (listed or opened),
// else Denied when one refused access, else Unknown (a missing location
// proves nothing). Reads the file system; never fails.
[[nodiscard]] PermissionStatus probe(const std::filesystem::path& home);

// Opens the Full Disk Access settings through the opener and waits; fails with
// "Could not open Full Disk Access settings: {}" when it cannot be started and
// "Could not open Full Disk Access settings." when it ends unsuccessfully.
[[nodiscard]] std::expected<void, palvo_core::Message> open_full_disk_access_settings(
    opener::Opener& opener);

}  // namespace palvo_desktop_lib::permissions
