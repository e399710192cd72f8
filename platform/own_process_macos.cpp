// This program's own ids on macOS: threads have no ids a signal can reach,
// so only the process id is ours.
#include <unistd.h>

#include "platform/own_process.hpp"

namespace palvo_platform::process {

bool is_own_process(std::uint32_t id) {
    return static_cast<std::int64_t>(id) == static_cast<std::int64_t>(::getpid());
}

}  // namespace palvo_platform::process
