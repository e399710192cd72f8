// Property-list reading: the form is told from the first bytes; the text form
// is read here, the XML and binary forms by plist_xml.cpp and plist_binary.cpp.
#include "platform/plist.hpp"

#include <optional>

#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "platform/plist_common.hpp"
#include "platform/plist_forms.hpp"

namespace palvo_platform::plist {

namespace {

using forms::kMaxDepth;
using forms::set_entry;
using palvo_core::fail;
using palvo_core::PalvoError;
using palvo_core::error::IoError;
using palvo_core::unicode::append_utf8;
using palvo_core::unicode::ByteOrder;

// Property lists are small; a larger file is not one.
constexpr std::uintmax_t kMaxFileSize = 64U * 1024U * 1024U;

// The three bytes of the UTF-8 byte-order mark. Left in place, they would be the first character
// the text parser sees, and it accepts none of them as the start of a value.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    return bytes;
}

// Text after a UTF-16 byte-order mark (either byte order) as UTF-8; none
// without such a mark.
std::optional<std::string> utf16_text(std::string_view bytes) {
    if (bytes.starts_with("\xFE\xFF"))
        return palvo_core::unicode::utf16_to_utf8(bytes.substr(2), ByteOrder::BigEndian);
    if (bytes.starts_with("\xFF\xFE"))
        return palvo_core::unicode::utf16_to_utf8(bytes.substr(2), ByteOrder::LittleEndian);
    return std::nullopt;
}

// ---- the text form --------------------------------------------------------

bool is_unquoted_char(char c) {
    // Because '/' and ':' are included, paths and addresses need no quotes. It also means a
    // comment cannot start inside an unquoted string: a//b is read as one string, since
    // skip_space() looks for comments only between tokens.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Returns -1 for anything that is not a hexadecimal digit; data() reports that as an error, while
// unit() takes it as the end of the number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recursive-descent parser for one text. Its methods move pos_ forward and signal failure with
// false or nullopt after storing the reason in error_; document() alone turns that into a Result.
// The text is only viewed, not copied, so it must outlive the parser.
class TextParser {
  public:
    explicit TextParser(std::string_view text) : s_(text) {}

    // Reads one value and then expects the end of the input. The one exception is a string
    // followed by '=', as in "a" = "b"; which marks a list of pairs without braces.
    Result<Value> document() {
        if (!skip_space()) return fail(error_);
        if (at_end()) return fail(error_at("empty property list"));
        const std::size_t start = pos_;
        auto first = value(0);
        if (!first) return fail(error_);
        if (!skip_space()) return fail(error_);
        if (at_end()) return std::move(*first);
        // `key = value;` pairs without braces: a strings file, read as one dictionary.
        if (s_[pos_] == '=' && first->as_string() != nullptr) {
            // Goes back to the start so that entries() reads the first string again, this time as
            // a key. With no closer, the end of the input ends the dictionary.
            pos_ = start;
            Dict dict;
            if (!entries(dict, 0, /*closer=*/std::nullopt)) return fail(error_);
            return Value(std::move(dict));
        }
        return fail(error_at("unexpected text after the property list"));
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    // Holds a placeholder until failed() replaces it. Every path that returns false or nullopt
    // must have called failed() first, or document() would report an empty message.
    PalvoError error_ = PalvoError::other("");

    [[nodiscard]] bool at_end() const { return pos_ >= s_.size(); }

    PalvoError error_at(std::string_view what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') ++line;
        }
        return PalvoError::other("invalid property list (text form, line " + std::to_string(line) +
                                 "): " + std::string(what));
    }

    // Returns false so that methods with a bool result can write `return failed(...)`; those
    // returning an optional call it and then return nullopt.
    bool failed(std::string_view what) {
        error_ = error_at(what);
        return false;
    }

    // Skips white space and comments; false on an unterminated block comment.
    bool skip_space() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                const std::size_t eol = s_.find('\n', pos_);
                // A line comment may end with the input instead of a newline.
                pos_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                const std::size_t close = s_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) return failed("unterminated comment");
                pos_ = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<Value> value(int depth) {
        // Arrays and dictionaries pass depth + 1 for their contents, so this one check bounds the
        // recursion and keeps deeply nested input from exhausting the stack.
        if (depth > kMaxDepth) {
            failed("nested too deeply");
            return std::nullopt;
        }
        if (!skip_space()) return std::nullopt;
        if (at_end()) {
            failed("unexpected end of input, expected a value");
            return std::nullopt;
        }
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            Dict dict;
            if (!entries(dict, depth, '}')) return std::nullopt;
            return Value(std::move(dict));
        }
        if (c == '(') return array(depth);
        if (c == '<') return data();
        // A '/' seen here cannot start a comment, as skip_space() has already consumed those. The
        // text form has no number type: 14 becomes the string "14".
        if (c == '"' || c == '\'' || is_unquoted_char(c)) {
            auto s = string();
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        failed("unexpected character '" + printable(c) + "'");
        return std::nullopt;
    }

    static std::string printable(char c) {
        // The byte is made unsigned first, because a negative char would give a wrong shift and
        // table index. A newline is shown as \x0a and byte 0xE9 as \xe9.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string(1, c);
        constexpr const char* kHex = "0123456789abcdef";
        return std::string("\\x") + kHex[u >> 4] + kHex[u & 0xF];
    }

    // `key = value;` entries up to `closer` (consumed), or to the end of input without one.
    bool entries(Dict& dict, int depth, std::optional<char> closer) {
        // The closer is looked for before a key, so both an empty dictionary and one whose last
        // entry ends in ';' are accepted.
        for (;;) {
            if (!skip_space()) return false;
            if (at_end()) {
                if (!closer) return true;
                return failed("unterminated dictionary, expected '}'");
            }
            if (closer && s_[pos_] == *closer) {
                ++pos_;
                return true;
            }
            const char c = s_[pos_];
            // string() relies on this check: on any other character it would return an empty key
            // without moving forward.
            if (c != '"' && c != '\'' && !is_unquoted_char(c))
                return failed("expected a string as dictionary key");
            auto key = string();
            if (!key) return false;
            if (!skip_space()) return false;
            if (at_end() || s_[pos_] != '=') return failed("missing '=' after dictionary key");
            ++pos_;
            auto item = value(depth + 1);
            if (!item) return false;
            set_entry(dict, std::move(*key), std::move(*item));
            if (!skip_space()) return false;
            if (!at_end() && s_[pos_] == ';') {
                ++pos_;
                continue;
            }
            // The last entry may leave out its ';' before the closing brace.
            if (closer && !at_end() && s_[pos_] == *closer) continue;
            // Without a closer this also applies to the last pair, so in a strings file each entry
            // needs its ';'.
            return failed("missing ';' after dictionary entry");
        }
    }

    std::optional<Value> array(int depth) {
        ++pos_;  // '('
        Array out;
        for (;;) {
            if (!skip_space()) return std::nullopt;
            if (at_end()) {
                failed("unterminated array, expected ')'");
                return std::nullopt;
            }
            // Testing for ')' at the top of the loop accepts both () and a trailing comma, as in
            // (a, b,). A lone comma, as in (,), fails in value().
            if (s_[pos_] == ')') {
                ++pos_;
                return Value(std::move(out));
            }
            auto item = value(depth + 1);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
            if (!skip_space()) return std::nullopt;
            if (!at_end() && s_[pos_] == ',') {
                ++pos_;
            } else if (at_end() || s_[pos_] != ')') {
                failed("missing ',' between array elements");
                return std::nullopt;
            }
        }
    }

    std::optional<Value> data() {
        ++pos_;  // '<'
        std::string bytes;
        // The first digit of a pair waiting for its second, or -1 when none is waiting. White
        // space does not reset it, so <0f a 1> gives the two bytes 0x0f and 0xa1.
        int high = -1;
        for (;;) {
            if (at_end()) {
                failed("unterminated data, expected '>'");
                return std::nullopt;
            }
            const char c = s_[pos_];
            if (c == '>') {
                ++pos_;
                break;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
                continue;
            }
            const int v = hex_value(c);
            if (v < 0) {
                failed("invalid character '" + printable(c) + "' in data");
                return std::nullopt;
            }
            ++pos_;
            if (high < 0) {
                high = v;
            } else {
                bytes += static_cast<char>((high << 4) | v);
                high = -1;
            }
        }
        // A digit still waiting at '>' has no partner, and the data is refused rather than padded.
        if (high >= 0) {
            failed("odd number of hexadecimal digits in data");
            return std::nullopt;
        }
        return Value(Data{std::move(bytes)});
    }

    // The caller must have checked that pos_ is on a quote or an unquoted character. Only quoted
    // strings know escapes.
    std::optional<std::string> string() {
        const char c = s_[pos_];
        if (c != '"' && c != '\'') {
            const std::size_t start = pos_;
            while (!at_end() && is_unquoted_char(s_[pos_])) ++pos_;
            return std::string(s_.substr(start, pos_ - start));
        }
        const char quote = c;
        ++pos_;
        std::string raw;
        for (;;) {
            if (at_end()) {
                failed("unterminated quoted string");
                return std::nullopt;
            }
            const char ch = s_[pos_++];
            if (ch == quote) break;
            if (ch != '\\') {
                raw += ch;
                continue;
            }
            if (at_end()) {
                failed("unterminated quoted string");
                return std::nullopt;
            }
            if (!escape(raw)) return std::nullopt;
        }
        // The conversion waits for the whole string, because octal escapes add single bytes:
        // \303\251 is the two-byte sequence C3 A9 and becomes one character only when both are
        // together.
        return palvo_core::unicode::lossy_utf8(raw);
    }

    // Reads \U hex digits (1 to 4) at pos_; none when there is no digit.
    std::optional<char32_t> unit() {
        char32_t v = 0;
        int n = 0;
        // Stops after four digits, so in \U00e91 the final 1 is an ordinary character after
        // U+00E9.
        while (n < 4 && !at_end() && hex_value(s_[pos_]) >= 0) {
            v = (v << 4) | static_cast<char32_t>(hex_value(s_[pos_]));
            ++pos_;
            ++n;
        }
        if (n == 0) return std::nullopt;
        return v;
    }

    // One escape after the backslash; octal escapes give raw bytes, \U gives UTF-16 units.
    bool escape(std::string& out) {
        // The caller has made sure that a character follows the backslash.
        const char e = s_[pos_++];
        switch (e) {
            case 'a':
                out += '\a';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'v':
                out += '\v';
                return true;
            case 'U':
            case 'u': {
                auto first = unit();
                if (!first) return failed("\\U escape without hexadecimal digits");
                char32_t cp = *first;
                // Characters beyond U+FFFF are written as two escapes. For \Ud83d\Ude00 the sum is
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                    (s_[pos_ + 1] == 'U' || s_[pos_ + 1] == 'u')) {
                    const std::size_t back = pos_;
                    pos_ += 2;
                    auto second = unit();
                    if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                    } else {
                        // The second escape was no matching half, so it is left to be read on its
                        // own: \Ud83d\U0041 gives U+FFFD and then A. If it had no digits at all,
                        // the next call reports that.
                        pos_ = back;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
                append_utf8(out, cp);
                return true;
            }
            default:
                break;
        }
        if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // Takes at most three digits: \101 is 64 + 1 = 65, the letter A. Three digits can
            // exceed a byte, as \400 is 256, which is why the range is checked afterwards.
            for (int n = 1; n < 3 && !at_end() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++n) {
                v = (v << 3) | static_cast<unsigned>(s_[pos_++] - '0');
            }
            if (v > 0xFF) return failed("octal escape out of range");
            out += static_cast<char>(v);
            return true;
        }
        // Any other escaped character stands for itself: \" \' \\ and the rest.
        out += e;
        return true;
    }
};

}  // namespace

