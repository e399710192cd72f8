// The application commands (inventory, removal plan, uninstall) and the
// storage commands (size tree, largest files).
#include <algorithm>
#include <limits>
#include <system_error>

#include "core/bytes.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "desktop/commands.hpp"
#include "engine/analyze.hpp"
#include "engine/uninstall.hpp"

namespace palvo_desktop_lib::app {

namespace {

namespace analyze = palvo_engine::analyze;
namespace uninstall = palvo_engine::uninstall;
using palvo_core::Progress;
using palvo_core::Result;

constexpr std::string_view kInventoryUnavailable = "inventory-unavailable";
constexpr std::string_view kPlanCacheUnavailable = "plan-cache-unavailable";
constexpr std::string_view kNotInPlan = "not-in-plan";

constexpr std::uint64_t kMaxDepth = 3;
constexpr std::uint64_t kDefaultTop = 16;
constexpr std::uint64_t kDefaultFileLimit = 40;
constexpr std::uint64_t kMaxFileLimit = 200;
constexpr std::uint64_t kLargeFileBytes = 1'000'000;

std::uint32_t to_u32(std::uint64_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The folder a storage command names: its key's bytes when a key is given,
// otherwise its text expanded; an unreadable or relative key is refused with
// the answer for a path that is not a folder, naming the key.
std::expected<std::filesystem::path, Refusal> storage_root(const std::optional<std::string>& key,
                                                           const std::filesystem::path& from_text) {
    if (!key) return from_text;
    auto keyed = keyed_path(*key);
    if (!keyed)
        return std::unexpected(
            palvo_core::message::make("not-a-folder", palvo_core::message::echoed(*key)));
    return std::move(*keyed);
}

// Refuses a storage folder that is not one, naming it from the home folder:
// one that is not there any more "no longer exists", anything else at its
// place "is not a folder". Blocks on one status call.
std::optional<Refusal> not_a_storage_folder(const std::filesystem::path& root) {
    std::error_code ec;
    const auto status = std::filesystem::status(root, ec);
    if (std::filesystem::is_directory(status)) return std::nullopt;
    const std::string shown = palvo_core::paths::pretty(root);
    if (status.type() == std::filesystem::file_type::not_found)
        return palvo_core::message::make("no-longer-exists", shown);
    return palvo_core::message::make("not-a-folder", shown);
}

}  // namespace

Answer apps_scan(const JobIdArgs& /*args*/, CommandContext& context) {
    AppState& state = context.state();
    // The inventory would list the application being removed.
    if (state.deletion_running(Workspace::Apps))
        return std::unexpected(palvo_core::message::make("deletion-running"));
    auto apps = context.run([&state](const CancelToken& token, const Progress& progress) {
        const auto engine = state.make_engine();
        return uninstall::scan_apps(engine, palvo_platform::Measure::Sizes, progress, token);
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

Answer app_plan(const AppPlanArgs& args, CommandContext& context) {
    AppState& state = context.state();
    std::optional<AppInfo> app;
    {
        auto inventory = state.app_inventory.lock();
        if (!inventory) return std::unexpected(palvo_core::message::make(kInventoryUnavailable));
        const auto it = std::find_if((**inventory).begin(), (**inventory).end(),
                                     [&args](const AppInfo& a) { return a.key() == args.app_key; });
        if (it == (**inventory).end())
            return std::unexpected(palvo_core::message::make("app-gone"));
        app = *it;
    }

    auto plan = context.run([&state, &app](const CancelToken& token,
                                           const Progress& progress) -> Result<UninstallPlan> {
        const auto engine = state.make_engine();
        return uninstall::build_plan(engine, *app, progress, token);
    });
    if (!plan) return std::unexpected(std::move(plan.error()));
    // What another workspace's deletion removes now is not offered.
    auto marks = state.mark_being_removed(plan->items);
    {
        auto cache = state.plan_cache.lock();
        if (!cache) return std::unexpected(palvo_core::message::make(kPlanCacheUnavailable));
        if (!(**cache).store(args.job_id, "plan", std::move(*plan)))
            return std::unexpected(job_id_kept(args.job_id));
    }
    state.keep_claimed(args.job_id, std::move(marks));
    // The plan as it is kept: a deletion that ended meanwhile may have changed it.
    auto cache = state.plan_cache.lock();
    if (!cache) return std::unexpected(palvo_core::message::make(kPlanCacheUnavailable));
    const auto now = (**cache).current(args.job_id);
    if (!now) return std::unexpected(palvo_core::message::make("plan-expired"));
    return Json(plan_view(*now, *(**cache).find(*now)));
}

Answer app_uninstall(const AppUninstallArgs& args, CommandContext& context) {
    AppState& state = context.state();
    const std::string& plan_id = args.kept_id;
    UninstallPlan plan;
    {
        auto cache = state.plan_cache.lock();
        if (!cache) return std::unexpected(palvo_core::message::make(kPlanCacheUnavailable));
        auto kept = (**cache).use(plan_id);
        if (!kept) return std::unexpected(palvo_core::message::make("plan-expired"));
        plan = std::move(*kept);
    }
    // Held back from eviction until the removal has ended (see delete_from_scan).
    const KeptUse in_use{state.plan_cache, plan_id};
    if (auto chosen = select_indices(plan.items, values_of(args.selected), kNotInPlan); !chosen)
        return std::unexpected(chosen.error());

    // A failed uninstall keeps the plan, so the user can choose again.
    return run_deletion(
        context,
        DeletionOf{Workspace::Apps, args.job_id, args.mode, plan_id, values_of(args.selected)},
        plan.items,
        [&state, &plan, mode = args.mode](const CancelToken& token, const Progress& progress) {
            const auto engine = state.make_engine();
            return uninstall::remove_plan(engine, plan, mode, progress, token);
        },
        [&state, &plan, &plan_id] {
            if (auto cache = state.plan_cache.lock()) (**cache).erase(plan_id);
            // The planned installation is gone from the list, as the page
            // shows it; another copy with the same bundle id stays.
            if (auto inventory = state.app_inventory.lock()) {
                std::erase_if(**inventory,
                              [&plan](const AppInfo& app) { return app.path == plan.app.path; });
            }
        });
}

Answer storage_explore(const StorageExploreArgs& args, CommandContext& context) {
    const bool no_path = !args.path || palvo_core::unicode::trim(*args.path).empty();
    auto named = storage_root(args.path_key, no_path ? palvo_core::paths::home_dir()
                                                     : palvo_core::paths::expand(*args.path));
    if (!named) return std::unexpected(std::move(named.error()));
    const std::filesystem::path root = std::move(*named);
    if (auto refusal = not_a_storage_folder(root)) return std::unexpected(std::move(*refusal));
    const std::uint64_t depth =
        std::clamp<std::uint64_t>(args.depth ? args.depth->value : 1, 1, kMaxDepth);
    const std::uint64_t top = args.top ? args.top->value : kDefaultTop;

    auto node =
        context.run([&root, depth, top](const CancelToken& token, const Progress& progress) {
            return analyze::explore(root, to_u32(depth), to_u32(top), token, progress);
        });
    if (!node) return std::unexpected(std::move(node.error()));
    return Json(std::move(*node));
}

Answer storage_largest_files(const LargestFilesArgs& args, CommandContext& context) {
    auto named = storage_root(args.path_key, palvo_core::paths::expand(args.path));
    if (!named) return std::unexpected(std::move(named.error()));
    const std::filesystem::path root = std::move(*named);
    const std::uint64_t limit = args.limit
                                    ? std::clamp<std::uint64_t>(args.limit->value, 1, kMaxFileLimit)
                                    : kDefaultFileLimit;

    auto files = context.run([&root, limit](const CancelToken& token, const Progress& progress) {
        return analyze::largest_files(root, static_cast<std::size_t>(limit), kLargeFileBytes, token,
                                      progress);
    });
    if (!files) return std::unexpected(std::move(files.error()));
    return Json(std::move(*files));
}

}  // namespace palvo_desktop_lib::app
