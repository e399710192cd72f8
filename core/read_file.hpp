// The one whole-file reader: a regular file only, opened without blocking and
// read up to a size cap, so that a named pipe, a device or an endless file in
// place of a file we read can neither hang a caller nor exhaust its memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace palvo_core::read_file {

// Whether a symbolic link as the file's own last component is followed.
enum class LinkPolicy {
    Follow,    // files of others (an application's Info.plist, /proc and /sys files)
    NoFollow,  // our own files (settings, rule files, history): a link there is refused
};

// Caps of the files we read whole.
inline constexpr std::size_t kSettingsMax = 1U << 20U;     // config.toml, updates.json
inline constexpr std::size_t kRuleFileMax = 4U << 20U;     // one user rule file
inline constexpr std::size_t kHistoryMax = 256U << 20U;    // one history file
inline constexpr std::size_t kSystemFileMax = 16U << 20U;  // one /proc or /sys file

// The errno value of a file that holds more than the cap (EFBIG).
[[nodiscard]] bool is_too_large(const PalvoError& error);
// The failure of a symbolic link refused under LinkPolicy::NoFollow.
[[nodiscard]] bool is_refused_link(const PalvoError& error);
// The failure of a path that is no regular file (a folder, a pipe, a device).
[[nodiscard]] bool is_not_regular(const PalvoError& error);

// The whole content of `file`, at most `max_bytes` of it. The file is opened
// with O_NONBLOCK and must then be a regular file (fstat), so a named pipe or
// a device fails at once; the size is not trusted (files of /proc report 0),
// the read simply stops one byte past the cap. Fails with PalvoError::io for
// the path: the open's errno, "not a regular file", "a symbolic link, which is
// not followed here" (NoFollow), EFBIG beyond the cap, or the read's errno.
// Blocks on disk I/O only.
[[nodiscard]] Result<std::string> read_regular(const std::filesystem::path& file,
                                               std::size_t max_bytes, LinkPolicy links);

}  // namespace palvo_core::read_file