// Gives nullptr both for a missing key and for a value that is not a dictionary, so lookups need
// no type check first. The pointer refers into this value and is valid only as long as its
// dictionary is unchanged.
const Value* Value::find(std::string_view key) const {
    const Dict* dict = as_dict();
    if (dict == nullptr) return nullptr;
    for (const auto& [k, v] : *dict) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Only picks a reader and cannot fail: whatever is neither binary nor XML, empty input included,
// counts as text, and the text parser then reports what is wrong with it.
Format detect(std::string_view bytes) {
    if (bytes.starts_with("bplist")) return Format::Binary;
    // Text after a UTF-16 mark is told by its first characters; a few suffice.
    std::optional<std::string> wide;
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        // The mark plus 64 bytes is 32 whole UTF-16 units. The view is then pointed at the
        // converted text, so `wide` is declared outside this block to stay alive until the end.
        wide = utf16_text(bytes.substr(0, 2 + 64));
        bytes = *wide;
    }
    bytes = without_bom(bytes);
    std::size_t i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    const std::string_view rest = bytes.substr(i);
    // A text list may also begin with '<', for data such as <0fbd>, so the bracket alone does not
    // decide; the characters after it do.
    if (rest.starts_with("<?xml") || rest.starts_with("<!") || rest.starts_with("<plist"))
        return Format::Xml;
    return Format::Text;
}

