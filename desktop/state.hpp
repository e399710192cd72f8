// The command layer's shared state: jobs and their cancellation, cached scan
// reports and removal plans, the application inventory, the system monitor,
// the lock of the settings file, and the services the commands use.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/message.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "desktop/opener.hpp"
#include "desktop/views.hpp"
#include "engine/engine.hpp"
#include "platform/platform.hpp"
#include "stats/sampler.hpp"

namespace palvo_desktop_lib::app {

using palvo_core::CancelToken;
using palvo_core::guarded::Guarded;

inline constexpr const char* kStateUnavailable =
    "The application state is unavailable; restart Palvo.";
inline constexpr const char* kJobIdRequired = "A job identifier is required.";
inline constexpr const char* kVersion = PALVO_VERSION;

// The refusal of a poisoned lock of the state: the state cannot be trusted again.
[[nodiscard]] inline palvo_core::Message state_unavailable() {
    return palvo_core::message::make("state-unavailable");
}

// The refusal of a job whose id names a job that is still running.
[[nodiscard]] inline palvo_core::Message job_id_running(std::string_view job_id) {
    return palvo_core::message::make("job-id-running", palvo_core::message::echoed(job_id));
}

// The refusal of a job whose id still names a kept scan or removal plan: a
// second result under one id would let a deletion chosen from the first list
// remove an item of the second.
[[nodiscard]] inline palvo_core::Message job_id_kept(std::string_view job_id) {
    return palvo_core::message::make("job-id-kept", palvo_core::message::echoed(job_id));
}

// Finished scans (or removal plans) kept for the deletion that follows them,
// under the job id that made them: the newest kKeptPerKind of each kind that
// no deletion uses, and on top of them every one that a running deletion
// uses. An id is never stored twice.
template <class T>
class KeptResults {
  public:
    static constexpr std::size_t kKeptPerKind = 4;

    // Keeps `value` under `id`, then lets the oldest unused ones of its kind
    // go beyond kKeptPerKind. False, keeping nothing, when `id` is kept already.
    bool store(const std::string& id, std::string kind, T value) {
        if (entries_.contains(id)) return false;
        entries_.emplace(id, Entry{std::move(kind), ++stored_, 0, std::move(value)});
        trim(entries_.at(id).kind);
        return true;
    }
    [[nodiscard]] bool contains(const std::string& id) const { return entries_.contains(id); }
    [[nodiscard]] const T* find(const std::string& id) const {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    // A copy of the entry, held back from eviction until release() or erase();
    // none when it is not kept (never stored, evicted or deleted).
    [[nodiscard]] std::optional<T> use(const std::string& id) {
        const auto it = entries_.find(id);
        if (it == entries_.end()) return std::nullopt;
        ++it->second.users;
        return it->second.value;
    }
    // Ends one use(); the entry may then be evicted like any other.
    void release(const std::string& id) {
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.users == 0) return;
        --it->second.users;
        trim(it->second.kind);
    }
    void erase(const std::string& id) { entries_.erase(id); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::vector<std::string> ids() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& [id, entry] : entries_) out.push_back(id);
        return out;
    }
    // The entry to change in place, while no deletion uses it; none otherwise.
    [[nodiscard]] T* find_unused(const std::string& id) {
        const auto it = entries_.find(id);
        return it == entries_.end() || it->second.users > 0 ? nullptr : &it->second.value;
    }
    // Keeps the entry of `from` under `to` instead (its age unchanged), so
    // that indices chosen from what `from` showed reach nothing; current()
    // then leads from `from` to `to`. False when `from` is not kept or `to` is.
    bool rename(const std::string& from, const std::string& to) {
        const auto it = entries_.find(from);
        if (it == entries_.end() || entries_.contains(to)) return false;
        entries_.emplace(to, std::move(it->second));
        entries_.erase(it);
        std::erase_if(renamed_, [this](const auto& pair) { return !leads_somewhere(pair.second); });
        renamed_[from] = to;
        return true;
    }
    // The id the entry first kept under `id` is kept under now; none when it
    // is kept no more.
    [[nodiscard]] std::optional<std::string> current(const std::string& id) const {
        std::string at = id;
        for (std::size_t hops = 0; hops <= renamed_.size(); ++hops) {
            if (entries_.contains(at)) return at;
            const auto next = renamed_.find(at);
            if (next == renamed_.end()) return std::nullopt;
            at = next->second;
        }
        return std::nullopt;
    }

