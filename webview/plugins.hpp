// The native-dialog and opener plugins; the windowing system's part of each
// comes in as a function, so tests and other backends can supply their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/app.hpp"

namespace webview {

namespace dialog {

inline constexpr const char* kOpen = "webview:dialog.open";
inline constexpr const char* kSave = "webview:dialog.save";

enum class Kind { Open, Save };

// The page's `options` record (camelCase keys, every one optional).
struct Options {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// Shows a picker over the window `window` and returns at once; calls `done`
// exactly once, on the main thread, with the chosen paths (none when cancelled).
using Picker = std::function<void(const std::string& window, Kind kind, const Options& options,
                                  std::function<void(std::vector<std::string>)> done)>;

// Answers open with a path, a list of paths when `multiple`, or null when the
// user cancelled; save with a path or null.
[[nodiscard]] std::unique_ptr<Plugin> plugin(Picker picker);

}  // namespace dialog

namespace opener {

inline constexpr const char* kOpenUrl = "webview:opener.open_url";
inline constexpr const char* kOpenPath = "webview:opener.open_path";
inline constexpr const char* kReveal = "webview:opener.reveal_item_in_dir";

// The system's part: each starts the action and returns; none blocks for long.
struct Launcher {
    std::function<Result<void>(const std::string& url)> open_url;
    std::function<Result<void>(const std::string& path)> open_path;
    std::function<Result<void>(const std::string& path)> reveal;
};

// URLs the page may open ("*" matches any run of characters).
struct Scope {
    std::vector<std::string> urls{"mailto:*", "tel:*", "http://*", "https://*"};
};

// A URL outside the scope is refused with "Not allowed to open url {url}";
// paths to open or reveal must be absolute.
[[nodiscard]] std::unique_ptr<Plugin> plugin(Launcher launcher, Scope scope = {});

}  // namespace opener

}  // namespace webview
