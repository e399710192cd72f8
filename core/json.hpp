// Strict JSON reading and the two writing forms (compact and indented) on
// nlohmann's ordered_json, which keeps keys in the order they were set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace palvo_core::json {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects parse_strict accepts.
inline constexpr std::size_t kMaxDepth = 128;

// Parses text; fails with a message on bad syntax, on a key that appears
// twice in one object, and on arrays and objects nested deeper than
// kMaxDepth (which would overflow the stack when the value is copied).
[[nodiscard]] std::expected<Json, std::string> parse_strict(std::string_view text);

// Reads `text` through a SAX handler, strictly (nothing but white space after
// the value). While it runs, `offset` holds the offset of the last byte the
// reader took, so the handler can say where it met a fault. Answers false when
// the text or the handler stopped the reading. Blocks only on the handler.
bool sax_parse(std::string_view text, nlohmann::json_sax<Json>& handler, std::size_t& offset);

// "line L, column C" of a byte offset in `text`, both counted from 1.
[[nodiscard]] std::string line_column(std::string_view text, std::size_t offset);
// The reader's message of one of its exceptions without the "[json.exception...] " id.
[[nodiscard]] std::string reader_text(const char* what);
// A value as messages name it: "a string", "null", "an object", "-3", "the floating-point
// number 2.5".
[[nodiscard]] std::string describe(const Json& j);

// A value as the typed readers' messages name what they found: "null",
// "boolean `true`", "integer `3`", "floating point `2.5`", "string \"x\""
// (invalid UTF-8 replaced), "sequence", "map".
[[nodiscard]] std::string describe_found(const Json& j);
// "invalid type: <describe_found>, expected <expected>".
[[nodiscard]] std::string invalid_type(const Json& j, std::string_view expected);
// "invalid value: <describe_found>, expected <expected>".
[[nodiscard]] std::string invalid_value(const Json& j, std::string_view expected);
// An integer within [0, max]; invalid_type for what is no integer (a
// fraction included), invalid_value for a negative or larger one.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned_within(
    const Json& j, std::uint64_t max, std::string_view expected);

// An unsigned 64-bit integer: refuses negatives, fractions (2.5, 1e20 as a
// float), numbers out of range and every non-number.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const Json& j);
// Likewise within [0, max].
[[nodiscard]] std::expected<std::uint64_t, std::string> read_uint(const Json& j, std::uint64_t max);
// A signed 64-bit integer: refuses fractions and out-of-range numbers.
[[nodiscard]] std::expected<std::int64_t, std::string> read_i64(const Json& j);

// Compact form: no white space, non-ASCII left as UTF-8, invalid UTF-8 replaced.
[[nodiscard]] std::string dump_compact(const Json& j);
// Indented form: two spaces per level, ": " after keys, invalid UTF-8 replaced.
[[nodiscard]] std::string dump_pretty(const Json& j);

enum class Layout { Compact, Pretty };
// Either form, refusing a string that is not valid UTF-8 instead of replacing
// it: fails with the writer's message (which byte at which index).
[[nodiscard]] std::expected<std::string, std::string> dump_checked(const Json& j, Layout layout);

}  // namespace palvo_core::json
