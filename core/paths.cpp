// Lexical path algebra; only the home lookup looks outside the text it is given.
#include "core/paths.hpp"

#include <pwd.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/unicode.hpp"

namespace palvo_core::paths {

namespace {

// Treats paths as text: splits them into components, drops "." and empty pieces, lets ".." take
// back the name before it, and compares the results piece by piece, exactly or by lowercased keys.
// The tests for inside, same and depth rest on one count of the components below a base. Symbolic
// links are not resolved, so two texts for one file can compare as different. For storage, key and
// from_key carry a path's exact bytes through text, while display is for reading only.
std::vector<std::string> normalized_components(const path& p) {
    std::vector<std::string> result;
    for (auto& c : components(p)) {
        if (c == "/") {
            result.assign(1, "/");
        } else if (c == "..") {
            if (result.empty() || (result.size() == 1 && result[0] == "/")) {
                result.push_back(std::move(c));
            } else {
                result.pop_back();
            }
        } else {
            result.push_back(std::move(c));
        }
    }
    return result;
}

path join_components(const std::vector<std::string>& comps, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < comps.size(); ++i) {
        if (comps[i] == "/") {
            s = "/";
            continue;
        }
        // After the root s already ends in "/", so "/" and "a" give "/a", not "//a".
        if (!s.empty() && s.back() != '/') s += '/';
        s += comps[i];
    }
    return path(s);
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

path join_home(const path& home, std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && is_sep(rest[i])) ++i;
    // Dropping further separators makes "~//x" the same path as "~/x".
    rest.remove_prefix(i);
    std::string s = home.native();
    if (s.empty() || s.back() != '/') s += '/';
    s += rest;
    return path(s);
}

}  // namespace

std::vector<std::string> components(const path& p) {
    const std::string& s = p.native();
    std::vector<std::string> out;
    size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        out.emplace_back("/");
        i = 1;
    }
    // When the text ends in "/", a last round finds an empty piece and drops it. "/a//./b/" gives
    // "/", "a" and "b"; ".." is kept for the callers to handle.
    while (i <= s.size()) {
        size_t next = s.find('/', i);
        if (next == std::string::npos) next = s.size();
        std::string piece = s.substr(i, next - i);
        if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
        i = next + 1;
    }
    return out;
}

std::optional<path> home_from(std::optional<std::string_view> env_home,
                              std::optional<std::string_view> user_db_home) {
    if (env_home && !env_home->empty()) return path(std::string(*env_home));
    if (user_db_home && !user_db_home->empty()) return path(std::string(*user_db_home));
    return std::nullopt;
}

std::optional<path> known_home() {
    const char* env = std::getenv("HOME");
    if (env != nullptr && *env != '\0') return path(env);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::optional<std::string_view> user_db_home;
    // getpwuid_r also returns 0 when the user has no entry, and only `found` tells the difference.
    // pw_dir points into buffer, so home_from must copy it before this function returns.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        user_db_home = found->pw_dir;
    }
    return home_from(std::nullopt, user_db_home);
}

path home_dir() { return known_home().value_or(path(std::string(kNoHome))); }

path expand_with(std::string_view text, const path& home, Ends ends) {
    const std::string_view t = ends == Ends::Trim ? unicode::trim(text) : text;
    if (t.empty()) return path();
    if (t == "~" || t == "$HOME") return home;
    // The tilde counts only before a separator: "~/x" and "~\x" expand, while "~bob/x" stays as
    // typed.
    if (t.size() >= 2 && t[0] == '~' && is_sep(t[1])) return join_home(home, t.substr(2));
    if (t.starts_with("$HOME")) return join_home(home, t.substr(5));
    return path(std::string(t));
}

path expand(std::string_view text, Ends ends) { return expand_with(text, home_dir(), ends); }

path normalized(const path& p) { return join_components(normalized_components(p)); }

// "a//b/../c/" becomes "a/b/../c" here, but "a/c" under normalized.
path lexical_form(const path& p) { return join_components(components(p)); }

std::vector<Part> parts(const path& p) {
    std::vector<Part> out;
    for (auto& c : normalized_components(p)) {
        if (c == "/") {
            out.push_back({"/", "/"});
        } else {
            out.push_back({unicode::to_lower(c), c});
        }
    }
    return out;
}

std::vector<std::string> prefix_keys(const path& p) {
    std::vector<std::string> out;
    std::string key;
    for (const auto& part : parts(p)) {
        // "/a/B" gives three growing keys, for "/", "/a" and "/a/b", with a zero byte after each
        // component. Without that byte the key of "/a" would also be the start of the key of
        // "/ab".
        key += part.key;
        key.push_back('\0');  // cannot occur inside a name
        out.push_back(key);
    }
    return out;
}

