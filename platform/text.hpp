// Small text helpers shared by the platform layer's modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace palvo_platform::text {

// True for a code point that is Unicode alphabetic or numeric.
[[nodiscard]] bool is_alphanumeric(char32_t c);

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes it takes in UTF-8
};

// The first code point of UTF-8 text; none when the text is empty or starts
// with an invalid sequence.
[[nodiscard]] std::optional<CodePoint> first_code_point(std::string_view text);

// The text without every trailing ".app" ("A.app.app" gives "A").
[[nodiscard]] std::string_view strip_app_suffixes(std::string_view text);

}  // namespace palvo_platform::text
