// Property-list reading: libplist for the XML and binary forms, our own reader for the text form.
#include "platform/plist.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_platform::plist {

namespace {

using palvo_core::fail;
using palvo_core::PalvoError;
using palvo_core::error::IoError;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 256;
// Property lists are small; a larger file is not one, and libplist takes 32-bit lengths.
constexpr std::uintmax_t kMaxFileSize = 64U * 1024U * 1024U;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    return bytes;
}

void set_entry(Dict& dict, std::string key, Value value) {
    for (auto& [k, v] : dict) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    dict.emplace_back(std::move(key), std::move(value));
}

// ---- libplist trees -------------------------------------------------------

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct CFree {
    void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};

std::string take_c_string(char* s) {
    std::unique_ptr<char, CFree> owned(s);
    return owned ? std::string(owned.get()) : std::string();
}

std::optional<Value> convert(plist_t node, int depth) {
    if (node == nullptr || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            return Value(palvo_core::unicode::lossy_utf8(take_c_string(s)));
        }
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // libplist keeps negative integers as their two's-complement bits.
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            std::unique_ptr<char, CFree> owned(bytes);
            return Value(Data{owned ? std::string(owned.get(), length) : std::string()});
        }
        case PLIST_ARRAY: {
            Array out;
            const std::uint32_t n = plist_array_get_size(node);
            out.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
            }
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            Dict out;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            std::unique_ptr<void, CFree> owned_iter(iter);
            if (iter == nullptr) return Value(std::move(out));
            for (;;) {
                char* key = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, iter, &key, &child);
                std::string k = take_c_string(key);
                if (child == nullptr) break;
                auto item = convert(child, depth + 1);
                if (!item) return std::nullopt;
                set_entry(out, palvo_core::unicode::lossy_utf8(k), std::move(*item));
            }
            return Value(std::move(out));
        }
        case PLIST_KEY:
        case PLIST_NONE:
            break;
    }
    return std::nullopt;
}

// ---- limits checked before libplist sees the bytes --------------------------
//
// libplist recurses once per nesting level and copies an object each time it
// is referenced again, so a small hostile file could exhaust the stack or
// expand into billions of nodes. These scans refuse such input first.

// False when elements nest deeper than kMaxDepth. Comments, CDATA sections,
// processing instructions and declarations are skipped; self-closing tags do
// not nest. Malformed input is left to the parser.
bool xml_nesting_within_limits(std::string_view x) {
    int depth = 0;
    std::size_t i = 0;
    auto skip_past = [&](std::string_view end) {
        const std::size_t at = x.find(end, i);
        i = at == std::string_view::npos ? x.size() : at + end.size();
    };
    while ((i = x.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = x.substr(i);
        if (rest.starts_with("<!--")) {
            skip_past("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skip_past("]]>");
        } else if (rest.starts_with("<?")) {
            skip_past("?>");
        } else if (rest.starts_with("<!")) {
            skip_past(">");
        } else if (rest.starts_with("</")) {
            --depth;
            skip_past(">");
        } else {
            const std::size_t close = x.find('>', i);
            if (close == std::string_view::npos) break;
            if (x[close - 1] != '/' && ++depth > kMaxDepth + 1) return false;  // +1: <plist>
            i = close + 1;
        }
    }
    return true;
}

// Nodes a binary property list may expand into once shared objects are copied.
constexpr std::uint64_t kMaxBinaryNodes = 1U << 20;

std::uint64_t read_be(std::string_view b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
    return v;
}

