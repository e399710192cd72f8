// Whole-file reads, and writes that replace a file in one step or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace palvo_core::atomic_file {

// What a write does when something already exists at the target.
enum class Existing {
    Replace,  // the new content takes the old file's place in one rename
    Keep,     // the write fails with an io error EEXIST for the target
};

// Whether a write waits for the disk before and after its rename.
enum class Flush {
    Sync,   // fsync of the file, then of its folder: the write survives a crash
    Cache,  // neither: for files made again from others when they do not check
};

// Writes `content` to `target` through a temporary file in the same folder
// (named "." + target name + ".tmp-" + random letters, so it never carries the
// target's extension), flushed with fsync (unless `flush` says not) and then
// renamed into place. A
// replaced file keeps its permission bits; a new one gets 0666 minus the
// umask. The folder must exist. Fails with PalvoError::io for the target; on
// any failure the temporary file is removed and the target is as it was.
// Blocks on disk I/O.
[[nodiscard]] Result<void> write(const std::filesystem::path& target, std::string_view content,
                                 Existing existing = Existing::Replace, Flush flush = Flush::Sync);

// The whole content of a regular file (following symbolic links), read with
// read_file::read_regular and its largest cap. Fails with PalvoError::io for
// the path when it cannot be opened or read, or is no regular file.
[[nodiscard]] Result<std::string> read(const std::filesystem::path& file);

}  // namespace palvo_core::atomic_file
