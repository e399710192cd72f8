// Lexical path algebra; only home_dir looks outside the text it is given.
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/unicode.hpp"

namespace palvo_core::paths {

namespace {

// The components as the operations see them: "/" for a leading root, no empty
// or "." pieces, ".." kept.
std::vector<std::string> components(const path& p) {
    const std::string& s = p.native();
    std::vector<std::string> out;
    size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        out.emplace_back("/");
        i = 1;
    }
    while (i <= s.size()) {
        size_t next = s.find('/', i);
        if (next == std::string::npos) next = s.size();
        std::string piece = s.substr(i, next - i);
        if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
        i = next + 1;
    }
    return out;
}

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
        if (!s.empty() && s.back() != '/') s += '/';
        s += comps[i];
    }
    return path(s);
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

path join_home(const path& home, std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && is_sep(rest[i])) ++i;
    rest.remove_prefix(i);
    std::string s = home.native();
    if (s.empty() || s.back() != '/') s += '/';
    s += rest;
    return path(s);
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

path home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return path(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return path(found->pw_dir);
    }
    return path("/");
}

path expand_with(std::string_view text, const path& home) {
    std::string_view t = unicode::trim(text);
    if (t.empty()) return path();
    if (t == "~" || t == "$HOME") return home;
    if (t.size() >= 2 && t[0] == '~' && is_sep(t[1])) return join_home(home, t.substr(2));
    if (t.starts_with("$HOME")) return join_home(home, t.substr(5));
    return path(std::string(t));
}

path expand(std::string_view text) { return expand_with(text, home_dir()); }

path normalized(const path& p) { return join_components(normalized_components(p)); }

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
        key += part.key;
        key.push_back('\0');  // cannot occur inside a name
        out.push_back(key);
    }
    return out;
}

bool keys_match(const std::vector<Part>& a, const std::vector<Part>& b) {
    if (b.size() < a.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!ascii_equal_ignore_case(a[i].key, b[i].key)) return false;
    }
    return true;
}

bool same_path(const path& a, const path& b) {
    auto pa = parts(a);
    auto pb = parts(b);
    return pa.size() == pb.size() && keys_match(pa, pb);
}

bool is_within(const path& base, const path& p) {
    auto pb = parts(base);
    auto pp = parts(p);
    return pp.size() > pb.size() && keys_match(pb, pp);
}

std::optional<std::size_t> depth_below(const path& base, const path& p) {
    auto pb = parts(base);
    auto pp = parts(p);
    if (!keys_match(pb, pp)) return std::nullopt;
    return pp.size() - pb.size();
}

std::optional<path> relative_below(const path& base, const path& p) {
    auto pb = parts(base);
    auto pp = parts(p);
    if (pp.size() <= pb.size() || !keys_match(pb, pp)) return std::nullopt;
    std::string s;
    for (size_t i = pb.size(); i < pp.size(); ++i) {
        if (!s.empty()) s += '/';
        s += pp[i].raw;
    }
    return path(s);
}

std::string pretty(const path& p) {
    path home = home_dir();
    if (same_path(home, p)) return "~";
    if (auto rest = relative_below(home, p)) return "~/" + display(*rest);
    return display(p);
}

std::string label_for(const path& p) {
    auto comps = components(p);
    if (comps.empty() || comps.back() == "/" || comps.back() == "..") return display(p);
    return unicode::lossy_utf8(comps.back());
}

std::string display(const path& p) { return unicode::lossy_utf8(p.native()); }

}  // namespace palvo_core::paths
