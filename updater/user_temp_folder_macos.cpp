// macOS gives each user a temporary folder of its own through confstr.
#include <unistd.h>

#include <string>

#include "updater/user_temp_folder.hpp"

namespace palvo_updater::os {

std::optional<std::filesystem::path> user_temp_folder() {
    const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string buffer(size, '\0');
    if (::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer.data(), buffer.size()) == 0) return std::nullopt;
    buffer.resize(size - 1);
    if (buffer.empty()) return std::nullopt;
    return std::filesystem::path(buffer);
}

}  // namespace palvo_updater::os
