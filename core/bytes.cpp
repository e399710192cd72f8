// Digit grouping of byte counts.
#include "core/bytes.hpp"

#include <algorithm>

namespace palvo_core::bytes {

std::string format_thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        size_t remaining = digits.size() - i;
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. In 1234567 that is at i = 1 (6 left) and i = 4 (3 left); i > 0 keeps 123 from
        // starting with a comma.
        if (i > 0 && remaining % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, so the two must change together. Padding gives -1 like any foreign
// character.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string to_base64(std::string_view raw) {
    std::string out;
    out.reserve((raw.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < raw.size(); i += 3) {
        // n input bytes fill n + 1 characters and the rest is padding: the single byte "M" (0x4D)
        // makes the group 0x4D0000 and becomes "TQ==".
        const std::size_t n = std::min<std::size_t>(3, raw.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(raw[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

// Empty text is valid and gives an empty string, not nullopt.
std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        // Padding counts only at the end of the last group; an "=" anywhere else reaches sextet
        // and is refused.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int v = k < 4 - pad ? sextet(text[i + k]) : 0;
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits below the last byte must be zero, so every text has one form.
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // Each padding character stands for one missing byte, so pad = 2 leaves one byte to write.
        for (std::size_t k = 0; k < 3 - pad; ++k)
            out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

}  // namespace palvo_core::bytes
