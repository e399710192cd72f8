// Stopping a checked process on macOS, which has no handle a signal can be
// sent through: the start time is read again immediately before the signal.
#include "platform/process.hpp"

namespace palvo_platform::process {

std::expected<void, StopError> stop_checked(std::uint32_t pid, const Approve& approve,
                                            const StartOf& start_of) {
    return stop_rechecked(pid, approve, start_of);
}

}  // namespace palvo_platform::process
