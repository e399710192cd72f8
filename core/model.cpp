// Wire names, readers and small helpers of the shared records.
#include "core/model.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_core::model {

namespace {

// Ties each enumeration to its names in tables, and builds the writers, strict readers and record
// helpers on them. Writing goes by position: an enumerator's number is the index of its row, so
// rows must stand in declaration order. Item kinds and delete modes are read by searching those
// same rows, while category text goes through a wider alias table. Sums over items saturate, and
// paths enter the JSON as lossy text.
struct CategoryNames {
    std::string_view wire;
    std::string_view slug;
};

// Row i belongs to the Category value i. Too many rows fail to compile, but swapped rows compile
// and give a category another one's names.
constexpr std::array<CategoryNames, Category::kCount> kCategoryNames{{
    {"system-junk", "system"},
    {"app-caches", "caches"},
    {"browser-caches", "browsers"},
    {"logs", "logs"},
    {"developer", "developer"},
    {"project-artifacts", "projects"},
    {"trash", "trash"},
    {"language-packs", "languages"},
    {"leftovers", "leftovers"},
}};

// Keys must be lowercase, with hyphens for spaces and underscores and none at either end, since
// parse brings the text to that form before it compares.
constexpr std::pair<std::string_view, Category::Value> kCategoryAliases[] = {
    {"system-junk", Category::SystemJunk},
    {"system", Category::SystemJunk},
    {"junk", Category::SystemJunk},
    {"temp", Category::SystemJunk},
    {"app-caches", Category::AppCaches},
    {"app-cache", Category::AppCaches},
    {"caches", Category::AppCaches},
    {"cache", Category::AppCaches},
    {"application-caches", Category::AppCaches},
    {"browser-caches", Category::BrowserCaches},
    {"browser-cache", Category::BrowserCaches},
    {"browsers", Category::BrowserCaches},
    {"web", Category::BrowserCaches},
    {"logs", Category::Logs},
    {"log", Category::Logs},
    {"crash", Category::Logs},
    {"crash-reports", Category::Logs},
    {"developer", Category::Developer},
    {"dev", Category::Developer},
    {"xcode", Category::Developer},
    {"developer-files", Category::Developer},
    {"project-artifacts", Category::ProjectArtifacts},
    {"projects", Category::ProjectArtifacts},
    {"project", Category::ProjectArtifacts},
    {"artifacts", Category::ProjectArtifacts},
    {"trash", Category::Trash},
    {"language-packs", Category::LanguagePacks},
    {"languages", Category::LanguagePacks},
    {"language", Category::LanguagePacks},
    {"localization", Category::LanguagePacks},
    {"leftovers", Category::Leftovers},
    {"leftover", Category::Leftovers},
    {"uninstall-leftovers", Category::Leftovers},
};

// Matches exactly, without folding case. On a miss the error is built from the same rows, so a new
// row appears in it by itself.
template <class E, size_t N>
std::expected<E, std::string> read_enum(
    std::string_view name, const std::array<std::pair<std::string_view, E>, N>& names) {
    for (const auto& [wire, value] : names) {
        if (wire == name) return value;
    }
    // Two names read as "`trash` or `permanent`", three as "one of `path`, `contents`, `file`".
    // The tests compare this wording letter for letter.
    std::string expected = N == 2 ? "" : "one of ";
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) expected += N == 2 ? " or " : ", ";
        expected += "`" + std::string(names[i].first) + "`";
    }
    return std::unexpected("unknown variant `" + std::string(name) + "`, expected " + expected);
}

// A wire name, or the one-key object form {"name": null}.
template <class E, size_t N>
std::expected<E, std::string> read_enum_json(
    const Json& j, const std::array<std::pair<std::string_view, E>, N>& names) {
    if (j.is_string()) return read_enum(j.get_ref<const std::string&>(), names);
    // The size is tested before begin() is read, as an empty object has no first entry. {"path":1}
    // fails the null test and gets the type error below.
    if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
        return read_enum(j.begin().key(), names);
    }
    return std::unexpected("invalid type: " + std::string(j.type_name()) +
                           ", expected a variant name");
}

constexpr std::array<std::pair<std::string_view, ItemKind>, 3> kItemKinds{{
    {"path", ItemKind::Path},
    {"contents", ItemKind::Contents},
    {"file", ItemKind::File},
}};
constexpr std::array<std::pair<std::string_view, DeleteMode>, 2> kDeleteModes{{
    {"trash", DeleteMode::Trash},
    {"permanent", DeleteMode::Permanent},
}};
// Read by position only, so no enumerator stands beside a name to show a wrong order.
constexpr std::array<std::string_view, 6> kLockReasons{"app-running", "shared-with-other-install",
                                                       "whitelisted", "not-owned",
                                                       "protected",   "being-removed"};

}  // namespace

