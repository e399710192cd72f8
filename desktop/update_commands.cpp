// The update commands: each takes what it needs from the updater's state,
// does its network, file and process work on the pool for blocking work,
// and answers or publishes what the updater's core gives back.
#include "desktop/update_commands.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "core/unicode.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/prefs.hpp"

namespace palvo_desktop_lib::update {

namespace status = palvo_updater::status;
namespace prefs = palvo_updater::prefs;
namespace check = palvo_updater::check;
namespace download = palvo_updater::download;
namespace install = palvo_updater::install;

namespace {

// The application's emitter for the updater: a failed emission is ignored.
status::Emit emitter(const webview::AppHandle& app) {
    return [app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); };
}

// Clears the install flag when it goes, unless the install handed over.
struct InstallFlag {
    UpdateState& state;
    bool keep = false;
    ~InstallFlag() {
        if (!keep) state.installing.store(false);
    }
};

// Answers with what a command's blocking work gave: its value as `show`
// makes it, its message, or, when the work itself ended abnormally, `label`
// followed by how.
template <class T, class Show>
void answer(const webview::Invocation& call,
            std::expected<std::expected<T, std::string>, webview::JoinError> result,
            std::string_view label, const Show& show) {
    if (!result) {
        call.responder().reject(std::string(label) + result.error().message());
    } else if (!*result) {
        call.responder().reject(result->error());
    } else {
        call.responder().resolve(show(**result));
    }
}

}  // namespace

UpdateStatus publish(const webview::AppHandle& app, UpdateStatus value) {
    if (auto state = app.state<UpdateState>())
        return status::publish(*state, emitter(app), std::move(value));
    emitter(app)(status::kStatusEvent, Json(value));
    return value;
}

UpdateStatus run_check(const webview::AppHandle& app) {
    auto state = app.state<UpdateState>();
    if (!state)
        return publish(app, status::error_status("The updater is unavailable; restart Palvo."));
    // A new check supersedes whatever the updater fetches now: an earlier
    // check, and a download of what that check found.
    status::cancel_transfers(*state);
    auto work = app.spawn_blocking([state] { return check::check_feed(*state); });
    auto checked = work.join();
    if (!checked) return publish(app, status::error_status(checked.error().message()));
    // Superseded in turn: the check that cancelled this one publishes.
    if (!*checked && (*checked).error() == check::kCheckCancelled)
        return status::error_status((*checked).error());
    return publish(app, check::status_of_check(*checked));
}

void stop_transfers(const webview::AppHandle& app, std::chrono::steady_clock::time_point deadline) {
    auto state = app.state<UpdateState>();
    if (!state) return;
    status::cancel_transfers(*state);
    (void)status::wait_for_transfers(*state, deadline);
}

void update_check(const webview::Invocation& call) {
    // A check never fails: whatever goes wrong becomes an "error" status.
    UpdateStatus published;
    try {
        published = run_check(call.app());
    } catch (const std::exception& e) {
        published = publish(call.app(), status::error_status(e.what()));
    }
    call.responder().resolve(Json(status::outcome_of(std::move(published))));
}

void update_status(const webview::Invocation& call) {
    std::optional<UpdateStatus> stored;
    if (auto state = call.app().state<UpdateState>()) stored = status::stored_status(*state);
    call.responder().resolve(stored ? Json(*stored) : Json(nullptr));
}

void update_download(const webview::Invocation& call) {
    const webview::AppHandle app = call.app();
    auto state = app.state<UpdateState>();
    if (!state) {
        call.responder().reject("Run a check for updates first.");
        return;
    }
    // Two runs would write the same file, each verifying what the other wrote.
    auto claim = download::DownloadClaim::take(*state);
    if (!claim) {
        call.responder().reject(claim.error());
        return;
    }
    auto plan = download::plan_download(*state);
    if (!plan) {
        call.responder().reject(plan.error());
        return;
    }
    auto work = app.spawn_blocking([state, plan = std::move(*plan), emit = emitter(app)] {
        return download::run_download(*state, plan, emit);
    });
    answer(call, work.join(),
           "Update download failed: ", [](const UpdateStatus& ready) { return Json(ready); });
}

void update_install(const webview::Invocation& call) {
    const webview::AppHandle app = call.app();
    auto state = app.state<UpdateState>();
    const auto stored = state ? status::stored_status(*state) : std::nullopt;
    if (!stored || !stored->path) {
        call.responder().reject(std::string(install::kNothingDownloaded));
        return;
    }
    if (state->installing.exchange(true)) {
        call.responder().reject(kInstallPending);
        return;
    }
    InstallFlag flag{*state};
    auto work = app.spawn_blocking([state, app, ready = *stored] {
        auto installed = install::install_update(*state, ready);
        if (installed && installed->handling == install::Handling::HandedOff) quit_for_update(app);
        return installed;
    });
    auto result = work.join();
    flag.keep = result && *result && (*result)->handling == install::Handling::HandedOff;
    answer(call, std::move(result),
           "Update install failed: ", [](const install::InstallOutcome& installed) {
               return Json(palvo_core::unicode::lossy_utf8(installed.image.native()));
           });
}

void update_clear(const webview::Invocation& call) {
    if (auto state = call.app().state<UpdateState>()) {
        // A download still running is ended and its file removed first, so
        // that nothing lands in the update folder after the answer.
        stop_transfers(call.app(), std::chrono::steady_clock::now() + kStopGrace);
        status::clear_status(*state, emitter(call.app()));
    } else {
        emitter(call.app())(status::kStatusEvent, Json(nullptr));
    }
    call.responder().resolve(Json(nullptr));
}

void set_update_check_enabled(const webview::Invocation& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) {
        call.responder().reject(enabled.error());
        return;
    }
    auto work = call.app().spawn_blocking([value = *enabled] {
        return prefs::modify_prefs(
            [value](prefs::UpdatePrefs& p) { p.update_check_enabled = value; });
    });
    answer(call, work.join(), "",
           [](const prefs::UpdatePrefs& saved) { return Json(saved.update_check_enabled); });
}

void spawn_startup_check(const webview::AppHandle& app) {
    (void)app.spawn([app] {
        auto state = app.state<UpdateState>();
        if (!state) return;
        if (!check::claim_startup_check(prefs::utc_day_number(state->seams.now()))) return;
        (void)run_check(app);
    });
}

void quit_for_update(const webview::AppHandle& app, std::chrono::milliseconds delay) {
    std::thread([app, delay] {
        std::this_thread::sleep_for(delay);
        app.exit(0);
    }).detach();
}

}  // namespace palvo_desktop_lib::update
