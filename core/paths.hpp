// Lexical path operations: home expansion, normalisation, case-insensitive
// comparison and containment, and display forms. Nothing here touches the
// file system except the home folder lookup.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_core::paths {

using std::filesystem::path;

struct Part {
    std::string key;  // lossy text, full Unicode lower case; "/" for the root
    std::string raw;  // the component's bytes as given; "/" for the root
};

// HOME when set and not empty, else the user database entry of the real uid, else "/".
[[nodiscard]] path home_dir();
// The text with a leading "~", "~/", "$HOME" expanded against `home`.
[[nodiscard]] path expand_with(std::string_view text, const path& home);
[[nodiscard]] path expand(std::string_view text);
// Lexically normalised: no empty or "." components, ".." folded where it can be.
[[nodiscard]] path normalized(const path& p);
[[nodiscard]] std::vector<Part> parts(const path& p);
// One lookup text per leading run of parts(p), outermost first (the last
// stands for `p` itself): two paths are the same by keys exactly when their
// last texts are equal, and `a` lies at or above `b` when the last text of
// `a` is among those of `b`. Lexical.
[[nodiscard]] std::vector<std::string> prefix_keys(const path& p);
// True when `a` is a prefix of `b` by keys.
[[nodiscard]] bool keys_match(const std::vector<Part>& a, const std::vector<Part>& b);
[[nodiscard]] bool same_path(const path& a, const path& b);
// True when `p` lies strictly below `base`.
[[nodiscard]] bool is_within(const path& base, const path& p);
// Levels `p` lies below `base` (0 when equal); none when not at or below it.
[[nodiscard]] std::optional<std::size_t> depth_below(const path& base, const path& p);
// The part of `p` below `base` (letter case from `p`); none unless strictly below.
[[nodiscard]] std::optional<path> relative_below(const path& base, const path& p);
// "~", "~/rest", or the path itself, as lossy text.
[[nodiscard]] std::string pretty(const path& p);
// The last component, or the whole path when there is none, as lossy text.
[[nodiscard]] std::string label_for(const path& p);
// The path as lossy UTF-8 text, for display and JSON only.
[[nodiscard]] std::string display(const path& p);

}  // namespace palvo_core::paths
