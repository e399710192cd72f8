// Installing a verified download: handed over to the script that replaces
// the application bundle once the program has ended, or opened for the user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "updater/status.hpp"

namespace palvo_updater::install {

// What the install did with the downloaded image.
enum class Handling {
    // Opened for the user: the program was not started from a bundle, or the
    // release's manifest was not signed (the system's own checks of the
    // image then apply, and its quarantine stays). The program keeps running.
    Opened,
    // The hand-off script was started; the program must now end.
    HandedOff,
};

struct InstallOutcome {
    Handling handling = Handling::Opened;
    std::filesystem::path image;
};

// The downloaded image a stored status names; fails with
// "update-nothing-downloaded" when there is no status or it names no file.
[[nodiscard]] std::expected<std::filesystem::path, palvo_core::Message> image_of(
    const std::optional<status::UpdateStatus>& stored);

// Installs the image of the "ready" status `ready`. A release not newer than
// the running build is refused with download::require_newer's message before
// anything is looked at. The image is hashed again right before it is opened
// or handed over and must still match the status's digest ("update-changed"
// {digest}). Then: no bundle, or an unsigned release, opens it (a failed open
// fails the install; an image that is neither a disk image nor a zip is
// "update-not-installable" {file}); a bundle whose folder takes no new file
// fails with "update-cannot-replace" {the bundle's folder}; otherwise the
// script "Palvo-update.sh" is written into the private update folder and
// started. Other failures: "update-install-failed" {the system's text} when
// the executable cannot be found or the image cannot be marked,
// "update-download-unreadable" {the system's text} for the digest, the
// folder's, the write's and the start's messages. Blocks for the digest.
[[nodiscard]] std::expected<InstallOutcome, palvo_core::Message> install_update(
    const status::UpdateState& state, const status::UpdateStatus& ready);

}  // namespace palvo_updater::install
