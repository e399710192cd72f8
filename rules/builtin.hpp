// The built-in cleanup rule text, compiled into the program from macos.toml.
#pragma once

#include <string_view>

namespace palvo_rules {

// The UTF-8 text of the built-in rules, as written in macos.toml.
[[nodiscard]] std::string_view builtin_rule_text();

// The label under which the built-in text is parsed and reported.
inline constexpr std::string_view kBuiltinLabel = "builtin:macos.toml";

}  // namespace palvo_rules
