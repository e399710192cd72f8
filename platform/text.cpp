// Small text helpers shared by the platform layer's modules.
#include "platform/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace palvo_platform::text {

// Classifies single code points with ICU, decodes the first one of a UTF-8 string and trims app
// suffixes. The functions share no state, and a trimmed view still points into the caller's text.
bool is_alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp)) return true;
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::optional<CodePoint> first_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    // A UTF-8 sequence has at most 4 bytes, so the cut loses nothing and keeps the size within
    // int32_t.
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for a malformed or cut-off sequence.
    if (c < 0) return std::nullopt;
    return CodePoint{static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

std::string_view strip_app_suffixes(std::string_view text) {
    while (text.ends_with(".app")) text.remove_suffix(4);
    return text;
}

}  // namespace palvo_platform::text
