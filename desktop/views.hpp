// The records the commands answer the interface with, and the progress
// payload, each with its JSON form (camelCase keys, every key present).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ledger.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "core/settings.hpp"
#include "engine/delete.hpp"

namespace palvo_desktop_lib::app {

using Json = nlohmann::ordered_json;
using palvo_core::AppInfo;
using palvo_core::Category;
using palvo_core::CleanSummary;
using palvo_core::CleanupItem;
using palvo_core::DeleteMode;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::ScanReport;
using palvo_core::UninstallPlan;

// The kind of a job, carried by each of its progress events.
enum class JobKind : std::uint8_t { Cleanup, Purge, Delete, Apps, Plan, Storage, Files };

// "cleanup", "purge", "delete", "apps", "plan", "storage", "files".
[[nodiscard]] std::string_view wire_name(JobKind kind);

// The payload of "palvo://progress".
struct ProgressView {
    std::string job_id;
    JobKind kind = JobKind::Cleanup;
    std::string event;  // "phase", "tick", "bucket", "deleted", "note", "warning"
    std::optional<std::string> phase;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> done;
    std::optional<std::uint64_t> total;
    std::optional<std::string> subject;
    std::optional<std::uint64_t> freed;
    // A warning's text as a message, when it was made as one.
    std::optional<palvo_core::Message> message;

    // The view of one progress event of a job; paths in their "~" form.
    [[nodiscard]] static ProgressView from_event(std::string job_id, JobKind kind,
                                                 const palvo_core::Event& event);
};

// One item of a scan or of a removal plan.
struct CleanupItemView {
    std::string path;          // lossy text
    std::string display_path;  // the "~" form
    ItemKind kind = ItemKind::Path;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::uint64_t on_disk = 0;
    Category category;
    std::string label;
    std::string rule_id;
    bool selected = false;
    std::optional<LockReason> lock;
    // The English of `notes`, for those who read the record without the page.
    std::optional<std::string> note;
    // What the row says of the item, part by part: the page says each one.
    palvo_core::Messages notes;

    [[nodiscard]] static CleanupItemView from(const CleanupItem& item);
};

// The answer of a cleanup or deep-clean scan.
struct ScanView {
    std::string scan_id;
    std::vector<CleanupItemView> items;
    std::uint64_t total = 0;
    std::uint64_t total_selected = 0;
    std::uint64_t selected_count = 0;
    std::uint32_t unreadable = 0;  // items that met entries they could not read
    std::uint64_t elapsed_ms = 0;
};

// The view of a report: totals saturate and count an item lying inside
// another counted item once (in the outer one); `total_selected` is what the
// deletion of the selected items frees (removal::split_selected).
[[nodiscard]] ScanView scan_view(std::string scan_id, const ScanReport& report,
                                 std::uint64_t elapsed_ms);

struct SkippedView {
    SkippedView() = default;
    SkippedView(std::string path_, std::string reason_, std::string code_ = {},
                std::string subject_ = {})
        : path(std::move(path_)),
          reason(std::move(reason_)),
          code(std::move(code_)),
          subject(std::move(subject_)) {}

    std::string path;  // the "~" form
    std::string reason;
    // The reason as a message for the page; an empty code when it came without one.
    palvo_core::Message said;
    // Why, as a stable code (engine kSkip*: "removed-with", "holder-kept",
    // "holds-locked", "holds-kept", "refused", "folder-keeps"); empty when not
    // known. Written in a deletion's answer only.
    std::string code;
    // The item the reason names (the "~" form): the holder it went with or
    // stayed in, the item inside it that was kept, the folder that keeps it;
    // empty for other reasons.
    std::string subject;
};

// The answer of a deletion or an uninstall.
struct DeleteResultView {
    std::uint64_t freed = 0;
    std::uint64_t freed_allocated = 0;
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> errors;
    // Each error as a message, in the same order.
    palvo_core::Messages error_codes;
    std::optional<DeleteMode> mode;
    std::optional<std::string> session_id;
    std::vector<SkippedView> skipped;
    // Whether the run was stopped before its end, and its problems as a whole
    // (the cancellation, a history that could not be written).
    bool cancelled = false;
    std::vector<std::string> warnings;
    // Each warning as a message, in the same order.
    palvo_core::Messages warning_codes;
    // The chosen items not removed on their own, by what became of them:
    // gone with the item that held them, and refused (with their reasons in
    // `skipped`); and the removed items that went for good in Trash mode
    // because they already lay in a Trash folder.
    std::uint64_t removed_with = 0;
    std::uint64_t refused = 0;
    std::uint64_t permanent = 0;

