// The engine context and the shared checks: removability, ownership, nesting, age, size texts.
#include "engine/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/bytes.hpp"
#include "core/file_time.hpp"
#include "core/folder.hpp"
#include "core/fs_refusal.hpp"
#include "core/paths.hpp"
#include "engine/notes.hpp"

namespace palvo_engine {

namespace fs = palvo_core::fs;

namespace {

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

// How many entries the whitelist search below one item may look at, all
// patterns together, before it gives up and keeps the item.
constexpr std::size_t kWhitelistWalkBudget = 20'000;

bool exists_no_follow(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_real_folder(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a text ending anywhere ("/a/b/c" -> "/a/b/") and the rest.
std::pair<std::string, std::string> split_last_slash(const std::string& text) {
    const auto cut = text.rfind('/');
    return {text.substr(0, cut + 1), text.substr(cut + 1)};
}

// What a search for a whitelisted entry below a folder found. A search that
// could not look everywhere (too many entries, a folder it could not read)
// counts as a find: the item stays locked rather than risk the entry.
struct Protected {
    enum class Kind { None, Found, TooLarge, Unreadable } kind = Kind::None;
    path entry;  // the entry found, or the folder that could not be read
};

// A listing that could not see every entry (the folder unreadable, an entry
// whose type could not be read, a read that broke off) leaves the search
// blind; a folder that is gone or no folder holds nothing.
bool blind(const palvo_core::Result<palvo_core::folder::Listing>& listing) {
    if (!listing) {
        const int errnum = listing.error().io_error().errnum();
        return errnum != ENOENT && errnum != ENOTDIR;
    }
    return listing->error.has_value() || listing->skipped > 0;
}

// Searches the tree below `root` (not following links) for an entry whose
// text the glob matches: Found with that entry, TooLarge when the budget ran
// out first, Unreadable with a folder it could not list whole, or None.
Protected search_below(const path& root, const palvo_core::glob::Glob& glob, std::size_t& budget) {
    namespace folder = palvo_core::folder;
    std::vector<path> folders{root};
    while (!folders.empty()) {
        const path current = std::move(folders.back());
        folders.pop_back();
        const auto listing = folder::list(current, folder::Follow::NoLinks);
        if (listing) {
            for (const auto& item : listing->entries) {
                if (budget == 0) return {Protected::Kind::TooLarge, {}};
                --budget;
                path entry = current / item.name;
                if (glob.matches(palvo_core::paths::display(entry)))
                    return {Protected::Kind::Found, std::move(entry)};
                // The removal never enters a mount point, so nothing below it needs keeping.
                if (item.type == folder::EntryType::Folder && !item.mount)
                    folders.push_back(std::move(entry));
            }
        }
        if (blind(listing)) return {Protected::Kind::Unreadable, current};
    }
    return {};
}

// The entry below the folder text `below` (the item's, ending in "/") that a
// whitelist glob protects, answered as search_below answers.
Protected protected_below(const std::string& below, const palvo_core::glob::Glob& glob,
                          const path& item, std::size_t& budget) {
    using Tail = palvo_core::glob::Glob::Tail;
    const std::string& prefix = glob.literal_prefix();
    const bool prefix_inside = prefix.starts_with(below);
    switch (glob.tail()) {
        case Tail::None:
            // An exact path: protected when it lies inside and exists.
            if (prefix_inside && prefix.size() > below.size() && exists_no_follow(prefix))
                return {Protected::Kind::Found, path(prefix)};
            return {};
        case Tail::Star: {
            // Everything that starts with the prefix: one listing of its folder.
            // A prefix that the item's own text starts with matches the item itself.
            if (!prefix_inside) return {};
            const auto [folder, start] = split_last_slash(prefix);
            const auto listing =
                palvo_core::folder::list(folder, palvo_core::folder::Follow::Links);
            if (listing) {
                for (const auto& item : listing->entries) {
                    if (budget == 0) return {Protected::Kind::TooLarge, {}};
                    --budget;
                    if (!item.name.starts_with(start)) continue;
                    path entry = path(folder) / item.name;
                    if (glob.matches(palvo_core::paths::display(entry)))
                        return {Protected::Kind::Found, std::move(entry)};
                }
            }
            if (blind(listing)) return {Protected::Kind::Unreadable, path(folder)};
            return {};
        }
        case Tail::Other:
            if (prefix_inside) {
                const path folder(split_last_slash(prefix).first);
                if (!is_real_folder(folder)) return {};
                return search_below(folder, glob, budget);
            }
            if (below.starts_with(prefix)) return search_below(item, glob, budget);
            return {};
    }
    return {};
}

}  // namespace

UserIds UserIds::current() {
    return UserIds{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getuid())};
}

Engine Engine::create(EngineOptions options) {
    auto loaded = palvo_core::Settings::load();
    Engine engine =
        with_settings(std::move(loaded.settings), std::move(loaded.warnings), std::move(options));
    if (loaded.unreadable)
        engine.settings_unknown =
            settings_unknown_note(palvo_core::Settings::path(), loaded.unreadable->text);
    return engine;
}

palvo_core::Message settings_unknown_note(const path& file, std::string_view reason) {
    return palvo_core::message::make("settings-unknown", palvo_core::paths::pretty(file), reason);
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

std::optional<palvo_core::Message> Engine::whitelist_hit(const CleanupItem& item) const {
    using palvo_core::message::make;
    if (config.whitelist.empty()) return std::nullopt;
    // The patterns are compiled in the lexical form, so the item is searched in it too.
    const path at = palvo_core::paths::lexical_form(item.path);
    if (is_whitelisted(at)) return palvo_core::Message{};
    if (item.kind == palvo_core::ItemKind::File || !is_real_folder(at)) return std::nullopt;
    std::string below = palvo_core::paths::display(at);
    if (!below.ends_with('/')) below.push_back('/');
    std::size_t budget = kWhitelistWalkBudget;
    for (const auto& glob : whitelist_globs) {
        const Protected hit = protected_below(below, glob, at, budget);
        switch (hit.kind) {
            case Protected::Kind::None:
                continue;
            case Protected::Kind::TooLarge:
                return make("whitelist-too-large", glob.pattern());
            case Protected::Kind::Unreadable:
                return make("whitelist-unsearchable", palvo_core::paths::pretty(hit.entry),
                            glob.pattern());
            case Protected::Kind::Found:
                return make("whitelist-inside", palvo_core::paths::pretty(hit.entry));
        }
    }
    return std::nullopt;
}

palvo_core::Message Judgement::said() const {
    return note.value_or(notes::note(notes::kWhitelisted));
}

std::string Judgement::reason() const { return palvo_core::message::english(said()); }

void Judgement::apply_to(CleanupItem& item) const {
    item.lock = lock;
    item.selected = false;
    if (note) item.notes = {*note};
}

std::optional<Judgement> Engine::judge(const CleanupItem& item) const {
    using palvo_core::LockReason;
    if (settings_unknown) return Judgement{LockReason::Protected, settings_unknown};
    if (auto hit = whitelist_hit(item)) {
        Judgement verdict{LockReason::Whitelisted, std::nullopt};
        if (!hit->code.empty()) verdict.note = std::move(*hit);
        return verdict;
    }
    const std::vector<path> anchors = item.anchors.empty() ? fs::default_anchors() : item.anchors;
    if (auto refused = policy.refusal(item.path, anchors))
        return Judgement{LockReason::Protected, std::move(*refused)};
    if (auto keeper = fs::folder_keeping(item.path, item.kind, ids.uid)) {
        // No rights of anyone's would let an item off a read-only volume.
        if (fs::folder_refusal(*keeper, ids.uid) == palvo_core::error::Denial::ReadOnlyVolume)
            return Judgement{LockReason::NotOwned,
                             palvo_core::PalvoError::io_errno(*keeper, EROFS)
                                 .because(palvo_core::error::Denial::ReadOnlyVolume)
                                 .coded()};
        return Judgement{LockReason::NotOwned,
                         notes::folder_keeps(palvo_core::paths::pretty(*keeper))};
    }
    return std::nullopt;
}

std::optional<palvo_core::Message> Engine::block_reason(const CleanupItem& item) const {
    if (auto verdict = judge(item)) return verdict->said();
    return std::nullopt;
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

void drop_nested_duplicates(std::vector<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        return palvo_core::paths::less(a.path, b.path);
    });
    // Each item is tested against every kept item: a kept path is a proper
    // ancestor exactly when one of the item's leading component runs is in
    // the set of kept paths.
    std::unordered_set<std::string> kept_keys;
    std::vector<CleanupItem> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        const auto parts = palvo_core::paths::components(item.path);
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
    const auto stamp = palvo_core::file_time::modified(st);
    const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(stamp.seconds) + nanoseconds(stamp.nanoseconds)));
    if (modified > now) return std::nullopt;
    const auto elapsed = duration_cast<nanoseconds>(now - modified).count();
    const auto whole = elapsed / 1'000'000'000;
    const auto nanos = elapsed % 1'000'000'000;
    return (static_cast<double>(whole) + static_cast<double>(nanos) / 1'000'000'000.0) / 86'400.0;
}

std::optional<double> age_days(const path& p) {
    return age_days(p, std::chrono::system_clock::now());
}

palvo_core::Message size_note(const fs::SizeInfo& size) {
    using palvo_core::bytes::format_thousands;
    using palvo_core::message::make;
    if (size.dirs == 0) return make("files", format_thousands(size.files));
    return make("files-folders", format_thousands(size.files), format_thousands(size.dirs));
}

Result<std::vector<fs::SizeInfo>> measure_items(std::vector<CleanupItem>& items, MeasureNote note,
                                                const palvo_core::CancelToken& cancel,
                                                const palvo_core::Progress& progress) {
    std::vector<fs::MeasureJob> jobs;
    jobs.reserve(items.size());
    for (const auto& item : items) jobs.emplace_back(item.path, item.kind);
    auto sizes = fs::measure_all(jobs, cancel, progress);
    if (!sizes) return palvo_core::fail(sizes.error());
    if (sizes->size() != items.size()) {
        return palvo_core::fail(
            palvo_core::PalvoError::other("measurement returned an unexpected number of results"));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fs::SizeInfo& size = (*sizes)[i];
        CleanupItem& item = items[i];
        item.size = size.logical;
        item.allocated = size.allocated;
        item.unreadable = size.unreadable;
        switch (note) {
            case MeasureNote::WhenNone:
                if (!item.notes.empty()) break;
                if (item.unreadable > 0) {
                    item.notes = {notes::unreadable(item.unreadable)};
                } else if (size.files != 0) {
                    item.notes = {size_note(size)};
                }
                break;
            case MeasureNote::Appended:
                if (item.unreadable > 0)
                    notes::append(item.notes, notes::unreadable(item.unreadable));
                break;
            case MeasureNote::Replaced:
                if (item.unreadable > 0) item.notes = {notes::unreadable(item.unreadable)};
                break;
        }
    }
    return std::move(*sizes);
}

}  // namespace palvo_engine
