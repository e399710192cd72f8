// Installed applications: bundle discovery, Info.plist reading and the inventory.
#include "platform/apps.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <system_error>
#include <utility>

#include "core/file_time.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "platform/platform.hpp"
#include "platform/plist.hpp"
#include "platform/text.hpp"

namespace palvo_platform::apps {

namespace {

namespace fs = std::filesystem;
using palvo_core::AppInfo;
using palvo_core::unicode::lossy_utf8;
using palvo_core::unicode::to_lower;
using palvo_core::unicode::trim;

// Folders never searched for bundles: system trees, bundle insides, package caches.
constexpr std::array<std::string_view, 6> kNotEntered = {"System",   "Library",  "Volumes",
                                                         "Contents", ".Trashes", "node_modules"};

// The string under `key`, trimmed, when it is a string that is not blank.
std::optional<std::string> text_of(const plist::Value& dict, std::string_view key) {
    const plist::Value* v = dict.find(key);
    // A missing key and a value of another type end the same way as blank text, so callers handle
    // one kind of absence.
    if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
    const std::string_view trimmed = trim(*v->as_string());
    if (trimmed.empty()) return std::nullopt;
    // The view points into the string held by `dict`, so an owning copy is returned that can
    // outlive the plist.
    return std::string(trimmed);
}

// The first `limit` words of the text (split at runs of Unicode white space), joined with single
// spaces.
std::string first_words(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t words = 0;
    bool in_word = false;
    // U8_NEXT works with signed 32-bit offsets, hence the conversion of the length.
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one code point. Ill-formed bytes give a negative `c`, which counts as
        // part of a word, so they are copied through unchanged.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
        const bool space = c >= 0 && palvo_core::unicode::is_white_space(static_cast<char32_t>(c));
        if (space) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (words == limit) break;
            if (words > 0) out += ' ';
            ++words;
            in_word = true;
        }
        out.append(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// When a bundle came into being (links followed): its last modification where
// the file system keeps no such time; none when its status cannot be read.
std::optional<palvo_core::file_time::Timestamp> installed_at(const fs::path& bundle) {
    using palvo_core::file_time::Follow;
    if (auto born = palvo_core::file_time::born(bundle, Follow::Links)) return born;
    // `stat` follows links as the birth time lookup does, so both times describe the same target.
    struct stat st {};
    if (::stat(bundle.c_str(), &st) != 0) return std::nullopt;
    return palvo_core::file_time::modified(st);
}

// Whole milliseconds since 1970; none for a time before 1970.
std::optional<std::uint64_t> millis(const palvo_core::file_time::Timestamp& t) {
    if (t.seconds < 0) return std::nullopt;
    // The division drops the fraction of a millisecond: 5 s and 250,999,999 ns give 5250.
    return static_cast<std::uint64_t>(t.seconds) * 1000U + t.nanoseconds / 1000000U;
}

}  // namespace

std::vector<AppSource> app_sources(const macos::Layout& layout, const fs::path& home) {
    // The order here is the order in which list_apps searches. The number is the depth handed to
    // discover_bundles.
    const AppSource candidates[] = {
        {layout.applications, "Applications", 2, false},
        {home / "Applications", "User Applications", 2, false},
        {layout.system / "Applications", "macOS Apps", 2, true},
        {home / "Library/Application Support/Setapp/Applications", "Setapp", 1, false},
        {home / "Library/Containers/io.playcover.PlayCover/Applications", "PlayCover", 1, false},
    };
    std::vector<AppSource> out;
    for (const AppSource& source : candidates) {
        // With the error code overload a missing or unreadable folder counts as not being a
        // directory and is left out, rather than throwing.
        std::error_code ec;
        if (fs::is_directory(source.path, ec)) out.push_back(source);
    }
    return out;
}

// Walks down from `root` with an explicit stack and returns the bundle paths sorted. Cancelling is
// not an error: the bundles found so far are returned, so the caller may get a partial list.
std::vector<fs::path> discover_bundles(const fs::path& root, std::uint32_t depth,
                                       const palvo_core::CancelToken& cancel) {
    std::vector<fs::path> found;
    std::error_code root_ec;
    if (!fs::is_directory(root, root_ec)) return found;
    // The root is level 0 and folders up to level `deepest` are listed. Depth 2 therefore still
    // finds root/A/B/C.app but does not enter a folder next to C.app; depth 0 behaves like 1.
    const std::uint32_t deepest = depth == 0 ? 1 : depth;
    std::vector<std::pair<fs::path, std::uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [folder, level] = std::move(stack.back());
        stack.pop_back();
        if (cancel.is_cancelled()) break;
        // The root may be reached through a link; below it only real folders are entered.
        // A source folder may be a volume of its own; what is mounted below it is not walked.
        namespace folder_ = palvo_core::folder;
        auto listing = level == 0 ? folder_::list(folder, folder_::Follow::Links,
                                                  folder_::MountPoints::LeftOutBelow)
                                  : folder_::list(folder, folder_::Follow::NoLinks);
        // A folder that cannot be listed is passed over, and the walk goes on with the rest of the
        // stack.
        if (!listing) continue;
        for (const auto& item : listing->entries) {
            const fs::path entry = folder / item.name;
            // The lossy name serves only for the comparisons below; `entry` is built from the raw
            // name, so a name that is not valid UTF-8 still yields the real path.
            const std::string name = lossy_utf8(item.name);
            if (name.starts_with('.')) continue;
            if (item.type != palvo_core::folder::EntryType::Folder) continue;
            // A bundle is recorded and not entered, so helper applications nested inside it do not
            // show up as installations of their own.
            if (name.ends_with(".app")) {
                found.push_back(entry);
                continue;
            }
            // Only names below the root are compared, which is why a source that itself lies under
            // a "Library" folder can still be searched.
            if (std::find(kNotEntered.begin(), kNotEntered.end(), name) != kNotEntered.end())
                continue;
            if (level < deepest) stack.emplace_back(entry, level + 1);
        }
    }
    // The stack visits the folder pushed last first; sorting makes the result independent of that
    // and of the listing order.
    std::sort(found.begin(), found.end(), palvo_core::paths::less);
    return found;
}

// Gives nothing when the plist cannot be read or its root is no dictionary. A missing key merely
// leaves its own field empty.
std::optional<BundleInfo> read_bundle(const fs::path& bundle) {
    auto root = plist::read_file(bundle / "Contents" / "Info.plist");
    if (!root || root->as_dict() == nullptr) return std::nullopt;
    BundleInfo info;
    info.name = text_of(*root, "CFBundleDisplayName");
    if (!info.name) info.name = text_of(*root, "CFBundleName");
    info.bundle_id = text_of(*root, "CFBundleIdentifier");
    info.version = text_of(*root, "CFBundleVersion");
    info.short_version = text_of(*root, "CFBundleShortVersionString");
    if (auto get_info = text_of(*root, "CFBundleGetInfoString"))
        info.get_info = first_words(*get_info, 3);
    info.executable = text_of(*root, "CFBundleExecutable");
    return info;
}

// Compares, ignoring case, the last path component of each running entry with the executable name
// and the bundle's stem. One match is enough.
bool is_running(std::string_view stem, std::optional<std::string_view> executable,
                const std::vector<std::string>& running) {
    std::vector<std::string> candidates;
    if (executable) candidates.push_back(to_lower(*executable));
    const std::string lower_stem = to_lower(stem);
    candidates.push_back(lower_stem);
    if (lower_stem.ends_with(".app")) candidates.emplace_back(text::strip_app_suffixes(lower_stem));
    // An empty candidate would match an entry that ends in a slash, or one whose last component is
    // just ".app".
    std::erase_if(candidates, [](const std::string& c) { return c.empty(); });

    for (const std::string& line : running) {
        const std::string lower = to_lower(line);
        const std::size_t slash = lower.rfind('/');
        const std::string_view last = slash == std::string::npos
                                          ? std::string_view(lower)
                                          : std::string_view(lower).substr(slash + 1);
        for (const std::string& c : candidates) {
            // The 4 is the length of ".app": candidate "foo" matches "foo" and "foo.app" (3 + 4 =
            // 7 characters), but not "foo helper".
            if (last == c ||
                (last.size() == c.size() + 4 && last.starts_with(c) && last.ends_with(".app"))) {
                return true;
            }
        }
    }
    return false;
}

// Gives nothing only when the path has no usable name. A bundle without a readable Info.plist is
// still reported, named after its folder.
std::optional<AppInfo> app_from_bundle(const fs::path& bundle, std::string_view source_label,
                                       const std::vector<std::string>& running, Measure measure,
                                       const fs::path& applications) {
    const std::optional<std::string> last = palvo_core::paths::last_component(bundle);
    if (!last) return std::nullopt;
    const std::string stem(text::strip_app_suffixes(*last));
    if (stem.empty()) return std::nullopt;

    const BundleInfo info = read_bundle(bundle).value_or(BundleInfo{});
    AppInfo app;
    app.name = info.name.value_or(stem);
    app.bundle_id = info.bundle_id;
    app.path = bundle;
    app.version = info.short_version ? info.short_version : info.version;
    if (measure == Measure::Sizes) {
        app.size = palvo_core::Bytes{
            palvo_core::fs::measure(bundle, palvo_core::ItemKind::Path).allocated};
    }
    app.source = std::string(source_label);
    // Matches on the folder's stem, not on `app.name`, since the display name may differ from what
    // the process is called.
    app.running = is_running(stem, info.executable, running);
    app.publisher = info.get_info;
    if (auto time = installed_at(bundle)) app.installed_ms = millis(*time);

    // Only the system's own Safari may go without an id; a look-alike elsewhere
    // must not borrow Safari's leftovers.
    if (!app.bundle_id && to_lower(app.name) == "safari" &&
        palvo_core::paths::same_path(bundle, applications / "Safari.app",
                                     palvo_core::paths::CaseRule::Insensitive)) {
        app.bundle_id = "com.apple.Safari";
    }
    return app;
}

palvo_core::Result<std::vector<AppInfo>> list_apps(const Platform& platform,
                                                   const fs::path& applications,
                                                   const palvo_core::CancelToken& cancel,
                                                   Measure measure) {
    // Taken once before the parallel part, so every bundle is judged against the same snapshot and
    // the workers only read it.
    const std::vector<std::string> running = platform.running_executables();

    std::vector<std::pair<fs::path, std::string>> bundles;
    for (const AppSource& source : platform.app_sources()) {
        // `cancel` is consulted during discovery only; bundles already found are still read and,
        // if asked for, measured.
        for (fs::path& bundle : discover_bundles(source.path, source.depth, cancel)) {
            bundles.emplace_back(std::move(bundle), source.label);
        }
    }

    // One slot per bundle, sized up front: each worker writes only its own indices, so no lock is
    // needed and the discovery order survives.
    std::vector<std::optional<AppInfo>> read(bundles.size());
    try {
        // An exception thrown in a worker is rethrown here on the calling thread, where the catch
        // turns it into a failed result.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bundles.size()),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  read[i] = app_from_bundle(bundles[i].first, bundles[i].second,
                                                            running, measure, applications);
                              }
                          });
    } catch (const std::exception& e) {
        return palvo_core::fail(palvo_core::PalvoError::other(e.what()));
    }

    // Holds the lowered name beside the app so that it is computed once, not at each comparison of
    // the sort.
    struct Keyed {
        AppInfo app;
        std::string lower_name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(read.size());
    for (auto& app : read) {
        if (!app) continue;
        // Must come before the move on the next line, which empties `app->name`.
        std::string lower = to_lower(app->name);
        keyed.push_back({std::move(*app), std::move(lower)});
    }
    // Largest first, then by name. When sizes were not measured they do not differ, so the name
    // decides; full ties keep their discovery order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.app.size != b.app.size) return a.app.size > b.app.size;
        return a.lower_name < b.lower_name;
    });

    // Counting needs a pass of its own, because the first copy of an app must already know about a
    // later one. Ids differing only in case count as the same.
    std::map<std::string, std::size_t> per_id;
    for (const Keyed& k : keyed) {
        if (k.app.bundle_id) ++per_id[to_lower(*k.app.bundle_id)];
    }
    std::vector<AppInfo> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed) {
        // The key is lowered as in the counting loop, so the entry exists and is at least 1; two
        // copies sharing an id both get the flag. Apps without an id are not compared.
        if (k.app.bundle_id) k.app.has_sibling_install = per_id[to_lower(*k.app.bundle_id)] > 1;
        out.push_back(std::move(k.app));
    }
    return out;
}

}  // namespace palvo_platform::apps
