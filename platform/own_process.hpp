// Whether an id names this program's own process, one file per system
// (own_process_linux.cpp, own_process_macos.cpp).
#pragma once

#include <cstdint>

namespace palvo_platform::process {

// True for this program's process id and for every id the system would take
// as one of its threads: on Linux a thread id is a task that kill() accepts
// like a process id, and stopping it ends the whole program. Does not block.
[[nodiscard]] bool is_own_process(std::uint32_t id);

}  // namespace palvo_platform::process
