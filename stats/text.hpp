// Number helpers shared by the monitor's parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palvo_stats::text {

// An unsigned decimal number with an optional leading "+"; none when empty,
// when anything else follows, or when it overflows.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// x * y, staying at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t saturating_mul(std::uint64_t x, std::uint64_t y);

}  // namespace palvo_stats::text
