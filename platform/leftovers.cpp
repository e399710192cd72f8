// Leftover roots, their listing, and the matchers that tie entries to an application.
#include "platform/leftovers.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "core/folder.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "platform/text.hpp"

namespace palvo_platform::leftovers {

namespace {

namespace fs = std::filesystem;
using palvo_core::Category;

// Names that stand for a vendor, a system facility or a shared folder: never
// one application's leftover, whatever the application is called.
constexpr std::array<std::string_view, 36> kSkipWords = {
    "google",
    "microsoft",
    "adobe",
    "mozilla",
    "oracle",
    "java",
    "python",
    "apache",
    "nodejs",
    "apple",
    "com.apple",
    "com.apple.safari",
    "systempreferences",
    "com.apple.systempreferences",
    "knowledge",
    "fonts",
    "services",
    "quicklook",
    "scriptingadditions",
    "prefpane",
    "crashreporter",
    "com.apple.crashreporter",
    "syncservices",
    "mobilesync",
    "cloudservices",
    "icloud",
    "keychains",
    "mail",
    "messages",
    "photos",
    "safari",
    "default stored data",
    "address book",
    "calendars",
    "cookies",
    "saved application state",
};

// File suffixes that mark an application's own files; written with their dot,
// compared without it.
constexpr std::array<std::string_view, 30> kKnownSuffixes = {
    ".plist",         ".savedstate", ".saved application state",
    ".shipit",        ".loginitems", ".loginitems-legacy",
    ".binarycookies", ".sqlite",     ".sqlite-wal",
    ".sqlite-shm",    ".lock",       ".lockfile",
    ".cachedast",     ".noindex",    ".noindex.localized",
    ".download",      ".partial",    ".upload",
    ".downloaded",    ".playing",    ".mp3",
    ".png",           ".jpg",        ".jpeg",
    ".gif",           ".pdf",        ".txt",
    ".json",          ".xml",        ".log",
};

// Words that may follow an application's name and a separator.
constexpr std::array<std::string_view, 23> kNameWords = {
    "plist",         "savedstate", "saved application state",
    "shipit",        "loginitems", "loginitems-legacy",
    "binarycookies", "sqlite",     "sqlite-wal",
    "sqlite-shm",    "lock",       "lockfile",
    "cachedast",     "noindex",    "noindex.localized",
    "download",      "partial",    "upload",
    "downloaded",    "playing",    "cache",
    "log",           "tmp",
};

// All four are ASCII, so testing single bytes cannot hit the middle of a multi-byte UTF-8
// character.
bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// Removes a whole run, not just one character: " . plist" becomes "plist". The result is a view
// into the caller's text and may be empty.
std::string_view drop_leading_separators(std::string_view s) {
    while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
    return s;
}

// The dot stays, unlike in is_separator: "visual-studio code" becomes "visualstudiocode", but
// "zoom.us" keeps its dot and so does not become equal to a name without one.
std::string without_compact_chars(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != ' ' && c != '-' && c != '_') out += c;
    }
    return out;
}

// Besides hexadecimal digits the separators are allowed, so "ab.cd-ef_01" passes as a prefix while
// "teamxyz" fails at its first letter.
bool is_team_prefix_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-' ||
           c == '.' || c == '_';
}

// True when the text after a prefix of `name` is empty or starts with neither a letter nor a digit.
bool boundary_after(std::string_view name, std::size_t prefix_length) {
    // The prefix must not be longer than the name, or substr below throws; the matchers call this
    // only after starts_with has succeeded.
    if (name.size() == prefix_length) return true;
    auto next = text::first_code_point(name.substr(prefix_length));
    // Looks at a whole code point rather than a byte, so an accented letter after
    // "com.example.app" counts as a letter and is no boundary, while an emoji is one. Text that
    // yields no code point also counts as a boundary.
    return !(next && text::is_alphanumeric(next->value));
}

std::string lower_trimmed(std::string_view s) {
    return palvo_core::unicode::to_lower(palvo_core::unicode::trim(s));
}