  private:
    struct Entry {
        std::string kind;
        std::uint64_t order;
        std::size_t users;
        T value;
    };
    // A result in use counts apart: it never takes the place of a newer one.
    void trim(const std::string& kind) {
        std::vector<std::pair<std::uint64_t, std::string>> idle;
        for (const auto& [id, entry] : entries_) {
            if (entry.kind == kind && entry.users == 0) idle.emplace_back(entry.order, id);
        }
        if (idle.size() <= kKeptPerKind) return;
        std::sort(idle.begin(), idle.end());
        for (std::size_t i = 0; i + kKeptPerKind < idle.size(); ++i) entries_.erase(idle[i].second);
    }

    [[nodiscard]] bool leads_somewhere(const std::string& id) const {
        return current(id).has_value();
    }

    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> renamed_;  // an old id, the one it was kept under next
    std::uint64_t stored_ = 0;
};

// Ends one use() of a kept result when it goes; nothing when the cache broke.
template <class T>
struct KeptUse {
    Guarded<KeptResults<T>>& cache;
    const std::string& id;
    ~KeptUse() {
        if (auto kept = cache.lock()) (**kept).release(id);
    }
};

// The page's three places a deletion runs from: Daily cleanup, Deep Clean
// and Uninstall apps (the page's workspaces).
enum class Workspace : std::uint8_t { Cleanup, Purge, Apps };
inline constexpr std::array<Workspace, 3> kWorkspaces{Workspace::Cleanup, Workspace::Purge,
                                                      Workspace::Apps};

// "cleanup", "purge", "apps".
[[nodiscard]] std::string_view wire_name(Workspace workspace);

// How a deletion ended, as its command answered: its answer (a
// DeleteResultView), or why it failed (the English, and the message when it
// was made as one).
struct DeletionOutcome {
    std::string job_id;
    std::optional<Json> answer;
    std::string failure;
    std::optional<palvo_core::Message> failure_said;
    // The page has raised its toast; the outcome stays until the page has
    // left its summary.
    bool toasted = false;
};

// Hears how a deletion ended, once, on the thread that ended it. Must not
// block: it hands the outcome on (answers a call).
using DeletionWaiter = std::function<void(const DeletionOutcome&)>;

// The lookup texts of the place a path names on disk, outermost first (the
// last stands for the path itself): its folder with every link resolved, its
// own name as given (a link is itself), each name's letter case folded only
// where the volume holding the item folds it. So two spellings of one item
// (through a link, or in another case on such a volume) agree, and two items
// (`Cache` and `cache` on a volume where they differ) do not. A folder that
// cannot be resolved is taken as written from there on. Reads the disk;
// `PlaceKeys` remembers each folder it resolved, for a list of items.
class PlaceKeys {
  public:
    [[nodiscard]] std::vector<std::string> of(const std::filesystem::path& p);

  private:
    struct Folder {
        std::filesystem::path resolved;
        bool case_sensitive = true;
    };
    std::map<std::filesystem::path, Folder> folders_;
};

// The items a running deletion owns, by their PlaceKeys: while it runs, no
// other scan or plan offers, and no other deletion removes, an item that is
// one of them, lies inside one or holds one.
class Claims {
  public:
    Claims() = default;
    // The chosen items of `items` (selected, no lock); `keys` holds the
    // PlaceKeys of each chosen one, index for index.
    Claims(const std::vector<palvo_core::CleanupItem>& items,
           const std::vector<std::vector<std::string>>& keys);

    // True when the path whose prefix_keys are `keys` is, lies inside or
    // holds an owned path.
    [[nodiscard]] bool overlaps(const std::vector<std::string>& keys) const;
    [[nodiscard]] bool empty() const { return owned_.empty(); }

