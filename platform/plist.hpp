// Property lists in their XML, binary and text (old-style) forms, read into one value tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace palvo_platform::plist {

using palvo_core::Result;

class Value;
using Array = std::vector<Value>;
// Keys in the order the file gives them; a repeated key keeps its last value.
using Dict = std::vector<std::pair<std::string, Value>>;

// Raw bytes of a data element.
struct Data {
    std::string bytes;
    friend bool operator==(const Data&, const Data&) = default;
};

// A date as seconds since 2001-01-01 00:00:00 UTC, the property-list epoch;
// always finite, from the year 1 to the year 9999.
struct Date {
    double seconds = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

// One node of a property list. Strings and keys are always valid UTF-8
// (invalid bytes in the source, and lone UTF-16 surrogates, become U+FFFD).
// Integers are 64-bit; an unsigned value from 2^63 up keeps its bits.
class Value {
  public:
    using Storage = std::variant<std::string, std::int64_t, double, bool, Date, Data, Array, Dict>;

    Value() = default;
    Value(Storage v) : v_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] const Storage& storage() const { return v_; }
    // The string, or null when this is not a string.
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    [[nodiscard]] const Dict* as_dict() const { return std::get_if<Dict>(&v_); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&v_); }
    // The value under `key` when this is a dictionary that has it; null otherwise.
    [[nodiscard]] const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;

  private:
    Storage v_;
};

// Which form a property list's bytes are in.
enum class Format { Xml, Binary, Text };

// The form of `bytes`: binary when they begin with "bplist", XML when the first
// thing after an optional byte-order mark (UTF-8, or UTF-16 in either byte
// order) and white space is "<?xml", "<!" or "<plist", text otherwise.
[[nodiscard]] Format detect(std::string_view bytes);

// Parses a property list in any of the three forms. Fails with an Other error
// naming the form when the bytes are not a well-formed property list:
// - XML: well-formed XML (libxml2 reads it; entity declarations are refused
//   and nothing outside the bytes is fetched) whose elements follow the
//   property-list grammar: <plist> holds one value, a <dict> alternates <key>
//   and value, an <array> holds values only, scalars hold text only.
//   <integer> is decimal as written ("0123" is 123) or "0x" hexadecimal and
//   must fit in 64 bits; <date> is "YYYY-MM-DDTHH:MM:SSZ".
// - binary: "bplist00" with every offset, length and reference in bounds, no
//   cycle, at most 256 levels deep; dates finite; sets, null and fill
//   objects are refused.
// - text: as parse_text.
[[nodiscard]] Result<Value> parse(std::string_view bytes);

// Parses the text (old-style) form: quoted and unquoted strings, dictionaries,
// arrays, hexadecimal data and comments; also a bare sequence of
// `key = value;` pairs (a strings file), read as a dictionary. The text is
// UTF-8 (an optional mark), or UTF-16 of either byte order after its mark.
// Fails with an Other error that names the line of the fault.
[[nodiscard]] Result<Value> parse_text(std::string_view text);

// Reads and parses the regular file at `file` (links followed). Fails with an
// Io error when it cannot be opened or read, is not a regular file or is larger
// than a property list can sensibly be, and as `parse` does otherwise. Blocks on
// the read.
[[nodiscard]] Result<Value> read_file(const std::filesystem::path& file);

}  // namespace palvo_platform::plist
