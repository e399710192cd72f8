// What the readers of the three property-list forms share; inside the platform
// layer only (plist.hpp is the interface).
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

}  // namespace palvo_platform::plist::forms