bool keys_match(const std::vector<Part>& a, const std::vector<Part>& b) {
    if (b.size() < a.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key) return false;
    }
    return true;
}

namespace {

// The leading components of `p`, once both are normalised, that `base` shares
// under `rule`: how many `p` has, or none when `base` does not lead them.
std::optional<std::size_t> length_below(const path& base, const path& p, CaseRule rule) {
    // For the base "/Users/h" and the path "/users/H/x" this branch gives 1, while the exact
    // comparison below gives none.
    if (rule == CaseRule::Insensitive) {
        auto pb = parts(base);
        auto pp = parts(p);
        if (!keys_match(pb, pp)) return std::nullopt;
        return pp.size() - pb.size();
    }
    auto cb = normalized_components(base);
    auto cp = normalized_components(p);
    // The size test must come first: std::equal in this form reads as many components from cp as
    // cb has.
    if (cp.size() < cb.size() || !std::equal(cb.begin(), cb.end(), cp.begin())) return std::nullopt;
    return cp.size() - cb.size();
}

}  // namespace

// Strict: a path is not inside itself. is_at_or_inside accepts a count of 0 as well.
bool is_inside(const path& base, const path& p, CaseRule rule) {
    auto below = length_below(base, p, rule);
    return below && *below > 0;
}

bool is_at_or_inside(const path& base, const path& p, CaseRule rule) {
    return length_below(base, p, rule).has_value();
}

bool same_path(const path& a, const path& b, CaseRule rule) {
    auto below = length_below(a, b, rule);
    return below && *below == 0;
}

std::optional<std::size_t> depth_below(const path& base, const path& p) {
    return length_below(base, p, CaseRule::Insensitive);
}

std::optional<path> relative_below(const path& base, const path& p) {
    auto pb = parts(base);
    auto pp = parts(p);
    if (pp.size() <= pb.size() || !keys_match(pb, pp)) return std::nullopt;
    std::string s;
    for (size_t i = pb.size(); i < pp.size(); ++i) {
        if (!s.empty()) s += '/';
        // Built from raw, so the result keeps the letter case of `p` although the match ignored
        // it.
        s += pp[i].raw;
    }
    return path(s);
}

std::string pretty(const path& p) {
    path home = home_dir();
    // The home itself must be caught here, as relative_below gives none for it.
    if (same_path(home, p, CaseRule::Insensitive)) return "~";
    if (auto rest = relative_below(home, p)) return "~/" + display(*rest);
    return display(p);
}

// Compares whole components, so a folder's contents stay next to it: "/a/b" sorts before "/a-b",
// although the byte "-" is lower than "/".
bool less(const path& a, const path& b) {
    // The root sorts before every named component (which never holds a "/").
    auto ca = components(a);
    auto cb = components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                        [](const std::string& x, const std::string& y) {
                                            if (x == "/" || y == "/") return x == "/" && y != "/";
                                            return x < y;
                                        });
}

std::optional<std::string> last_component(const path& p) {
    auto comps = components(p);
    // The root, a final ".." and an empty path have no name to give; label_for then shows the
    // whole path.
    if (comps.empty() || comps.back() == "/" || comps.back() == "..") return std::nullopt;
    return unicode::lossy_utf8(comps.back());
}

std::string label_for(const path& p) { return last_component(p).value_or(display(p)); }

std::string display(const path& p) { return unicode::lossy_utf8(p.native()); }

// Writes valid UTF-8 from which from_key restores the same bytes: a lone byte E9 becomes "%E9",
// and "50%" becomes "50%25".
std::string key(const path& p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string& bytes = p.native();
    std::string out;
    out.reserve(bytes.size());
    const auto escape = [&out](unsigned char byte) {
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto size = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, size, c);
        if (c < 0) {
            // U8_NEXT has moved i past the ill-formed sequence, which can be longer than one byte,
            // so each byte from start is escaped.
            for (std::int32_t k = start; k < i; ++k) escape(data[k]);
        } else if (c == '%') {
            // Left bare, a name such as "%41" would come back from from_key as "A".
            escape('%');
        } else {
            out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::optional<path> from_key(std::string_view key) {
    const auto digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        char ch = key[i];
        if (ch == '%') {
            // Both digits must lie inside the text, so a final "%" or "%4" is refused.
            if (i + 2 >= key.size()) return std::nullopt;
            const int high = digit(key[i + 1]);
            const int low = digit(key[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            ch = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%00" is refused like a bare zero byte, at which a system call
        // would end the path.
        if (ch == '\0') return std::nullopt;
        bytes.push_back(ch);
    }
    return path(std::move(bytes));
}

}  // namespace palvo_core::paths
