// Small text helpers shared by the monitor's parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_stats::text {

// Lines split at line feeds, a carriage return before the feed dropped; a
// final line feed does not start another line.
[[nodiscard]] std::vector<std::string_view> lines(std::string_view text);

// An unsigned decimal number with an optional leading "+"; none when empty,
// when anything else follows, or when it overflows.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// x * y, staying at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t saturating_mul(std::uint64_t x, std::uint64_t y);

// The first run of characters without Unicode white space in valid UTF-8 text;
// empty when there is none.
[[nodiscard]] std::string_view first_word(std::string_view text);

}  // namespace palvo_stats::text
