// The application commands (inventory, removal plan, uninstall) and the
// storage commands (size tree, largest files).
#include <algorithm>
#include <limits>
#include <system_error>

#include "core/bytes.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "desktop/args.hpp"
#include "desktop/commands.hpp"
#include "desktop/job.hpp"
#include "engine/analyze.hpp"
#include "engine/uninstall.hpp"

namespace palvo_desktop_lib::app {

namespace {

namespace analyze = palvo_engine::analyze;
namespace uninstall = palvo_engine::uninstall;
using palvo_core::Progress;
using palvo_core::Result;

constexpr const char* kInventoryUnavailable = "The application inventory is unavailable.";
constexpr const char* kNotInInventory = "That application is no longer in the inventory.";
constexpr const char* kPlanCacheUnavailable = "The removal plan cache is unavailable.";
constexpr const char* kPlanExpired = "This removal plan has expired. Build it again.";
constexpr std::string_view kNotInPlan = "Selected item {} is not in this plan.";

constexpr std::uint64_t kMaxDepth = 3;
constexpr std::uint64_t kDefaultTop = 16;
constexpr std::uint64_t kDefaultFileLimit = 40;
constexpr std::uint64_t kMaxFileLimit = 200;
constexpr std::uint64_t kLargeFileBytes = 1'000'000;

std::uint32_t to_u32(std::uint64_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::expected<Json, std::string> run_apps_scan(const webview::Invocation& call, AppState& state,
                                               JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args = read_args<std::string>(call, {"jobId"});
    if (!args) return std::unexpected(std::move(args.error()));
    if (!ticket) return std::unexpected(std::move(ticket.error()));

    auto apps = run_job(call.app(), *ticket, JobKind::Apps, "Application scan failed",
                        [&state](const CancelToken& token, const Progress& progress) {
                            const auto engine = state.make_engine();
                            return uninstall::scan_apps(engine, palvo_platform::Measure::Sizes,
                                                        progress, token);
                        });
    if (!apps) return std::unexpected(std::move(apps.error()));
    AppsView view;
    for (const AppInfo& app : *apps)
        view.total = palvo_core::bytes::saturating_add(view.total, app.size.value);
    // A broken inventory lock only keeps the old inventory; the answer stands.
    if (auto inventory = state.app_inventory.lock()) **inventory = *apps;
    view.apps = std::move(*apps);
    return Json(std::move(view));
}

std::expected<Json, std::string> run_app_plan(const webview::Invocation& call, AppState& state,
                                              JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args = read_args<std::string, std::string>(call, {"jobId", "appKey"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, app_key] = *args;

    std::optional<AppInfo> app;
    {
        auto inventory = state.app_inventory.lock();
        if (!inventory) return std::unexpected(std::string(kInventoryUnavailable));
        const auto it = std::find_if((**inventory).begin(), (**inventory).end(),
                                     [&app_key](const AppInfo& a) { return a.key() == app_key; });
        if (it == (**inventory).end()) return std::unexpected(std::string(kNotInInventory));
        app = *it;
    }

    if (!ticket) return std::unexpected(std::move(ticket.error()));
    auto plan = run_job(call.app(), *ticket, JobKind::Plan, "Removal plan failed",
                        [&state, &app](const CancelToken& token,
                                       const Progress& progress) -> Result<UninstallPlan> {
                            const auto engine = state.make_engine();
                            return uninstall::build_plan(engine, *app, progress, token);
                        });
    if (!plan) return std::unexpected(std::move(plan.error()));
    PlanView view = plan_view(job_id, *plan);
    auto cache = state.plan_cache.lock();
    if (!cache) return std::unexpected(std::string(kPlanCacheUnavailable));
    if (!(**cache).store(job_id, "plan", std::move(*plan)))
        return std::unexpected(job_id_kept(job_id));
    return Json(std::move(view));
}

std::expected<Json, std::string> run_app_uninstall(const webview::Invocation& call, AppState& state,
                                                   JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args = read_args<std::string, std::string, std::vector<Usize>, DeleteMode>(
        call, {"jobId", "planId", "selected", "mode"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, plan_id, selected, mode] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));
    UninstallPlan plan;
    {
        auto cache = state.plan_cache.lock();
        if (!cache) return std::unexpected(std::string(kPlanCacheUnavailable));
        auto kept = (**cache).use(plan_id);
        if (!kept) return std::unexpected(std::string(kPlanExpired));
        plan = std::move(*kept);
    }
    // Held back from eviction until the removal has ended (see run_scan_delete).
    const KeptUse in_use{state.plan_cache, plan_id};
    std::vector<std::uint64_t> indices;
    indices.reserve(selected.size());
    for (const Usize& index : selected) indices.push_back(index.value);
    if (auto chosen = select_indices(plan.items, indices, kNotInPlan); !chosen)
        return std::unexpected(chosen.error());

    auto outcome =
        run_job(call.app(), *ticket, JobKind::Delete, "Uninstall failed",
                [&state, &plan, m = mode](const CancelToken& token, const Progress& progress) {
                    const auto engine = state.make_engine();
                    return uninstall::remove_plan(engine, plan, m, progress, token);
                });
    // A failed uninstall keeps the plan, so the user can choose again.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto cache = state.plan_cache.lock()) (**cache).erase(plan_id);
    return Json(DeleteResultView::from_outcome(std::move(*outcome)));
}

std::expected<Json, std::string> run_storage_explore(const webview::Invocation& call,
                                                     AppState& /*state*/, JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args = read_args<std::string, std::optional<std::string>, std::optional<Usize>,
                          std::optional<Usize>>(call, {"jobId", "path", "depth", "top"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, path_text, depth_arg, top_arg] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));
    const bool no_path = !path_text || palvo_core::unicode::trim(*path_text).empty();
    const std::filesystem::path root =
        no_path ? palvo_core::paths::home_dir() : palvo_core::paths::expand(*path_text);
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        return std::unexpected(palvo_core::paths::display(root) + " is not a folder.");
    }
    const std::uint64_t depth =
        std::clamp<std::uint64_t>(depth_arg ? depth_arg->value : 1, 1, kMaxDepth);
    const std::uint64_t top = top_arg ? top_arg->value : kDefaultTop;

