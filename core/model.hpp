// The records and enumerations that cross component borders, with their wire forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/message.hpp"

namespace palvo_core::model {

using Json = nlohmann::ordered_json;

// The cleanup category of an item or rule; declaration order is the sort order.
class Category {
  public:
    enum Value : std::uint8_t {
        SystemJunk,
        AppCaches,
        BrowserCaches,
        Logs,
        Developer,
        ProjectArtifacts,
        Trash,
        LanguagePacks,
        Leftovers,
    };
    static constexpr int kCount = 9;

    constexpr Category() = default;
    constexpr Category(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
    [[nodiscard]] constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

    // Wire names, short keys and aliases in any letter case; none when unknown.
    [[nodiscard]] static std::optional<Category> parse(std::string_view text);
    // The short key: "system", "caches", ...
    [[nodiscard]] std::string_view slug() const;
    // The wire name: "system-junk", "app-caches", ...
    [[nodiscard]] std::string_view wire_name() const;
    // Every category in declaration order.
    [[nodiscard]] static const std::vector<Category>& all();

  private:
    Value value_ = SystemJunk;
};

struct Scanned;  // core/scanned.hpp

enum class ItemKind { Path, Contents, File };
enum class DeleteMode { Trash, Permanent };
// BeingRemoved: a running deletion removes the item, something inside it or
// a folder holding it (set by the command layer, never by a scan).
enum class LockReason {
    AppRunning,
    SharedWithOtherInstall,
    Whitelisted,
    NotOwned,
    Protected,
    BeingRemoved
};

[[nodiscard]] std::string_view wire_name(ItemKind k);
[[nodiscard]] std::string_view wire_name(DeleteMode m);
[[nodiscard]] std::string_view wire_name(LockReason r);

// Strict readers: exactly the wire names (case significant) or the one-key
// object form {"name": null}; any other value fails with a message that quotes
// the name and lists the accepted ones.
[[nodiscard]] std::expected<ItemKind, std::string> read_item_kind(const Json& j);
[[nodiscard]] std::expected<DeleteMode, std::string> read_delete_mode(const Json& j);
// The same rules for a bare text (TOML values and strings taken from elsewhere).
[[nodiscard]] std::expected<DeleteMode, std::string> read_delete_mode(std::string_view name);

void to_json(Json& j, Category c);
void to_json(Json& j, ItemKind k);
void to_json(Json& j, DeleteMode m);
void to_json(Json& j, LockReason r);

// One removable candidate produced by a scanner.
struct CleanupItem {
    std::filesystem::path path;
    std::string label;
    std::string rule_id;
    // Folders the item must lie strictly below; empty means the standard anchors.
    std::vector<std::filesystem::path> anchors;
    // What the item's row says of it, part by part (message.hpp); empty for nothing.
    message::Messages notes;
    std::uint64_t size = 0;       // logical bytes
    std::uint64_t allocated = 0;  // blocks on disk times 512
    // Entries below the item that its measurement could not read (folders
    // that would not open, entries whose type could not be read, listings
    // that broke off); 0 when all was read or the item was not measured.
    std::uint64_t unreadable = 0;
    bool selected = false;
    ItemKind kind = ItemKind::Path;
    std::optional<LockReason> lock;
    Category category;
    // What the item was when its scan or plan judged it (for a "contents"
    // item, its folder's), shared by the item's copies; the removal refuses
    // the item when its path names another by then. None for an item no
    // scan read. No JSON view carries it.
    std::shared_ptr<const Scanned> scanned;

    [[nodiscard]] CleanupItem with_rule(std::string_view id) &&;
    // Its notes replaced by `note` alone.
    [[nodiscard]] CleanupItem with_note(message::Message note) &&;
    // The English of its notes, as history files and logs keep it; none without notes.
    [[nodiscard]] std::optional<std::string> note_text() const;
    [[nodiscard]] CleanupItem with_anchors(std::vector<std::filesystem::path> anchors) &&;
    // paths::pretty of the item's path.
    [[nodiscard]] std::string display_path() const;
};

struct ScanReport {
    std::vector<CleanupItem> items;
    std::vector<std::string> unmatched_rules;

    // Saturating sum of `allocated` over all items, locked or not.
    [[nodiscard]] std::uint64_t total_all() const;
    // How many items met entries their measurement could not read.
    [[nodiscard]] std::uint32_t unreadable_items() const;
};

// One installed application as the platform layer describes it.
struct AppInfo {
    std::string name;
    std::optional<std::string> bundle_id;
    std::filesystem::path path;
    std::optional<std::string> version;
    Bytes size;
    std::string source;
    bool running = false;
    bool has_sibling_install = false;
    std::optional<std::string> publisher;
    std::optional<std::uint64_t> installed_ms;

    // The bundle id when present and not blank, else the path as lossy text.
    [[nodiscard]] std::string key() const;
};

struct UninstallPlan {
    AppInfo app;
    std::vector<CleanupItem> items;
    message::Messages warnings;

    void push(CleanupItem item) { items.push_back(std::move(item)); }
    [[nodiscard]] std::uint64_t total() const;
};

// One mounted volume.
struct Volume {
    std::string name;
    std::filesystem::path mount_point;
    Bytes total;
    Bytes free;
    bool is_root = false;
    bool is_removable = false;
    std::string filesystem;
};

// The outcome of one removal run.
struct CleanSummary {
    // Each failure in English (as logs keep it), and the same as a message.
    std::vector<std::string> errors;
    message::Messages error_codes;
    std::optional<std::string> session_id;
    std::uint64_t logical_freed = 0;
    std::uint64_t allocated_freed = 0;
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;
    std::optional<DeleteMode> mode;
};

void to_json(Json& j, const AppInfo& a);
void to_json(Json& j, const Volume& v);

}  // namespace palvo_core::model

namespace palvo_core {
using model::AppInfo;
using model::Category;
using model::CleanSummary;
using model::CleanupItem;
using model::DeleteMode;
using model::ItemKind;
using model::LockReason;
using model::ScanReport;
using model::UninstallPlan;
using model::Volume;
}  // namespace palvo_core