  private:
    std::unordered_set<std::string> owned_;  // each owned path's own key
    std::unordered_set<std::string> above_;  // every key at or above an owned path
};

// A deletion while it runs: what a page that was reloaded needs to show it
// as the page that started it did.
struct RunningDeletion {
    std::string job_id;
    DeleteMode mode = DeleteMode::Trash;
    // The kept scan or removal plan it removes from, and the chosen indices.
    std::string kept_id;
    std::vector<std::uint64_t> selected;
    // Its latest progress view (without a batch's list of items); null
    // before the first.
    Json progress;
    // Told the outcome once the deletion has ended.
    std::vector<DeletionWaiter> waiters;
    // What it owns until it ends (shared: a copy of the slots copies no keys).
    std::shared_ptr<const Claims> claims;
};

// One workspace's deletions: the one that runs, and the outcome of the last
// one until the page has left its summary. A new deletion replaces the
// outcome.
struct DeletionSlot {
    std::optional<RunningDeletion> running;
    std::optional<DeletionOutcome> outcome;
};

using DeletionSlots = std::array<DeletionSlot, kWorkspaces.size()>;

// A row of a kept scan or plan that a running deletion's claim locked, with
// what the row was before, so that it is offered as before once no claim
// holds it.
struct ClaimedRow {
    std::size_t index = 0;
    std::optional<palvo_core::LockReason> lock;
    bool selected = false;
};

// The rows of a new scan or plan that claims locked, and how many times the
// kept results had been judged again when they were looked at.
struct ClaimMarks {
    std::vector<ClaimedRow> rows;
    std::uint64_t rejudged = 0;
};

class AppState;

// A deletion recorded as running in its workspace's slot. Its end records the
// outcome in the slot and hands it to everyone waiting; going without an end
// (the command ended abnormally) records a failure. Move-only.
class DeletionRun {
  public:
    DeletionRun(AppState& state, Workspace workspace, std::string job_id);
    DeletionRun(DeletionRun&& other) noexcept;
    DeletionRun(const DeletionRun&) = delete;
    DeletionRun& operator=(const DeletionRun&) = delete;
    DeletionRun& operator=(DeletionRun&&) = delete;
    ~DeletionRun();

    // Keeps `view` as the deletion's latest progress. Any thread.
    void progress(Json view);
    // Ends the run with the command's answer, or its failure.
    void succeed(Json answer);
    void fail(std::string failure, std::optional<palvo_core::Message> said);

  private:
    void end(DeletionOutcome outcome);

    AppState* state_;
    Workspace workspace_;
    std::string job_id_;
};

// How an undo ended, as its command answered: its answer (an
// UndoResultView), or why it failed.
struct UndoOutcome {
    std::optional<Json> answer;
    std::string failure;
    std::optional<palvo_core::Message> failure_said;
};

// Hears how an undo ended, once, on the thread that ended it; must not block.
using UndoWaiter = std::function<void(const UndoOutcome&)>;

// The undos that run in this process, by the history session they put back,
// with what waits for each to end.
using RunningUndos = std::map<std::string, std::vector<UndoWaiter>, std::less<>>;

// An undo recorded as running for its session. Its end (or going without
// one: a failure) removes the record and tells everyone waiting. Move-only.
class UndoRun {
  public:
    UndoRun(AppState& state, std::string session_id);
    UndoRun(UndoRun&& other) noexcept;
    UndoRun(const UndoRun&) = delete;
    UndoRun& operator=(const UndoRun&) = delete;
    UndoRun& operator=(UndoRun&&) = delete;
    ~UndoRun();

    void succeed(Json answer);
    void fail(std::string failure, std::optional<palvo_core::Message> said);

  private:
    void end(UndoOutcome outcome);

    AppState* state_;
    std::string session_id_;
};

