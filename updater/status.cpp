// Status records, their JSON, and the stores and reads of UpdateState.
#include "updater/status.hpp"

#include <unistd.h>

#include <thread>

#include "core/unicode.hpp"
#include "updater/feed.hpp"
#include "updater/version.hpp"

namespace palvo_updater::status {

// Builds status records from a manifest or a failure, turns them into JSON for the interface and
// keeps the latest one in UpdateState. A record made by status_for or error_status goes to
// publish, which stores it and then emits it; clear_status undoes that and emits null. Transfers
// register a cancel token through TransferTicket, which lets cancel_transfers signal them and
// wait_for_transfers see when they have ended. Each access to shared data goes through a lock that
// may be refused as poisoned, and the code then goes on without the data.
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
    // An absent path is written as null, so the key is present in each record.
    j["path"] = s.path ? Json(*s.path) : Json(nullptr);
    j["message"] = s.message;
    j["feedUrl"] = s.feed_url;
    j["signed"] = s.is_signed;
    j["artifactKey"] = s.artifact_key;
    j["failure"] = s.failure ? Json(*s.failure) : Json(nullptr);
}

void to_json(Json& j, const UpdateCheckOutcome& outcome) {
    j = Json::object();
    j["status"] = outcome.status;
    j["downloadReady"] = outcome.download_ready;
}

UpdateCheckOutcome outcome_of(UpdateStatus status) {
    // Read before the return statement moves `status` away.
    const bool ready = status.state == "available";
    return {std::move(status), ready};
}

void to_json(Json& j, const UpdateProgress& progress) {
    j = Json::object();
    j["downloaded"] = progress.downloaded;
    j["total"] = progress.total;
    j["state"] = progress.state;
}

// The artifact's fields are filled before the versions are compared, so a "current" status names
// this platform's file too. The missing artifact matters for a newer version alone: an older
// manifest without one is "current" and has no failure.
UpdateStatus status_for(const ReleaseManifest& manifest,
                        const std::optional<std::filesystem::path>& path, bool is_signed) {
    UpdateStatus s;
    // A manifest that parse_manifest accepted never has an uninstallable file.
    const auto chosen = manifest::artifact_for(manifest);
    // A choice that failed is treated like a manifest without a file for this platform.
    const auto artifact = chosen ? *chosen : std::nullopt;
    if (artifact) {
        s.artifact_key = artifact->first;
        s.file_name = artifact->second.file;
        s.sha256 = artifact->second.sha256;
        s.size = artifact->second.size;
    }
    if (!version::is_newer(manifest.version, version::kCurrentVersion)) {
        s.state = "current";
    } else if (artifact) {
        s.state = "available";
    } else {
        s.state = "unavailable";
        std::string keys;
        // Joins the keys for the message: one key stays as it is, and two become "a or b".
        for (const std::string& key : manifest::artifact_keys_for())
            keys += (keys.empty() ? "" : " or ") + key;
        s.failure = palvo_core::message::make("update-no-artifact", manifest.version, keys);
        s.message = palvo_core::message::english(*s.failure);
    }
    s.current_version = version::kCurrentVersion;
    s.available_version = manifest.version;
    s.notes = manifest.notes;
    s.date = manifest.date;
    if (path) s.path = palvo_core::unicode::lossy_utf8(path->native());
    s.feed_url = feed::manifest_url();
    s.is_signed = is_signed;
    return s;
}

UpdateStatus error_status(palvo_core::Message failure) {
    UpdateStatus s;
    s.state = "error";
    s.current_version = version::kCurrentVersion;
    // The English text has to be taken before the next line moves `failure` away.
    s.message = palvo_core::message::english(failure);
    s.failure = std::move(failure);
    s.feed_url = feed::manifest_url();
    return s;
}

UpdateStatus publish(UpdateState& state, const Emit& emit, UpdateStatus status) {
    // The guard ends with this statement, so the lock is free while `emit` runs and a receiver may
    // read the state. A poisoned lock skips the store but not the event.
    if (auto stored = state.status.lock()) **stored = status;
    emit(kStatusEvent, Json(status));
    return status;
}

void remember(UpdateState& state, RememberedRelease release) {
    if (auto stored = state.release.lock()) **stored = std::move(release);
}

std::optional<RememberedRelease> remembered_release(UpdateState& state) {
    if (auto stored = state.release.lock()) return **stored;
    return std::nullopt;
}

std::optional<UpdateStatus> stored_status(UpdateState& state) {
    if (auto stored = state.status.lock()) return **stored;
    return std::nullopt;
}

// The ticket keeps a reference, so the state must outlive it. With a poisoned list the transfer
// runs unregistered, and neither cancel_transfers nor wait_for_transfers sees it.
TransferTicket::TransferTicket(UpdateState& state) : state_(state) {
    if (auto running = state_.transfers.lock()) (**running).push_back(token_);
}

TransferTicket::~TransferTicket() {
    if (auto running = state_.transfers.lock()) {
        // Takes out this ticket's token by identity; those of other running transfers stay.
        std::erase_if(**running,
                      [this](const palvo_core::CancelToken& t) { return t.same_as(token_); });
    }
}

void cancel_transfers(UpdateState& state) {
    if (auto running = state.transfers.lock()) {
        for (const auto& token : **running) token.cancel();
    }
}

bool wait_for_transfers(UpdateState& state, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        {
            // The guard is confined to this block. Held through the sleep, it would keep a
            // TransferTicket's destructor from taking its token out, and the wait could not end
            // early.
            auto running = state.transfers.lock();
            if (!running || (**running).empty()) return true;
        }
        // Tested after the list, so a deadline already past still gives true when nothing runs.
        // The sleep can overshoot the deadline by about 10 ms.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void clear_status(UpdateState& state, const Emit& emit) {
    if (auto stored = state.status.lock()) {
        std::optional<UpdateStatus>& status = **stored;
        // The path was written from the file's own bytes; one that had to be
        // made lossy names no file and its deletion simply fails.
        if (status && status->path) (void)::unlink(status->path->c_str());
        // Reset under the same lock as the deletion, so no status published in between is lost
        // with the old one.
        status.reset();
    }
    // Sent even when nothing was stored, with the lock already released.
    emit(kStatusEvent, Json(nullptr));
}

}  // namespace palvo_updater::status
