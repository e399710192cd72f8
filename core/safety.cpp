// The safety policy's protected lists and its ordered refusal tests.
#include "core/safety.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/fs_native.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"

namespace palvo_core::safety {

namespace {

constexpr std::array<std::string_view, 29> kUserEntries = {
    "~/Library",
    "~/Library/Application Support",
    "~/Library/Containers",
    "~/Library/Group Containers",
    "~/Library/Caches",
    "~/Library/Preferences",
    "~/Library/Saved Application State",
    "~/Library/Mobile Documents",
    "~/Library/Mail",
    "~/Library/Messages",
    "~/Library/Photos",
    "~/Library/Keychains",
    "~/Library/Application Support/MobileSync",
    "~/Library/Application Support/CloudDocs",
    "~/Library/Application Support/com.apple.icloud*",
    "~/Documents",
    "~/Desktop",
    "~/Downloads",
    "~/Pictures",
    "~/Music",
    "~/Movies",
    "~/.ssh",
    "~/.gnupg",
    "~/.aws",
    "~/.config/gcloud",
    "~/.docker",
    "~/.subversion",
    "~/.zsh_history",
    "~/.bash_history",
};

constexpr std::array<std::string_view, 35> kSystemEntries = {
    "/",
    "/bin",
    "/sbin",
    "/usr",
    "/etc",
    "/System",
    "/Library",
    "/Applications",
    "/Users",
    "/home",
    "/root",
    "/opt",
    "/private",
    "/private/etc",
    "/private/var",
    "/private/var/db",
    "/private/var/folders",
    "/Volumes",
    "/tmp",
    "/private/tmp",
    "/nix",
    "/snap",
    "/mnt",
    "/media",
    "/boot",
    "/proc",
    "/sys",
    "/dev",
    "/run",
    "/Program Files",
    "/Program Files (x86)",
    "/Windows",
    "/System/Volumes",
    "/System/Volumes/Data",
    "/private/var/root",
};

using Parts = std::vector<paths::Part>;

bool is_root_only(const Parts& p) { return p.size() == 1 && p[0].key == "/"; }

// True when the component `piece` of another path has the key `key`, as
// paths::parts would fold it; the common ASCII name is compared in place.
bool same_key(std::string_view piece, const std::string& key) {
    const bool ascii = std::none_of(piece.begin(), piece.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!ascii) return unicode::to_lower(piece) == key;
    return piece.size() == key.size() &&
           std::equal(piece.begin(), piece.end(), key.begin(), [](char c, char k) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == k;
           });
}

// How many parts `text` has when they lead `a` by keys (paths::keys_match of
// the parts of `text` and `a`); none when they do not. The text is read in
// place: only a ".." (which normalisation folds) makes it take the parts.
std::optional<std::size_t> leading_parts(const Parts& a, std::string_view text) {
    std::size_t count = 0;
    auto take = [&](std::string_view piece, bool root) {
        if (count >= a.size()) return false;
        const bool same = root ? a[count].key == "/" : same_key(piece, a[count].key);
        ++count;
        return same;
    };
    if (!text.empty() && text.front() == '/' && !take("/", true)) return std::nullopt;
    std::size_t i = 0;
    bool parent_reference = false;
    bool leads = true;
    while (i < text.size()) {
        std::size_t next = text.find('/', i);
        if (next == std::string_view::npos) next = text.size();
        const std::string_view piece = text.substr(i, next - i);
        if (piece == "..") {
            parent_reference = true;
            break;
        }
        if (leads && !piece.empty() && piece != ".") leads = take(piece, false);
        i = next + 1;
    }
    if (parent_reference) {
        const Parts b = paths::parts(path(std::string(text)));
        if (!paths::keys_match(b, a)) return std::nullopt;
        return b.size();
    }
    if (!leads) return std::nullopt;
    return count;
}

// same_path of the parts of one path and another path.
bool same_as(const Parts& a, std::string_view b) { return leading_parts(a, b) == a.size(); }

// The entry without trailing "*", then without trailing separators. Worked on
// the bytes: the parts compared below fold invalid UTF-8 the same way.
std::string_view trimmed_entry(const path& entry) {
    std::string_view text = entry.native();
    while (!text.empty() && text.back() == '*') text.remove_suffix(1);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return text;
}

bool has_parent_reference(const path& p) {
    for (const auto& component : p) {
        if (component == "..") return true;
    }
    return false;
}

// The canonical form of an existing folder (every link resolved), or none.
std::optional<path> resolve_links(const path& p) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return path(resolved.get());
}

}  // namespace

std::vector<path> own_folders() {
    std::vector<path> out;
    for (const path& folder : {settings::Settings::config_dir(), settings::Settings::state_dir()}) {
        std::error_code ec;
        const path absolute = std::filesystem::absolute(folder, ec);
        if (ec || absolute.empty()) continue;
        out.push_back(paths::lexical_form(absolute));
        if (auto resolved = resolve_links(absolute)) out.push_back(std::move(*resolved));
    }
    return out;
}

bool touches_own_folder(const path& p, const std::vector<path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&p](const path& folder) {
        return paths::is_at_or_inside(folder, p, paths::CaseRule::Insensitive) ||
               paths::is_inside(p, folder, paths::CaseRule::Insensitive);
    });
}