// Compares the whole name and expects it in lower case: "google" is a skip word, "google chrome"
// is not.
bool is_skip_word(std::string_view name) {
    return std::find(kSkipWords.begin(), kSkipWords.end(), name) != kSkipWords.end();
}

// The same path order as inside the match keys, so that looking up a matched path in the set of
// folders agrees with the set of matches on which paths are equal.
struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const {
        return palvo_core::paths::less(a, b);
    }
};

}  // namespace

std::vector<LeftoverRoot> leftover_roots(const macos::Layout& layout, const fs::path& home) {
    const fs::path lib = home / "Library";
    const fs::path& sys = layout.library;
    using M = MatchBy;
    // The order here is the order of the result. "Preferences/ByHost" and "Application
    // Support/CrashReporter" have rows of their own because each root is listed at depth 0, which
    // does not reach the contents of its subfolders.
    const std::pair<fs::path, MatchBy> candidates[] = {
        {lib / "Application Support", M::BundleIdOrName},
        {lib / "Caches", M::BundleIdOrName},
        {lib / "Preferences", M::BundleId},
        {lib / "Preferences/ByHost", M::BundleId},
        {lib / "Saved Application State", M::BundleId},
        {lib / "HTTPStorages", M::BundleId},
        {lib / "WebKit", M::BundleId},
        {lib / "Cookies", M::BundleId},
        {lib / "Containers", M::BundleId},
        {lib / "Application Scripts", M::BundleId},
        {lib / "Group Containers", M::GroupContainer},
        {lib / "LaunchAgents", M::BundleId},
        {lib / "Logs", M::BundleIdOrName},
        {lib / "Application Support/CrashReporter", M::BundleId},
        {lib / "PreferencePanes", M::Name},
        {lib / "QuickLook", M::Name},
        {lib / "Services", M::Name},
        {lib / "ScriptingAdditions", M::Name},
        {lib / "Input Methods", M::Name},
        {lib / "Screen Savers", M::Name},
        {lib / "PreferenceBundles", M::Name},
        {lib / "Audio/Plug-Ins/AppleAudioMIDI", M::Name},
        {home / ".config", M::Name},
        {home / ".cache", M::Name},
        {home / ".local/share", M::Name},
        {home / ".local/state", M::Name},
        {sys / "LaunchAgents", M::BundleId},
        {sys / "LaunchDaemons", M::BundleId},
        {sys / "Application Support", M::BundleIdOrName},
        {sys / "Caches", M::BundleIdOrName},
        {sys / "Logs", M::BundleIdOrName},
        {sys / "PreferencePanes", M::Name},
        {sys / "ScriptingAdditions", M::Name},
        {sys / "QuickLook", M::Name},
        {sys / "Audio/Plug-Ins/HAL", M::Name},
        {sys / "Screen Savers", M::Name},
        {sys / "Internet Plug-Ins", M::Name},
    };
    std::vector<LeftoverRoot> out;
    for (const auto& [path, match_by] : candidates) {
        std::error_code ec;
        // The error code form makes a missing or unreadable path answer false instead of throwing,
        // so such a folder just drops out of the list.
        if (fs::is_directory(path, ec)) out.push_back({path, 0, match_by, Category::Leftovers});
    }
    return out;
}

void collect(const fs::path& folder, std::uint32_t levels, std::vector<Entry>& out,
             const palvo_core::CancelToken& cancel) {
    // Tested once per folder. When the token is set while a folder is being worked through, its
    // remaining entries are still appended, but no further subfolder is listed.
    if (cancel.is_cancelled()) return;
    // A folder that is itself a mount point belongs to its volume: nothing in
    // it is collected. A mount point in it is collected as what it is, so
    // that a plan shows it (locked, measured as a mount point), but is never
    // entered.
    auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links,
                                            palvo_core::folder::MountPoints::Shown);
    if (!listing || listing->mounted) return;
    for (const auto& item : listing->entries) {
        const std::string& raw = item.name;
        if (!palvo_core::unicode::is_valid_utf8(raw)) continue;
        const fs::path entry_path = folder / raw;
        const bool is_dir = item.type == palvo_core::folder::EntryType::Folder;
        out.push_back({entry_path, palvo_core::unicode::to_lower(raw), is_dir});
        // The nested call always passes 1, so any value above 1 acts like 2 and the recursion ends
        // one level down. It comes right after the push so that a folder's entries directly follow
        // the folder.
        if (is_dir && !item.mount && levels > 1) collect(entry_path, 1, out, cancel);
    }
}

