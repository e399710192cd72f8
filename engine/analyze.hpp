// Storage analysis: a tree of sizes below a folder and the largest files below one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/progress.hpp"

namespace palvo_engine::analyze {

using palvo_core::CancelToken;
using palvo_core::Progress;
using palvo_core::Result;

// Entries of one folder that are measured at most; the rest are only counted.
inline constexpr std::size_t kMeasuredEntries = 512;
// Folders the largest-files walk reads at most.
inline constexpr std::uint64_t kFilesFolderBudget = 500000;
// The deepest level (the root is 0) from which the largest-files walk still
// descends into subfolders.
inline constexpr std::uint32_t kFilesDescendLevel = 11;

// One file or folder of the size tree. Figures are those of fs::measure: a
// folder counts itself and everything below it, links inside count nothing.
struct Node {
    std::filesystem::path path;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    bool is_dir = false;            // the path is a folder, links followed
    bool readable = true;           // the measurement met no unreadable entry
    std::vector<Node> children;     // largest first
    std::uint64_t folded = 0;       // entries of the folder not listed as children
    std::uint64_t folded_size = 0;  // allocated bytes of measured entries not listed
    bool complete = false;

    friend bool operator==(const Node&, const Node&) = default;
};

// One large regular file.
struct FileEntry {
    std::filesystem::path path;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    // Milliseconds since the Unix epoch; none when unknown or before the epoch.
    std::optional<std::uint64_t> modified_ms;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The JSON objects, snake_case keys in field order, every key present; after
// `path` (lossy text, for display) comes `path_key` (paths::key: the exact
// bytes, what the interface sends back to act on the entry).
void to_json(nlohmann::ordered_json& j, const Node& node);
void to_json(nlohmann::ordered_json& j, const FileEntry& entry);

// True exactly when the whole path text is one of the fixed mount-point
// folders ("/dev", "/Volumes", "/System/Volumes/Data", ...), compared byte for byte.
[[nodiscard]] bool is_mountpoint(const std::filesystem::path& p);

// The node of `root` with `depth` levels of children below it, `top` (0 read
// as 1) listed per folder. A root that is a link to a folder is measured as
// the folder it names, under the path given; below the root no link is
// followed and no mount point (another device, or a bind mount of the same
// one) is entered. Every level shown is measured by one parallel walk of the
// root on a private pool. Fails only with "operation cancelled" when the
// token is set before or during the walk, or when no worker pool can be
// started. Blocks for the whole walk.
[[nodiscard]] Result<Node> explore(const std::filesystem::path& root, std::uint32_t depth,
                                   std::uint32_t top, const CancelToken& cancel,
                                   const Progress& progress);

// Fills the children of `node` (a folder, links followed) to `depth` levels,
// leaving its own figures as they are. A folder that cannot be listed gets no
// children and `complete`. Fails like explore. Blocks.
[[nodiscard]] Result<void> expand(Node& node, std::uint32_t depth, std::uint32_t top,
                                  const CancelToken& cancel, const Progress& progress);

// At most `limit` regular files of at least `min_size` bytes below `root`,
// largest allocated size first (ties in the order found). Reads at most
// `folder_budget` folders (a warning at the stop) and never enters a
// mount-point folder (one of the fixed paths, another device, or a bind
// mount of the same one) or a folder deeper than level 12. A root that is missing
// or not a folder gives an empty list. Fails only with "operation cancelled".
// Blocks; runs on the calling thread.
[[nodiscard]] Result<std::vector<FileEntry>> largest_files(
    const std::filesystem::path& root, std::size_t limit, std::uint64_t min_size,
    const CancelToken& cancel, const Progress& progress,
    std::uint64_t folder_budget = kFilesFolderBudget);

}  // namespace palvo_engine::analyze
