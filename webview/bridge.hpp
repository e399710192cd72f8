// The script bridge that every page of the application's own scheme gets
// before its own scripts run, and the shapes of its messages.
#pragma once

#include <string>
#include <string_view>

namespace webview::bridge {

// The global object of the bridge in the page.
inline constexpr const char* kGlobal = "__WEBVIEW__";
// The name under which the page posts messages to the native side
// (window.webkit.messageHandlers.<name>).
inline constexpr const char* kHandler = "webview";
// The data attribute that marks window-drag regions.
inline constexpr const char* kDragAttribute = "data-drag-region";

// The bridge script for pages served from `scheme`. It installs itself only
// in the top frame and only while the page's protocol is `scheme`.
[[nodiscard]] std::string script(std::string_view scheme);

// The expression that hands one message text to the page's bridge.
[[nodiscard]] std::string receive_call(std::string_view message_text);

}  // namespace webview::bridge
