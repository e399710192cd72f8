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
    // A mount point (a volume, or a folder or file bound there again): what
    // it shows belongs elsewhere, so a walk neither enters nor offers it.
    bool mount = false;
};

struct Listing {
    // Every entry but "." and "..", in the order the system gives them.
    std::vector<Entry> entries;
    // Entries left out, each on its own, because their type could not be read.
    std::uint32_t skipped = 0;
    // Set when reading the folder broke off: `entries` then holds what came before.
    std::optional<PalvoError> error;
};

// Whether the folder named may itself be reached through a symbolic link.
enum class Follow { Links, NoLinks };

// The type of one entry by its own status; none when that cannot be read.
using TypeOf = std::function<std::optional<EntryType>(int dirfd, const char* name)>;

// Lists `folder`, opened for reading (through a link only with Follow::Links).
// Fails with PalvoError::io (naming `open`) when it cannot be opened or is no
// folder; a failure while reading is in Listing::error instead. Blocks.
[[nodiscard]] Result<Listing> list(const path& folder, Follow follow);
// Lists an open folder (a descriptor opened for reading, which stays the
// caller's); `shown` names it in an error. An entry's type comes from the
// listing, else from its status; a given `type_of` (a seam for tests) is
// asked for every entry instead. Whether an entry is a mount point is the
// walks' one boundary test (one status read per entry). Never fails as a
// whole. Blocks.
[[nodiscard]] Listing list_open(int dirfd, const path& shown, const TypeOf& type_of = {});

}  // namespace palvo_core::folder
