// Marks a downloaded file as coming from the network, so that the system asks
// the user before anything in it runs. One file per OS implements it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace palvo_updater::os {

// Gives `file` the system's quarantine mark (on macOS the extended attribute
// com.apple.quarantine, naming Palvo as the program that downloaded it);
// nothing where the system has no such mark. Fails with the system error's
// text. Blocks on one file-system call.
[[nodiscard]] std::expected<void, std::string> quarantine(const std::filesystem::path& file);

}  // namespace palvo_updater::os
