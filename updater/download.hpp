// The update download: this platform's file of the remembered release,
// fetched with progress, checked against its size and SHA-256 digest, and
// published as the "ready" status.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "updater/manifest.hpp"
#include "updater/status.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater::download {

// curl's time limit for the update file.
inline constexpr std::chrono::seconds kDownloadLimit{600};

// The state's one download slot while it lives; released when destroyed.
class DownloadClaim {
  public:
    // Takes the slot; fails with "update-already-downloading" while another
    // claim holds it.
    [[nodiscard]] static std::expected<DownloadClaim, palvo_core::Message> take(
        status::UpdateState& state);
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
// place. Fails with "update-not-newer" {version, the running version}. Pure.
[[nodiscard]] std::expected<void, palvo_core::Message> require_newer(std::string_view version);

// The remembered release, its artifact for this platform and the target.
// Fails with "update-not-checked" when no check has succeeded,
// require_newer's message, "update-not-installable" {file} for a file that
// is neither a disk image nor a zip archive, "update-no-file" {version} when
// the release has none for this platform, or "update-no-size" {version}.
// Creates nothing.
[[nodiscard]] std::expected<PlannedDownload, palvo_core::Message> plan_download(
    status::UpdateState& state);

// The free bytes of the volume of a folder, or the system's text of why they
// cannot be read (transfer::free_bytes).
using FreeBytes =
    std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)>;

// Fails with "update-no-room" {size, folder, free bytes} when `size` bytes
// do not fit on the volume of `folder`, as `free_bytes` reads it once, or
// "update-room-unknown" {the system's text} when its free space cannot be
// read. Blocks.
[[nodiscard]] std::expected<void, palvo_core::Message> enough_room(
    const std::filesystem::path& folder, std::uint64_t size,
    const FreeBytes& free_bytes = transfer::free_bytes);

// Fetches the file into the private update folder with update://progress
// events ("downloading" at 0, as the file grows, then "verifying"), after
// checking that it fits there; the transfer stops past the declared size and
// when cancel_transfers ends it ("update-download-cancelled"), and leaves no
// file then. It discards the file on a size mismatch ("update-size-mismatch"
// {expected, received}) or a digest mismatch ("update-digest-mismatch"
// {expected, got}), marks it as downloaded (os::quarantine;
// "update-not-marked" {the system's text}), then publishes and answers the
// "ready" status: `path` the file, `message` its digest in lowercase,
// `signed` the flag that came with the release. Every failure is a message
// (besides these the folder's, the room's, the transfer's and
// "update-download-unreadable" {the system's text} for the digest) and
// publishes nothing. Blocks for the transfer and the digest.
[[nodiscard]] std::expected<status::UpdateStatus, palvo_core::Message> run_download(
    status::UpdateState& state, const PlannedDownload& plan, const status::Emit& emit);

// Whether two SHA-256 texts are the same digest, letters in either case.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b);

}  // namespace palvo_updater::download
