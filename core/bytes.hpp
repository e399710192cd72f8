// A byte count and its human-readable forms.
#pragma once

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace palvo_core::bytes {

// A count of bytes; written to JSON as a bare decimal number.
struct Bytes {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(const Bytes&, const Bytes&) = default;
};

// a + b, staying at the largest value instead of wrapping.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

// Decimal digits with a comma between groups of three: 1234567 -> "1,234,567".
[[nodiscard]] std::string format_thousands(std::uint64_t n);

// Standard base64 (RFC 4648, with "=" padding) of raw bytes.
[[nodiscard]] std::string to_base64(std::string_view raw);
// The bytes of a standard base64 text with its padding; none for any other text.
[[nodiscard]] std::optional<std::string> from_base64(std::string_view text);

inline void to_json(nlohmann::json& j, const Bytes& b) { j = b.value; }
inline void to_json(nlohmann::ordered_json& j, const Bytes& b) { j = b.value; }

}  // namespace palvo_core::bytes

namespace palvo_core {
using bytes::Bytes;
}
