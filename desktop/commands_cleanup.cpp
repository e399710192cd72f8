// The daily cleanup and deep-clean commands: scans that leave their report in
// the scan cache, and deletions of the items chosen from a cached report.
#include <algorithm>
#include <chrono>
#include <set>

#include "core/bytes.hpp"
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

// Handed to select_indices as the code of the refusal for a chosen index that lies past the end of
// the report's items.
constexpr std::string_view kNotInScan = "not-in-scan";

Refusal scan_cache_unavailable() { return palvo_core::message::make("scan-cache-unavailable"); }

// The view of the scan first kept under `id`, under the id it is kept under
// now; none when it is kept no more.
std::optional<ScanView> kept_scan_view(AppState& state, const std::string& id,
                                       std::uint64_t elapsed_ms) {
    // The guard is held until the view is built, because current gives the id the scan has now and
    // find a pointer into the cache. Another command must not change the cache between those two
    // calls or while scan_view reads the report.
    auto cache = state.scan_cache.lock();
    if (!cache) return std::nullopt;
    const auto now = (**cache).current(id);
    if (!now) return std::nullopt;
    return scan_view(*now, *(**cache).find(*now), elapsed_ms);
}

// Measured on the steady clock, which never runs backwards. A wall clock set back during a scan
// would give a negative count, and the cast to unsigned would turn that into an enormous duration.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Keeps a finished scan of `kind` under its job id (never over another
// report), with the rows that claims locked in it (`marks`), and answers its
// view as it is kept.
Answer cache_scan(AppState& state, const std::string& job_id, std::string kind, ScanReport report,
                  ClaimMarks marks, std::chrono::steady_clock::time_point start) {
    // Taken before the cache lock, so time spent waiting for another command to release the cache
    // is not counted as scan time.
    const std::uint64_t elapsed = elapsed_ms_since(start);
    {
        // The block ends the guard before kept_scan_view below, which takes the same lock itself.
        // Widening this scope over that call would make the thread wait on a lock it already
        // holds.
        auto cache = state.scan_cache.lock();
        if (!cache) return std::unexpected(scan_cache_unavailable());
        if (!(**cache).store(job_id, std::move(kind), std::move(report)))
            return std::unexpected(job_id_kept(job_id));
    }
    state.keep_claimed(job_id, std::move(marks));
    // The view is read back from the cache, since the report itself was moved into it. Between the
    // two locks the entry can change or go; if it is gone, the page gets scan-expired instead of a
    // view whose id no later delete could use.
    auto view = kept_scan_view(state, job_id, elapsed);
    if (!view) return std::unexpected(palvo_core::message::make("scan-expired"));
    return Json(std::move(*view));
}

// The deletion shared by cleanup_delete and purge_delete; `history_label`
// names the run in the history.
Answer delete_from_scan(const ScanDeleteArgs& args, CommandContext& context, Workspace workspace,
                        std::string_view history_label) {
    AppState& state = context.state();
    const std::string& scan_id = args.kept_id;
    std::vector<CleanupItem> items;
    {
        auto cache = state.scan_cache.lock();
        if (!cache) return std::unexpected(scan_cache_unavailable());
        auto report = (**cache).use(scan_id);
        if (!report) return std::unexpected(palvo_core::message::make("scan-expired"));
        items = std::move(report->items);
    }
    // Held back from eviction until the deletion has ended, so that a failed
    // one leaves the report for another choice (and a reloaded page can show
    // what is being removed).
    const KeptUse in_use{state.scan_cache, scan_id};
    // Rewrites the selected flag of each item from the indices the page sent. An index out of
    // range ends the command here, before run_deletion has begun anything.
    if (auto chosen = select_indices(items, values_of(args.selected), kNotInScan); !chosen)
        return std::unexpected(chosen.error());

    // From here the list lives in job.items. run_deletion passes that same vector to
    // begin_deletion by reference, and the work below reads it through job, so a change made to
    // the list at the start is what execute sees.
    deletion::DeleteJob job{
        .items = std::move(items), .command = std::string(history_label), .mode = args.mode};
    return run_deletion(
        context, DeletionOf{workspace, args.job_id, args.mode, scan_id, values_of(args.selected)},
        job.items,
        [&state, &job](const CancelToken& token, const Progress& progress) {
            const auto engine = state.make_engine();
            return deletion::execute(engine, job, progress, token);
        },
        // The deletion ran to an outcome, so the report has served its purpose.
        [&state, &scan_id] {
            // Runs only after a successful outcome. If the cache can't be locked, the report
            // merely stays in it and the deletion still answers as a success.
            if (auto cache = state.scan_cache.lock()) (**cache).erase(scan_id);
        });
}

