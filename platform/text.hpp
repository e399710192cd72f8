// Small text and path helpers shared by the platform layer's modules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_platform::text {

// The lines of a program's output: split at each line feed, a carriage return
// before it dropped; no line after a final line feed, none at all for "".
[[nodiscard]] std::vector<std::string_view> lines(std::string_view text);

// True for a code point that is Unicode alphabetic or numeric.
[[nodiscard]] bool is_alphanumeric(char32_t c);

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes it takes in UTF-8
};

// The first code point of UTF-8 text; none when the text is empty or starts
// with an invalid sequence.
[[nodiscard]] std::optional<CodePoint> first_code_point(std::string_view text);

// The first word: leading Unicode white space skipped, up to the next white
// space or the end; empty when there is none.
[[nodiscard]] std::string_view first_word(std::string_view text);

// The path's components as given: a leading "/" for the root, no empty or "."
// pieces, ".." kept.
[[nodiscard]] std::vector<std::string> components(const std::filesystem::path& p);

// True when `p` is `base` or lies below it, comparing whole components
// byte for byte (letter case significant, nothing touched on disk).
[[nodiscard]] bool at_or_below(const std::filesystem::path& base, const std::filesystem::path& p);

// Orders paths component by component, bytes within a component.
[[nodiscard]] bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// True when both paths have the same components.
[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component as lossy text; none when the path ends at its root or
// in "..", or has no components.
[[nodiscard]] std::optional<std::string> last_component(const std::filesystem::path& p);

// The text without every trailing ".app" ("A.app.app" gives "A").
[[nodiscard]] std::string_view strip_app_suffixes(std::string_view text);

}  // namespace palvo_platform::text
