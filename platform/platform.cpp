// The platform object for the running system.
#include "platform/platform.hpp"

#include "platform/macos.hpp"

namespace palvo_platform {

std::unique_ptr<Platform> current() { return std::make_unique<MacOs>(); }

}  // namespace palvo_platform
