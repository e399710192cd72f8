// The bodies of the application commands and the record of arguments each
// reads, as the dispatcher's table names them. Internal to the command layer:
// the frame reads a body's arguments, refuses a job whose id was refused, runs
// the body with its context and answers with what the body gives back. A body
// keeps only its own work: a job's work goes through `context.run`, any other
// blocking work through `context.blocking`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "desktop/args.hpp"
#include "desktop/job.hpp"
#include "desktop/views.hpp"
#include "stats/snapshot.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

// ---- the records of arguments ------------------------------------------------

// A job's id alone ("jobId"): cancel_job, apps_scan.
struct JobIdArgs {
    std::string job_id;
    static ArgsRead<JobIdArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("jobId", &JobIdArgs::job_id));
    }
};

struct CleanupScanArgs {
    std::string job_id;
    std::vector<std::string> categories;
    std::optional<std::uint64_t> min_age_days;
    bool orphans = false;
    static ArgsRead<CleanupScanArgs> read(const webview::Invocation& call) {
        using A = CleanupScanArgs;
        return read_fields(call, field("jobId", &A::job_id), field("categories", &A::categories),
                           field("minAgeDays", &A::min_age_days), field("orphans", &A::orphans));
    }
};

struct PurgeScanArgs {
    std::string job_id;
    std::vector<std::string> roots;
    std::optional<std::uint64_t> min_age_days;
    bool force = false;
    static ArgsRead<PurgeScanArgs> read(const webview::Invocation& call) {
        using A = PurgeScanArgs;
        return read_fields(call, field("jobId", &A::job_id), path_field("roots", &A::roots),
                           field("minAgeDays", &A::min_age_days), field("force", &A::force));
    }
};

// A deletion of items chosen from a kept scan (`kept` is "scanId") or
// removal plan ("planId").
template <const char* Kept>
struct ChosenItemsArgs {
    std::string job_id;
    std::string kept_id;
    std::vector<Usize> selected;
    DeleteMode mode = DeleteMode::Trash;
    static ArgsRead<ChosenItemsArgs> read(const webview::Invocation& call) {
        using A = ChosenItemsArgs;
        return read_fields(call, field("jobId", &A::job_id), field(Kept, &A::kept_id),
                           field("selected", &A::selected), field("mode", &A::mode));
    }
};
inline constexpr char kScanIdKey[] = "scanId";
inline constexpr char kPlanIdKey[] = "planId";
using ScanDeleteArgs = ChosenItemsArgs<kScanIdKey>;
using AppUninstallArgs = ChosenItemsArgs<kPlanIdKey>;

struct AppPlanArgs {
    std::string job_id;
    std::string app_key;
    static ArgsRead<AppPlanArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("jobId", &AppPlanArgs::job_id),
                           field("appKey", &AppPlanArgs::app_key));
    }
};

// The storage commands name their folder by `path` (text as typed: "~"
// expanded) or, for an entry of an earlier answer, by `pathKey` (its
// `path_key`, the exact bytes), which wins when given.
struct StorageExploreArgs {
    std::string job_id;
    std::optional<std::string> path;
    std::optional<Usize> depth;
    std::optional<Usize> top;
    std::optional<std::string> path_key;
    static ArgsRead<StorageExploreArgs> read(const webview::Invocation& call) {
        using A = StorageExploreArgs;
        return read_fields(call, field("jobId", &A::job_id), path_field("path", &A::path),
                           field("depth", &A::depth), field("top", &A::top),
                           path_field("pathKey", &A::path_key));
    }
};

struct LargestFilesArgs {
    std::string job_id;
    std::string path;
    std::optional<Usize> limit;
    std::optional<std::string> path_key;
    static ArgsRead<LargestFilesArgs> read(const webview::Invocation& call) {
        using A = LargestFilesArgs;
        return read_fields(call, field("jobId", &A::job_id), path_field("path", &A::path),
                           field("limit", &A::limit), path_field("pathKey", &A::path_key));
    }
};

struct StopProcessArgs {
    palvo_stats::ProcessSample process;
    static ArgsRead<StopProcessArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("process", &StopProcessArgs::process));
    }
};

struct HistoryListArgs {
    std::optional<Usize> limit;
    std::optional<Usize> entry_limit;
    // The one run whose entries the answer lists (the others list none).
    std::optional<std::string> entries_of;
    static ArgsRead<HistoryListArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("limit", &HistoryListArgs::limit),
                           field("entryLimit", &HistoryListArgs::entry_limit),
                           field("entriesOf", &HistoryListArgs::entries_of));
    }
};

struct HistoryUndoArgs {
    std::string session_id;
    static ArgsRead<HistoryUndoArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("sessionId", &HistoryUndoArgs::session_id));
    }
};

struct SettingsSaveArgs {
    SettingsPatch patch;
    static ArgsRead<SettingsSaveArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("patch", &SettingsSaveArgs::patch));
    }
};

// A path as given ("path"): whitelist_add.
struct PathArgs {
    std::string path;
    static ArgsRead<PathArgs> read(const webview::Invocation& call) {
        return read_fields(call, path_field("path", &PathArgs::path));
    }
};

// The entry reveal_path shows: its text ("path"), or its exact bytes
// ("pathKey", a `path_key` of an earlier answer), which win when given.
struct RevealArgs {
    std::string path;
    std::optional<std::string> path_key;
    static ArgsRead<RevealArgs> read(const webview::Invocation& call) {
        return read_fields(call, path_field("path", &RevealArgs::path),
                           path_field("pathKey", &RevealArgs::path_key));
    }
};

