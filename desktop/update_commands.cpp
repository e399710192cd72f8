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

// A failure of the updater as a refusal the page says from its code.
template <class T>
std::expected<T, app::Refusal> said(std::expected<T, palvo_core::Message> done) {
    if (!done) return std::unexpected(app::Refusal(std::move(done.error())));
    return std::move(*done);
}

// Clears the install flag when it goes, unless the install handed over.
struct InstallFlag {
    UpdateState& state;
    bool keep = false;
    ~InstallFlag() {
        if (!keep) state.installing.store(false);
    }
};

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
        return publish(app, status::error_status(palvo_core::message::make("updater-unavailable")));
    // A new check supersedes whatever the updater fetches now: an earlier
    // check, and a download of what that check found.
    status::cancel_transfers(*state);
    auto work = app.spawn_blocking([state] { return check::check_feed(*state); });
    auto checked = work.join();
    if (!checked)
        return publish(app, status::error_status(
                                palvo_core::message::make("failed", checked.error().message())));
    // Superseded in turn: the check that cancelled this one publishes.
    if (!*checked && (*checked).error().code == "update-check-cancelled")
        return status::error_status((*checked).error());
    return publish(app, check::status_of_check(*checked));
}

void stop_transfers(const webview::AppHandle& app, std::chrono::steady_clock::time_point deadline) {
    auto state = app.state<UpdateState>();
    if (!state) return;
    status::cancel_transfers(*state);
    (void)status::wait_for_transfers(*state, deadline);
}

app::Answer update_check(const app::NoArgs& /*args*/, app::CommandContext& context) {
    // A check never fails: whatever goes wrong becomes an "error" status.
    UpdateStatus published;
    try {
        published = run_check(context.app());
    } catch (const std::exception& e) {
        published = publish(context.app(),
                            status::error_status(palvo_core::message::make("failed", e.what())));
    }
    return Json(status::outcome_of(std::move(published)));
}

app::Answer update_auto_check(const app::NoArgs& args, app::CommandContext& context) {
    auto state = context.app().state<UpdateState>();
    if (!state) return Json(nullptr);
    const std::int64_t today = prefs::utc_day_number(state->seams.now());
    auto due = context.blocking([state, today] {
        return std::expected<bool, std::string>(check::claim_daily_check(*state, today));
    });
    if (!due) return std::unexpected(std::move(due.error()));
    if (*due) {
        auto outcome = update_check(args, context);
        if (!outcome) return outcome;
        return std::move((*outcome)["status"]);
    }
    return update_status(args, context);
}

app::Answer update_status(const app::NoArgs& /*args*/, app::CommandContext& context) {
    std::optional<UpdateStatus> stored;
    if (auto state = context.app().state<UpdateState>()) stored = status::stored_status(*state);
    return stored ? Json(*stored) : Json(nullptr);
}

app::Answer update_download(const app::NoArgs& /*args*/, app::CommandContext& context) {
    const webview::AppHandle app = context.app();
    auto state = app.state<UpdateState>();
    if (!state) return std::unexpected(palvo_core::message::make("update-not-checked"));
    // Two runs would write the same file, each verifying what the other wrote.
    auto claim = download::DownloadClaim::take(*state);
    if (!claim) return std::unexpected(std::move(claim.error()));
    auto plan = download::plan_download(*state);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto ready = context.blocking([state, plan = std::move(*plan), emit = emitter(app)] {
        return said(download::run_download(*state, plan, emit));
    });
    if (!ready) return std::unexpected(std::move(ready.error()));
    return Json(*ready);
}

app::Answer update_install(const app::NoArgs& /*args*/, app::CommandContext& context) {
    const webview::AppHandle app = context.app();
    auto state = app.state<UpdateState>();
    const auto stored = state ? status::stored_status(*state) : std::nullopt;
    auto image = install::image_of(stored);
    if (!image) return std::unexpected(std::move(image.error()));
    if (state->installing.exchange(true))
        return std::unexpected(palvo_core::message::make("update-install-pending"));
    InstallFlag flag{*state};
    auto installed = context.blocking([state, app, ready = *stored] {
        auto outcome = install::install_update(*state, ready);
        if (outcome && outcome->handling == install::Handling::HandedOff) quit_for_update(app);
        return said(std::move(outcome));
    });
    flag.keep = installed && installed->handling == install::Handling::HandedOff;
    if (!installed) return std::unexpected(std::move(installed.error()));
    return Json(palvo_core::unicode::lossy_utf8(installed->image.native()));
}

app::Answer update_clear(const app::NoArgs& /*args*/, app::CommandContext& context) {
    const webview::AppHandle app = context.app();
    if (auto state = app.state<UpdateState>()) {
        // A download still running is ended and its file removed first, so
        // that nothing lands in the update folder after the answer.
        stop_transfers(app, std::chrono::steady_clock::now() + kStopGrace);
        status::clear_status(*state, emitter(app));
    } else {
        emitter(app)(status::kStatusEvent, Json(nullptr));
    }
    return Json(nullptr);
}

app::Answer set_update_check_enabled(const UpdateCheckSwitchArgs& args,
                                     app::CommandContext& context) {
    auto saved = context.blocking([value = args.enabled] {
        return prefs::modify_prefs(
            [value](prefs::UpdatePrefs& p) { p.update_check_enabled = value; });
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Json(saved->update_check_enabled);
}

void spawn_startup_check(const webview::AppHandle& app) {
    (void)app.spawn([app] {
        auto state = app.state<UpdateState>();
        if (!state) return;
        if (!check::claim_daily_check(*state, prefs::utc_day_number(state->seams.now()))) return;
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
