// The web-view framework's error type and its result alias.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace webview {

enum class ErrorKind {
    AssetNotFound,  // an asset or icon that the application asked for is missing
    Setup,          // the setup step failed
    Plugin,         // a plugin failed to initialise
    Window,         // a window request failed or named no window
    Tray,           // the tray icon or its menu could not be made
    Io,             // a system call failed
    Runtime,        // the event loop or the task runtime is not available
    Other,
};

// A failure of the framework: a kind and one English sentence.
class Error {
  public:
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    // "asset not found: {key}".
    static Error asset_not_found(std::string_view key);
    // "error encountered during setup hook: {text}".
    static Error setup(std::string_view text);
    // "{what}: {strerror(errnum)} (os error {errnum})".
    static Error io(std::string_view what, int errnum);
    static Error window_not_found(std::string_view label);
    static Error other(std::string message) { return {ErrorKind::Other, std::move(message)}; }

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    [[nodiscard]] const std::string& message() const { return message_; }

    friend bool operator==(const Error&, const Error&) = default;

  private:
    ErrorKind kind_;
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace webview
