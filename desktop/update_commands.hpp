// The six update commands of the interface over the updater's core: the
// managed UpdateState, publishing through the application, and the bodies.
#pragma once

#include "updater/status.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::update {

using Json = palvo_updater::status::Json;
using palvo_updater::status::UpdateState;
using palvo_updater::status::UpdateStatus;

// What a check answers while this build does not fetch the release feed.
inline constexpr const char* kChecksUnavailable = "Update checks are not available in this build.";

// Stores the status in the application's UpdateState (when one is registered
// and its lock is sound), emits it as update://status (a failed emission is
// ignored) and gives it back.
UpdateStatus publish(const webview::AppHandle& app, UpdateStatus status);

// The command bodies. The dispatcher runs update_status and update_clear on
// its own thread and the other four as tasks; each answers through the call.
void update_check(const webview::Invocation& call);
void update_status(const webview::Invocation& call);
void update_download(const webview::Invocation& call);
void update_install(const webview::Invocation& call);
void update_clear(const webview::Invocation& call);
void set_update_check_enabled(const webview::Invocation& call);

// The start-up check: starts as a task and returns at once. The check itself
// is not built yet, so the task does nothing.
void spawn_startup_check(const webview::AppHandle& app);

}  // namespace palvo_desktop_lib::update
