// The daily cleanup and deep-clean commands: scans that leave their report in
// the scan cache, and deletions of the items chosen from a cached report.
#include <algorithm>
#include <chrono>
#include <set>

#include "desktop/args.hpp"
#include "desktop/commands.hpp"
#include "desktop/job.hpp"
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
constexpr const char* kScanExpired = "This scan has expired. Run it again.";
constexpr std::string_view kNotInScan = "Selected item {} is not in this scan.";

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Keeps a finished scan of `kind` under its job id (never over another
// report) and answers its view.
std::expected<Json, std::string> cache_scan(AppState& state, const std::string& job_id,
                                            std::string kind, ScanReport report,
                                            std::chrono::steady_clock::time_point start) {
    ScanView view = scan_view(job_id, report, elapsed_ms_since(start));
    auto cache = state.scan_cache.lock();
    if (!cache) return std::unexpected(std::string(kScanCacheUnavailable));
    if (!(**cache).store(job_id, std::move(kind), std::move(report)))
        return std::unexpected(job_id_kept(job_id));
    return Json(std::move(view));
}

std::expected<Json, std::string> run_cleanup_scan(const webview::Invocation& call, AppState& state,
                                                  JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args =
        read_args<std::string, std::vector<std::string>, std::optional<std::uint64_t>, bool>(
            call, {"jobId", "categories", "minAgeDays", "orphans"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, names, min_age, orphans] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));
    auto categories = parse_categories(names);
    if (!categories) return std::unexpected(std::move(categories.error()));

    const auto start = std::chrono::steady_clock::now();
    const clean::ScanOptions options{
        .min_age = min_age,
        .categories = std::move(*categories),
        .admin_gate = true,
        .include_orphans = orphans,
        .skip_measure = false,
    };
    auto report = run_job(call.app(), *ticket, JobKind::Cleanup, "Cleanup scan failed",
                          [&state, &options](const CancelToken& token,
                                             const Progress& progress) -> Result<ScanReport> {
                              const auto engine = state.make_engine();
                              auto scanned = clean::scan(engine, options, progress, token);
                              if (!scanned) return scanned;
                              clean::publish_buckets(*scanned, progress);
                              return clean::sort_for_display(std::move(*scanned));
                          });
    if (!report) return std::unexpected(std::move(report.error()));
    return cache_scan(state, job_id, "cleanup", std::move(*report), start);
}

std::expected<Json, std::string> run_purge_scan(const webview::Invocation& call, AppState& state,
                                                JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args =
        read_args<std::string, std::vector<std::string>, std::optional<std::uint64_t>, bool>(
            call, {"jobId", "roots", "minAgeDays", "force"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, roots, min_age, force] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));

    const auto start = std::chrono::steady_clock::now();
    auto report =
        run_job(call.app(), *ticket, JobKind::Purge, "Deep clean scan failed",
                [&](const CancelToken& token, const Progress& progress) -> Result<ScanReport> {
                    const auto engine = state.make_engine();
                    purge::PurgeOptions options;
                    options.min_age = min_age;
                    options.roots = purge::requested_roots(roots);
                    options.all = force;
                    auto scanned = purge::scan(engine, options, progress, token);
                    if (!scanned) return scanned;
                    return purge::sort_for_display(std::move(*scanned));
                });
    if (!report) return std::unexpected(std::move(report.error()));
    return cache_scan(state, job_id, "purge", std::move(*report), start);
}

// The deletion shared by cleanup_delete and purge_delete; `history_label`
// names the run in the history.
std::expected<Json, std::string> run_scan_delete(const webview::Invocation& call, AppState& state,
                                                 JobStart registration,
                                                 std::string_view history_label,
                                                 std::string_view failure_label) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args = read_args<std::string, std::string, std::vector<Usize>, DeleteMode>(
        call, {"jobId", "scanId", "selected", "mode"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, scan_id, selected, mode] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));

    std::vector<CleanupItem> items;
    {
        auto cache = state.scan_cache.lock();
        if (!cache) return std::unexpected(std::string(kScanCacheUnavailable));
        auto report = (**cache).use(scan_id);
        if (!report) return std::unexpected(std::string(kScanExpired));
        items = std::move(report->items);
    }
    // Held back from eviction until the deletion has ended, so that a failed
    // one leaves the report for another choice.
    const KeptUse in_use{state.scan_cache, scan_id};
    std::vector<std::uint64_t> indices;
    indices.reserve(selected.size());
    for (const Usize& index : selected) indices.push_back(index.value);
    if (auto chosen = select_indices(items, indices, kNotInScan); !chosen)
        return std::unexpected(chosen.error());

    deletion::DeleteJob job{
        .items = std::move(items), .command = std::string(history_label), .mode = mode};
    auto outcome = run_job(call.app(), *ticket, JobKind::Delete, failure_label,
                           [&state, &job](const CancelToken& token, const Progress& progress) {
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

void cleanup_scan(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_cleanup_scan(call, state, std::move(registration)));
}

void purge_scan(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_purge_scan(call, state, std::move(registration)));
}

void cleanup_delete(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_scan_delete(call, state, std::move(registration), deletion::kCleanupCommand,
                                 "Cleanup failed"));
}

void purge_delete(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_scan_delete(call, state, std::move(registration), deletion::kDeepCleanCommand,
                                 "Deep clean failed"));
}

}  // namespace palvo_desktop_lib::app