// True when the object graph of a binary property list is well formed (every
// offset and reference in bounds, no cycle), nests at most kMaxDepth deep and
// expands into at most kMaxBinaryNodes nodes.
bool binary_graph_within_limits(std::string_view b) {
    constexpr std::size_t kTrailer = 32;
    if (b.size() < 8 + kTrailer) return false;
    const std::size_t end = b.size() - kTrailer;
    const std::size_t offset_size = static_cast<unsigned char>(b[end + 6]);
    const std::size_t ref_size = static_cast<unsigned char>(b[end + 7]);
    const std::uint64_t count = read_be(b, end + 8, 8);
    const std::uint64_t top = read_be(b, end + 16, 8);
    const std::uint64_t table = read_be(b, end + 24, 8);
    if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return false;
    if (count == 0 || top >= count || table < 8 || table > end) return false;
    if (count > (end - table) / offset_size) return false;

    // Where the references of a container start, and how many there are; none for a scalar.
    struct Refs {
        std::size_t at = 0;
        std::uint64_t n = 0;
    };
    auto refs_of = [&](std::uint64_t object, bool& ok) -> std::optional<Refs> {
        const std::uint64_t off =
            read_be(b, static_cast<std::size_t>(table + object * offset_size), offset_size);
        if (off < 8 || off >= end) {
            ok = false;
            return std::nullopt;
        }
        auto pos = static_cast<std::size_t>(off);
        const auto marker = static_cast<unsigned char>(b[pos++]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) return std::nullopt;
        std::uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (pos >= end || (static_cast<unsigned char>(b[pos]) >> 4) != 0x1) {
                ok = false;
                return std::nullopt;
            }
            const std::size_t width = std::size_t{1} << (static_cast<unsigned char>(b[pos]) & 0x0F);
            ++pos;
            if (width > 8 || width > end - pos) {
                ok = false;
                return std::nullopt;
            }
            n = read_be(b, pos, width);
            pos += width;
        }
        if (type == 0xD) {
            if (n > (end - pos) / 2) {
                ok = false;
                return std::nullopt;
            }
            n *= 2;
        }
        if (n > (end - pos) / ref_size) {
            ok = false;
            return std::nullopt;
        }
        return Refs{pos, n};
    };

    // Depth-first over the graph with an explicit stack, each object once: per
    // object the longest chain of containers from it down (0 for a scalar) and
    // the number of nodes it expands into.
    constexpr std::uint8_t kUnseen = 0;
    constexpr std::uint8_t kOpen = 1;
    constexpr std::uint8_t kDone = 2;
    std::vector<std::uint8_t> state(static_cast<std::size_t>(count), kUnseen);
    std::vector<std::uint32_t> height(static_cast<std::size_t>(count), 0);
    std::vector<std::uint64_t> nodes(static_cast<std::size_t>(count), 1);
    struct Frame {
        std::uint64_t object;
        Refs refs;
        std::uint64_t next = 0;
    };
    std::vector<Frame> stack;
    bool ok = true;
    auto open = [&](std::uint64_t object) -> bool {
        auto refs = refs_of(object, ok);
        if (!ok) return false;
        if (!refs) {
            state[object] = kDone;
            return true;
        }
        if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
        state[object] = kOpen;
        height[object] = 1;
        stack.push_back({object, *refs});
        return true;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.refs.n) {
            const std::uint64_t done = f.object;
            state[done] = kDone;
            stack.pop_back();
            if (!stack.empty()) {
                const std::uint64_t parent = stack.back().object;
                height[parent] = std::max(height[parent], height[done] + 1);
                nodes[parent] = std::min(nodes[parent] + nodes[done], kMaxBinaryNodes + 1);
            }
            continue;
        }
        const std::uint64_t child =
            read_be(b, static_cast<std::size_t>(f.refs.at + f.next * ref_size), ref_size);
        ++f.next;
        if (child >= count || state[child] == kOpen) return false;  // out of range, or a cycle
        if (state[child] == kDone) {
            height[f.object] = std::max(height[f.object], height[child] + 1);
            nodes[f.object] = std::min(nodes[f.object] + nodes[child], kMaxBinaryNodes + 1);
            if (stack.size() + height[child] > static_cast<std::size_t>(kMaxDepth)) return false;
            continue;
        }
        const std::uint64_t parent = f.object;
        if (!open(child)) return false;
        if (state[child] == kDone) {  // a scalar
            nodes[parent] = std::min(nodes[parent] + 1, kMaxBinaryNodes + 1);
        }
    }
    return nodes[top] <= kMaxBinaryNodes;
}

