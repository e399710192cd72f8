// Where the running program's executable lies, as the operating system reports it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace palvo_updater::os {

// The running executable's path. Fails with the system error's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace palvo_updater::os