bool has_known_suffix(std::string_view text) {
    for (std::string_view suffix : kKnownSuffixes) {
        // Drops only the leading dot; separators inside stay, so ".saved application state" is
        // compared with its spaces.
        const std::string_view bare = drop_leading_separators(suffix);
        // An empty suffix would be a prefix of every text, hence the first test.
        if (!bare.empty() && text.starts_with(bare)) return true;
    }
    return false;
}

bool match_bundle_id(std::string_view name, std::optional<std::string_view> bundle_id) {
    if (!bundle_id) return false;
    const std::string id = lower_trimmed(*bundle_id);
    // An id needs at least 4 bytes and a dot: "myapp" fails for want of a dot, "a.b" because it
    // has 3 bytes. Ids this short or plain would claim entries of other applications.
    if (id.size() < 4 || id.find('.') == std::string::npos) return false;
    // A name behind a team prefix is tested again from the start, so loop
    // instead of recursing on what may be a long text.
    for (;;) {
        if (name == id) return true;
        if (name.starts_with(id)) {
            // A letter or digit right after the id means a different, longer id, as in
            // "com.example.application". The answer is final; no team prefix is looked for any
            // more.
            if (!boundary_after(name, id.size())) return false;
            const std::string_view rest = drop_leading_separators(name.substr(id.size()));
            if (has_known_suffix(rest)) return true;
            // Without a known suffix, the part up to the next dot must stay below 13 bytes:
            // ".agent" leaves "agent" with 5 and matches, "averyveryverylongpart" with 21 does
            // not. When there is no further dot, find gives npos and the whole rest is measured;
            // an empty rest matches.
            return rest.substr(0, rest.find('.')).size() < 13;
        }
        // The position found is also the byte length of the prefix, so a prefix of 40 bytes is
        // still accepted and one of 41 is not.
        const std::size_t at = name.find(".com.");
        if (at == std::string_view::npos || at > 40) return false;
        // An empty prefix passes, since all_of is true for an empty range; that lets
        // ".com.example.app" match.
        if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(at),
                         is_team_prefix_char)) {
            return false;
        }
        // Cuts the prefix and its dot but keeps "com.": "abc123.com.example.app" goes round again
        // as "com.example.app". Each round removes at least one byte, so the loop ends.
        // "a1.com.b2.com.example.app" fails in its second round, where the prefix "com.b2" holds
        // letters beyond "f".
        name = name.substr(at + 1);
    }
}

bool match_name(std::string_view entry, std::string_view lower_name,
                std::string_view compact_name) {
    // Short names are refused even when the entry is identical, as for "vlc". This also keeps an
    // empty name from being a prefix of every entry.
    if (lower_name.size() < 4) return false;
    const std::string e = lower_trimmed(entry);
    if (e == lower_name) return true;
    // Works only if the caller built compact_name from lower_name by removing the same characters,
    // as match_app does.
    if (without_compact_chars(e) == compact_name) return true;
    // The size test comes first so that the byte after the name, read in the next line, exists.
    if (e.size() > lower_name.size() && std::string_view(e).starts_with(lower_name)) {
        if (!is_separator(e[lower_name.size()])) return false;
        const std::string_view rest =
            drop_leading_separators(std::string_view(e).substr(lower_name.size()));
        // A prefix test: "zoom . plist" leaves "plist" and matches, "zoom.us" leaves "us" and does
        // not. A rest that is empty, as after "zoom.", begins with no word and fails.
        return std::any_of(kNameWords.begin(), kNameWords.end(),
                           [&](std::string_view word) { return rest.starts_with(word); });
    }
    return false;
}