// A scan of a workspace whose deletion runs would offer the items being removed.
std::optional<Refusal> refuse_while_deleting(AppState& state, Workspace workspace) {
    if (!state.deletion_running(workspace)) return std::nullopt;
    return Refusal(palvo_core::message::make("deletion-running"));
}

// The latest progress a reloaded page draws: a batch without its list of
// items; warnings and notes are no progress to draw.
std::optional<Json> drawn_progress(const std::string& job_id, const Report& report) {
    // A report is either an event or a deleted batch. Events are dealt with completely in this
    // branch, which is why std::get further down can take the batch without a check.
    if (const auto* event = std::get_if<palvo_core::Event>(&report)) {
        if (std::holds_alternative<palvo_core::progress::Warning>(*event) ||
            std::holds_alternative<palvo_core::progress::Note>(*event))
            return std::nullopt;
        return Json(ProgressView::from_event(job_id, JobKind::Delete, *event));
    }
    Json view = deleted_batch_view(job_id, JobKind::Delete, std::get<DeletedBatch>(report));
    view.erase("items");
    return view;
}

// A failure as the page receives a refusal: {message, code, args}, or its text.
Json failure_json(const DeletionOutcome& outcome) {
    // The answer is tested first, so a successful outcome gives null whatever its failure fields
    // hold. A failure without a structured message goes out as plain text, one with it as an
    // object.
    if (outcome.answer) return nullptr;
    if (!outcome.failure_said) return outcome.failure;
    return Json{{"message", outcome.failure},
                {"code", outcome.failure_said->code},
                {"args", outcome.failure_said->args}};
}

// Gives null when there is no outcome. Otherwise one of result and error is null: with an answer,
// failure_json returns null; without one, result is null.
Json outcome_json(const std::optional<DeletionOutcome>& outcome) {
    if (!outcome) return nullptr;
    return Json{{"jobId", outcome->job_id},
                {"result", outcome->answer ? *outcome->answer : Json(nullptr)},
                {"error", failure_json(*outcome)},
                {"toasted", outcome->toasted}};
}

// What a workspace's running deletion removes from, as the page was shown it.
Json shown_scan(AppState& state, const std::string& scan_id) {
    auto cache = state.scan_cache.lock();
    if (!cache) return nullptr;
    const ScanReport* report = (**cache).find(scan_id);
    // The elapsed time is given as 0, because this view is drawn from the cached report and not at
    // the end of a scan.
    return report != nullptr ? Json(scan_view(scan_id, *report, 0)) : Json(nullptr);
}

// The plan cache counterpart of shown_scan, also giving null when the cache can't be locked or the
// plan is gone. Each of these helpers drops its lock on return, so slot_json never holds two of
// them at once.
Json shown_plan(AppState& state, const std::string& plan_id) {
    auto cache = state.plan_cache.lock();
    if (!cache) return nullptr;
    const UninstallPlan* plan = (**cache).find(plan_id);
    return plan != nullptr ? Json(plan_view(plan_id, *plan)) : Json(nullptr);
}

Json inventory_json(AppState& state) {
    auto inventory = state.app_inventory.lock();
    // A lock that fails and an empty inventory look the same to the page: null, not an empty list.
    if (!inventory || (**inventory).empty()) return nullptr;
    AppsView view;
    // The total is added up again from the rows, as apps_scan does, because the state keeps only
    // the applications and no sum.
    for (const AppInfo& app : **inventory)
        view.total = palvo_core::bytes::saturating_add(view.total, app.size.value);
    // Copied, not moved: the inventory stays in the state, where app_plan still looks applications
    // up by key.
    view.apps = **inventory;
    return Json(std::move(view));
}

