// Numeric system settings on macOS, through sysctlbyname.
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cstring>
#include <string>

#include "platform/sysctl.hpp"

namespace palvo_platform::sysctl {

// Answers a named setting by copying the name into a terminated string, calling sysctlbyname once
// and returning the buffer it filled as one 64-bit number.
std::optional<std::uint64_t> read_u64(std::string_view name) {
    std::string c_name(name);
    // The C call would stop at an inner NUL and look up a shorter name.
    if (c_name.find('\0') != std::string::npos) return std::nullopt;
    unsigned char buffer[8] = {};
    std::size_t length = sizeof buffer;
    if (::sysctlbyname(c_name.c_str(), buffer, &length, nullptr, 0) != 0) return std::nullopt;
    std::uint64_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

}  // namespace palvo_platform::sysctl
