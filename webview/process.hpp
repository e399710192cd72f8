// Facts about the running process that the single-instance lock sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webview::process {

// This process's command-line arguments, the program first; empty when unknown.
[[nodiscard]] std::vector<std::string> own_arguments();
// The current working folder's bytes; empty when unknown.
[[nodiscard]] std::string current_dir();
// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace webview::process
