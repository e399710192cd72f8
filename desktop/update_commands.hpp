// The seven update commands of the interface over the updater's core: the
// managed UpdateState, publishing through the application, the bodies, the
// start-up check and the exit after a hand-off.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "desktop/args.hpp"
#include "desktop/job.hpp"
#include "updater/status.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::update {

using Json = palvo_updater::status::Json;
using palvo_updater::status::UpdateState;
using palvo_updater::status::UpdateStatus;

// How long the program runs on after a hand-off started, so that the
// install's answer still reaches the interface.
inline constexpr std::chrono::milliseconds kExitDelay{600};
// How long Discard and quitting wait for a cancelled transfer to end.
inline constexpr std::chrono::seconds kStopGrace{5};

// Stores the status in the application's UpdateState (when one is registered
// and its lock is sound), emits it as update://status (a failed emission is
// ignored) and gives it back.
UpdateStatus publish(const webview::AppHandle& app, UpdateStatus status);

// One check: ends the transfers that run now (an earlier check, a
// download), fetches and reads the feed on the pool for blocking work, then
// publishes and answers its status ("error" for any failure). A check that a
// later one cancelled publishes nothing and answers an "error" status saying
// so. Never fails. Blocks until the check has ended.
UpdateStatus run_check(const webview::AppHandle& app);

// Ends every transfer that runs now (curl's process group, its partial
// file) and waits until they have ended or the deadline has passed. For
// Discard and quitting. Blocks.
void stop_transfers(const webview::AppHandle& app, std::chrono::steady_clock::time_point deadline);

struct UpdateCheckSwitchArgs {
    bool enabled = false;
    static app::ArgsRead<UpdateCheckSwitchArgs> read(const webview::Invocation& call) {
        return app::read_fields(call, app::field("enabled", &UpdateCheckSwitchArgs::enabled));
    }
};

// The command bodies. The dispatcher runs update_status on its own thread and
// the other six as tasks. update_clear ends a running download (removing
// its file) before it forgets the status.
app::Answer update_check(const app::NoArgs& args, app::CommandContext& context);
// The interface's automatic check, under the start-up check's daily rule
// (check::claim_daily_check): when today's automatic check is still to run,
// runs update_check and answers its status; otherwise asks the feed nothing
// and answers the stored status, or null when none is known.
app::Answer update_auto_check(const app::NoArgs& args, app::CommandContext& context);
app::Answer update_status(const app::NoArgs& args, app::CommandContext& context);
app::Answer update_download(const app::NoArgs& args, app::CommandContext& context);
app::Answer update_install(const app::NoArgs& args, app::CommandContext& context);
app::Answer update_clear(const app::NoArgs& args, app::CommandContext& context);
app::Answer set_update_check_enabled(const UpdateCheckSwitchArgs& args,
                                     app::CommandContext& context);

// The start-up check: starts a task and returns at once. The task checks
// when today's automatic check is still to run (check::claim_daily_check on
// the state's clock), which records the day first.
void spawn_startup_check(const webview::AppHandle& app);

// Starts a thread that waits `delay`, then asks the application to exit with
// 0, the tray's quit: the shell then cancels running jobs and waits for them.
// Returns at once. Throws std::system_error when no thread can be started.
void quit_for_update(const webview::AppHandle& app, std::chrono::milliseconds delay = kExitDelay);

}  // namespace palvo_desktop_lib::update