    // From a removal run's summary, the items it did not remove on their own,
    // its warnings and whether it was cancelled.
    [[nodiscard]] static DeleteResultView from_parts(
        CleanSummary summary,
        const std::vector<std::pair<std::filesystem::path, std::string>>& skipped,
        std::vector<std::string> warnings = {}, bool cancelled = false);

    // The whole outcome of a removal run, with the codes of its skips.
    [[nodiscard]] static DeleteResultView from_outcome(
        palvo_engine::delete_::DeleteOutcome outcome);
};

// A text of the core as its code and the values put into it.
using CodedText = palvo_core::Message;

// The settings as the interface sees them.
struct SettingsView {
    DeleteMode delete_mode = DeleteMode::Trash;
    std::vector<std::string> whitelist;
    std::vector<std::string> purge_roots;
    std::uint64_t purge_min_age_days = 0;
    bool show_allocated = true;
    std::optional<std::string> language;
    std::uint64_t history_keep = 0;
    bool setup_reviewed = false;
    std::vector<std::string> errors;
    // Beside each error, why the settings file could not be read as a stable
    // code with the file (as shown) first among its values
    // (palvo_core::settings::Unreadable), so the page says it in its language.
    std::vector<CodedText> error_codes;
    // The whitelist entries that protect nothing, each as a code with the
    // entry as its value (palvo_core::settings::EntryWarning).
    std::vector<CodedText> whitelist_warnings;

    [[nodiscard]] static SettingsView from_settings(const palvo_core::Settings& settings,
                                                    std::vector<std::string> errors);
    // The view of a load of `file`: its settings, its warnings and their codes.
    [[nodiscard]] static SettingsView from_loaded(palvo_core::settings::Loaded loaded,
                                                  const std::filesystem::path& file);
};

// A partial change of the settings; an absent member keeps the setting.
struct SettingsPatch {
    std::optional<DeleteMode> delete_mode;
    std::optional<std::string> language;
    std::optional<bool> show_allocated;
    std::optional<std::uint64_t> purge_min_age_days;
    std::optional<std::uint64_t> history_keep;
    std::optional<bool> setup_reviewed;

    // Reads an object (absent and null members alike leave a setting, other
    // keys are ignored) or an array of exactly six members in declaration
    // order; fails with the reader's reason ("invalid type: ..., expected
    // struct SettingsPatch", "invalid length 5, expected struct SettingsPatch
    // with 6 elements", a member's own reason).
    [[nodiscard]] static std::expected<SettingsPatch, std::string> read(const Json& j);

    // Applies the given members: the language trimmed (nothing left removes
    // it), the minimum age capped at 3650, the history count clamped to 5..500.
    void apply_to(palvo_core::Settings& settings) const;
};

// Everything the first screen needs.
struct BootstrapView {
    std::string version;
    std::string platform;
    std::string os_name;
    std::string os_version;
    std::string hardware;
    std::string arch;
    std::string device;
    std::string language;
    std::string bin_noun;
    std::string config_path;
    std::string history_path;
    std::string update_feed_url;
    bool update_check_enabled = true;
    SettingsView settings;
};

// The answer of an undo. `restored`, `skipped` and `permanent` add up to the
// run's entries.
struct UndoResultView {
    std::uint64_t restored = 0;
    // Entries that went to the Trash and were not put back.
    std::uint64_t skipped = 0;
    // Each of those, with the reason in English and as a message (`said`).
    std::vector<SkippedView> skipped_items;
    // Entries the run removed for good (items already in a Trash, or a
    // permanent run): never the run's to put back, so not skipped either.
    std::uint64_t permanent = 0;
    // Entries put back that left something behind, with what (a copy that
    // stayed in the Trash), and last the history file when it could not
    // record the undo; each in English and as a message (`said`).
    std::vector<SkippedView> warnings;

