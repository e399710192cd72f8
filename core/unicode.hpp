// Unicode text helpers: lossy decoding of path bytes, case folding, white space.
#pragma once

#include <string>
#include <string_view>

namespace palvo_core::unicode {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The full Unicode lower-case form of UTF-8 text (invalid bytes become U+FFFD first).
[[nodiscard]] std::string to_lower(std::string_view text);

// True for every code point with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without Unicode white space at both ends (invalid UTF-8 is left as it is).
[[nodiscard]] std::string_view trim(std::string_view text);

// ASCII-only lower-casing (A-Z), every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace palvo_core::unicode
