// Numeric system settings read by name ("hw.physicalcpu"), one implementation per OS.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palvo_platform::sysctl {

// The setting read into a zeroed 8-byte buffer (so a 4-byte value reads as
// itself); none when the system does not know the name. Does not block.
// Off macOS only the names this build needs are answered: "hw.physicalcpu".
[[nodiscard]] std::optional<std::uint64_t> read_u64(std::string_view name);

}  // namespace palvo_platform::sysctl
