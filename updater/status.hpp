// What every update operation shares: the status record the interface sees,
// the answers and event payloads built on it, and the process-wide UpdateState.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/message.hpp"
#include "core/progress.hpp"
#include "updater/manifest.hpp"
#include "updater/seams.hpp"

namespace palvo_updater::status {

using Json = palvo_core::json::Json;
using manifest::ReleaseManifest;

inline constexpr std::string_view kStatusEvent = "update://status";
inline constexpr std::string_view kProgressEvent = "update://progress";

// The updater's status for the interface; JSON with fourteen camelCase keys in
// the order of the fields, `path` and `failure` the only ones that can be null.
struct UpdateStatus {
    std::string state;  // "current", "available", "unavailable", "error" or "ready"
    std::string current_version;
    std::string available_version;
    std::string file_name;
    std::uint64_t size = 0;
    std::string sha256;
    std::string notes;
    std::string date;
    std::optional<std::string> path;  // the downloaded file (state "ready"), as UTF-8 text
    std::string message;
    std::string feed_url;
    bool is_signed = false;
    std::string artifact_key;
    // `message` as a message, for the window; none without a message.
    std::optional<palvo_core::Message> failure;

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};
void to_json(Json& j, const UpdateStatus& status);

// The answer of a check: the status and whether a download is offered (state "available").
struct UpdateCheckOutcome {
    UpdateStatus status;
    bool download_ready = false;
};
void to_json(Json& j, const UpdateCheckOutcome& outcome);
[[nodiscard]] UpdateCheckOutcome outcome_of(UpdateStatus status);

// The payload of update://progress.
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::string state;  // "downloading" or "verifying"
};
void to_json(Json& j, const UpdateProgress& progress);

// The status of a manifest: "current" unless its version is newer than this
// build's, then "available" with this platform's file or "unavailable" (with
// the no-artifact message) without one. The artifact's fields are filled
// whenever the manifest has one for this platform. `path` is given by a
// download only. Reads PALVO_UPDATE_URL for `feedUrl`.
[[nodiscard]] UpdateStatus status_for(const ReleaseManifest& manifest,
                                      const std::optional<std::filesystem::path>& path,
                                      bool is_signed);

// A status in the state "error" carrying `failure` (and its English as the
// message), every other text empty, `signed` false.
[[nodiscard]] UpdateStatus error_status(palvo_core::Message failure);

// A manifest that a check accepted, with whether its signature was verified.
// The two travel together so that a status never pairs one check's manifest
// with another's flag.
struct RememberedRelease {
    ReleaseManifest manifest;
    bool is_signed = false;

    friend bool operator==(const RememberedRelease&, const RememberedRelease&) = default;
};

// The updater's state for the whole process, created empty: the release of the
// last successful check and the last published status, each behind its own
// lock, and whether a download or an install runs. A lock poisoned by an exception reads as
// empty and takes no store. The seams are fixed when it is made.
struct UpdateState {
    UpdateState() = default;
    explicit UpdateState(UpdaterSeams given) : seams(std::move(given)) {}

    const UpdaterSeams seams{};
    palvo_core::guarded::Guarded<std::optional<RememberedRelease>> release;
    palvo_core::guarded::Guarded<std::optional<UpdateStatus>> status;
    std::atomic<bool> downloading{false};
    // Set by an install from its start; cleared again unless it handed over,
    // so a second request can never start a second script.
    std::atomic<bool> installing{false};
    // The tokens of the transfers that run now (see TransferTicket).
    palvo_core::guarded::Guarded<std::vector<palvo_core::CancelToken>> transfers;
    // The UTC day whose automatic check this process claimed (see
    // check::claim_daily_check); its lock keeps two claims apart.
    palvo_core::guarded::Guarded<std::optional<std::int64_t>> daily_check_day;
};

// A transfer (a check's fetches, a download) registered with the state from
// its start to its end, so that Discard, a new check and quitting can end it.
class TransferTicket {
  public:
    explicit TransferTicket(UpdateState& state);
    ~TransferTicket();
    TransferTicket(const TransferTicket&) = delete;
    TransferTicket& operator=(const TransferTicket&) = delete;
    [[nodiscard]] const palvo_core::CancelToken& token() const { return token_; }

  private:
    UpdateState& state_;
    palvo_core::CancelToken token_;
};

// Sets the token of every transfer that runs now; later ones start afresh.
// A poisoned list is skipped. Any thread; never blocks on a transfer.
void cancel_transfers(UpdateState& state);
// Waits until no transfer runs or the deadline has passed; true when none is
// left (a poisoned list counts as none). Blocks up to the deadline.
[[nodiscard]] bool wait_for_transfers(UpdateState& state,
                                      std::chrono::steady_clock::time_point deadline);

// Sends an event to the interface; failures are the sender's to ignore.
using Emit = std::function<void(std::string_view event, const Json& payload)>;

// Stores a copy of the status (skipped when poisoned), emits it on
// update://status and gives it back.
UpdateStatus publish(UpdateState& state, const Emit& emit, UpdateStatus status);

// Replaces the remembered release (skipped when poisoned).
void remember(UpdateState& state, RememberedRelease release);
// A copy of the remembered release; none before a successful check or when poisoned.
[[nodiscard]] std::optional<RememberedRelease> remembered_release(UpdateState& state);

// A copy of the stored status; none when nothing is stored or when poisoned.
[[nodiscard]] std::optional<UpdateStatus> stored_status(UpdateState& state);

// Forgets the stored status, first deleting the downloaded file it names
// (failures ignored) while the lock is held; nothing when poisoned. Then
// emits update://status with null. Blocks on the one deletion.
void clear_status(UpdateState& state, const Emit& emit);

}  // namespace palvo_updater::status
