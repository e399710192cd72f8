// The six update commands of the interface over the updater's core: the
// managed UpdateState, publishing through the application, the bodies, the
// start-up check and the exit after a hand-off.
#pragma once

#include <chrono>

#include "updater/status.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::update {

using Json = palvo_updater::status::Json;
using palvo_updater::status::UpdateState;
using palvo_updater::status::UpdateStatus;

// How long the program runs on after a hand-off started, so that the
// install's answer still reaches the interface.
inline constexpr std::chrono::milliseconds kExitDelay{600};
inline constexpr const char* kInstallPending =
    "An update is already being installed; Palvo is about to restart.";

// Stores the status in the application's UpdateState (when one is registered
// and its lock is sound), emits it as update://status (a failed emission is
// ignored) and gives it back.
UpdateStatus publish(const webview::AppHandle& app, UpdateStatus status);

// One check: the feed fetched and read on the pool for blocking work, then
// its status ("error" for any failure) published and answered. Never fails.
// Blocks until the check has ended.
UpdateStatus run_check(const webview::AppHandle& app);

// The command bodies. The dispatcher runs update_status and update_clear on
// its own thread and the other four as tasks; each answers through the call.
void update_check(const webview::Invocation& call);
void update_status(const webview::Invocation& call);
void update_download(const webview::Invocation& call);
void update_install(const webview::Invocation& call);
void update_clear(const webview::Invocation& call);
void set_update_check_enabled(const webview::Invocation& call);

// The start-up check: starts a task and returns at once. The task checks
// when updates.json allows it on today's UTC day (the state's clock), and
// records the day first.
void spawn_startup_check(const webview::AppHandle& app);

// Starts a thread that waits `delay`, then asks the application to exit with
// 0, the tray's quit: the shell then cancels running jobs and waits for them.
// Returns at once. Throws std::system_error when no thread can be started.
void quit_for_update(const webview::AppHandle& app, std::chrono::milliseconds delay = kExitDelay);

}  // namespace palvo_desktop_lib::update