// Test-only, as set_job_progress_seam: called on the pool thread of an undo,
// with its session id, just before its work, to hold it back. The shipped
// program never sets it.
using UndoSeam = std::function<void(std::string_view session_id)>;
void set_undo_seam(UndoSeam seam);
// Calls the seam, if one is set. Any thread.
void run_undo_seam(std::string_view session_id);

// What a wait for an end found: the waiter was kept for the end, was told at
// once (the end is known already), or nothing of that name is known.
enum class Waiting : std::uint8_t { Kept, Told, Unknown };

// What the page has done with an outcome: raised its toast, or left its
// summary (the outcome is then forgotten).
enum class SeenPart : std::uint8_t { Toast, Summary };

// What the commands would otherwise take from the running process. Every
// member left empty means the real thing; tests and the host program set them.
struct Services {
    // The options of each request's fresh engine (platform, user ids, Trash folders).
    std::function<palvo_engine::EngineOptions()> engine_options;
    // The platform object open_trash asks (palvo_platform::current).
    std::function<std::unique_ptr<palvo_platform::Platform>()> platform;
    // Reveals paths and opens the Full Disk Access page (opener::system_opener).
    std::shared_ptr<opener::Opener> opener;
};

// Lives for the whole process, registered with the framework as managed
// state. Five values, each behind its own lock, and the settings lock; no
// operation holds two of them at once or holds one while it waits for other
// work.
class AppState {
  public:
    // Empty tables and this machine's sampler, made at once: its first reading
    // and the host facts are taken in the background, so the window does not
    // wait for them; the first system command does.
    AppState();
    AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Guarded<std::map<std::string, CancelToken>> running_jobs;
    Guarded<KeptResults<palvo_core::ScanReport>> scan_cache;
    Guarded<KeptResults<palvo_core::UninstallPlan>> plan_cache;
    Guarded<std::vector<palvo_core::AppInfo>> app_inventory;
    Guarded<std::unique_ptr<palvo_stats::Sampler>> stats_sampler;
    // Per workspace, the deletion that runs and the last one's outcome, so
    // that a page that was reloaded (its process ended) shows them.
    Guarded<DeletionSlots> deletions;
    // The undos that run, for the same reason.
    Guarded<RunningUndos> undos;
    // The rows of kept scans and plans that a claim locked, by kept id.
    Guarded<std::map<std::string, std::vector<ClaimedRow>>> claimed_rows;
    // Every settings command holds this from its load to its save, so that two
    // quick changes (a toggle, then a whitelist entry) never lose one of them.
    std::mutex settings_lock;

    // The lock of running_jobs or stats_sampler; fails with state_unavailable()
    // (the lock already released) when it is poisoned. Blocks for the lock.
    template <class T>
    [[nodiscard]] std::expected<typename Guarded<T>::Guard, palvo_core::Message> lock(
        Guarded<T>& value) {
        auto guard = value.lock();
        if (!guard) return std::unexpected(state_unavailable());
        return std::move(*guard);
    }

    // Registers a job under its id exactly as given and answers its new token.
    // Fails with kJobIdRequired (as "failed") for an empty or blank id,
    // job_id_running while a job under the same id is registered, job_id_kept
    // while a scan or plan is kept under it, or state_unavailable().
    [[nodiscard]] std::expected<CancelToken, palvo_core::Message> begin(const std::string& job_id);
    // Ends a job: removes the entry only while it still holds this job's own
    // token, so a refused second job under the same id never ends the first.
    // A missing entry or a poisoned lock is ignored.
    void finish(const std::string& job_id, const CancelToken& token);
    // Sets the token of the registered job; false when none is registered
    // under the id or the lock is poisoned. The entry stays.
    [[nodiscard]] bool cancel_job(const std::string& job_id);
    // Cancels every registered job, then waits until all of them have ended
    // or the deadline passed; true when none is left. For quitting: a
    // cancelled deletion still writes its history before its job ends.
    // Blocks up to the deadline; never while holding the job table's lock.
    [[nodiscard]] bool cancel_all_and_wait(std::chrono::steady_clock::time_point deadline);

