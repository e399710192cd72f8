// Start-up: the registrations in their order, the context built on a thread
// with an 8 MiB stack, the application built and its event loop run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/app.hpp"
#include "desktop/context/context.hpp"
#include "desktop/shell/page_recovery.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/update_commands.hpp"
#include "webview/app.hpp"
#include "webview/plugins.hpp"
#include "webview/single_instance.hpp"

namespace palvo_desktop_lib {

inline constexpr int kFatalStatus = 101;

// What the process supplies to the assembly; the shipped program fills it
// with this machine's parts, the test program with a fixture's.
struct StartupParts {
    // Builds AppState (its sampler takes the first reading on this thread).
    std::function<std::shared_ptr<app::AppState>()> make_state;
    // Builds UpdateState; none: the updater's own seams (curl, the release
    // key, the clock and the install's programs of this machine).
    std::function<std::shared_ptr<update::UpdateState>()> make_update_state;
    webview::dialog::Picker picker;
    webview::opener::Launcher launcher;
    webview::single_instance::Options instance = webview::single_instance::default_options();
    // The clock of the window-event handler (shell::window_events).
    std::function<shell::Instant()> now = std::chrono::steady_clock::now;
};

// Registers, in this order: the single-instance, dialog and opener plugins,
// the window-event handler (close requests, ended page processes), AppState, UpdateState, the
// command handler, setup and the run-event handler. `Builder` is webview::AppBuilder or a test's
// recorder.
template <class Builder>
void register_parts(Builder& builder, StartupParts parts) {
    builder.plugin(
        webview::single_instance::plugin(&shell::handle_second_launch, std::move(parts.instance)));
    builder.plugin(webview::dialog::plugin(std::move(parts.picker)));
    builder.plugin(webview::opener::plugin(std::move(parts.launcher)));
    builder.on_window_event(shell::window_events(std::move(parts.now)));
    builder.manage(parts.make_state());
    builder.manage(parts.make_update_state ? parts.make_update_state()
                                           : std::make_shared<update::UpdateState>());
    builder.invoke_handler(&app::handle_invoke);
    builder.setup(&shell::setup_shell);
    builder.on_run_event(&shell::handle_reopen);
}

// Runs `work` on a new thread with an 8 MiB stack and waits for it. Fails
// with "unable to create thread with 8MiB stack: {system error}".
[[nodiscard]] std::expected<void, std::string> run_on_big_stack(const std::function<void()>& work);

// The context of this build (embedded assets and icon), built on the
// big-stack thread. Defined with the embedded data (palvo_embedded).
[[nodiscard]] std::expected<context::AppContext, std::string> build_context();

using ContextBuilder = std::function<std::expected<context::AppContext, std::string>()>;

// Registers the parts, builds the context with `make_context`, then builds
// and runs the application on `backend`. Answers the exit code: the one
// asked for, 0 after handing over to a running instance, 101 after a failure
// (its message already on standard error). Blocks for the whole run.
[[nodiscard]] int run_application(StartupParts parts, std::unique_ptr<webview::Backend> backend,
                                  const ContextBuilder& make_context);

// The shipped program's start-up on this machine; never returns.
[[noreturn]] void run();

// Ends the process with `code` at once, without waiting for tasks.
[[noreturn]] void end_process(int code);

}  // namespace palvo_desktop_lib
