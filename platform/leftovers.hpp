// Leftover locations: the library folders whose entries may belong to an
// application after it is gone, and the matching of entries to an application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/progress.hpp"
#include "platform/layout.hpp"

namespace palvo_platform::leftovers {

// How the entries of a leftover root are matched to an application.
enum class MatchBy : std::uint8_t {
    BundleId = 0,
    Name = 1,
    BundleIdOrName = 2,
    GroupContainer = 3,
};

// One folder whose entries may be leftovers.
struct LeftoverRoot {
    std::filesystem::path path;
    std::uint8_t depth = 0;  // extra listing depth below the root
    MatchBy match_by = MatchBy::BundleId;
    palvo_core::Category tag = palvo_core::Category::Leftovers;

    friend bool operator==(const LeftoverRoot&, const LeftoverRoot&) = default;
};

// One listed entry of a root.
struct Entry {
    std::filesystem::path path;
    std::string name;     // the entry's name in (Unicode) lower case
    bool is_dir = false;  // the entry itself is a folder (a link to one is not)

    friend bool operator==(const Entry&, const Entry&) = default;
};

// One candidate leftover of an application.
struct Match {
    std::filesystem::path path;
    bool is_dir = false;  // the entry was listed as a folder

    friend bool operator==(const Match&, const Match&) = default;
};

// The candidate leftover roots of a Mac that exist as folders (links
// followed), in their fixed order: the user's library folders below `home`,
// then the machine-wide ones below the layout's library folder.
[[nodiscard]] std::vector<LeftoverRoot> leftover_roots(const macos::Layout& layout,
                                                       const std::filesystem::path& home);

// Appends the entries of `folder` to `out` in listing order; with `levels`
// above 1 each folder's own entries follow it (one level more, never deeper).
// Returns at once when `cancel` is set. A folder that cannot be listed, an
// unreadable entry and a name that is not valid UTF-8 add nothing. Blocks.
void collect(const std::filesystem::path& folder, std::uint32_t levels, std::vector<Entry>& out,
             const palvo_core::CancelToken& cancel);

// Whether the lower-case entry name belongs to the bundle id: the id itself,
// the id followed by a known suffix or a short extra part, or either of those
// behind a hexadecimal team prefix ("abc123.com.example.app").
[[nodiscard]] bool match_bundle_id(std::string_view name,
                                   std::optional<std::string_view> bundle_id);

// Whether the entry is named after the application: its lower-case name, its
// compact name (no " ", "-", "_"), or the name followed by a separator and a
// known kind of file ("zoom.plist", "zoom-cache").
[[nodiscard]] bool match_name(std::string_view entry, std::string_view lower_name,
                              std::string_view compact_name);

// Whether the text begins with one of the known file suffixes, without its dot.
[[nodiscard]] bool has_known_suffix(std::string_view text);

// Whether a group container's lower-case name belongs to the bundle id: the id
// or "group." plus the id, each alone or followed by something that does not
// begin with a letter or digit.
[[nodiscard]] bool match_group_container(std::string_view name,
                                         std::optional<std::string_view> bundle_id);

// One root of an index with the entries listed below it.
struct IndexedRoot {
    std::filesystem::path path;
    std::uint8_t depth = 0;
    MatchBy match_by = MatchBy::BundleId;
    palvo_core::Category tag = palvo_core::Category::Leftovers;
    std::vector<Entry> entries;
};

// The listing of a set of roots, made once and matched many times. It never
// changes after build, so any number of threads may match against it.
struct LeftoverIndex {
    std::vector<IndexedRoot> roots;  // in the order given to build
    std::uint64_t total = 0;         // entries listed under all roots together

    // Lists every root (its depth plus one levels) on the calling thread.
    // Never fails: after a cancellation the remaining roots are present with
    // no entries. Blocks while listing.
    [[nodiscard]] static LeftoverIndex build(const std::vector<LeftoverRoot>& roots,
                                             const palvo_core::CancelToken& cancel);

    // The entries that belong to the application, each path once per way it
    // matched: every match by bundle id (in path order) before every match by
    // name (in path order). Skip words such as "google" or "apple" never match.
    [[nodiscard]] std::vector<Match> match_app(std::optional<std::string_view> bundle_id,
                                               std::string_view name) const;
};

}  // namespace palvo_platform::leftovers

namespace palvo_platform {
using leftovers::LeftoverIndex;
using leftovers::LeftoverRoot;
}  // namespace palvo_platform