Result<Value> parse(std::string_view bytes) {
    const Format format = detect(bytes);
    // Checked before a reader starts, and only for these two forms; input that comes through
    // read_file() has already met the same limit whatever its form.
    if (format != Format::Text && bytes.size() > kMaxFileSize) {
        return fail(
            forms::invalid(format == Format::Binary ? "binary form" : "XML form", "too large"));
    }
    switch (format) {
        case Format::Binary:
            return forms::read_binary(bytes);
        case Format::Xml:
            return forms::read_xml(bytes);
        case Format::Text:
            break;
    }
    return parse_text(bytes);
}

Result<Value> parse_text(std::string_view text) {
    // `wide` lives until document() has returned, as the parser's view needs. The resulting value
    // owns its strings and does not depend on it.
    if (auto wide = utf16_text(text)) return TextParser(*wide).document();
    return TextParser(without_bom(text)).document();
}

Result<Value> read_file(const std::filesystem::path& file) {
    namespace read_file = palvo_core::read_file;
    auto bytes = read_file::read_regular(file, kMaxFileSize, read_file::LinkPolicy::Follow);
    if (!bytes) {
        // Only the size error is reworded, with the file's path added; other read errors are
        // passed on as they are.
        if (read_file::is_too_large(bytes.error()))
            return fail(
                PalvoError::io(file, IoError::custom("file too large for a property list")));
        return fail(bytes.error());
    }
    // parse() sees only the bytes, so its messages cannot name the file; a caller that wants the
    // path in them has to add it.
    return parse(*bytes);
}

}  // namespace palvo_platform::plist
