// The updater's values fixed when the program is built.
#pragma once

#include <string_view>

namespace palvo_updater::build_settings {

// The release manifest's address used when PALVO_UPDATE_URL gives none.
[[nodiscard]] std::string_view builtin_manifest_url();

// The Ed25519 public key manifests must be signed with, as 64 hexadecimal
// digits; empty when this build accepts unsigned manifests.
[[nodiscard]] std::string_view release_key();

}  // namespace palvo_updater::build_settings
