// This program's own ids on macOS: threads have no ids a signal can reach,
// so only the process id is ours.
#include "platform/own_process.hpp"

#include <unistd.h>

namespace palvo_platform::process {

bool is_own_process(std::uint32_t id) {
    return static_cast<std::int64_t>(id) == static_cast<std::int64_t>(::getpid());
}

}  // namespace palvo_platform::process
