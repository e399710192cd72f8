// Lexical path operations: home lookup and expansion, components, normalisation,
// containment under a stated case rule, ordering and display forms. Nothing
// here touches the file system except the home folder lookup.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_core::paths {

using std::filesystem::path;

// How two components compare: byte for byte, or by the full Unicode lower
// case of their lossy text (an invalid byte compares as its replacement).
enum class CaseRule { Sensitive, Insensitive };

struct Part {
    std::string key;  // lossy text, full Unicode lower case; "/" for the root
    std::string raw;  // the component's bytes as given; "/" for the root
};

// The home folder used when neither HOME nor the user database names one: a
// folder that does not exist, so that nothing below it is ever found or removed.
inline constexpr std::string_view kNoHome = "/Users/nobody";

// `env_home` when not empty, else `user_db_home` when not empty; none otherwise.
[[nodiscard]] std::optional<path> home_from(std::optional<std::string_view> env_home,
                                            std::optional<std::string_view> user_db_home);
// home_from HOME and the user database entry of the real uid (read only when
// HOME is unset or empty). Does not block beyond that lookup.
[[nodiscard]] std::optional<path> known_home();
// known_home, else kNoHome.
[[nodiscard]] path home_dir();
// What expansion does with white space at the ends of the text.
enum class Ends {
    Trim,  // typed settings and arguments: surrounding spaces are not meant
    Keep,  // a path the user names exactly (a whitelist entry): "com.keep " is its own name
};
// The text with a leading "~", "~/", "$HOME" expanded against `home`; white
// space at both ends (any Unicode white space) is first trimmed or kept.
[[nodiscard]] path expand_with(std::string_view text, const path& home, Ends ends = Ends::Trim);
[[nodiscard]] path expand(std::string_view text, Ends ends = Ends::Trim);

// The path's components as given: "/" for a leading root, no empty or "."
// pieces, ".." kept.
[[nodiscard]] std::vector<std::string> components(const path& p);
// Lexically normalised: no empty or "." components, ".." folded where it can be.
[[nodiscard]] path normalized(const path& p);
// The one form of a path that is matched against protections and offered:
// repeated separators collapsed, "." components dropped and a trailing
// separator dropped (the root keeps its own); ".." stays as written, since
// folding it could name another place than the file system would. Letter
// case is kept. "/a//b/./c/" gives "/a/b/c".
[[nodiscard]] path lexical_form(const path& p);
// The components of normalized(p) with their case-folded keys.
[[nodiscard]] std::vector<Part> parts(const path& p);
// One lookup text per leading run of parts(p), outermost first (the last
// stands for `p` itself): two paths are the same by keys exactly when their
// last texts are equal, and `a` lies at or above `b` when the last text of
// `a` is among those of `b`. Lexical.
[[nodiscard]] std::vector<std::string> prefix_keys(const path& p);
// True when `a` is a prefix of `b` by keys (the Insensitive rule).
[[nodiscard]] bool keys_match(const std::vector<Part>& a, const std::vector<Part>& b);

// The one answer to "is A inside B", lexically: both paths are normalised
// first (so "/a/b/../c" is not inside "/a/b"), then compared whole component
// by whole component under `rule` ("/a/bc" is not inside "/a/b"). A trailing
// separator changes nothing. Nothing is read from disk.
// True when `p` lies strictly below `base`.
[[nodiscard]] bool is_inside(const path& base, const path& p, CaseRule rule);
// True when `p` is `base` or lies below it.
[[nodiscard]] bool is_at_or_inside(const path& base, const path& p, CaseRule rule);
// True when both name the same place by the same comparison.
[[nodiscard]] bool same_path(const path& a, const path& b, CaseRule rule);
// Levels `p` lies below `base` (0 when equal) under the Insensitive rule; none
// when not at or below it.
[[nodiscard]] std::optional<std::size_t> depth_below(const path& base, const path& p);
// The part of `p` below `base` under the Insensitive rule (letter case from
// `p`); none unless strictly below.
[[nodiscard]] std::optional<path> relative_below(const path& base, const path& p);
// The one path order: component by component as given (not normalised), the
// root before every name, bytes within a name. A parent sorts before its children.
[[nodiscard]] bool less(const path& a, const path& b);

// "~", "~/rest", or the path itself, as lossy text.
[[nodiscard]] std::string pretty(const path& p);
// The last component, or the whole path when there is none, as lossy text.
[[nodiscard]] std::string label_for(const path& p);
// The last component as lossy text; none when the path ends at its root or
// in "..", or has no components.
[[nodiscard]] std::optional<std::string> last_component(const path& p);
// The path as lossy UTF-8 text, for display and JSON only.
[[nodiscard]] std::string display(const path& p);

// The path's bytes as a key that crosses JSON and the interface unchanged:
// its valid UTF-8 as it stands, with "%" and each byte that is not part of
// valid UTF-8 written as "%" and two upper-case hex digits. So two paths that
// display alike (an invalid byte and U+FFFD) have different keys, a path of
// valid UTF-8 without "%" is its own key, and "/" always separates a key's
// components as it does the path's.
[[nodiscard]] std::string key(const path& p);
// The path a key names, bytes exactly; none when a "%" is not followed by two
// hex digits, or the key names a NUL byte.
[[nodiscard]] std::optional<path> from_key(std::string_view key);

}  // namespace palvo_core::paths
