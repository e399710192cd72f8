// The readers of the three property-list forms and what they share; inside the
// platform layer only (plist.hpp is the interface).
#pragma once

#include <string>
#include <string_view>

#include "platform/plist.hpp"

namespace palvo_platform::plist::forms {

// Deeper nesting than this is refused rather than risking the stack.
inline constexpr int kMaxDepth = 256;

// The Other error every reader answers: "invalid property list (<form>): <what>".
[[nodiscard]] palvo_core::PalvoError invalid(std::string_view form, std::string_view what);

// Sets `key` in `dict`: a repeated key keeps its place and takes the last value.
void set_entry(Dict& dict, std::string key, Value value);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 code units (two bytes each, big- or little-endian) as UTF-8; a lone
// surrogate becomes U+FFFD, and so does a final odd byte.
[[nodiscard]] std::string utf16_to_utf8(std::string_view units, bool big_endian);

// The XML form. `bytes` may start with a byte-order mark (UTF-8 or UTF-16).
[[nodiscard]] palvo_core::Result<Value> read_xml(std::string_view bytes);

// The binary form ("bplist00").
[[nodiscard]] palvo_core::Result<Value> read_binary(std::string_view bytes);

}  // namespace palvo_platform::plist::forms
