// Where the release feed lies: the manifest's address, its signature's and
// those of the files beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvo_updater::feed {

inline constexpr std::string_view kManifestName = "palvo-update.json";
inline constexpr std::string_view kSignatureName = "palvo-update.sig";

// The manifest's address: PALVO_UPDATE_URL trimmed, when it is set, valid
// UTF-8 and not blank; otherwise the address built into the program. Reads
// the environment at every call; never empty, never fails.
[[nodiscard]] std::string manifest_url();
// The same choice for a given value of the variable (none: not set).
[[nodiscard]] std::string manifest_url_for(std::optional<std::string_view> variable);

// The signature's address: the manifest address's base (all before its last
// "/", or the whole address without one), "/", "palvo-update.sig".
[[nodiscard]] std::string signature_url();

// The address of a file beside the manifest: the base, "/", then the file
// name without leading "/" characters, every byte outside the URL's
// unreserved set (letters, digits, "-", ".", "_", "~") percent-encoded, so
// that a space travels as %20.
[[nodiscard]] std::string raw_asset_url(std::string_view file);
// The same below a given manifest address.
[[nodiscard]] std::string raw_asset_url_for(std::string_view manifest_url, std::string_view file);

}  // namespace palvo_updater::feed
