// What the per-system stops (process_hold_linux.cpp, process_hold_macos.cpp)
// share with process.cpp; internal to the platform layer.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/process.hpp"

namespace palvo_platform::process {

// Nothing when `pid` may be signalled at all; the refusal, or Failed (invalid)
// for an id the system would read as a process group or as every process.
[[nodiscard]] std::expected<void, StopError> stoppable(std::uint32_t pid);

// The failure of a signal sent to `pid` with the errno `errnum`: Gone for
// ESRCH, Failed with the system's words otherwise.
[[nodiscard]] std::expected<void, StopError> signal_failed(std::uint32_t pid, int errnum);

}  // namespace palvo_platform::process
