// The readers of the XML and binary property-list forms, called by plist.cpp;
// inside the platform layer only (plist.hpp is the interface).
#pragma once

#include <string>
#include <string_view>

#include "platform/plist.hpp"

namespace palvo_platform::plist::forms {

// The XML form. `bytes` may start with a byte-order mark (UTF-8 or UTF-16).
[[nodiscard]] palvo_core::Result<Value> read_xml(std::string_view bytes);

// The binary form ("bplist00").
[[nodiscard]] palvo_core::Result<Value> read_binary(std::string_view bytes);

}  // namespace palvo_platform::plist::forms
