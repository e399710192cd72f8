// The check's blocking part and the automatic check's daily rule.
#include "updater/check.hpp"

#include <optional>

#include "updater/feed.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"

namespace palvo_updater::check {

std::expected<status::RememberedRelease, palvo_core::Message> check_feed(
    status::UpdateState& state) {
    using palvo_core::message::make;
    const auto cancelled = [] { return std::unexpected(make("update-check-cancelled")); };
    const transfer::Transfers& transfers = state.seams.transfers;
    const status::TransferTicket ticket(state);
    auto text = transfers.fetch_text(
        feed::manifest_url(), {.max_bytes = transfer::kManifestCap, .cancel = ticket.token()});
    if (ticket.token().is_cancelled()) return cancelled();
    if (!text) return std::unexpected(make("update-unreachable", text.error()));
    // A feed without a signature is judged by the key: accepted unsigned
    // when this build has none, refused when it has one.
    auto signature_text = transfers.fetch_text(
        feed::signature_url(), {.max_bytes = transfer::kSignatureCap, .cancel = ticket.token()});
    if (ticket.token().is_cancelled()) return cancelled();
    std::optional<std::string_view> signature_value;
    if (signature_text) signature_value = *signature_text;
    auto is_signed =
        signature::verify_manifest_with(state.seams.release_key, *text, signature_value);
    if (!is_signed) return std::unexpected(make("update-unsigned", is_signed.error()));
    auto manifest = manifest::parse_manifest(*text);
    if (!manifest) return std::unexpected(make("update-unreadable", manifest.error()));
    status::RememberedRelease release{.manifest = std::move(*manifest), .is_signed = *is_signed};
    status::remember(state, release);
    return release;
}

status::UpdateStatus status_of_check(
    const std::expected<status::RememberedRelease, palvo_core::Message>& checked) {
    if (!checked) return status::error_status(checked.error());
    // The flag that came with this manifest: read back from the state, it
    // could be another check's, finished in between.
    return status::status_for(checked->manifest, std::nullopt, checked->is_signed);
}

bool startup_check_due(const prefs::UpdatePrefs& prefs, std::int64_t today) {
    // Any other day counts, a later one too: a day written while the clock ran
    // ahead would otherwise hold the check off until the calendar caught up.
    return prefs.update_check_enabled && prefs.last_update_check_day != today;
}

bool claim_daily_check(status::UpdateState& state, std::int64_t today) {
    // Held over the read and the write, so that the start-up check and the
    // interface's check, arriving together, cannot both find the day open.
    auto claimed = state.daily_check_day.lock();
    if (claimed && **claimed == today) return false;
    if (!startup_check_due(prefs::load_prefs(), today)) return false;
    prefs::note_update_check(today);
    if (claimed) **claimed = today;
    return true;
}

}  // namespace palvo_updater::check
