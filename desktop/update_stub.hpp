// The six update commands as this build answers them until the self-updater
// takes their place: the state they share, the status record, and bodies that
// report "no update information" without touching the network.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/guarded.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::update {

using Json = nlohmann::ordered_json;

inline constexpr const char* kStatusEvent = "update://status";
inline constexpr const char* kCurrentVersion = "0.1.3";
// What a check answers while this build cannot reach a release feed.
inline constexpr const char* kChecksUnavailable = "Update checks are not available in this build.";

// The status the update commands answer with and emit.
struct UpdateStatus {
    std::string state;  // "current", "available", "unavailable", "error", "ready"
    std::string current_version = kCurrentVersion;
    std::string available_version;
    std::string file_name;
    std::uint64_t size = 0;
    std::string sha256;
    std::string notes;
    std::string date;
    std::optional<std::string> path;
    std::string message;
    std::string feed_url;
    bool is_signed = false;
    std::string artifact_key;
};

void to_json(Json& j, const UpdateStatus& status);

// A status in the state "error" with the message and the current feed address.
[[nodiscard]] UpdateStatus error_status(std::string message);

// The updater's managed state: each value behind its own lock; a poisoned
// value reads as empty and is not written.
struct UpdateState {
    palvo_desktop_lib::app::Guarded<bool> signed_flag{false};
    palvo_desktop_lib::app::Guarded<std::optional<UpdateStatus>> status;
    palvo_desktop_lib::app::Guarded<std::optional<Json>> manifest;
};

// Stores the status (unless the lock is poisoned or no UpdateState is
// registered), emits it as "update://status" and gives it back.
UpdateStatus publish(const webview::AppHandle& app, UpdateStatus status);

// The command bodies. The dispatcher runs update_status and update_clear on
// its own thread and the other four as tasks; each answers through the call.
void update_check(const webview::Invocation& call);
void update_status(const webview::Invocation& call);
void update_download(const webview::Invocation& call);
void update_install(const webview::Invocation& call);
void update_clear(const webview::Invocation& call);
void set_update_check_enabled(const webview::Invocation& call);

// The start-up check: starts as a task and returns at once. This build has no
// feed to reach, so the task does nothing.
void spawn_startup_check(const webview::AppHandle& app);

}  // namespace palvo_desktop_lib::update
