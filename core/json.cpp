// Strict JSON reading (no repeated keys, exact integers) and the two writing forms.
#include "core/json.hpp"

#include <cstddef>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

namespace palvo_core::json {

namespace {

// An input iterator over the text that records the offset of the last byte
// the reader took, so that a fault can be reported with its line and column.
class MarkingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    MarkingIterator() = default;
    MarkingIterator(const char* base, const char* at, std::size_t* mark)
        : base_(base), at_(at), mark_(mark) {}

    reference operator*() const {
        *mark_ = static_cast<std::size_t>(at_ - base_);
        return *at_;
    }
    MarkingIterator& operator++() {
        ++at_;
        return *this;
    }
    MarkingIterator operator++(int) {
        MarkingIterator before = *this;
        ++at_;
        return before;
    }
    friend bool operator==(const MarkingIterator& a, const MarkingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* base_ = nullptr;
    const char* at_ = nullptr;
    std::size_t* mark_ = nullptr;
};

// Thrown from the parser's callback to stop at a refused key or depth.
struct Refusal {
    std::string message;
};

// The opening quote of the key whose closing quote is at `close`: the nearest
// quote before it that no odd run of backslashes escapes.
std::size_t key_start(std::string_view text, std::size_t close) {
    for (std::size_t i = close; i-- > 0;) {
        if (text[i] != '"') continue;
        std::size_t slashes = 0;
        while (slashes < i && text[i - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) return i;
    }
    return 0;
}

std::string refusal(std::string_view expected, const Json& j) {
    return "expected " + std::string(expected) + ", found " + describe(j);
}

}  // namespace

// nlohmann prefixes every message with its exception id ("[json.exception...] ").
std::string reader_text(const char* what) {
    const std::string text = what;
    const auto end = text.find("] ");
    return text.starts_with("[json.exception.") && end != std::string::npos ? text.substr(end + 2)
                                                                            : text;
}

std::string line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

std::string describe(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::number_float:
            return "the floating-point number " + dump_compact(j);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return dump_compact(j);
        case Json::value_t::discarded:
            break;
    }
    return "nothing";
}

std::string describe_found(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return j.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::string:
            return "string " + dump_compact(j);
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + dump_compact(j) + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return "value";
}

std::string invalid_type(const Json& j, std::string_view expected) {
    return "invalid type: " + describe_found(j) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& j, std::string_view expected) {
    return "invalid value: " + describe_found(j) + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_unsigned_within(const Json& j, std::uint64_t max,
                                                               std::string_view expected) {
    if (!j.is_number_integer()) return std::unexpected(invalid_type(j, expected));
    if (!j.is_number_unsigned() && j.get<std::int64_t>() < 0)
        return std::unexpected(invalid_value(j, expected));
    const auto n = j.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(j, expected));
    return n;
}

namespace {

// Builds the document from the reader's events as the plain reader does, and
// refuses a repeated key or a nesting too deep. The reader's callback form
// would do the same checks, but it looks through the whole enclosing array
// each time an object ends: an array of n objects took n² steps.
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    StrictBuilder(Json& result, std::string_view text, const std::size_t& mark)
        : json_sax_dom_parser(result), text_(text), mark_(mark) {}

    bool start_object(std::size_t elements) {
        enter();
        open_objects_.emplace_back();
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object() {
        --depth_;
        open_objects_.pop_back();
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements) {
        enter();
        return json_sax_dom_parser::start_array(elements);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& name) {
        if (!open_objects_.back().insert(name).second) {
            // The reader has just read the key's closing quote.
            throw Refusal{"duplicate key " + dump_compact(Json(name)) + " at " +
                          line_column(text_, key_start(text_, mark_))};
        }
        return json_sax_dom_parser::key(name);
    }

  private:
    // Copying, comparing or writing a value recurses once per level: a deep
    // enough document would overflow the stack later on.
    void enter() {
        if (depth_ >= kMaxDepth) {
            throw Refusal{"nesting deeper than " + std::to_string(kMaxDepth) + " levels at " +
                          line_column(text_, mark_)};
        }
        ++depth_;
    }

    std::string_view text_;
    const std::size_t& mark_;
    std::size_t depth_ = 0;
    // One set of keys per object being read, innermost last.
    std::vector<std::set<std::string>> open_objects_;
};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
    std::size_t mark = 0;
    Json result;
    StrictBuilder builder(result, text, mark);
    try {
        Json::sax_parse(MarkingIterator(text.data(), text.data(), &mark),
                        MarkingIterator(text.data(), text.data() + text.size(), &mark), &builder);
        return result;
    } catch (const Refusal& e) {
        return std::unexpected(e.message);
    } catch (const Json::exception& e) {
        return std::unexpected(reader_text(e.what()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

bool sax_parse(std::string_view text, nlohmann::json_sax<Json>& handler, std::size_t& offset) {
    offset = 0;
    return Json::sax_parse(MarkingIterator(text.data(), text.data(), &offset),
                           MarkingIterator(text.data(), text.data() + text.size(), &offset),
                           &handler);
}

std::expected<std::uint64_t, std::string> read_u64(const Json& j) {
    return read_uint(j, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::uint64_t, std::string> read_uint(const Json& j, std::uint64_t max) {
    const std::string expected = max == std::numeric_limits<std::uint64_t>::max()
                                     ? "an unsigned integer"
                                     : "an unsigned integer of at most " + std::to_string(max);
    // Only integer syntax counts: 1e3 or 2.0 arrive as floating-point numbers.
    // Parsed text gives non-negative integers the unsigned type; values built
    // in code (and "-0") carry the signed one.
    if (j.is_number_unsigned()) {
        if (const auto value = j.get<std::uint64_t>(); value <= max) return value;
    } else if (j.is_number_integer()) {
        const auto value = j.get<std::int64_t>();
        if (value >= 0 && static_cast<std::uint64_t>(value) <= max)
            return static_cast<std::uint64_t>(value);
    }
    return std::unexpected(refusal(expected, j));
}

std::expected<std::int64_t, std::string> read_i64(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto value = j.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
        return std::unexpected(refusal("an integer of at most 9223372036854775807", j));
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::unexpected(refusal("an integer", j));
}

std::string dump_compact(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, std::string> dump_checked(const Json& j, Layout layout) {
    try {
        return j.dump(layout == Layout::Pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return std::unexpected(reader_text(e.what()));
    }
}

}  // namespace palvo_core::json