// Folds the text in steps: " App_Caches " is trimmed and lowered to "app_caches", then becomes
// "app-caches" and is looked up.
std::optional<Category> Category::parse(std::string_view text) {
    std::string s = unicode::ascii_lower(unicode::trim(text));
    for (char& ch : s) {
        if (ch == ' ' || ch == '_') ch = '-';
    }
    // "--logs--" becomes "logs", but inner hyphens stay, so "app--caches" matches nothing. A text
    // of hyphens alone gives none.
    size_t begin = s.find_first_not_of('-');
    if (begin == std::string::npos) return std::nullopt;
    size_t end = s.find_last_not_of('-');
    std::string_view key = std::string_view(s).substr(begin, end - begin + 1);
    for (const auto& [alias, value] : kCategoryAliases) {
        if (alias == key) return Category(value);
    }
    return std::nullopt;
}

std::string_view Category::slug() const { return kCategoryNames[value_].slug; }
std::string_view Category::wire_name() const { return kCategoryNames[value_].wire; }

const std::vector<Category>& Category::all() {
    // Filled on the first call and then shared, so callers may keep the reference.
    static const std::vector<Category> all = [] {
        std::vector<Category> v;
        for (int i = 0; i < kCount; ++i) v.emplace_back(static_cast<Value>(i));
        return v;
    }();
    return all;
}

std::string_view wire_name(ItemKind k) { return kItemKinds[static_cast<size_t>(k)].first; }
std::string_view wire_name(DeleteMode m) { return kDeleteModes[static_cast<size_t>(m)].first; }
std::string_view wire_name(LockReason r) { return kLockReasons[static_cast<size_t>(r)]; }

std::expected<ItemKind, std::string> read_item_kind(const Json& j) {
    return read_enum_json(j, kItemKinds);
}
std::expected<DeleteMode, std::string> read_delete_mode(const Json& j) {
    return read_enum_json(j, kDeleteModes);
}
std::expected<DeleteMode, std::string> read_delete_mode(std::string_view name) {
    return read_enum(name, kDeleteModes);
}

void to_json(Json& j, Category c) { j = std::string(c.wire_name()); }
void to_json(Json& j, ItemKind k) { j = std::string(wire_name(k)); }
void to_json(Json& j, DeleteMode m) { j = std::string(wire_name(m)); }
void to_json(Json& j, LockReason r) { j = std::string(wire_name(r)); }

// The && lets this run only on a temporary or a moved item. The whole item moves into the result,
// so a chain of builders never copies it.
CleanupItem CleanupItem::with_rule(std::string_view id) && {
    rule_id = std::string(id);
    return std::move(*this);
}

CleanupItem CleanupItem::with_note(message::Message note) && {
    // Assigns a list of one, so of two with_note calls in a chain only the second note remains.
    notes = {std::move(note)};
    return std::move(*this);
}

std::optional<std::string> CleanupItem::note_text() const {
    if (notes.empty()) return std::nullopt;
    return message::english(notes);
}

CleanupItem CleanupItem::with_anchors(std::vector<std::filesystem::path> list) && {
    anchors = std::move(list);
    return std::move(*this);
}

std::string CleanupItem::display_path() const { return paths::pretty(path); }

namespace {
std::uint64_t sum_allocated(const std::vector<CleanupItem>& items) {
    std::uint64_t total = 0;
    // Two items of 2^63 give the largest 64-bit value here, where plain addition would wrap to 0.
    for (const auto& item : items) total = bytes::saturating_add(total, item.allocated);
    return total;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

std::uint64_t ScanReport::total_all() const { return sum_allocated(items); }
// Counts items, not entries: one item with 40 unreadable entries adds 1.
std::uint32_t ScanReport::unreadable_items() const {
    return static_cast<std::uint32_t>(
        std::ranges::count_if(items, [](const CleanupItem& item) { return item.unreadable > 0; }));
}
std::uint64_t UninstallPlan::total() const { return sum_allocated(items); }

std::string AppInfo::key() const {
    // A blank bundle id would make unrelated applications share one key.
    if (bundle_id && !unicode::trim(*bundle_id).empty()) return *bundle_id;
    return paths::display(path);
}

void to_json(Json& j, const AppInfo& a) {
    // The JSON type keeps insertion order, so the order of these assignments is the key order of
    // the output. Absent values are written as null, which keeps the set of keys the same for
    // every application.
    j = Json::object();
    j["name"] = a.name;
    j["bundle_id"] = optional_text(a.bundle_id);
    j["path"] = paths::display(a.path);
    j["version"] = optional_text(a.version);
    j["size"] = a.size.value;
    j["source"] = a.source;
    j["running"] = a.running;
    j["has_sibling_install"] = a.has_sibling_install;
    j["publisher"] = optional_text(a.publisher);
    j["installed_ms"] = a.installed_ms ? Json(*a.installed_ms) : Json(nullptr);
}

void to_json(Json& j, const Volume& v) {
    j = Json::object();
    j["name"] = v.name;
    // Made lossy text because the JSON library by default throws when it dumps invalid UTF-8.
    j["mount_point"] = paths::display(v.mount_point);
    j["total"] = v.total.value;
    j["free"] = v.free.value;
    j["is_root"] = v.is_root;
    j["is_removable"] = v.is_removable;
    j["filesystem"] = v.filesystem;
}

}  // namespace palvo_core::model