    // From the counts of an undo; paths in their "~" form.
    [[nodiscard]] static UndoResultView from_counts(
        const palvo_core::ledger::RestoreCounts& counts);
};

// The answer of history_list: at most `limit` recorded runs, newest first,
// each in the session's JSON form with these keys more: `entry_count` (all
// its entries), `trash_entry_count` (those that went to the Trash),
// `kept_logical_freed` and `kept_allocated_freed` (what it freed that no
// undo has put back: ledger::kept_freed), `restorable` (an undo would find
// one of its items in the Trash now, or may where a Trash cannot be looked
// at; never while it is going), `trash_state` (of a Trash run, what an undo
// would find: "in-trash" when one of its items is there, else "unknown" when
// the Trash of one cannot be looked at now, with `unknown` saying why:
// ledger::said_of the first such entry's look; null for a permanent run),
// `running` (the run is still going, and lists what its journal confirms)
// and `incomplete` (its record may lack entries of the run). Each listed
// entry that went to the Trash carries `in_trash` (true unless
// ledger::look_in_trash finds it gone) and `trash_state` (its own
// "in-trash", "gone" or "unknown", and `unknown` as the run's), read from
// the disk. With an `entry_limit` a run lists only its first that many
// entries; with `entries_of` only the run of that id lists entries, the
// others none; the counts still count them all.
// An entry limit of at most ledger::kSummaryHead (what the page draws) is
// answered from the runs' summaries without reading their history files
// whole; without one, every run comes whole, as tens of megabytes for a run
// of 100,000 entries. Fails with the JSON writer's message. Blocks on disk
// I/O: run it off the window's thread.
[[nodiscard]] std::expected<Json, std::string> history_list_view(
    std::size_t limit, std::optional<std::size_t> entry_limit = std::nullopt,
    std::optional<std::string_view> entries_of = std::nullopt);

// The answer of history_in_trash: what of the run `id` an undo would find in
// the Trash now, `count` entries of `logical` and `allocated` bytes, the
// `unknown` entries whose Trash cannot be looked at now and those by cause
// (`unknown_causes`: {code, count} in the order first met), and whether the
// run is still `running`. Fails with no_session_named for a run
// without a readable history file. Reads the whole history file and a
// status per entry: run it off the window's thread.
[[nodiscard]] palvo_core::Result<Json> history_in_trash_view(std::string_view id);

// The answer of an application scan.
struct AppsView {
    std::vector<AppInfo> apps;
    std::uint64_t total = 0;  // saturating sum of the sizes
};

// The answer of a removal plan.
struct PlanView {
    std::string plan_id;
    AppInfo app;
    std::vector<CleanupItemView> items;
    // The plan's warnings in English, and each as a message in the same order.
    std::vector<std::string> warnings;
    palvo_core::Messages warning_codes;
    std::uint64_t total = 0;
    std::uint64_t selected_count = 0;
    std::uint64_t selected_total = 0;
};

[[nodiscard]] PlanView plan_view(std::string plan_id, const UninstallPlan& plan);

void to_json(Json& j, const ProgressView& v);
void to_json(Json& j, const CleanupItemView& v);
void to_json(Json& j, const ScanView& v);
void to_json(Json& j, const SkippedView& v);
void to_json(Json& j, const DeleteResultView& v);
void to_json(Json& j, const SettingsView& v);
void to_json(Json& j, const BootstrapView& v);
void to_json(Json& j, const UndoResultView& v);
void to_json(Json& j, const AppsView& v);
void to_json(Json& j, const PlanView& v);

}  // namespace palvo_desktop_lib::app