// Builds one workspace's entry for deletion_state. The kept id of a running deletion names a plan
// for the Apps workspace and a scan for the others, so the workspace decides which cache is asked
// and the other field stays null.
Json slot_json(AppState& state, Workspace workspace, const DeletionSlot& slot) {
    Json running = nullptr;
    if (slot.running) {
        const RunningDeletion& r = *slot.running;
        running = Json{
            {"jobId", r.job_id},
            {"mode", r.mode},
            {"selected", r.selected},
            {"scan", workspace == Workspace::Apps ? Json(nullptr) : shown_scan(state, r.kept_id)},
            {"plan", workspace == Workspace::Apps ? shown_plan(state, r.kept_id) : Json(nullptr)},
            {"progress", r.progress}};
    }
    // The applications a reloaded Uninstall apps page lists beside a running
    // uninstall or its summary.
    const bool apps = workspace == Workspace::Apps && (slot.running || slot.outcome);
    return Json{{"running", std::move(running)},
                {"outcome", outcome_json(slot.outcome)},
                {"inventory", apps ? inventory_json(state) : Json(nullptr)}};
}

}  // namespace

// Stops at the first unknown name and returns no partial list. Repeats are dropped and the order
// of first appearance is kept: names A, B, A give A, B. An empty input gives an empty list.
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

// Makes the flags match the chosen indices, or changes nothing. With 5 items, indices 3, 1, 3
// become the set 1, 3 and select those two; indices 1, 5 are refused naming 5, since the last
// valid index is 4. The range check must stay ahead of the loop to keep this all-or-nothing.
std::expected<void, palvo_core::Message> select_indices(std::vector<CleanupItem>& items,
                                                        const std::vector<std::uint64_t>& indices,
                                                        std::string_view out_of_range) {
    const std::set<std::uint64_t> chosen(indices.begin(), indices.end());
    // The set is sorted, so comparing its largest member covers them all. The empty test comes
    // first because an empty set has no last element to read.
    if (!chosen.empty() && *chosen.rbegin() >= items.size())
        return std::unexpected(
            palvo_core::message::make(std::string(out_of_range), std::to_string(*chosen.rbegin())));
    // Every flag is assigned, not only the chosen ones, so a selection left from before is cleared
    // and an empty choice selects nothing. A locked item stays unselected without an error even
    // when its index was sent.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].selected = chosen.contains(i) && !items[i].lock;
    return {};
}

// Refusals come first, before the clock starts or an engine is made. The scan then passes through
// context.run, the marking of claimed rows and cache_scan, which stores the report and answers
// with its view.
Answer cleanup_scan(const CleanupScanArgs& args, CommandContext& context) {
    if (auto refused = refuse_while_deleting(context.state(), Workspace::Cleanup))
        return std::unexpected(std::move(*refused));
    auto categories = parse_categories(args.categories);
    if (!categories)
        return std::unexpected(
            detail::invalid_args(context.call(), "categories", categories.error()));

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
        // A failed scan returns here, so buckets are published and rows sorted only for a complete
        // report. The sort must happen before caching, because the page later chooses items by
        // their index in the kept order.
        if (!scanned) return scanned;
        clean::publish_buckets(*scanned, progress);
        return clean::sort_for_display(std::move(*scanned));
    });
    if (!report) return std::unexpected(std::move(report.error()));
    // What another workspace's deletion removes now is not offered.
    auto marks = state.mark_being_removed(report->items);
    return cache_scan(state, args.job_id, "cleanup", std::move(*report), std::move(marks), start);
}

// Follows the same path as cleanup_scan, with its own engine scan and sort. The lambda captures by
// reference, args included, which holds because context.run hands back the result before this
// function goes on.
Answer purge_scan(const PurgeScanArgs& args, CommandContext& context) {
    if (auto refused = refuse_while_deleting(context.state(), Workspace::Purge))
        return std::unexpected(std::move(*refused));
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
    // Must precede cache_scan, which takes the report away; the marks then travel beside it to be
    // filed under the same job id.
    auto marks = state.mark_being_removed(report->items);
    return cache_scan(state, args.job_id, "purge", std::move(*report), std::move(marks), start);
}

// Differs from purge_delete only in the workspace whose slot the run takes and in the history
// label.
Answer cleanup_delete(const ScanDeleteArgs& args, CommandContext& context) {
    return delete_from_scan(args, context, Workspace::Cleanup, deletion::kCleanupCommand);
}

