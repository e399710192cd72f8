// The desktop shell's handlers: setup with the tray icon and its menu, the
// main window's close, reopen and second-launch behaviour, and navigation.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "webview/app.hpp"
#include "webview/single_instance.hpp"

namespace palvo_desktop_lib::shell {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kTrayId = "palvo-tray";
inline constexpr const char* kNavigateEvent = "palvo://navigate";
// How long quitting waits for running jobs to stop after cancelling them, so
// a deletion still writes the history that makes its Trash moves undoable.
inline constexpr std::chrono::milliseconds kQuitGrace{2000};

// The tray menu: open, separator, the three pages, separator, quit; labels in Chinese only.
[[nodiscard]] std::vector<webview::MenuItem> tray_menu();

// The setup step: creates the tray, routes SIGTERM and SIGINT to the quit
// path (end_on_signals), then starts the start-up update check without
// waiting for it. Fails with the tray's error. Main thread.
[[nodiscard]] webview::Result<void> setup_shell(const webview::AppHandle& app);
// Builds the tray icon "palvo-tray" from the default window icon, with the
// menu opening on a left click. Fails with missing_icon_error() when the
// application has no default window icon, or with the framework's error.
[[nodiscard]] webview::Result<void> create_tray(const webview::AppHandle& app);
// "open" shows the window, "cleanup", "applications" and "purge" navigate
// there, "quit" asks to exit with 0; any other id does nothing.
void handle_tray_menu(const webview::AppHandle& app, const webview::MenuEvent& event);
// A close request of any window hides it instead.
void handle_close_request(const webview::WindowHandle& window, webview::WindowEvent& event);
// The run events: a reopen while no window is visible shows the main window;
// at exit, running jobs and update transfers are cancelled and given
// kQuitGrace to end, and the signals stop reaching the application.
void handle_reopen(const webview::AppHandle& app, webview::RunEvent& event);
// A later launch of the program: shows the main window; its arguments are not used.
void handle_second_launch(const webview::AppHandle& app,
                          const webview::single_instance::Launch& launch);
// Shows, unminimizes and focuses the window "main"; nothing when there is none.
// Failures are ignored. Any thread.
void show_main_window(const webview::AppHandle& app);
// show_main_window, then emits "palvo://navigate" with the page id to every listener.
void navigate_to(const webview::AppHandle& app, std::string_view page);
// From now on SIGTERM and SIGINT ask `app` to exit with 0, the tray's quit
// (jobs cancelled and waited for, the instance socket removed); a second one
// while it quits ends the process as the signal would. Once the application
// has ended (or before any was given) they do what they do by default.
// Installs the handlers and their watching thread once per process.
void end_on_signals(const webview::AppHandle& app);

// "asset not found: default window icon".
[[nodiscard]] webview::Error missing_icon_error();

}  // namespace palvo_desktop_lib::shell
