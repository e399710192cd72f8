// What the shell does when the process behind a window's page ends: the page
// is loaded again, and when it ends again soon after, a plain error page
// takes its place instead of reloading in a loop.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "webview/app.hpp"

namespace palvo_desktop_lib::shell {

// A second end this soon after a reload shows the error page.
inline constexpr std::chrono::seconds kPageRetryWindow{10};

using Instant = std::chrono::steady_clock::time_point;

// The decision for one window. Invariant: once it has answered ErrorPage it
// answers Nothing ever after (the error page stays until Palvo is started
// again).
class PageRecovery {
  public:
    enum class Step { Reload, ErrorPage, Nothing };

    // The page's process ended at `now`: Reload, unless the previous reload
    // was at most kPageRetryWindow earlier (ErrorPage) or the error page is
    // shown already (Nothing).
    [[nodiscard]] Step page_ended(Instant now);

  private:
    std::optional<Instant> reloaded_at_;
    bool failed_ = false;
};

// The plain page shown in place of the interface, in the interface's
// language ("en" or "zh"): it says the window stopped working and how to
// start Palvo again. Runs no script.
[[nodiscard]] std::string error_page(std::string_view language);

// The language the interface starts in, as the page's start-up asks for it
// (the settings, then the environment and the system). May run a system
// tool for a few seconds.
[[nodiscard]] std::string interface_language();

// The window-event handler: close requests hide the window
// (handle_close_request); when a window's page process ends, the page is
// reloaded (the application's state is untouched, and the page comes back on
// the page it showed), or after a second end within kPageRetryWindow the
// error page in `language()` is shown. `now` is the clock. Main thread.
[[nodiscard]] webview::WindowEventHandler window_events(
    std::function<Instant()> now = std::chrono::steady_clock::now,
    std::function<std::string()> language = interface_language);

}  // namespace palvo_desktop_lib::shell
