// Small text and path helpers shared by the platform layer's modules.
#include "platform/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/unicode.hpp"

namespace palvo_platform::text {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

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
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    return CodePoint{static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

std::string_view first_word(std::string_view text) {
    auto white_at_front = [](std::string_view t) -> std::size_t {
        auto c = first_code_point(t);
        return c && palvo_core::unicode::is_white_space(c->value) ? c->length : 0;
    };
    while (std::size_t n = white_at_front(text)) text.remove_prefix(n);
    std::size_t end = 0;
    while (end < text.size()) {
        if (white_at_front(text.substr(end)) != 0) break;
        auto c = first_code_point(text.substr(end));
        end += c ? c->length : 1;
    }
    return text.substr(0, end);
}

std::vector<std::string> components(const std::filesystem::path& p) {
    const std::string& s = p.native();
    std::vector<std::string> out;
    std::size_t i = 0;
    if (!s.empty() && s.front() == '/') {
        out.emplace_back("/");
        i = 1;
    }
    while (i <= s.size()) {
        std::size_t next = s.find('/', i);
        if (next == std::string::npos) next = s.size();
        std::string piece = s.substr(i, next - i);
        if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
        i = next + 1;
    }
    return out;
}

bool at_or_below(const std::filesystem::path& base, const std::filesystem::path& p) {
    auto b = components(base);
    auto c = components(p);
    return b.size() <= c.size() && std::equal(b.begin(), b.end(), c.begin());
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    // The root sorts before every named component (which never holds a "/").
    auto ca = components(a);
    auto cb = components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                        [](const std::string& x, const std::string& y) {
                                            if (x == "/" || y == "/") return x == "/" && y != "/";
                                            return x < y;
                                        });
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

std::optional<std::string> last_component(const std::filesystem::path& p) {
    auto parts = components(p);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
    return palvo_core::unicode::lossy_utf8(parts.back());
}

std::string_view strip_app_suffixes(std::string_view text) {
    while (text.ends_with(".app")) text.remove_suffix(4);
    return text;
}

}  // namespace palvo_platform::text
