// macOS: the com.apple.quarantine attribute, as a browser writes it: the
// "downloaded" flag, the time in hexadecimal seconds and the program's name.
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/error.hpp"
#include "updater/quarantine.hpp"

namespace palvo_updater::os {

std::expected<void, std::string> quarantine(const std::filesystem::path& file) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    char value[64];
    const int length = std::snprintf(value, sizeof value, "0081;%08llx;Palvo;",
                                     static_cast<unsigned long long>(seconds));
    if (::setxattr(file.c_str(), "com.apple.quarantine", value, static_cast<std::size_t>(length), 0,
                   XATTR_NOFOLLOW) != 0) {
        return std::unexpected(palvo_core::error::IoError::from_errno(errno).text());
    }
    return {};
}

}  // namespace palvo_updater::os
