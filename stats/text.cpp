// Number parsing for tool output.
#include "stats/text.hpp"

#include <charconv>
#include <system_error>

namespace palvo_stats::text {

// One leading "+" is dropped here because from_chars takes none; "++5" still fails on its second
// sign.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "12x" is refused by the end check, while
    // an overflow shows in ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t saturating_mul(std::uint64_t x, std::uint64_t y) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(x, y, &r) ? UINT64_MAX : r;
}

}  // namespace palvo_stats::text
