// The daily cleanup scan: rule matches become cleanup items, locked or noted as
// needed, optionally joined by the leftovers of removed applications, then measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "engine/engine.hpp"
#include "rules/expand.hpp"

namespace palvo_engine::clean {

using palvo_core::CancelToken;
using palvo_core::Category;
using palvo_core::Progress;
using palvo_core::ScanReport;

// The rule id of every orphaned leftover item.
inline constexpr std::string_view kOrphanRuleId = "orphan-leftovers";

struct ScanOptions {
    // Overrides every rule's minimum age in days; 0 switches the age filter off.
    std::optional<std::uint64_t> min_age;
    // Only rules of these categories take part; empty means all.
    std::vector<Category> categories;
    // Rules that need administrator rights take part only with the effective
    // user id 0; when false, that requirement is ignored.
    bool admin_gate = true;
    // Also look for leftovers of applications that are no longer installed.
    bool include_orphans = false;
    // Leave every size at 0.
    bool skip_measure = false;
    // The number of folder entries each rule pattern may read before its
    // matches are left out with a warning.
    std::size_t entries_per_pattern = palvo_rules::kEntriesPerPattern;
};

// Scans with the engine's enabled rules of the chosen categories and answers
// the report: items in the order found, each with the count of its entries
// that could not be read, and the ids of rules that matched nothing. Publishes phases, ticks and
// warnings. Fails with "nothing to do" when no rule takes part, "operation
// cancelled" when the token is set between rules, or the measuring step's
// error. Blocks; each rule's matches are read into items and judged on the
// shared pool of threads (the items then join in match order, as found one
// after another), and the measuring fans out to a private pool.
[[nodiscard]] Result<ScanReport> scan(const Engine& engine, const ScanOptions& options,
                                      const Progress& progress, const CancelToken& cancel);

// The leftovers in the platform's leftover roots that are shaped like a bundle
// id and belong to no installed application, all unselected, locked when the
// whitelist, the policy or their ownership forbids removal. Fails with the
// platform's error when the applications cannot be listed, or with
// "operation cancelled" between roots. A mount point among the entries (or a
// root that is one) is no leftover but a volume: it is left out and added to
// `left_out`, or, without one, said at once as "mounted-volume-left-out".
// Blocks.
[[nodiscard]] Result<std::vector<CleanupItem>> orphans(const Engine& engine,
                                                       const CancelToken& cancel,
                                                       const Progress& progress,
                                                       std::vector<path>* left_out = nullptr);

// Sets what a volume mounted at or inside a measured item (`size.mounts`
// above 0) means for it, the same for every scan and plan: an item that is
// itself a mount point is locked ("mounted-volume"), nothing of it being its
// own; an item holding one is locked ("holds-mounted-volume") while the Trash
// is the chosen way, since a move would take the mount along, and otherwise
// (or already in a Trash, or locked) notes that the volume is not counted.
void mark_mounts(const Engine& engine, CleanupItem& item, const palvo_core::fs::SizeInfo& size);

// The mount points a listing of `folder` left out, as paths: the folder
// itself when it is one, else its entries that are.
[[nodiscard]] std::vector<path> left_out_of(const path& folder,
                                            const palvo_core::folder::Listing& listing);

// Publishes one bucket event per category that has items (allocated bytes
// summed with saturation, item count, locked items included), in category order.
void publish_buckets(const ScanReport& report, const Progress& progress);

// The report with its items stably sorted by category, then allocated size
// (largest first), then label in Unicode lower case.
[[nodiscard]] ScanReport sort_for_display(ScanReport report);

// The rules of a scan, in the rule set's order, compiled for matching.
[[nodiscard]] std::vector<palvo_rules::PreparedRule> prepared_rules(const Engine& engine,
                                                                    const ScanOptions& options);

// The regular files below `folder` in path order, never following links below
// it, never listing or entering a folder whose name ends with ".app" (the
// folder itself included). A mount point at or below it (a volume, or a
// folder or file bound there again) is neither entered nor listed, and is
// added to `left_out` when given. Unreadable parts are skipped. Blocks.
[[nodiscard]] std::vector<path> list_files(const path& folder,
                                           std::vector<path>* left_out = nullptr);

// The first `n` dot-separated parts of the text joined with "."; the whole
// text when it has fewer parts.
[[nodiscard]] std::string bundle_related(std::string_view text, std::size_t n);

}  // namespace palvo_engine::clean
