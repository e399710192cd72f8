// Why the system refused a change of the file system, told apart where the
// refusal happened while the entries are still there to be asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace palvo_core::fs {

// True when the open entry `fd` lies on a volume mounted read-only, where
// nothing can be changed; false when the system cannot tell. One status call.
[[nodiscard]] bool on_read_only_volume(int fd);

// Why `folder` does not let user `uid` take an entry out of it or put one in:
// its lock, a volume mounted read-only, and for a user other than root (whom
// neither binds) another user's ownership, no search or no write in its own
// mode. None when it lets them, or when the folder cannot be asked. Blocks on
// a few status calls.
[[nodiscard]] std::optional<error::Denial> folder_refusal(const std::filesystem::path& folder,
                                                          std::uint32_t uid);

// Why the system refused to change or take out the entry `p` for `uid`, and
// which entry the cause lies with: the entry's lock, then the folder it is
// taken out of (folder_refusal), then the entry's own owner and, for a
// folder, its own mode (not readable, not searchable, read-only) and volume;
// else the system's own rules, of the entry.
[[nodiscard]] std::pair<error::Denial, std::filesystem::path> denial_at(
    const std::filesystem::path& p, std::uint32_t uid);

// `e` with its cause, at the entry the cause lies with, when it is a refusal
// of the system whose cause is not known yet; any other error as it is.
[[nodiscard]] PalvoError explained(const PalvoError& e, std::uint32_t uid);

// The failure `e` met while making or writing in one of the program's own
// folders, `folder`, told as its cause: an entry on the way to it that is not
// a folder is said to be in the way ("folder-in-the-way"), a refusal of the
// system gets its cause for the program's own user; any other error as it is.
[[nodiscard]] PalvoError own_folder_failure(const std::filesystem::path& folder,
                                            const PalvoError& e);

}  // namespace palvo_core::fs
