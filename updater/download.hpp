// The update download: this platform's file of the remembered release,
// fetched with progress, checked against its size and SHA-256 digest, and
// published as the "ready" status.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "updater/manifest.hpp"
#include "updater/status.hpp"

namespace palvo_updater::download {

// curl's time limit for the update file.
inline constexpr std::chrono::seconds kDownloadLimit{600};
inline constexpr std::string_view kAlreadyRunning =
    "An update is already downloading. Wait until it has finished.";

// The state's one download slot while it lives; released when destroyed.
class DownloadClaim {
  public:
    // Takes the slot; fails with kAlreadyRunning while another claim holds it.
    [[nodiscard]] static std::expected<DownloadClaim, std::string> take(status::UpdateState& state);
    DownloadClaim(DownloadClaim&& other) noexcept;
    DownloadClaim& operator=(DownloadClaim&&) = delete;
    DownloadClaim(const DownloadClaim&) = delete;
    DownloadClaim& operator=(const DownloadClaim&) = delete;
    ~DownloadClaim();

  private:
    explicit DownloadClaim(status::UpdateState* state) : state_(state) {}
    status::UpdateState* state_;
};

// What one download works from, copied when it starts: a check that ends
// meanwhile changes none of it.
struct PlannedDownload {
    status::RememberedRelease release;
    manifest::Artifact artifact;
    std::filesystem::path target;  // <temporary folder>/Palvo Updates/<file>
};

// Whether `version` may replace the running build: only a newer one may, so a
// replayed older (or the same) signed release is never fetched or put in
// place. Fails with "Release {} is not newer than {current}.". Pure.
[[nodiscard]] std::expected<void, std::string> require_newer(std::string_view version);

// The remembered release, its artifact for this platform and the target.
// Fails with "Run a check for updates first.", require_newer's message, the
// artifact's refusal (manifest::not_installable), "Release {} has no artifact
// for this platform." or "Release {} does not give the size of its file.".
// Creates nothing.
[[nodiscard]] std::expected<PlannedDownload, std::string> plan_download(status::UpdateState& state);

// Fails with "There is not enough free space for the update: it needs {size}
// bytes, and the volume of {folder} has {free} bytes free." when `size`
// bytes do not fit on the volume of `folder`, or the system error. Blocks.
[[nodiscard]] std::expected<void, std::string> enough_room(const std::filesystem::path& folder,
                                                           std::uint64_t size);

// Fetches the file into the private update folder with update://progress
// events ("downloading" at 0, as the file grows, then "verifying"), after
// checking that it fits there; the transfer stops past the declared size and
// when cancel_transfers ends it (kCancelled), and leaves no file then. It
// discards the file on a size or digest mismatch, marks it as downloaded
// (os::quarantine), then publishes and answers the "ready" status: `path` the
// file, `message` its digest in lowercase, `signed` the flag that came with
// the release. Every failure is a message and publishes nothing. Blocks for
// the transfer and the digest.
[[nodiscard]] std::expected<status::UpdateStatus, std::string> run_download(
    status::UpdateState& state, const PlannedDownload& plan, const status::Emit& emit);

// Whether two SHA-256 texts are the same digest, letters in either case.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b);

}  // namespace palvo_updater::download
