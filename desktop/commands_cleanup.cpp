// The daily cleanup and deep-clean commands: scans that leave their report in
// the scan cache, and deletions of the items chosen from a cached report.
#include <algorithm>
#include <chrono>
#include <set>

#include "desktop/commands.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "engine/purge.hpp"
#include "engine/purge_request.hpp"

namespace palvo_desktop_lib::app {

namespace {

namespace clean = palvo_engine::clean;
namespace purge = palvo_engine::purge;
namespace deletion = palvo_engine::delete_;
using palvo_core::Progress;
using palvo_core::Result;

constexpr const char* kScanCacheUnavailable = "The scan cache is unavailable.";
constexpr std::string_view kNotInScan = "Selected item {} is not in this scan.";

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Keeps a finished scan of `kind` under its job id (never over another
// report) and answers its view.
Answer cache_scan(AppState& state, const std::string& job_id, std::string kind, ScanReport report,
                  std::chrono::steady_clock::time_point start) {
    ScanView view = scan_view(job_id, report, elapsed_ms_since(start));
    auto cache = state.scan_cache.lock();
    if (!cache) return std::unexpected(std::string(kScanCacheUnavailable));
    if (!(**cache).store(job_id, std::move(kind), std::move(report)))
        return std::unexpected(job_id_kept(job_id));
    return Json(std::move(view));
}

// The deletion shared by cleanup_delete and purge_delete; `history_label`
// names the run in the history.
Answer delete_from_scan(const ScanDeleteArgs& args, CommandContext& context,
                        std::string_view history_label) {
    AppState& state = context.state();
    const std::string& scan_id = args.kept_id;
    std::vector<CleanupItem> items;
    {
        auto cache = state.scan_cache.lock();
        if (!cache) return std::unexpected(std::string(kScanCacheUnavailable));
        auto report = (**cache).use(scan_id);
        if (!report) return std::unexpected(palvo_core::message::make("scan-expired"));
        items = std::move(report->items);
    }
    // Held back from eviction until the deletion has ended, so that a failed
    // one leaves the report for another choice.
    const KeptUse in_use{state.scan_cache, scan_id};
    if (auto chosen = select_indices(items, values_of(args.selected), kNotInScan); !chosen)
        return std::unexpected(chosen.error());

    deletion::DeleteJob job{
        .items = std::move(items), .command = std::string(history_label), .mode = args.mode};
    auto outcome = context.run([&state, &job](const CancelToken& token, const Progress& progress) {
        const auto engine = state.make_engine();
        return deletion::execute(engine, job, progress, token);
    });
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // The deletion ran to an outcome, so the report has served its purpose.
    if (auto cache = state.scan_cache.lock()) (**cache).erase(scan_id);
    return Json(DeleteResultView::from_outcome(std::move(*outcome)));
}

}  // namespace

std::expected<std::vector<Category>, std::string> parse_categories(
    const std::vector<std::string>& names) {
    std::vector<Category> categories;
    for (const std::string& name : names) {
        const auto category = Category::parse(name);
        if (!category) return std::unexpected("Unknown cleanup category: " + name);
        if (std::find(categories.begin(), categories.end(), *category) == categories.end()) {
            categories.push_back(*category);
        }
    }
    return categories;
}

std::expected<void, std::string> select_indices(std::vector<CleanupItem>& items,
                                                const std::vector<std::uint64_t>& indices,
                                                std::string_view out_of_range) {
    const std::set<std::uint64_t> chosen(indices.begin(), indices.end());
    if (!chosen.empty() && *chosen.rbegin() >= items.size()) {
        std::string message(out_of_range);
        message.replace(message.find("{}"), 2, std::to_string(*chosen.rbegin()));
        return std::unexpected(std::move(message));
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].selected = chosen.contains(i) && !items[i].lock;
    return {};
}

Answer cleanup_scan(const CleanupScanArgs& args, CommandContext& context) {
    auto categories = parse_categories(args.categories);
    if (!categories) return std::unexpected(std::move(categories.error()));

    const auto start = std::chrono::steady_clock::now();
    const clean::ScanOptions options{
        .min_age = args.min_age_days,
        .categories = std::move(*categories),
        .admin_gate = true,
        .include_orphans = args.orphans,
        .skip_measure = false,
    };
    AppState& state = context.state();
    auto report = context.run([&state, &options](const CancelToken& token,
                                                 const Progress& progress) -> Result<ScanReport> {
        const auto engine = state.make_engine();
        auto scanned = clean::scan(engine, options, progress, token);
        if (!scanned) return scanned;
        clean::publish_buckets(*scanned, progress);
        return clean::sort_for_display(std::move(*scanned));
    });
    if (!report) return std::unexpected(std::move(report.error()));
    return cache_scan(state, args.job_id, "cleanup", std::move(*report), start);
}

Answer purge_scan(const PurgeScanArgs& args, CommandContext& context) {
    const auto start = std::chrono::steady_clock::now();
    AppState& state = context.state();
    auto report =
        context.run([&](const CancelToken& token, const Progress& progress) -> Result<ScanReport> {
            const auto engine = state.make_engine();
            purge::PurgeOptions options;
            options.min_age = args.min_age_days;
            options.roots = purge::requested_roots(args.roots);
            options.all = args.force;
            auto scanned = purge::scan(engine, options, progress, token);
            if (!scanned) return scanned;
            return purge::sort_for_display(std::move(*scanned));
        });
    if (!report) return std::unexpected(std::move(report.error()));
    return cache_scan(state, args.job_id, "purge", std::move(*report), start);
}

Answer cleanup_delete(const ScanDeleteArgs& args, CommandContext& context) {
    return delete_from_scan(args, context, deletion::kCleanupCommand);
}

Answer purge_delete(const ScanDeleteArgs& args, CommandContext& context) {
    return delete_from_scan(args, context, deletion::kDeepCleanCommand);
}

}  // namespace palvo_desktop_lib::app
