// macOS names the running executable through dyld; links in it are resolved.
#include <mach-o/dyld.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/error.hpp"
#include "updater/executable_path.hpp"

namespace palvo_updater::os {

// Asks dyld for the running program's path, has realpath resolve the links in it, and returns the
// result or the system error's text.
std::expected<std::filesystem::path, std::string> current_executable() {
    std::uint32_t size = PATH_MAX;
    std::vector<char> buffer(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        // The failed first call has written the length it needs into size, so the second try gets
        // a buffer that fits.
        buffer.resize(size);
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
            return std::unexpected(palvo_core::error::IoError::from_errno(ENAMETOOLONG).text());
        }
    }
    char* resolved = ::realpath(buffer.data(), nullptr);
    if (resolved == nullptr)
        return std::unexpected(palvo_core::error::IoError::from_errno(errno).text());
    std::filesystem::path path(resolved);
    // realpath allocated this string because it was given no buffer; the path holds its own copy
    // by now.
    std::free(resolved);
    return path;
}

}  // namespace palvo_updater::os
