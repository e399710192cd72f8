// Linux names the running executable through the link /proc/self/exe.
#include <system_error>

#include "core/error.hpp"
#include "updater/executable_path.hpp"

namespace palvo_updater::os {

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(palvo_core::error::IoError::from_error_code(ec).text());
    return path;
}

}  // namespace palvo_updater::os
