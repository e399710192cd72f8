// Installed applications: the folders searched for application bundles, what
// each bundle's Info.plist says, and the inventory built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "platform/layout.hpp"

namespace palvo_platform {
class Platform;
}

namespace palvo_platform::apps {

// Whether an inventory measures each bundle's size on disk.
enum class Measure : std::uint8_t { Skip, Sizes };

// One folder in which applications are looked for.
struct AppSource {
    std::filesystem::path path;
    std::string label;        // copied into AppInfo::source of every application found here
    std::uint32_t depth = 0;  // folder levels below `path` that are searched
    bool system = false;      // the folder of the applications that come with the system

    friend bool operator==(const AppSource&, const AppSource&) = default;
};

// The texts of one bundle's Info.plist. A field is present only when its key
// holds a string that is not blank; it holds that string trimmed.
struct BundleInfo {
    std::optional<std::string> name;           // CFBundleDisplayName, else CFBundleName
    std::optional<std::string> bundle_id;      // CFBundleIdentifier
    std::optional<std::string> version;        // CFBundleVersion
    std::optional<std::string> short_version;  // CFBundleShortVersionString
    std::optional<std::string> get_info;       // the first three words of CFBundleGetInfoString
    std::optional<std::string> executable;     // CFBundleExecutable

    friend bool operator==(const BundleInfo&, const BundleInfo&) = default;
};

// The candidate source folders of a Mac that exist as folders (links
// followed), in their fixed order: the layout's Applications folder, the
// user's, the system's, then the Setapp and PlayCover folders below `home`.
[[nodiscard]] std::vector<AppSource> app_sources(const macos::Layout& layout,
                                                 const std::filesystem::path& home);

// The ".app" bundles below `root`, `depth` folder levels deep (1 when 0),
// sorted component by component. Entries whose names begin with ".", links,
// bundles' insides and the folders System, Library, Volumes, Contents and
// node_modules are not searched. Looks at `cancel` before each folder and then
// gives what it found so far. Empty when `root` is not a folder. Blocks.
[[nodiscard]] std::vector<std::filesystem::path> discover_bundles(
    const std::filesystem::path& root, std::uint32_t depth, const palvo_core::CancelToken& cancel);

// The texts of bundle/Contents/Info.plist in its XML, binary or text form;
// none when it cannot be read or parsed or is not a dictionary. Blocks.
[[nodiscard]] std::optional<BundleInfo> read_bundle(const std::filesystem::path& bundle);

// True when a line of `running` (a program's path or name) ends, after its last
// "/", with the executable name or the stem, alone or followed by ".app",
// letter case ignored.
[[nodiscard]] bool is_running(std::string_view stem, std::optional<std::string_view> executable,
                              const std::vector<std::string>& running);

// The application record of one bundle, its fields from the Info.plist and
// the file system (the allocated size only when asked). None when the bundle's
// name without its ".app" suffixes is empty. A bundle without a bundle id
// that is named Safari gets Safari's id only when it is the Safari.app of
// the `applications` folder. Blocks while reading and measuring.
[[nodiscard]] std::optional<palvo_core::AppInfo> app_from_bundle(
    const std::filesystem::path& bundle, std::string_view source_label,
    const std::vector<std::string>& running, Measure measure,
    const std::filesystem::path& applications);

// Every application of `platform`'s sources, with `applications` as the
// folder whose Safari.app is Safari: bundles read (and measured when asked) in
// parallel on the process-wide pool, sorted by size (largest first) then
// lower-case name, and marked when another one has the same bundle id in any
// letter case. After a cancellation the bundles found so far are still read.
// Never fails on a Mac. Blocks until every bundle is read.
[[nodiscard]] palvo_core::Result<std::vector<palvo_core::AppInfo>> list_apps(
    const Platform& platform, const std::filesystem::path& applications,
    const palvo_core::CancelToken& cancel, Measure measure);

}  // namespace palvo_platform::apps

namespace palvo_platform {
using apps::AppSource;
using apps::BundleInfo;
using apps::Measure;
}  // namespace palvo_platform