// A deletion's job id and what the page has done with its outcome
// ("toast" or "summary"): deletion_seen.
struct DeletionSeenArgs {
    std::string job_id;
    std::string part;
    static ArgsRead<DeletionSeenArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("jobId", &DeletionSeenArgs::job_id),
                           field("part", &DeletionSeenArgs::part));
    }
};

struct WhitelistRemoveArgs {
    std::string pattern;
    static ArgsRead<WhitelistRemoveArgs> read(const webview::Invocation& call) {
        return read_fields(call, field("pattern", &WhitelistRemoveArgs::pattern));
    }
};

// ---- the bodies ----------------------------------------------------------------

// Cleanup and deep clean (jobs).
Answer cleanup_scan(const CleanupScanArgs& args, CommandContext& context);
Answer purge_scan(const PurgeScanArgs& args, CommandContext& context);
Answer cleanup_delete(const ScanDeleteArgs& args, CommandContext& context);
Answer purge_delete(const ScanDeleteArgs& args, CommandContext& context);

// The deletions of the three workspaces as a page that was reloaded asks for
// them: what runs and how the last one ended, the wait for a deletion's end
// (answered when it ends, as its own command answered; null for a deletion
// neither running nor kept; no thread is held meanwhile), and the page's word
// that it showed an outcome.
Answer deletion_state(const NoArgs& args, CommandContext& context);
Answer deletion_wait(const JobIdArgs& args, CommandContext& context);
// The scan or plan first kept under `jobId` as it is kept now (a ScanView or
// a PlanView, under the id it is kept under now), or null: kept_view.
Answer kept_view(const JobIdArgs& args, CommandContext& context);
Answer deletion_seen(const DeletionSeenArgs& args, CommandContext& context);

// The work of a deletion, and what follows its success before the answer.
using DeletionWork = std::function<palvo_core::Result<palvo_engine::delete_::DeleteOutcome>(
    const CancelToken&, const palvo_core::Progress&)>;

// What identifies a deletion on its workspace's board.
struct DeletionOf {
    Workspace workspace;
    std::string job_id;
    DeleteMode mode;
    std::string kept_id;
    std::vector<std::uint64_t> selected;
};

// Runs a deletion's work as its job while its workspace's board shows it
// running (with its latest progress) and owning the chosen ones of `items`
// (the work's own copy), then `after_success` and the answer, which the
// board keeps as the workspace's last outcome (a failure too). Before the
// work starts, each chosen item another running deletion owns is locked in
// `items` (AppState::begin_deletion), for the work to report. Refused with
// "deletion-running" while another deletion of the workspace runs, and with
// "all-being-removed" when other deletions own every chosen item. Blocks.
[[nodiscard]] Answer run_deletion(CommandContext& context, DeletionOf deletion,
                                  std::vector<CleanupItem>& items, DeletionWork work,
                                  const std::function<void()>& after_success);

// Applications and storage (jobs).
Answer apps_scan(const JobIdArgs& args, CommandContext& context);
Answer app_plan(const AppPlanArgs& args, CommandContext& context);
Answer app_uninstall(const AppUninstallArgs& args, CommandContext& context);
Answer storage_explore(const StorageExploreArgs& args, CommandContext& context);
Answer storage_largest_files(const LargestFilesArgs& args, CommandContext& context);

// Settings, whitelist, history and the first screen.
Answer bootstrap(const NoArgs& args, CommandContext& context);
Answer history_list(const HistoryListArgs& args, CommandContext& context);
Answer history_undo(const HistoryUndoArgs& args, CommandContext& context);
Answer history_in_trash(const HistoryUndoArgs& args, CommandContext& context);
// The wait for the end of an undo of a session that runs in this process:
// answered when it ends, as history_undo answered; null at once when none
// runs. No thread is held meanwhile.
Answer undo_wait(const HistoryUndoArgs& args, CommandContext& context);
Answer settings_save(const SettingsSaveArgs& args, CommandContext& context);
Answer whitelist_add(const PathArgs& args, CommandContext& context);
Answer whitelist_remove(const WhitelistRemoveArgs& args, CommandContext& context);

// Monitor, Trash, reveal and permissions.
Answer cancel_job(const JobIdArgs& args, CommandContext& context);
Answer system_snapshot(const NoArgs& args, CommandContext& context);
Answer stop_process(const StopProcessArgs& args, CommandContext& context);
Answer open_trash(const NoArgs& args, CommandContext& context);
Answer reveal_path(const RevealArgs& args, CommandContext& context);
Answer permission_status(const NoArgs& args, CommandContext& context);
Answer open_full_disk_access_settings(const NoArgs& args, CommandContext& context);

// The absolute path a `path_key` names (paths::from_key); none for a key that
// cannot be read or names a relative path.
[[nodiscard]] std::optional<std::filesystem::path> keyed_path(std::string_view key);

// The categories named (wire names or short keys, any letter case), each once
// in order of first mention; fails with "Unknown cleanup category: {}" naming
// the first unknown text exactly as sent.
[[nodiscard]] std::expected<std::vector<palvo_core::Category>, std::string> parse_categories(
    const std::vector<std::string>& names);

// Selects exactly the items whose index is given (repeats count once) and that
// carry no lock, unselecting every other one. When an index is not below the
// number of items, fails with the message `out_of_range` (a code) of that
// index and leaves the items unchanged.
[[nodiscard]] std::expected<void, palvo_core::Message> select_indices(
    std::vector<palvo_core::CleanupItem>& items, const std::vector<std::uint64_t>& indices,
    std::string_view out_of_range);

// A whitelist pattern that matches the text literally: a backslash before
// each of \ ! * ? [ ] { }.
[[nodiscard]] std::string escape_glob(std::string_view text);

}  // namespace palvo_desktop_lib::app