Result<Value> parse_with_libplist(std::string_view bytes, Format format) {
    const char* form = format == Format::Binary ? "binary" : "XML";
    if (bytes.size() > kMaxFileSize) {
        return fail(
            PalvoError::other(std::string("invalid property list (") + form + " form): too large"));
    }
    const bool within = format == Format::Binary ? binary_graph_within_limits(bytes)
                                                 : xml_nesting_within_limits(bytes);
    if (!within) {
        return fail(PalvoError::other(std::string("invalid property list (") + form +
                                      " form): malformed, too deeply nested or too large"));
    }
    // libplist's readers want their own copy; a terminating NUL keeps the XML reader in bounds.
    const std::string copy(bytes);
    plist_t root = nullptr;
    const auto length = static_cast<std::uint32_t>(copy.size());
    if (format == Format::Binary) {
        plist_from_bin(copy.c_str(), length, &root);
    } else {
        plist_from_xml(copy.c_str(), length, &root);
    }
    PlistPtr owned(root);
    if (!owned) {
        return fail(PalvoError::other(std::string("invalid property list (") + form +
                                      " form): cannot be parsed"));
    }
    auto value = convert(owned.get(), 0);
    if (!value) {
        return fail(PalvoError::other(std::string("invalid property list (") + form +
                                      " form): unsupported or too deeply nested"));
    }
    return std::move(*value);
}

// ---- the text form --------------------------------------------------------

bool is_unquoted_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

class TextParser {
  public:
    explicit TextParser(std::string_view text) : s_(text) {}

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
        if (c == '"' || c == '\'' || is_unquoted_char(c)) {
            auto s = string();
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        failed("unexpected character '" + printable(c) + "'");
        return std::nullopt;
    }

    static std::string printable(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string(1, c);
        constexpr const char* kHex = "0123456789abcdef";
        return std::string("\\x") + kHex[u >> 4] + kHex[u & 0xF];
    }

    // `key = value;` entries up to `closer` (consumed), or to the end of input without one.
    bool entries(Dict& dict, int depth, std::optional<char> closer) {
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
        if (high >= 0) {
            failed("odd number of hexadecimal digits in data");
            return std::nullopt;
        }
        return Value(Data{std::move(bytes)});
    }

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
        return palvo_core::unicode::lossy_utf8(raw);
    }

    // Reads \U hex digits (1 to 4) at pos_; none when there is no digit.
    std::optional<char32_t> unit() {
        char32_t v = 0;
        int n = 0;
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
                if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                    (s_[pos_ + 1] == 'U' || s_[pos_ + 1] == 'u')) {
                    const std::size_t back = pos_;
                    pos_ += 2;
                    auto second = unit();
                    if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                    } else {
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

const Value* Value::find(std::string_view key) const {
    const Dict* dict = as_dict();
    if (dict == nullptr) return nullptr;
    for (const auto& [k, v] : *dict) {
        if (k == key) return &v;
    }
    return nullptr;
}

Format detect(std::string_view bytes) {
    if (bytes.starts_with("bplist")) return Format::Binary;
    bytes = without_bom(bytes);
    std::size_t i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    const std::string_view rest = bytes.substr(i);
    if (rest.starts_with("<?xml") || rest.starts_with("<!") || rest.starts_with("<plist"))
        return Format::Xml;
    return Format::Text;
}

Result<Value> parse(std::string_view bytes) {
    switch (detect(bytes)) {
        case Format::Binary:
            return parse_with_libplist(bytes, Format::Binary);
        case Format::Xml:
            return parse_with_libplist(without_bom(bytes), Format::Xml);
        case Format::Text:
            break;
    }
    return parse_text(bytes);
}

Result<Value> parse_text(std::string_view text) { return TextParser(without_bom(text)).document(); }

Result<Value> read_file(const std::filesystem::path& file) {
    namespace read_file = palvo_core::read_file;
    auto bytes = read_file::read_regular(file, kMaxFileSize, read_file::LinkPolicy::Follow);
    if (!bytes) {
        if (read_file::is_too_large(bytes.error()))
            return fail(
                PalvoError::io(file, IoError::custom("file too large for a property list")));
        return fail(bytes.error());
    }
    return parse(*bytes);
}

}  // namespace palvo_platform::plist
