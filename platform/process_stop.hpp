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

// Nothing when `pid` names a whole process; Refused Thread when it names a
// thread of one (on Linux a thread's id has an entry in /proc and a signal to
// it reaches its whole process; on macOS no thread has a process id). Gone
// when no task has the id; Failed when the system will not say which it is.
// Blocks only on reading /proc.
[[nodiscard]] std::expected<void, StopError> whole_process(std::uint32_t pid);

// The failure of a signal sent to `pid` with the errno `errnum`: Gone for
// ESRCH, Failed with the system's words otherwise.
[[nodiscard]] std::expected<void, StopError> signal_failed(std::uint32_t pid, int errnum);

}  // namespace palvo_platform::process
