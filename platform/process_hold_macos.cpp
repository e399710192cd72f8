// Stopping a checked process on macOS, which has no handle a signal can be
// sent through: the start time is read again immediately before the signal.
#include "platform/process.hpp"
#include "platform/process_stop.hpp"

namespace palvo_platform::process {

// A thread has no process id here (its id lives in a space of its own), so
// every id a signal can take names a whole process.
std::expected<void, StopError> whole_process(std::uint32_t /*pid*/) { return {}; }

std::expected<void, StopError> stop_checked(std::uint32_t pid, const Approve& approve,
                                            const StartOf& start_of) {
    return stop_rechecked(pid, approve, start_of);
}

}  // namespace palvo_platform::process
