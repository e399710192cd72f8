// The update check: the feed's manifest and signature fetched, verified,
// read and remembered; and when the automatic check is due.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/prefs.hpp"
#include "updater/status.hpp"

namespace palvo_updater::check {

inline constexpr std::string_view kCheckCancelled = "The check for updates was cancelled.";

// Fetches the manifest at manifest_url (at most transfer::kManifestCap bytes)
// and its signature (at most transfer::kSignatureCap; a failed fetch counts
// as none), both ended by cancel_transfers (kCheckCancelled), verifies the manifest's exact text
// against the state's release key, reads it, and remembers it with its signed flag. Answers that
// release, or the first failure as a message: "update-unreachable",
// "update-unsigned", "update-unreadable" with the failure's own words (curl's,
// the verifier's, the reader's), or "update-check-cancelled"; a failure leaves
// the remembered release as it was. Blocks for both transfers.
[[nodiscard]] std::expected<status::RememberedRelease, palvo_core::Message> check_feed(
    status::UpdateState& state);

// The status a check publishes: its release's status, or an "error" status
// carrying the message.
[[nodiscard]] status::UpdateStatus status_of_check(
    const std::expected<status::RememberedRelease, palvo_core::Message>& checked);

// Whether the automatic check is due on UTC day `today`: it is switched on
// and the last automatic check lies on another day, earlier or later (a day
// in the future, left by a clock that ran ahead, is replaced by today). Pure.
[[nodiscard]] bool startup_check_due(const prefs::UpdatePrefs& prefs, std::int64_t today);

// The one rule for the automatic check, the start-up check's and the
// interface's alike: true when updates.json makes it due on `today`
// (startup_check_due) and no claim of this process took `today` already.
// The day is then recorded first, in updates.json and in the state, so that a
// check that fails or never ends still counts. A failure to write the file is
// ignored: this process still checks once that day, and the next start checks
// again. Claims wait for each other. Blocks on the file.
[[nodiscard]] bool claim_daily_check(status::UpdateState& state, std::int64_t today);

}  // namespace palvo_updater::check
