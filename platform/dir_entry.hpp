// How the platform's folder listings judge an entry's type.
#pragma once

#include <filesystem>
#include <system_error>

namespace palvo_platform {

// True when the listed entry is a folder by its own type, so a link is never
// a folder; only when that type cannot be read is the path tested through links.
inline bool entry_is_folder(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    const std::filesystem::file_status own = entry.symlink_status(ec);
    if (!ec) return std::filesystem::is_directory(own);
    std::error_code follow_ec;
    return std::filesystem::is_directory(entry.path(), follow_ec);
}

}  // namespace palvo_platform
