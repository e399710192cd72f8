// Constructors of the framework's errors.
#include "webview/error.hpp"

#include <cstring>

namespace webview {

// Each factory fixes the error's kind and copies its arguments into one owned sentence; io with
// "open" and ENOENT gives "open: No such file or directory (os error 2)" on Linux.
Error Error::asset_not_found(std::string_view key) {
    return {ErrorKind::AssetNotFound, "asset not found: " + std::string(key)};
}

Error Error::setup(std::string_view text) {
    return {ErrorKind::Setup, "error encountered during setup hook: " + std::string(text)};
}

Error Error::io(std::string_view what, int errnum) {
    return {ErrorKind::Io, std::string(what) + ": " + std::strerror(errnum) + " (os error " +
                               std::to_string(errnum) + ")"};
}

Error Error::window_not_found(std::string_view label) {
    return {ErrorKind::Window, "window not found: " + std::string(label)};
}

}  // namespace webview
