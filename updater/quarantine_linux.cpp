// Linux has no quarantine mark: downloaded files are not marked.
#include "updater/quarantine.hpp"

namespace palvo_updater::os {

std::expected<void, std::string> quarantine(const std::filesystem::path& /*file*/) { return {}; }

}  // namespace palvo_updater::os