bool match_group_container(std::string_view name, std::optional<std::string_view> bundle_id) {
    if (!bundle_id) return false;
    const std::string id = lower_trimmed(*bundle_id);
    // A blank id would otherwise be a prefix of every name.
    if (id.empty()) return false;
    if (name == id) return true;
    const std::string group = "group." + id;
    if (name == group) return true;
    // Once the name starts with "group." and the id, the boundary alone decides:
    // "group.com.example.app.shared" belongs to the id, "group.com.example.apps" does not.
    if (name.starts_with(group)) return boundary_after(name, group.size());
    // The same boundary as for "group.": com.example.app never claims com.example.apps.shared.
    return name.starts_with(id) && boundary_after(name, id.size());
}

LeftoverIndex LeftoverIndex::build(const std::vector<LeftoverRoot>& roots,
                                   const palvo_core::CancelToken& cancel) {
    LeftoverIndex index;
    index.roots.reserve(roots.size());
    for (const LeftoverRoot& root : roots) {
        std::vector<Entry> entries;
        // Depth counts levels below the root's own entries, collect counts all levels, hence the
        // plus one: depth 0 lists just the entries of the root.
        collect(root.path, static_cast<std::uint32_t>(root.depth) + 1, entries, cancel);
        // The count has to be taken before the entries are moved into the index below.
        index.total += entries.size();
        // A root is added even when its listing gave nothing, so positions in the index stay the
        // same as in the given list.
        index.roots.push_back({root.path, root.depth, root.match_by, root.tag, std::move(entries)});
    }
    return index;
}

std::vector<Match> LeftoverIndex::match_app(std::optional<std::string_view> bundle_id,
                                            std::string_view name) const {
    const std::string lower_name = lower_trimmed(name);
    // Prepared once here, because match_name needs both forms for each entry it tests.
    const std::string compact = without_compact_chars(lower_name);

    // Kind 0: matched by bundle id; kind 1: matched by name.
    using Key = std::pair<int, fs::path>;
    // Comparing the kind first puts every match by id ahead of every match by name; the path
    // decides only within one kind.
    auto key_less = [](const Key& a, const Key& b) {
        if (a.first != b.first) return a.first < b.first;
        return palvo_core::paths::less(a.second, b.second);
    };
    // The set sorts and also drops repeats, such as a path listed under two overlapping roots. A
    // path matched by id in one root and by name in another has two different keys and is kept
    // twice.
    std::set<Key, decltype(key_less)> matches(key_less);
    std::set<fs::path, PathLess> folders;

    for (const IndexedRoot& root : roots) {
        for (const Entry& entry : root.entries) {
            // Comes before both kinds of matching, so even an application called exactly "Google"
            // does not claim the shared folder "google".
            if (is_skip_word(entry.name)) continue;
            std::optional<int> kind;
            switch (root.match_by) {
                case MatchBy::BundleId:
                    if (match_bundle_id(entry.name, bundle_id)) kind = 0;
                    break;
                case MatchBy::Name:
                    if (match_name(entry.name, lower_name, compact)) kind = 1;
                    break;
                case MatchBy::BundleIdOrName:
                    if (match_bundle_id(entry.name, bundle_id)) {
                        // The id is tried first, so an entry that fits both ways is recorded once,
                        // as a match by id.
                        kind = 0;
                    } else if (match_name(entry.name, lower_name, compact)) {
                        kind = 1;
                    }
                    break;
                case MatchBy::GroupContainer:
                    if (match_group_container(entry.name, bundle_id)) kind = 0;
                    break;
            }
            if (!kind) continue;
            matches.emplace(*kind, entry.path);
            if (entry.is_dir) folders.insert(entry.path);
        }
    }

    std::vector<Match> out;
    out.reserve(matches.size());
    // Whether a path is a folder is looked up by path alone, so both matches of one path get the
    // same answer.
    for (const auto& [kind, path] : matches) out.push_back({path, folders.contains(path)});
    return out;
}

}  // namespace palvo_platform::leftovers
