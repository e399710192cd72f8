// The one folder reader: the entries of one folder with their own types, read
// through a descriptor, so that every listing in the program skips and reports
// the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace palvo_core::folder {

using std::filesystem::path;

// An entry's own type: a link is a Link, whatever it points at.
enum class EntryType { File, Folder, Link, Other };

struct Entry {
    std::string name;  // the name's bytes as stored
    EntryType type = EntryType::Other;
    // A mount point (a volume, or a folder or file bound there again), or an
    // entry whose mount cannot be judged: what it shows belongs elsewhere, so
    // a walk neither enters nor offers it. Only in listings that show them.
    bool mount = false;
};

struct Listing {
    // Every entry but "." and ".." (and the mount points left out), in the
    // order the system gives them.
    std::vector<Entry> entries;
    // Entries left out, each on its own, because their type could not be read.
    std::uint32_t skipped = 0;
    // Set when reading the folder broke off: `entries` then holds what came before.
    std::optional<PalvoError> error;
    // The names of the mount points left out, in listing order.
    std::vector<std::string> left_out;
    // The folder itself is a mount point (or cannot be judged); a listing
    // that leaves mount points out then lists nothing of it.
    bool mounted = false;
};

// Whether the folder named may itself be reached through a symbolic link.
enum class Follow { Links, NoLinks };

// What a listing does with mount points, the walks' one boundary: like a
// walk that stays on one file system, it leaves them out unless asked.
enum class MountPoints {
    // The default: a folder that is itself a mount point lists nothing
    // (`mounted`), and entries that are mount points are left out (named in
    // `left_out`): whatever walks a match, an item or a folder it found
    // never walks a volume mounted there.
    LeftOut,
    // The folder is a place the caller chose and may be a volume of its own
    // (a project folder on another disk); entries that are mount points are
    // left out as with LeftOut.
    LeftOutBelow,
    // Everything is listed; Entry::mount marks the mount points, for a
    // caller that offers a mount point as what it is (a locked row).
    Shown,
};

// The type of one entry by its own status; none when that cannot be read.
using TypeOf = std::function<std::optional<EntryType>(int dirfd, const char* name)>;

// Lists `folder`, opened for reading (through a link only with Follow::Links),
// treating mount points as `mounts` says. Fails with PalvoError::io (naming
// `open`) when it cannot be opened or is no folder; a failure while reading
// is in Listing::error instead. Blocks.
[[nodiscard]] Result<Listing> list(const path& folder, Follow follow,
                                   MountPoints mounts = MountPoints::LeftOut);
// Lists an open folder (a descriptor opened for reading, which stays the
// caller's); `shown` names it in an error. An entry's type comes from the
// listing, else from its status; a given `type_of` (a seam for tests) is
// asked for every entry instead. Whether the folder and each entry are mount
// points is the walks' one boundary test (one status read per entry). Never
// fails as a whole. Blocks.
[[nodiscard]] Listing list_open(int dirfd, const path& shown, const TypeOf& type_of = {},
                                MountPoints mounts = MountPoints::LeftOut);

}  // namespace palvo_core::folder
