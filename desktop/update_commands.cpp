// The update commands. Status, clear and the automatic-check switch work on
// the updater's state and preferences; until this build fetches the release
// feed, a check reports that it cannot, and download and install find
// nothing to work on.
#include "desktop/update_commands.hpp"

#include <exception>

#include "updater/prefs.hpp"

namespace palvo_desktop_lib::update {

namespace status = palvo_updater::status;
namespace prefs = palvo_updater::prefs;

namespace {

// The application's emitter for the updater: a failed emission is ignored.
status::Emit emitter(const webview::AppHandle& app) {
    return [app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); };
}

}  // namespace

UpdateStatus publish(const webview::AppHandle& app, UpdateStatus value) {
    if (auto state = app.state<UpdateState>()) return status::publish(*state, emitter(app), std::move(value));
    emitter(app)(status::kStatusEvent, Json(value));
    return value;
}

void update_check(const webview::Invocation& call) {
    // A check never fails: whatever goes wrong becomes an "error" status.
    UpdateStatus published;
    try {
        published = publish(call.app(), status::error_status(kChecksUnavailable));
    } catch (const std::exception& e) {
        published = status::error_status(e.what());
    }
    call.responder().resolve(Json(status::outcome_of(std::move(published))));
}

void update_status(const webview::Invocation& call) {
    std::optional<UpdateStatus> stored;
    if (auto state = call.app().state<UpdateState>()) stored = status::stored_status(*state);
    call.responder().resolve(stored ? Json(*stored) : Json(nullptr));
}

void update_download(const webview::Invocation& call) {
    // No check of this build remembers a manifest, so there is nothing to fetch.
    call.responder().reject("Run a check for updates first.");
}

void update_install(const webview::Invocation& call) {
    // Nothing is ever downloaded by this build, so no status carries a file.
    call.responder().reject("Download and verify an update first.");
}

void update_clear(const webview::Invocation& call) {
    if (auto state = call.app().state<UpdateState>()) {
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
        return prefs::modify_prefs([value](prefs::UpdatePrefs& p) { p.update_check_enabled = value; });
    });
    auto result = work.join();
    if (!result) {
        call.responder().reject(result.error().message());
    } else if (!*result) {
        call.responder().reject(result->error());
    } else {
        call.responder().resolve((*result)->update_check_enabled);
    }
}

void spawn_startup_check(const webview::AppHandle& app) {
    (void)app.spawn([] {});
}

}  // namespace palvo_desktop_lib::update
