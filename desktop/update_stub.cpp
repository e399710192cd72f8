// Stand-in bodies of the update commands: a check reports that no feed can be
// reached, download and install find nothing to work on, and the automatic
// check switch is stored for real.
#include "desktop/update_stub.hpp"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "desktop/update_prefs.hpp"

namespace palvo_desktop_lib::update {

namespace {

// Answers the update commands without contacting a feed. update_check builds an error status and
// hands it to publish, which stores it in the shared UpdateState and emits it; update_status
// returns the stored copy and update_clear empties it. Download and install reject with fixed
// texts, while set_update_check_enabled really rewrites updates.json. The state lookup and the
// lock can each come back empty, so both are tested before the stored value is touched.
std::shared_ptr<UpdateState> state_of(const webview::AppHandle& app) {
    return app.state<UpdateState>();
}

}  // namespace

void to_json(Json& j, const UpdateStatus& s) {
    j = Json::object();
    j["state"] = s.state;
    j["currentVersion"] = s.current_version;
    j["availableVersion"] = s.available_version;
    j["fileName"] = s.file_name;
    j["size"] = s.size;
    j["sha256"] = s.sha256;
    j["notes"] = s.notes;
    j["date"] = s.date;
    j["path"] = s.path ? Json(*s.path) : Json(nullptr);
    j["message"] = s.message;
    j["feedUrl"] = s.feed_url;
    j["signed"] = s.is_signed;
    j["artifactKey"] = s.artifact_key;
}

UpdateStatus error_status(std::string message) {
    UpdateStatus status;
    status.state = "error";
    status.message = std::move(message);
    status.feed_url = manifest_url();
    return status;
}

UpdateStatus publish(const webview::AppHandle& app, UpdateStatus status) {
    if (auto state = state_of(app)) {
        // Stored before the event goes out, so a listener that answers the event with
        // update_status finds this status. The guard ends with this if, before the emit.
        if (auto stored = state->status.lock()) **stored = status;
    }
    (void)app.emit(kStatusEvent, Json(status));
    return status;
}

void update_check(const webview::Invocation& call) {
    // A check never fails: whatever goes wrong becomes an "error" status.
    UpdateStatus status;
    try {
        status = publish(call.app(), error_status(kChecksUnavailable));
    } catch (const std::exception& e) {
        // This status goes only into the reply; it is neither stored nor emitted here.
        status = error_status(e.what());
    }
    Json outcome = Json::object();
    outcome["status"] = status;
    // Only "available" makes this true; both paths above produce "error", so the answer here is
    // false.
    outcome["downloadReady"] = status.state == "available";
    call.responder().resolve(std::move(outcome));
}

void update_status(const webview::Invocation& call) {
    std::optional<UpdateStatus> copy;
    if (auto state = state_of(call.app())) {
        // Copied under the lock so that the reply is sent after it is released. Null covers no
        // state, a poisoned lock and nothing stored yet.
        if (auto stored = state->status.lock()) copy = **stored;
    }
    call.responder().resolve(copy ? Json(*copy) : Json(nullptr));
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
    if (auto state = state_of(call.app())) {
        if (auto stored = state->status.lock()) {
            std::optional<UpdateStatus>& status = **stored;
            if (status && status->path) {
                std::error_code ignored;
                // The file goes before the reset because its path lives in the status. The error
                // code overload keeps a failed removal from throwing, and the status is cleared
                // either way.
                std::filesystem::remove(std::filesystem::path(*status->path), ignored);
            }
            status.reset();
        }
    }
    (void)call.app().emit(kStatusEvent, Json(nullptr));
    call.responder().resolve(Json(nullptr));
}

void set_update_check_enabled(const webview::Invocation& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) {
        call.responder().reject(enabled.error());
        return;
    }
    auto work = call.app().spawn_blocking([value = *enabled]() -> std::expected<bool, std::string> {
        // Held across load and save so that a concurrent change is not overwritten. The day is
        // carried over from the file; if the file cannot be read or parsed, day 0 is written.
        std::lock_guard lock(prefs_mutex());
        UpdatePrefs prefs = load_prefs();
        prefs.update_check_enabled = value;
        if (auto saved = save_prefs(prefs); !saved) return std::unexpected(saved.error());
        return value;
    });
    auto result = work.join();
    // Two layers can fail: the outer result is the join itself, the inner one the save with its
    // system error text.
    if (!result) {
        call.responder().reject(result.error().message());
    } else if (!*result) {
        call.responder().reject(result->error());
    } else {
        call.responder().resolve(**result);
    }
}

void spawn_startup_check(const webview::AppHandle& app) {
    (void)app.spawn([] {});
}

}  // namespace palvo_desktop_lib::update
