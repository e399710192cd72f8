// The per-user temporary folder the operating system reports, where it has one.
#pragma once

#include <filesystem>
#include <optional>

namespace palvo_updater::os {

[[nodiscard]] std::optional<std::filesystem::path> user_temp_folder();

}  // namespace palvo_updater::os
