// The install's decisions, in order, over the hand-off pieces.
#include "updater/install.hpp"

#include <unistd.h>

#include "core/unicode.hpp"
#include "updater/download.hpp"
#include "updater/handoff.hpp"
#include "updater/manifest.hpp"
#include "updater/quarantine.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater::install {

namespace {

using palvo_core::message::make;

// The image must still be the file the download verified: the hand-off and
// the user's installer run from it long after that check.
std::expected<void, palvo_core::Message> still_verified(const std::filesystem::path& image,
                                                        const status::UpdateStatus& ready) {
    auto digest = transfer::sha256_of(image);
    if (!digest) return std::unexpected(make("update-download-unreadable", digest.error()));
    if (ready.sha256.empty() || !download::same_digest(*digest, ready.sha256))
        return std::unexpected(make("update-changed", ready.sha256));
    return {};
}

std::expected<InstallOutcome, palvo_core::Message> open_for_user(
    const status::UpdateState& state, const std::filesystem::path& image,
    const status::UpdateStatus& ready) {
    // Opened by the system's own rules: only an image or an archive, marked
    // as downloaded, so that the system asks before anything in it runs.
    const std::string name = palvo_core::unicode::lossy_utf8(image.filename().native());
    if (!manifest::is_installable_file_name(name))
        return std::unexpected(make("update-not-installable", name));
    if (auto verified = still_verified(image, ready); !verified)
        return std::unexpected(verified.error());
    if (auto marked = os::quarantine(image); !marked)
        return std::unexpected(make("update-install-failed", marked.error()));
    if (auto opened = handoff::open_artifact(image, state.seams.programs.open); !opened) {
        return std::unexpected(opened.error());
    }
    return InstallOutcome{.handling = Handling::Opened, .image = image};
}

}  // namespace

std::expected<std::filesystem::path, palvo_core::Message> image_of(
    const std::optional<status::UpdateStatus>& stored) {
    if (!stored || !stored->path) return std::unexpected(make("update-nothing-downloaded"));
    return std::filesystem::path(*stored->path);
}

std::expected<InstallOutcome, palvo_core::Message> install_update(
    const status::UpdateState& state, const status::UpdateStatus& ready) {
    auto image = image_of(ready);
    if (!image) return std::unexpected(image.error());
    // A status that names an older build (however it came to be stored) is
    // neither handed over nor opened.
    if (auto newer = download::require_newer(ready.available_version); !newer)
        return std::unexpected(newer.error());

    auto executable = state.seams.executable();
    if (!executable) return std::unexpected(make("update-install-failed", executable.error()));
    const auto bundle = handoff::bundle_path(*executable);
    // Only a release whose manifest carried a verified signature is put in
    // place unattended; any other image meets the system's own checks.
    if (!bundle || !ready.is_signed) return open_for_user(state, *image, ready);
    if (!handoff::can_replace(*bundle)) {
        return std::unexpected(make("update-cannot-replace", palvo_core::unicode::lossy_utf8(
                                                                 bundle->parent_path().native())));
    }

    auto private_folder = transfer::update_folder();
    if (!private_folder) return std::unexpected(private_folder.error());
    const std::string script = handoff::handoff_script(
        static_cast<long>(::getpid()), *image, *bundle, *private_folder, state.seams.programs);
    if (auto verified = still_verified(*image, ready); !verified)
        return std::unexpected(verified.error());
    if (auto started = handoff::spawn_handoff(*private_folder, handoff::kScriptName, script,
                                              state.seams.programs.sh);
        !started) {
        return std::unexpected(started.error());
    }
    return InstallOutcome{.handling = Handling::HandedOff, .image = *image};
}

}  // namespace palvo_updater::install