Answer purge_delete(const ScanDeleteArgs& args, CommandContext& context) {
    return delete_from_scan(args, context, Workspace::Purge, deletion::kDeepCleanCommand);
}

// Carries a deletion for both the scan commands and app_uninstall: begin_deletion registers it,
// context.run does the work and feeds progress to the run, and the end is recorded with fail or
// succeed. Callers may pass lambdas that refer to their own locals, since everything is called
// before this returns.
Answer run_deletion(CommandContext& context, DeletionOf deletion, std::vector<CleanupItem>& items,
                    DeletionWork work, const std::function<void()>& after_success) {
    // The kept id and the selection are moved away here, but the job id is not, because the
    // progress callback below still refers to it.
    auto run = context.state().begin_deletion(deletion.workspace, deletion.job_id, deletion.mode,
                                              std::move(deletion.kept_id),
                                              std::move(deletion.selected), items);
    if (!run) return std::unexpected(Refusal(std::move(run.error())));
    auto outcome =
        context.run(std::move(work), [&run, &job_id = deletion.job_id](const Report& report) {
            // A report that gives no view, such as a warning, leaves the previously stored
            // progress in place.
            if (auto view = drawn_progress(job_id, report)) run->progress(std::move(*view));
        });
    if (!outcome) {
        // Recorded before the error is moved into the return value on the next line, which would
        // leave nothing to read. after_success is skipped on this path, so the kept report or plan
        // survives for another try.
        run->fail(outcome.error().text, outcome.error().said);
        return std::unexpected(std::move(outcome.error()));
    }
    // Runs before succeed, so by the time the outcome is recorded the caller has already dropped
    // the used report or plan.
    after_success();
    Json answer(DeleteResultView::from_outcome(std::move(*outcome)));
    // Given the answer without a move, because the same value is also returned to the page that
    // asked.
    run->succeed(answer);
    return answer;
}

Answer deletion_state(const NoArgs& /*args*/, CommandContext& context) {
    AppState& state = context.state();
    const auto slots = state.deletion_slots();
    if (!slots) return std::unexpected(state_unavailable());
    Json view = Json::object();
    for (const Workspace workspace : kWorkspaces) {
        // The workspace's enum value is its index in the slots, so the enum and the slots must be
        // kept in step; at throws for an index outside them.
        view[std::string(wire_name(workspace))] =
            slot_json(state, workspace, slots->at(static_cast<std::size_t>(workspace)));
    }
    return view;
}

// Looks for the id among the scans first and then among the plans, so one command serves both
// kinds. An id kept in neither cache answers null, not a refusal, and so does a plan cache that
// can't be locked.
Answer kept_view(const JobIdArgs& args, CommandContext& context) {
    AppState& state = context.state();
    if (auto scan = kept_scan_view(state, args.job_id, 0)) return Json(std::move(*scan));
    auto cache = state.plan_cache.lock();
    if (!cache) return Json(nullptr);
    const auto now = (**cache).current(args.job_id);
    if (!now) return Json(nullptr);
    return Json(plan_view(*now, *(**cache).find(*now)));
}

Answer deletion_wait(const JobIdArgs& args, CommandContext& context) {
    // The page asks again after every reload while a long deletion runs:
    // each wait is a kept answer, never a thread that sleeps until the end.
    LaterAnswer later = context.answer_later();
    // The callback holds its own copy of later, because it can be called long after this function
    // has returned.
    const Waiting waiting = context.state().when_deletion_ends(
        args.job_id, [later](const DeletionOutcome& outcome) { later.ended(outcome); });
    // No deletion is known under this job id, so no callback would ever come; the waiting page is
    // answered with null at once.
    if (waiting == Waiting::Unknown) later(Json(nullptr));
    return Json(nullptr);
}

// Accepts exactly "toast" or "summary". Any other part is refused with its text echoed, before the
// state is touched.
Answer deletion_seen(const DeletionSeenArgs& args, CommandContext& context) {
    SeenPart part = SeenPart::Toast;
    if (args.part == "summary") {
        part = SeenPart::Summary;
    } else if (args.part != "toast") {
        return std::unexpected(palvo_core::message::make("unknown-outcome-part",
                                                         palvo_core::message::echoed(args.part)));
    }
    return Json(context.state().deletion_seen(args.job_id, part));
}

}  // namespace palvo_desktop_lib::app
