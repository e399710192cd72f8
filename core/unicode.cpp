// Unicode helpers over ICU: lossy decoding, UTF-16 to UTF-8, full lower-casing,
// white space, lines and words.
#include "core/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace palvo_core::unicode {

namespace {

// Decodes one code point at `i`; negative on an invalid sequence, with `i`
// advanced past the maximal invalid subpart (the WHATWG/Unicode replacement rule).
UChar32 next_code_point(std::string_view s, int32_t& i) {
    UChar32 c;
    // The macro reads the first byte without a bounds check, so i must be below the size. It moves
    // i forward by at least one byte even on bad input, which keeps the callers' loops finite.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// Unlike tolower, this does not depend on the C locale and leaves bytes from 0x80 upwards alone,
// so multibyte sequences stay intact.
char ascii_lower_char(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

}  // namespace

// The caller must pass a valid code point, as surrogates and values above 0x10FFFF are not checked
// here. For U+4E2D the third branch gives E4, B8 and AD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The input is raw bytes, two per unit, and a byte order mark is not treated specially. Units D83D
// DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::string utf16_to_utf8(std::string_view units, ByteOrder order) {
    constexpr char32_t kReplacement = 0xFFFD;
    auto unit = [&](std::size_t at) -> char32_t {
        // Going through unsigned char avoids sign extension, which would fill the upper bits for
        // bytes from 0x80.
        const auto a = static_cast<unsigned char>(units[at]);
        const auto b = static_cast<unsigned char>(units[at + 1]);
        return order == ByteOrder::BigEndian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
    };
    std::string out;
    out.reserve(units.size());
    const std::size_t n = units.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = unit(2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char32_t low = unit(2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // The low half has been used up; without this step it would be read again as an
                // unpaired surrogate.
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner is replaced alone, and the unit after it is still
        // decoded in its own turn.
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    if (units.size() % 2 != 0) append_utf8(out, kReplacement);
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c = next_code_point(bytes, i);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            // Valid sequences are copied byte for byte and each bad subpart becomes one U+FFFD, so
            // caf followed by a lone E9 keeps its three letters.
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        if (static_cast<unsigned char>(bytes[static_cast<size_t>(i)]) < 0x80) {
            ++i;
            continue;
        }
        if (next_code_point(bytes, i) < 0) return false;
    }
    return true;
}

// The result may differ in length from the input, so offsets do not carry over: U+0130 grows from
// two bytes to three.
std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return ascii_lower(text);
    std::string valid = lossy_utf8(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The result is a view into the caller's text and must not outlive it. An invalid sequence is not
// white space, so it stops the trimming on either side.
std::string_view trim(std::string_view text) {
    // From the front: skip whole white-space code points.
    int32_t begin = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (begin < n) {
        int32_t i = begin;
        UChar32 c = next_code_point(text, i);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = i;
    }
    // From the back: step back one code point at a time.
    int32_t end = n;
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        // With begin as the lower limit, the backward step cannot enter what the first loop
        // removed.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, i, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = i;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ascii_lower_char(ch);
    return out;
}

// Bytes outside ASCII must be identical, so an accented letter does not match its other case.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    }
    return true;
}

// A final line break adds no empty line, but one in the middle does: a, CR LF, LF, b gives a, an
// empty line and b. Empty text gives no lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string_view first_word(std::string_view text) {
    // An invalid sequence is not white space: it ends the leading run and
    // belongs to the word.
    const auto n = static_cast<int32_t>(text.size());
    // The offset after the code point is stored in next even when the answer is false, because the
    // second loop advances by it over the word.
    auto white_at = [&](int32_t at, int32_t& next) {
        next = at;
        const UChar32 c = next_code_point(text, next);
        return c >= 0 && is_white_space(static_cast<char32_t>(c));
    };
    int32_t begin = 0;
    int32_t next = 0;
    while (begin < n && white_at(begin, next)) begin = next;
    int32_t end = begin;
    while (end < n && !white_at(end, next)) end = next;
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace palvo_core::unicode
