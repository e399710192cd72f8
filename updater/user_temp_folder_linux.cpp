// Linux reports no per-user temporary folder besides TMPDIR.
#include "updater/user_temp_folder.hpp"

namespace palvo_updater::os {

std::optional<std::filesystem::path> user_temp_folder() { return std::nullopt; }

}  // namespace palvo_updater::os