SafetyPolicy::SafetyPolicy() : SafetyPolicy(paths::home_dir()) {}

SafetyPolicy::SafetyPolicy(const path& home) {
    protected_user.reserve(kUserEntries.size());
    for (auto entry : kUserEntries) protected_user.push_back(paths::expand_with(entry, home));
    protected_system.reserve(kSystemEntries.size());
    for (auto entry : kSystemEntries) protected_system.emplace_back(entry);
    extra_roots.emplace_back("/Applications");
    own = own_folders();
}

SafetyPolicy SafetyPolicy::system() { return system(paths::home_dir()); }

SafetyPolicy SafetyPolicy::system(const path& home) {
    SafetyPolicy policy(home);
    policy.allow_system = true;
    return policy;
}

SafetyPolicy SafetyPolicy::user_only() { return user_only(paths::home_dir()); }

SafetyPolicy SafetyPolicy::user_only(const path& home) {
    SafetyPolicy policy(home);
    policy.allow_system = false;
    return policy;
}

SafetyPolicy SafetyPolicy::with_mounts(std::vector<path> mount_points) && {
    mounts = std::move(mount_points);
    return std::move(*this);
}

Result<void> SafetyPolicy::check(const path& p, const std::vector<path>& anchors) const {
    return check(p, anchors, paths::home_dir());
}

Result<void> SafetyPolicy::check(const path& p, const std::vector<path>& anchors,
                                 const path& home) const {
    auto refuse = [&p](std::string reason, message::Message refusal) {
        return fail(PalvoError::safety(p, std::move(reason), std::move(refusal)));
    };

    const Parts parts = paths::parts(p);
    if (parts.empty() || is_root_only(parts))
        return refuse(kProtectedSystem, message::make("protected-system"));
    for (const auto& entry : protected_system) {
        if (same_as(parts, entry.native()))
            return refuse(kProtectedSystem, message::make("protected-system"));
    }
    for (const auto& entry : protected_user) {
        const std::string_view text = trimmed_entry(entry);
        if (!text.empty() && same_as(parts, text))
            return refuse(kProtectedUserData, message::make("protected-user-data"));
    }
    for (const auto& mount : mounts) {
        if (same_as(parts, mount.native()))
            return refuse(kVolumeRoot, message::make("volume-root"));
    }

    // The tests below judge the lexical form while the system call that removes
    // the path resolves ".." through whatever links lie on the way; the two can
    // name different places, so such a path is never judged at all.
    if (has_parent_reference(p)) return refuse(kParentReference, message::make("parent-reference"));

    const path normal = paths::normalized(p);
    bool below_anchor = false;
    for (const auto& anchor : anchors) {
        if (auto base = leading_parts(parts, anchor.native()); base && parts.size() > *base) {
            below_anchor = true;
            break;
        }
    }
    if (!below_anchor) return refuse(kOutsideAnchors, message::make("outside-anchors"));

    if (!allow_system) {
        // Without a known home every absolute path would lie below "/", so then
        // only the extra roots admit anything.
        // An absolute home has the root as its first part: one part alone is "/".
        const auto home_parts =
            home.is_absolute() ? leading_parts(parts, home.native()) : std::nullopt;
        bool allowed = home_parts && *home_parts > 1 && parts.size() > *home_parts;
        for (const auto& root : extra_roots) {
            if (allowed) break;
            allowed = paths::is_inside(root, normal, paths::CaseRule::Insensitive);
        }
        if (!allowed) return refuse(kOutsideHome, message::make("outside-home"));
    }

    if (touches_own_folder(p, own)) return refuse(kOwnFolders, message::make("own-folders"));

    if (!allow_symlinks) {
        // The normalised form, so that a trailing separator cannot make lstat
        // look through the link it should report.
        struct stat st {};
        if (::lstat(normal.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return refuse(kSymlinkTarget, message::make("symlink-target"));
        const path parent = normal.parent_path();
        if (!parent.empty() && parent != normal) {
            // On a volume whose names differ by letter case, "REAL" and
            // "real" are two folders: a link between them is a link.
            const auto rule = fs::native::case_sensitive_volume(parent)
                                  ? paths::CaseRule::Sensitive
                                  : paths::CaseRule::Insensitive;
            if (auto resolved = resolve_links(parent);
                resolved && !paths::same_path(*resolved, parent, rule)) {
                return refuse(std::string(kParentSymlinkPrefix) + paths::display(*resolved),
                              message::make("parent-symlink", paths::display(*resolved)));
            }
        }
    }
    return {};
}

std::optional<std::string> SafetyPolicy::denies(const path& p,
                                                const std::vector<path>& anchors) const {
    return denies(p, anchors, paths::home_dir());
}

std::optional<std::string> SafetyPolicy::denies(const path& p, const std::vector<path>& anchors,
                                                const path& home) const {
    auto verdict = check(p, anchors, home);
    if (verdict) return std::nullopt;
    return verdict.error().text();
}

std::optional<message::Message> SafetyPolicy::refusal(const path& p,
                                                      const std::vector<path>& anchors) const {
    auto verdict = check(p, anchors, paths::home_dir());
    if (verdict) return std::nullopt;
    return verdict.error().refusal();
}

}  // namespace palvo_core::safety
