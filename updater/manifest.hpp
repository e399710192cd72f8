// The release manifest palvo-update.json: its records, the strict reading and
// checking of its text, and the choice of this build's file.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvo_updater::manifest {

// One downloadable file of a release, lying next to the manifest.
struct Artifact {
    std::string file;        // a bare file name (checked by parse_manifest)
    std::string sha256;      // 64 hexadecimal digits, either case, as written
    std::uint64_t size = 0;  // bytes; 0 means unknown

    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// A release as the feed describes it. Texts are kept exactly as read.
struct ReleaseManifest {
    std::uint32_t schema = 0;
    std::string version;
    std::string date;
    std::string notes;
    std::map<std::string, Artifact> artifacts;  // platform key to file, in byte order of the key

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// The platform keys this build can install, in order of preference.
[[nodiscard]] const std::vector<std::string>& artifact_keys_for();

// The first platform key that the manifest lists, with its file, whatever
// its type; none when it lists none of them.
[[nodiscard]] std::optional<std::pair<std::string, Artifact>> listed_artifact(
    const ReleaseManifest& manifest);

// listed_artifact, checked: fails with not_installable's message when that file is
// neither a disk image nor a zip archive: a release that is not signed is
// opened for the user, and any other type (a script, say) could run at once.
[[nodiscard]] std::expected<std::optional<std::pair<std::string, Artifact>>, std::string>
artifact_for(const ReleaseManifest& manifest);

// True for a name ending in ".dmg" or ".zip" (any letter case) after at least one character.
[[nodiscard]] bool is_installable_file_name(std::string_view name);
// "{file} is neither a disk image (.dmg) nor a zip archive (.zip); Palvo installs only those."
[[nodiscard]] std::string not_installable(std::string_view file);

// Reads and checks a manifest's text. The reader takes each record as an
// object (every key required, unknown keys skipped, a key twice refused) or as
// an array of its values in order; a platform key given twice in `artifacts`
// keeps the last. Then, in this order: a blank version, a schema above 1, and
// for each artifact in key order a digest that is not 64 hexadecimal digits
// and a file name that is not safe, then this platform's file when it is not
// installable (not_installable's message). The first fault is the answer:
// "Malformed manifest: {the reader's text with line and column}",
// "The manifest carries no version.", "Manifest schema {} is newer than this
// build understands.", "{file} has no usable SHA256.", "{file} is not a safe
// artifact file name.". Pure.
[[nodiscard]] std::expected<ReleaseManifest, std::string> parse_manifest(std::string_view text);

// True for a name that is not empty, holds no "/", is neither "." nor "..",
// and has only ASCII letters, digits, space, ".", "_", "+" and "-".
[[nodiscard]] bool is_safe_file_name(std::string_view name);

}  // namespace palvo_updater::manifest
