// Unicode text helpers: lossy decoding of path bytes, UTF-16 to UTF-8, case
// folding, white space, lines and words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace palvo_core::unicode {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Appends the code point as UTF-8 (up to four bytes); the caller gives a
// scalar value (a surrogate is encoded as it is).
void append_utf8(std::string& out, char32_t cp);

// The byte order of UTF-16 code units.
enum class ByteOrder { BigEndian, LittleEndian };

// UTF-16 code units (two bytes each, in `order`) as UTF-8; a lone surrogate
// becomes U+FFFD, and so does a final odd byte.
[[nodiscard]] std::string utf16_to_utf8(std::string_view units, ByteOrder order);

// The full Unicode lower-case form of UTF-8 text (invalid bytes become U+FFFD first).
[[nodiscard]] std::string to_lower(std::string_view text);

// True for every code point with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without Unicode white space at both ends (invalid UTF-8 is left as it is).
[[nodiscard]] std::string_view trim(std::string_view text);

// ASCII-only lower-casing (A-Z), every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// True when the texts are equal once A-Z are lower-cased; every other byte
// compares as it is.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The lines of a program's output: split at each line feed, a carriage return
// at a line's end dropped; no line after a final line feed, none at all for "".
[[nodiscard]] std::vector<std::string_view> lines(std::string_view text);

// The first word: leading Unicode white space skipped, up to the next white
// space or the end; empty when there is none. An invalid byte counts as part
// of a word.
[[nodiscard]] std::string_view first_word(std::string_view text);

}  // namespace palvo_core::unicode
