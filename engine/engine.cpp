// The engine context and the shared checks: removability, ownership, nesting, age, size texts.
#include "engine/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/bytes.hpp"

namespace palvo_engine {

namespace fs = palvo_core::fs;

namespace {

// The components of a path as the nesting and ordering tests see them: the
// root, then every name; empty names (a trailing slash) are left out.
std::vector<std::string> components(const path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        if (!c.native().empty()) out.push_back(c.native());
    }
    return out;
}

std::string join_key(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        key += parts[i];
        key.push_back('\0');  // cannot occur inside a name
    }
    return key;
}

bool owned_and_writable(const struct stat& st, std::uint32_t uid) {
    return st.st_uid == uid && (st.st_mode & S_IWUSR) != 0;
}

}  // namespace

UserIds UserIds::current() {
    return UserIds{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getuid())};
}

Engine Engine::create(EngineOptions options) {
    auto loaded = palvo_core::Settings::load();
    return with_settings(std::move(loaded.settings), std::move(loaded.warnings),
                         std::move(options));
}

Engine Engine::with_settings(palvo_core::Settings settings, std::vector<std::string> load_errors,
                             EngineOptions options) {
    Engine engine;
    engine.platform = options.platform ? std::move(options.platform) : palvo_platform::current();
    engine.ids = options.ids.value_or(UserIds::current());
    engine.commands_ =
        options.commands != nullptr ? options.commands : &palvo_rules::command_cache();
    engine.trash_roots_ = options.trash_roots ? std::move(options.trash_roots)
                                              : TrashRootsFor(fs::TrashRoots::for_path);
    engine.rule_set = palvo_rules::RuleSet::load(settings);
    engine.whitelist_globs = settings.whitelist_matchers();

    // Every place where a volume is mounted is refused as a volume root, and
    // the platform's protected prefixes always take part: the display list of
    // volumes leaves pseudo and duplicate mounts out and may fail altogether,
    // which must not open those roots to removal.
    std::vector<path> refused;
    if (auto volumes = engine.platform->volumes()) {
        for (const auto& volume : *volumes) refused.push_back(volume.mount_point);
    }
    for (auto& mount : engine.platform->mount_points()) refused.push_back(std::move(mount));
    for (auto& prefix : engine.platform->protected_prefixes()) refused.push_back(std::move(prefix));
    std::vector<path> unique;
    for (auto& p : refused) {
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(std::move(p));
    }
    auto base = engine.ids.is_root() ? palvo_core::SafetyPolicy::system()
                                     : palvo_core::SafetyPolicy::user_only();
    engine.policy = std::move(base).with_mounts(std::move(unique));

    engine.config = std::move(settings);
    engine.load_errors = std::move(load_errors);
    return engine;
}

std::optional<std::string> Engine::block_reason(const CleanupItem& item) const {
    if (is_whitelisted(item.path)) return std::string("whitelisted");
    const std::vector<path> anchors = item.anchors.empty() ? fs::default_anchors() : item.anchors;
    return policy.denies(item.path, anchors);
}

bool Engine::is_whitelisted(const path& p) const {
    return config.is_whitelisted(p, whitelist_globs);
}

fs::TrashRoots Engine::trash_roots_for(const path& p) const { return trash_roots_(p); }

bool writable_by_us(const path& p, UserIds ids) {
    if (ids.is_root()) return true;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return owned_and_writable(st, ids.uid);
    // A missing path or a link is removed through its folder.
    const path parent = p.parent_path();
    if (parent.empty() || parent == p) return false;
    if (::stat(parent.c_str(), &st) != 0) return false;
    return owned_and_writable(st, ids.uid);
}

bool writable_by_us(const path& p) { return writable_by_us(p, UserIds::current()); }

bool path_order_less(const path& a, const path& b) {
    const auto ca = components(a);
    const auto cb = components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

void drop_nested_duplicates(std::vector<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        return path_order_less(a.path, b.path);
    });
    // Each item is tested against every kept item: a kept path is a proper
    // ancestor exactly when one of the item's leading component runs is in
    // the set of kept paths.
    std::unordered_set<std::string> kept_keys;
    std::vector<CleanupItem> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        const auto parts = components(item.path);
        bool nested = false;
        for (std::size_t n = 1; n < parts.size() && !nested; ++n)
            nested = kept_keys.contains(join_key(parts, n));
        if (nested) continue;
        kept_keys.insert(join_key(parts, parts.size()));
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

std::optional<double> age_days(const path& p, std::chrono::system_clock::time_point now) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) return std::nullopt;
    const auto elapsed = duration_cast<nanoseconds>(now - modified).count();
    const auto whole = elapsed / 1'000'000'000;
    const auto nanos = elapsed % 1'000'000'000;
    return (static_cast<double>(whole) + static_cast<double>(nanos) / 1'000'000'000.0) / 86'400.0;
}

std::optional<double> age_days(const path& p) {
    return age_days(p, std::chrono::system_clock::now());
}

std::string size_note(const fs::SizeInfo& size) {
    using palvo_core::bytes::format_thousands;
    if (size.dirs != 0) {
        return format_thousands(size.files) + " files · " + format_thousands(size.dirs) +
               " folders";
    }
    return format_thousands(size.files) + " files";
}

}  // namespace palvo_engine
