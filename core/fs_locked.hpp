// Whether the system's lock holds an entry: one implementation per system
// (fs_locked_linux.cpp, fs_locked_macos.cpp); used inside core only.
#pragma once

#include <filesystem>

namespace palvo_core::fs::native {

// True when the entry at `p` itself (a link is not followed) carries the
// flag that forbids changing it: immutable or append-only (on macOS the
// user's "Locked" of Get Info is one of them). False when it does not, and
// when the flags cannot be read. Blocks on one open or status call.
[[nodiscard]] bool is_locked(const std::filesystem::path& p);

}  // namespace palvo_core::fs::native