    auto node =
        run_job(call.app(), *ticket, JobKind::Storage, "Storage analysis failed",
                [&root, depth, top](const CancelToken& token, const Progress& progress) {
                    return analyze::explore(root, to_u32(depth), to_u32(top), token, progress);
                });
    if (!node) return std::unexpected(std::move(node.error()));
    return Json(std::move(*node));
}

std::expected<Json, std::string> run_largest_files(const webview::Invocation& call,
                                                   AppState& /*state*/, JobStart registration) {
    // Held here, so that the job ends at every return, before the answer.
    auto ticket = std::move(registration);
    auto args =
        read_args<std::string, std::string, std::optional<Usize>>(call, {"jobId", "path", "limit"});
    if (!args) return std::unexpected(std::move(args.error()));
    auto& [job_id, path_text, limit_arg] = *args;

    if (!ticket) return std::unexpected(std::move(ticket.error()));
    const std::filesystem::path root = palvo_core::paths::expand(path_text);
    const std::uint64_t limit = limit_arg
                                    ? std::clamp<std::uint64_t>(limit_arg->value, 1, kMaxFileLimit)
                                    : kDefaultFileLimit;

    auto files = run_job(call.app(), *ticket, JobKind::Files, "Large-file scan failed",
                         [&root, limit](const CancelToken& token, const Progress& progress) {
                             return analyze::largest_files(root, static_cast<std::size_t>(limit),
                                                           kLargeFileBytes, token, progress);
                         });
    if (!files) return std::unexpected(std::move(files.error()));
    return Json(std::move(*files));
}

}  // namespace

void apps_scan(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_apps_scan(call, state, std::move(registration)));
}

void app_plan(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_app_plan(call, state, std::move(registration)));
}

void app_uninstall(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_app_uninstall(call, state, std::move(registration)));
}

void storage_explore(const webview::Invocation& call, AppState& state, JobStart registration) {
    answer(call, run_storage_explore(call, state, std::move(registration)));
}

void storage_largest_files(const webview::Invocation& call, AppState& state,
                           JobStart registration) {
    answer(call, run_largest_files(call, state, std::move(registration)));
}

}  // namespace palvo_desktop_lib::app