    // Records a deletion of `workspace` as running, the owner of the chosen
    // items of `items` (selected, no lock) until it ends, in one step with
    // the look at what the other running deletions own: each chosen item
    // that one of them owns (it, something inside it or a folder holding it)
    // is locked LockReason::BeingRemoved in `items` and stays selected, so
    // that the deletion reports it as refused (delete_::DeleteJob). Fails
    // with the message "deletion-running" while another deletion of the
    // workspace runs, "all-being-removed" when other deletions own every
    // chosen item, or kStateUnavailable; `items` may then hold such locks.
    [[nodiscard]] std::expected<DeletionRun, palvo_core::Message> begin_deletion(
        Workspace workspace, const std::string& job_id, DeleteMode mode, std::string kept_id,
        std::vector<std::uint64_t> selected, std::vector<palvo_core::CleanupItem>& items);
    // Locks, unselected, each item of a scan or plan that a running deletion
    // owns (LockReason::BeingRemoved), so that it is not offered while that
    // deletion runs, and answers the rows it locked with what they were.
    // Nothing when the table is broken. Reads the disk (PlaceKeys).
    [[nodiscard]] ClaimMarks mark_being_removed(std::vector<palvo_core::CleanupItem>& items);
    // Remembers the rows `marks` locked in the scan or plan now kept under
    // `kept_id`, so that the end of the claim offers them again; judges the
    // kept results again at once when a deletion or an undo ended since the
    // marking (its rejudge_kept did not see this result).
    void keep_claimed(const std::string& kept_id, ClaimMarks marks);
    // Judges every kept scan and plan again that no running deletion uses:
    // a row that no running deletion owns any more is offered as it was
    // before its claim, and the rows of items no longer at their paths are
    // dropped; a result that lost rows is kept under a new id
    // (KeptResults::rename), so that indices chosen from the old list reach
    // nothing. Runs as a deletion or an undo ends, before anyone hears of
    // it. Reads the disk, holding no lock meanwhile.
    void rejudge_kept();
    // Whether a deletion of `workspace` runs; false when the table is broken.
    [[nodiscard]] bool deletion_running(Workspace workspace);
    // A copy of every workspace's slot; none when the table is broken.
    [[nodiscard]] std::optional<DeletionSlots> deletion_slots();
    // Hands `waiter` the outcome of the deletion `job_id`: kept until it ends
    // while it runs (Kept), or at once with its kept outcome (Told); Unknown,
    // the waiter untouched, when neither is known or the table is broken.
    // Never blocks beyond the table's lock: no thread waits for the end.
    [[nodiscard]] Waiting when_deletion_ends(const std::string& job_id, DeletionWaiter waiter);
    // Marks the kept outcome of `job_id` as toasted, or forgets it; false
    // when no outcome of that id is kept.
    [[nodiscard]] bool deletion_seen(const std::string& job_id, SeenPart part);

    // Records an undo of `session_id` as running; none while one of that
    // session runs already in this process, or when the table is broken.
    [[nodiscard]] std::optional<UndoRun> begin_undo(const std::string& session_id);
    // Whether an undo of `session_id` runs in this process; false when the
    // table is broken.
    [[nodiscard]] bool undo_running(std::string_view session_id);
    // Keeps `waiter` until the undo of `session_id` ends (Kept); Unknown,
    // the waiter untouched, when none runs. Never blocks beyond the lock.
    [[nodiscard]] Waiting when_undo_ends(const std::string& session_id, UndoWaiter waiter);

    // A fresh engine for one request (reads the settings and rule files and
    // lists the volumes: blocks). Never fails.
    [[nodiscard]] palvo_engine::Engine make_engine() const;
    // The platform object for one request.
    [[nodiscard]] std::unique_ptr<palvo_platform::Platform> platform() const;
    [[nodiscard]] opener::Opener& opener() const { return *services_.opener; }

  private:
    Services services_;
    // How many times rejudge_kept began.
    std::atomic<std::uint64_t> rejudged_{0};
    // Names the results kept under a new id.
    std::atomic<std::uint64_t> renames_{0};
};

}  // namespace palvo_desktop_lib::app
