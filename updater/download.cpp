// The download's steps after the check: plan, transfer, size, digest, publish.
#include "updater/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/unicode.hpp"
#include "updater/feed.hpp"
#include "updater/quarantine.hpp"
#include "updater/transfer.hpp"
#include "updater/version.hpp"

namespace palvo_updater::download {

namespace {

using palvo_core::message::make;

// Takes a remembered release to a checked file on disk. plan_download copies what is needed out of
// the shared state, and run_download works from that copy alone: folder, free space, transfer,
// length, digest, quarantine mark, last look for a cancel, publish. A step that fails returns its
// message at once, so a "ready" status is published only after all of them pass. DownloadClaim
// guards the state's downloading flag; run_download does not take it, so the caller has to hold a
// claim around the call.
void emit_progress(const status::Emit& emit, std::uint64_t downloaded, std::uint64_t total,
                   std::string state) {
    emit(status::kProgressEvent,
         status::Json(status::UpdateProgress{downloaded, total, std::move(state)}));
}

// The length of the file at `path` (links followed); none when it cannot be read.
std::optional<std::uint64_t> length_of(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives no value instead of an error: the progress callback skips that report,
    // and the length check counts it as 0 bytes.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::expected<void, palvo_core::Message> enough_room(const std::filesystem::path& folder,
                                                     std::uint64_t size,
                                                     const FreeBytes& free_bytes) {
    auto free = free_bytes(folder);
    if (!free) return std::unexpected(make("update-room-unknown", free.error()));
    // An exact fit is enough: with 5000 bytes free, a size of 5000 passes and 5001 is refused.
    if (*free >= size) return {};
    return std::unexpected(make("update-no-room", std::to_string(size),
                                palvo_core::unicode::lossy_utf8(folder.native()),
                                std::to_string(*free)));
}

std::expected<DownloadClaim, palvo_core::Message> DownloadClaim::take(status::UpdateState& state) {
    // The exchange sets the flag and reads its old value in one atomic step, so two callers at
    // once cannot both see false. A refused caller leaves the flag true for the claim that owns
    // it.
    if (state.downloading.exchange(true))
        return std::unexpected(make("update-already-downloading"));
    return DownloadClaim(&state);
}

// The source is left with a null pointer, so its destructor does not free a slot that now belongs
// to the new claim.
DownloadClaim::DownloadClaim(DownloadClaim&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

DownloadClaim::~DownloadClaim() {
    if (state_ != nullptr) state_->downloading.store(false);
}

bool same_digest(std::string_view a, std::string_view b) {
    // With both ends given, std::equal also compares lengths, so a shortened digest does not
    // match. The unsigned char parameters matter because std::tolower is undefined for negative
    // values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::expected<void, palvo_core::Message> require_newer(std::string_view version) {
    if (version::is_newer(version, version::kCurrentVersion)) return {};
    return std::unexpected(make("update-not-newer", version, version::kCurrentVersion));
}

std::expected<PlannedDownload, palvo_core::Message> plan_download(status::UpdateState& state) {
    auto release = status::remembered_release(state);
    if (!release) return std::unexpected(make("update-not-checked"));
    // The version is checked before the artifact, so an old release without a file for this
    // platform is reported as not newer.
    if (auto newer = require_newer(release->manifest.version); !newer)
        return std::unexpected(newer.error());
    auto artifact = manifest::listed_artifact(release->manifest);
    if (!artifact) return std::unexpected(make("update-no-file", release->manifest.version));
    if (!manifest::is_installable_file_name(artifact->second.file))
        return std::unexpected(make("update-not-installable", artifact->second.file));
    // The size bounds the transfer; without one a feed could fill the disk.
    if (artifact->second.size == 0)
        return std::unexpected(make("update-no-size", release->manifest.version));
    // Built before the artifact is moved into the plan below, while its file name is still there
    // to read.
    std::filesystem::path target =
        transfer::temp_folder() / "Palvo Updates" / artifact->second.file;
    return PlannedDownload{.release = std::move(*release),
                           .artifact = std::move(artifact->second),
                           .target = std::move(target)};
}

std::expected<status::UpdateStatus, palvo_core::Message> run_download(status::UpdateState& state,
                                                                      const PlannedDownload& plan,
                                                                      const status::Emit& emit) {
    const std::uint64_t total = plan.artifact.size;
    emit_progress(emit, 0, total, "downloading");

    // The folder is made ours alone before anything lands in it: whoever
    // could write there could swap the file between its check and its use.
    auto folder = transfer::update_folder();
    if (!folder) return std::unexpected(folder.error());
    if (auto room = enough_room(*folder, total); !room) return std::unexpected(room.error());

    // Shared with the callback by reference; it starts at 0 because that figure has just been
    // sent.
    std::uint64_t reported = 0;
    const std::function<void()> on_growth = [&] {
        const auto length = length_of(plan.target);
        // Only growth is reported: lengths of 10, 10 and 25 give two events, for 10 and 25.
        if (!length || *length <= reported) return;
        reported = *length;
        emit_progress(emit, reported, total, "downloading");
    };
    const std::string url = feed::raw_asset_url(plan.artifact.file);
    // The ticket lives until the function returns, so a cancel that arrives after the transfer is
    // still seen by the last check before publishing.
    const status::TransferTicket ticket(state);
    const transfer::Bounds bounds{.max_bytes = total, .cancel = ticket.token()};
    if (auto fetched =
            state.seams.transfers.download(url, plan.target, kDownloadLimit, on_growth, bounds);
        !fetched) {
        return std::unexpected(fetched.error());
    }

    const std::uint64_t received = length_of(plan.target).value_or(0);
    // The transfer's bound stops a file that is too long; this also catches one that ended early,
    // such as 900 bytes of 1000. A missing file counts as 0 and fails too, since plan_download
    // lets no total of 0 through.
    if (total != 0 && received != total) {
        (void)::unlink(plan.target.c_str());
        return std::unexpected(
            make("update-size-mismatch", std::to_string(total), std::to_string(received)));
    }
    emit_progress(emit, received, total, "verifying");

    // The digest is taken from the file on disk, not from the bytes as they arrived, so it covers
    // what will be opened.
    auto digest = transfer::sha256_of(plan.target);
    if (!digest) return std::unexpected(make("update-download-unreadable", digest.error()));
    if (!same_digest(*digest, plan.artifact.sha256)) {
        (void)::unlink(plan.target.c_str());
        return std::unexpected(make("update-digest-mismatch", plan.artifact.sha256, *digest));
    }
    // Marked before anything can open it, so that the system asks the user.
    if (auto marked = os::quarantine(plan.target); !marked) {
        (void)::unlink(plan.target.c_str());
        return std::unexpected(make("update-not-marked", marked.error()));
    }
    // Discarded while it was checked: what Discard cleared must not come back.
    if (ticket.token().is_cancelled()) {
        (void)::unlink(plan.target.c_str());
        return std::unexpected(make("update-download-cancelled"));
    }

    status::UpdateStatus ready =
        status::status_for(plan.release.manifest, plan.target, plan.release.is_signed);
    ready.state = "ready";
    // The digest computed here is used rather than the manifest's text, which may be written in
    // capitals.
    ready.message = *digest;
    return status::publish(state, emit, std::move(ready));
}

}  // namespace palvo_updater::download
