// The application state: the job table, its rules and the services.
#include "desktop/state.hpp"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_desktop_lib::app {

// Registers jobs so that they can be cancelled, and lets one deletion per workspace and one undo
// per session run at a time. begin_deletion claims the places of the chosen items; while that
// deletion runs, mark_being_removed locks overlapping items of a new scan or plan. The caller then
// stores the result in its cache and only afterwards calls keep_claimed, which remembers the
// locked rows. The DeletionRun or UndoRun handed out carries the work to its end: the running
// record goes, rejudge_kept corrects the kept results, and then the waiters are told. The tables
// are locked one at a time, with disk reads and waiter calls outside the locks.
AppState::AppState() : AppState(Services{}, std::make_unique<palvo_stats::Sampler>()) {}

AppState::AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler)
    : stats_sampler(std::move(sampler)), services_(std::move(services)) {
    // opener() dereferences this pointer without a test, so it has to be filled here. The other
    // two services may stay empty, since make_engine() and platform() choose their defaults at
    // each call.
    if (!services_.opener) services_.opener = opener::system_opener();
}

// Takes the id in running_jobs first and looks at the two caches second, so no other job can
// register under the id during that look. The job table's lock is released before a cache is
// locked, which keeps to one lock at a time.
std::expected<CancelToken, palvo_core::Message> AppState::begin(const std::string& job_id) {
    // The trimmed text serves only this test. The id is registered as given, so "a" and " a" are
    // two different jobs.
    if (palvo_core::unicode::trim(job_id).empty())
        return std::unexpected(palvo_core::message::make("failed", kJobIdRequired));
    CancelToken token;
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        // Two jobs under one id would share one entry, and cancel_job would reach only one of them.
        if (!(**jobs).try_emplace(job_id, token).second)
            return std::unexpected(job_id_running(job_id));
    }
    // A broken cache keeps nothing to clash with. (A scan under this id that
    // ends just now is refused when it stores its report.)
    bool kept = false;
    if (auto scans = scan_cache.lock()) kept = (**scans).contains(job_id);
    if (auto plans = plan_cache.lock(); plans && !kept) kept = (**plans).contains(job_id);
    if (kept) {
        // The entry was made above and no job will run under it. Left in place, it would have
        // later calls refused as still running and keep cancel_all_and_wait waiting until its
        // deadline.
        finish(job_id, token);
        return std::unexpected(job_id_kept(job_id));
    }
    return token;
}

void AppState::finish(const std::string& job_id, const CancelToken& token) {
    auto jobs = lock(running_jobs);
    if (!jobs) return;
    const auto it = (**jobs).find(job_id);
    // The id alone doesn't prove ownership: the entry may belong to another job that was
    // registered under the same id, and removing it would put that job out of reach of cancel_job.
    if (it != (**jobs).end() && it->second.same_as(token)) (**jobs).erase(it);
}

bool AppState::cancel_job(const std::string& job_id) {
    auto jobs = lock(running_jobs);
    if (!jobs) return false;
    const auto it = (**jobs).find(job_id);
    if (it == (**jobs).end()) return false;
    // Cancelling is only a request. The job leaves the table through finish(), so a second cancel
    // before that still finds the entry and answers true.
    it->second.cancel();
    return true;
}

bool AppState::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return false;
        for (auto& [id, token] : **jobs) token.cancel();
    }
    // Polls the table, taking its lock anew in each round and releasing it before the sleep;
    // finish() needs the same lock to remove the entries this loop waits for.
    for (;;) {
        {
            auto jobs = lock(running_jobs);
            if (!jobs) return false;
            if ((**jobs).empty()) return true;
        }
        // Tested after the look at the table, so even a deadline already passed gives true when no
        // job is left.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string_view wire_name(Workspace workspace) {
    switch (workspace) {
        case Workspace::Cleanup:
            return "cleanup";
        case Workspace::Purge:
            return "purge";
        case Workspace::Apps:
            return "apps";
    }
    // Reached only by a value outside the three enumerators, which a cast could produce.
    return "cleanup";
}

namespace {

DeletionSlot& slot_of(DeletionSlots& slots, Workspace workspace) {
    // The enumerator's number is the slot's index, so the order of Workspace and the length of
    // DeletionSlots belong together; at() throws for a number beyond the array.
    return slots.at(static_cast<std::size_t>(workspace));
}

// What marking does to an owned item's choice: a scan's or plan's item is
// offered unselected; a deletion's chosen item stays chosen, to be reported.
enum class Chosen : std::uint8_t { Drop, Keep };

// What the running deletions of `slots` own.
std::vector<std::shared_ptr<const Claims>> owners_of(const DeletionSlots& slots) {
    std::vector<std::shared_ptr<const Claims>> owners;
    for (const DeletionSlot& slot : slots) {
        // A deletion with no chosen items has empty claims and owns nothing. Leaving it out lets
        // callers take an empty list as "nothing is owned" and skip the disk reads. The shared
        // pointers copied here keep the claims readable after the table's lock is released, even
        // if the deletion ends meanwhile.
        if (slot.running && slot.running->claims && !slot.running->claims->empty())
            owners.push_back(slot.running->claims);
    }
    return owners;
}

bool owned_by(const std::vector<std::shared_ptr<const Claims>>& owners,
              const std::vector<std::string>& keys) {
    return std::any_of(owners.begin(), owners.end(),
                       [&keys](const auto& owner) { return owner->overlaps(keys); });
}

// A lock outweighs the selection. An item that mark_owned locks with Chosen::Keep stays selected
// but is no longer chosen, and that is how Claims leaves it out.
bool is_chosen(const palvo_core::CleanupItem& item) { return item.selected && !item.lock; }

// The PlaceKeys of every item of `items` (with Chosen::Keep, of the chosen
// ones only; the others' stay empty). Reads the disk: never under a lock.
std::vector<std::vector<std::string>> keys_of(const std::vector<palvo_core::CleanupItem>& items,
                                              Chosen chosen) {
    PlaceKeys places;
    std::vector<std::vector<std::string>> keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An unchosen item keeps an empty list in its place, so keys[i] belongs to items[i]
        // throughout; mark_owned and Claims rely on that.
        if (chosen == Chosen::Drop || is_chosen(items[i])) keys[i] = places.of(items[i].path);
    }
    return keys;
}

// Locks each item of `items` that a running deletion of `slots` owns (with
// Chosen::Keep only the chosen ones), `keys` being their PlaceKeys; answers
// the rows it locked, with what they were.
std::vector<ClaimedRow> mark_owned(const DeletionSlots& slots,
                                   std::vector<palvo_core::CleanupItem>& items,
                                   const std::vector<std::vector<std::string>>& keys,
                                   Chosen chosen) {
    const auto owners = owners_of(slots);
    std::vector<ClaimedRow> marked;
    if (owners.empty()) return marked;
    for (std::size_t i = 0; i < items.size(); ++i) {
        palvo_core::CleanupItem& item = items[i];
        if (chosen == Chosen::Keep && !is_chosen(item)) continue;
        if (!owned_by(owners, keys[i])) continue;
        // Recorded before the two changes below, since these are the values rejudge_cache puts
        // back. An item that already had another lock gets that one back, not a free row.
        marked.push_back({.index = i, .lock = item.lock, .selected = item.selected});
        item.lock = palvo_core::LockReason::BeingRemoved;
        if (chosen == Chosen::Drop) item.selected = false;
    }
    return marked;
}

// Whether nothing lies at `p` now (the path itself, a link not followed); a
// status the system refuses is no "gone".
bool gone(const std::filesystem::path& p) {
    // With the error code given, a failed look doesn't throw: it yields a type other than
    // not_found, so an item that can't be examined counts as present and its row stays.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(p, ec);
    return status.type() == std::filesystem::file_type::not_found;
}

std::vector<palvo_core::CleanupItem>& items_of(palvo_core::ScanReport& report) {
    return report.items;
}
std::vector<palvo_core::CleanupItem>& items_of(palvo_core::UninstallPlan& plan) {
    return plan.items;
}

// One kept result as rejudge_kept looks at it, and what it found.
struct Rejudged {
    // The id at the time of reading; rejudge_cache may keep the result under another one at the
    // end.
    std::string id;
    // Copies, because the result itself may change or vanish once the cache's lock is released.
    // They also show later whether it did: the judgement is applied only to a list with these same
    // paths in this order.
    std::vector<std::filesystem::path> paths;
    std::vector<palvo_core::ItemKind> kinds;
    std::vector<bool> gone;
    // The claimed rows whose claim still holds, and those to offer again,
    // each measured anew: the run that claimed it may have taken part of it.
    std::vector<ClaimedRow> still_claimed;
    // Runs parallel to released_sizes: entry r of one belongs to entry r of the other.
    std::vector<ClaimedRow> released;
    std::vector<palvo_core::fs::SizeInfo> released_sizes;
};

// Judges the results of `cache` again that no running deletion removes from
// (see AppState::rejudge_kept): each read under the cache's lock, judged
// outside it, applied under it again if the result did not change meanwhile.
// Answers each judged result's claimed rows as they stand after it, by its
// id after it.
template <class T>
std::map<std::string, std::vector<ClaimedRow>> rejudge_cache(
    Guarded<KeptResults<T>>& cache, const std::set<std::string>& in_use,
    const std::map<std::string, std::vector<ClaimedRow>>& claimed,
    const std::vector<std::shared_ptr<const Claims>>& owners, std::atomic<std::uint64_t>& renames) {
    std::vector<Rejudged> looks;
    std::map<std::string, std::vector<ClaimedRow>> after;
    // A result not judged now keeps its claimed rows as they are.
    const auto unjudged = [&claimed, &after](const std::string& id) {
        if (const auto rows = claimed.find(id); rows != claimed.end()) after[id] = rows->second;
    };
    {
        auto kept = cache.lock();
        if (!kept) return {};
        for (const std::string& id : (**kept).ids()) {
            // Passed over without a call to unjudged, because rejudge_kept itself leaves the
            // claimed rows of results in use untouched.
            if (in_use.contains(id)) continue;
            T* value = (**kept).find_unused(id);
            // Besides the running deletions' ids, the cache counts its own users. A result taken
            // with use() and not yet released must keep its rows, since indices into them are in
            // play.
            if (value == nullptr) {
                unjudged(id);
                continue;
            }
            Rejudged look{.id = id,
                          .paths = {},
                          .kinds = {},
                          .gone = {},
                          .still_claimed = {},
                          .released = {},
                          .released_sizes = {}};
            for (const auto& item : items_of(*value)) {
                look.paths.push_back(item.path);
                look.kinds.push_back(item.kind);
            }
            looks.push_back(std::move(look));
        }
    }
    // One PlaceKeys for the whole pass, so a folder shared by many rows is resolved once. It isn't
    // kept for the next pass, which resolves the folders as they are then.
    PlaceKeys places;
    for (Rejudged& look : looks) {
        look.gone.reserve(look.paths.size());
        for (const auto& p : look.paths) look.gone.push_back(gone(p));
        const auto rows = claimed.find(look.id);
        if (rows == claimed.end()) continue;
        for (const ClaimedRow& row : rows->second) {
            // A row whose item is gone needs neither its claim nor its old state back: it's
            // dropped from the list below.
            if (row.index >= look.paths.size() || look.gone[row.index]) continue;
            // Ending one deletion doesn't free the row by itself. Another running deletion may own
            // the same place, and then the row stays locked until a later pass.
            if (owned_by(owners, places.of(look.paths[row.index]))) {
                look.still_claimed.push_back(row);
            } else {
                look.released.push_back(row);
                look.released_sizes.push_back(
                    palvo_core::fs::measure(look.paths[row.index], look.kinds[row.index]));
            }
        }
    }
    auto kept = cache.lock();
    if (!kept) return after;
    for (Rejudged& look : looks) {
        // Looked up again because the pointer from the first look is worthless once that lock was
        // released: the entry may have been evicted, renamed or taken into use.
        T* value = (**kept).find_unused(look.id);
        if (value == nullptr) {
            unjudged(look.id);
            continue;
        }
        auto& items = items_of(*value);
        // The judgements are stored by index, so they fit only a list of the same length with the
        // same paths in the same order. Otherwise a row could get the state or size of another
        // item.
        const bool same =
            items.size() == look.paths.size() &&
            std::equal(items.begin(), items.end(), look.paths.begin(),
                       [](const auto& item, const auto& p) { return item.path == p; });
        if (!same) {
            unjudged(look.id);
            continue;
        }
        // Has to come before the rows are moved together, as row.index still counts the rows of
        // the list that was read.
        for (std::size_t r = 0; r < look.released.size(); ++r) {
            const ClaimedRow& row = look.released[r];
            auto& item = items[row.index];
            // Two ends may be judged at the same time, and the other pass may have released this
            // row already; its present state is then left alone.
            if (item.lock != palvo_core::LockReason::BeingRemoved) continue;
            item.lock = row.lock;
            item.selected = row.selected;
            const palvo_core::fs::SizeInfo& size = look.released_sizes[r];
            item.size = size.logical;
            item.allocated = size.allocated;
            item.unreadable = size.unreadable;
        }
        // Moves the remaining rows to the front in their order and notes where each went. If the
        // middle one of three is gone, new_index becomes 0, 1, 1: row 2 moves to index 1 and
        // kept_rows ends at 2. The entry of a gone row means nothing, and none is read, because
        // still_claimed holds only rows that were found present.
        std::vector<std::size_t> new_index(items.size());
        std::size_t kept_rows = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            new_index[i] = kept_rows;
            if (look.gone[i]) continue;
            // Until the first gone row the two indices are equal, and the test keeps an item from
            // being moved onto itself.
            if (kept_rows != i) items[kept_rows] = std::move(items[i]);
            ++kept_rows;
        }
        const bool dropped = kept_rows < items.size();
        items.resize(kept_rows);
        std::vector<ClaimedRow> rows;
        for (ClaimedRow row : look.still_claimed) {
            row.index = new_index[row.index];
            rows.push_back(row);
        }
        std::string id = look.id;
        if (dropped) {
            // The counter is shared by both caches and rises before use: "job" becomes "job~1" the
            // first time, and losing rows again may make it "job~1~2". If the rename is refused,
            // the result stays under its old id and its claimed rows are filed there.
            const std::string renamed = look.id + "~" + std::to_string(++renames);
            if ((**kept).rename(look.id, renamed)) id = renamed;
        }
        after.emplace(std::move(id), std::move(rows));
    }
    return after;
}

}  // namespace

std::vector<std::string> PlaceKeys::of(const std::filesystem::path& p) {
    namespace paths = palvo_core::paths;
    const std::filesystem::path lexical = paths::lexical_form(p);
    std::filesystem::path folder = lexical.parent_path();
    // The last name is split off so that only the folder's links are followed. A link that is
    // itself an item must stand for the link and not for its target, or removing the link would
    // claim what it points to.
    std::filesystem::path name = lexical.filename();
    // A root, or a path ending in "..": a folder resolved whole.
    if (name.empty() || name == "." || name == ".." || folder.empty() || folder == lexical) {
        // Such a path has no last name of its own to keep apart, so the whole of it is treated as
        // the folder.
        folder = lexical;
        name.clear();
    }
    // Looked up by the folder as written, before links are followed. Two spellings of one folder
    // make two entries here, but both hold the same resolved folder and so give the same keys.
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
        // weakly_canonical accepts a path whose end doesn't exist; this covers the cases where it
        // fails. The fallback is remembered too, so one PlaceKeys answers alike for every item of
        // that folder.
        if (ec || resolved.empty()) resolved = paths::normalized(folder);
        // Asked of the resolved folder, since a link in the written path may lead to another
        // volume with other rules for letter case.
        const bool sensitive = palvo_core::fs::native::case_sensitive_volume(resolved);
        known = folders_.emplace(folder, Folder{std::move(resolved), sensitive}).first;
    }
    const Folder& at = known->second;
    const auto parts = paths::parts(name.empty() ? at.resolved : at.resolved / name);
    std::vector<std::string> keys;
    keys.reserve(parts.size());
    std::string text;
    for (const auto& part : parts) {
        const std::string& piece = at.case_sensitive ? part.raw : part.key;
        // Each key extends the one before by one name: the parts x, y, z give "x", "x/y", "x/y/z".
        // Because keys are compared whole, "x/y" never matches "x/yz", as a bare text prefix
        // would.
        text = keys.empty() ? piece : text + "/" + piece;
        keys.push_back(text);
    }
    return keys;
}

Claims::Claims(const std::vector<palvo_core::CleanupItem>& items,
               const std::vector<std::vector<std::string>>& keys) {
    for (std::size_t i = 0; i < items.size() && i < keys.size(); ++i) {
        // Leaves out the items mark_owned has just locked for another deletion, so two deletions
        // don't both own one place.
        if (!is_chosen(items[i]) || keys[i].empty()) continue;
        owned_.insert(keys[i].back());
        for (const auto& key : keys[i]) above_.insert(key);
    }
}

// Two lookups cover the three cases. With "a/b/c" owned, above_ holds "a", "a/b" and "a/b/c". The
// path "a/b" is found there by its last key, so it holds the owned one; "a/b/c/d" has the key
// "a/b/c" in owned_, so it lies inside; "a/x" matches neither. An empty key list overlaps nothing.
bool Claims::overlaps(const std::vector<std::string>& keys) const {
    if (keys.empty()) return false;
    if (above_.contains(keys.back())) return true;
    return std::any_of(keys.begin(), keys.end(),
                       [this](const std::string& key) { return owned_.contains(key); });
}

DeletionRun::DeletionRun(AppState& state, Workspace workspace, std::string job_id)
    : state_(&state), workspace_(workspace), job_id_(std::move(job_id)) {}

// The source gives up its state pointer, so its destructor does nothing. Without that, moving the
// run into begin_deletion's result would end the deletion as failed at its very start.
DeletionRun::DeletionRun(DeletionRun&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      workspace_(other.workspace_),
      job_id_(std::move(other.job_id_)) {}

DeletionRun::~DeletionRun() {
    // The pointer is still set only when neither succeed() nor fail() was called, for example when
    // an exception left the command. Without this end the slot would stay running and the
    // workspace would refuse further deletions.
    if (state_ != nullptr)
        fail("The removal ended abnormally.",
             palvo_core::message::make("failed", "The removal ended abnormally."));
}

void DeletionRun::progress(Json view) {
    if (state_ == nullptr) return;
    auto slots = state_->deletions.lock();
    if (!slots) return;
    auto& running = slot_of(**slots, workspace_).running;
    // The id is compared so that a view is stored only in this run's own record, never in that of
    // another deletion in the same slot.
    if (running && running->job_id == job_id_) running->progress = std::move(view);
}

void DeletionRun::succeed(Json answer) {
    DeletionOutcome outcome;
    outcome.job_id = job_id_;
    outcome.answer = std::move(answer);
    end(std::move(outcome));
}

void DeletionRun::fail(std::string failure, std::optional<palvo_core::Message> said) {
    DeletionOutcome outcome;
    outcome.job_id = job_id_;
    outcome.failure = std::move(failure);
    outcome.failure_said = std::move(said);
    end(std::move(outcome));
}

// The slot holds the outcome before anyone waiting hears of it, so a page
// that asks after its wait ended finds the same outcome; the waiters are
// taken under the lock that kept them, so none is kept after the end, and
// told outside it.
void DeletionRun::end(DeletionOutcome outcome) {
    // Clearing the pointer first makes the end happen once: a second succeed() or fail() returns
    // on the next line, and the destructor finds nothing to do.
    AppState* state = std::exchange(state_, nullptr);
    if (state == nullptr) return;
    std::vector<DeletionWaiter> waiters;
    if (auto slots = state->deletions.lock()) {
        DeletionSlot& slot = slot_of(**slots, workspace_);
        // Waiters are taken and the record removed only if it is this run's own. The removal also
        // gives up the claims, so it has to come before rejudge_kept, which would otherwise still
        // find the rows owned.
        if (slot.running && slot.running->job_id == job_id_) {
            waiters = std::move(slot.running->waiters);
            slot.running.reset();
        }
        slot.outcome = outcome;
    }
    // What it owned is offered again, and what it removed leaves the lists,
    // before the page hears of its end.
    state->rejudge_kept();
    for (const DeletionWaiter& waiter : waiters) waiter(outcome);
}

std::expected<DeletionRun, palvo_core::Message> AppState::begin_deletion(
    Workspace workspace, const std::string& job_id, DeleteMode mode, std::string kept_id,
    std::vector<std::uint64_t> selected, std::vector<palvo_core::CleanupItem>& items) {
    // Read before the table is locked, because resolving folders may be slow. Only chosen items
    // are resolved, as the others are neither claimed nor marked.
    const auto keys = keys_of(items, Chosen::Keep);
    {
        auto slots = deletions.lock();
        if (!slots) return std::unexpected(palvo_core::message::make("failed", kStateUnavailable));
        DeletionSlot& slot = slot_of(**slots, workspace);
        if (slot.running) return std::unexpected(palvo_core::message::make("deletion-running"));
        // Under the one lock of the table: of two deletions that start at
        // once, the second sees what the first owns.
        const bool any_chosen = std::any_of(items.begin(), items.end(), is_chosen);
        (void)mark_owned(**slots, items, keys, Chosen::Keep);
        // Built after the marking, so it takes just the chosen items that no other deletion owns.
        // With two chosen and one owned elsewhere, the claims hold the other one and the deletion
        // goes ahead; with both owned they are empty and it is refused below.
        auto claims = std::make_shared<const Claims>(items, keys);
        // A deletion with nothing chosen also has empty claims, but it isn't refused here: the
        // message is meant for the case where there was a choice and other deletions own it.
        if (any_chosen && claims->empty())
            return std::unexpected(palvo_core::message::make("all-being-removed"));
        slot.running = RunningDeletion{.job_id = job_id,
                                       .mode = mode,
                                       .kept_id = std::move(kept_id),
                                       .selected = std::move(selected),
                                       .progress = nullptr,
                                       .waiters = {},
                                       .claims = std::move(claims)};
        // A new deletion's summary takes the place of the last one's.
        slot.outcome.reset();
    }
    return DeletionRun(*this, workspace, job_id);
}

ClaimMarks AppState::mark_being_removed(std::vector<palvo_core::CleanupItem>& items) {
    ClaimMarks marks;
    // Read before the look at the owners. A deletion gives up its claims before rejudge_kept
    // raises this count, so an end that comes after this line shows as a different count in
    // keep_claimed.
    marks.rejudged = rejudged_.load();
    {
        // Nothing owned: no need to read where the items lie.
        auto slots = deletions.lock();
        if (!slots || owners_of(**slots).empty()) return marks;
    }
    const auto keys = keys_of(items, Chosen::Drop);
    // The table is locked a second time and the owners are read anew, since deletions may have
    // started or ended while the keys were read from disk.
    auto slots = deletions.lock();
    if (slots) marks.rows = mark_owned(**slots, items, keys, Chosen::Drop);
    return marks;
}

void AppState::keep_claimed(const std::string& kept_id, ClaimMarks marks) {
    // The rows are stored before the counts are compared. An end that raises the count after the
    // comparison then finds the rows in the table, and one that raised it earlier is noticed by
    // the comparison; in neither case does a row stay locked for good. The result must already be
    // in its cache, or the judging wouldn't find it.
    if (!marks.rows.empty()) {
        if (auto rows = claimed_rows.lock()) (**rows)[kept_id] = std::move(marks.rows);
    }
    if (rejudged_.load() != marks.rejudged) rejudge_kept();
}

void AppState::rejudge_kept() {
    // Counted at the start, before the tables are read, so that a result marked earlier and stored
    // too late for this pass is judged again by keep_claimed.
    ++rejudged_;
    std::set<std::string> in_use;
    std::vector<std::shared_ptr<const Claims>> owners;
    {
        auto slots = deletions.lock();
        if (!slots) return;
        for (const DeletionSlot& slot : **slots) {
            if (slot.running) in_use.insert(slot.running->kept_id);
        }
        owners = owners_of(**slots);
    }
    std::map<std::string, std::vector<ClaimedRow>> claimed;
    // A copy, so that the table isn't locked during the disk reads. It also shows later which
    // entries this pass knew of.
    if (auto rows = claimed_rows.lock()) claimed = **rows;
    auto after = rejudge_cache(scan_cache, in_use, claimed, owners, renames_);
    // Both caches share one table of claimed rows. The answers can be joined because begin()
    // refuses an id that is kept in either cache.
    after.merge(rejudge_cache(plan_cache, in_use, claimed, owners, renames_));
    auto rows = claimed_rows.lock();
    if (!rows) return;
    // Rows of results not judged now (in use) stay; those of results gone go.
    for (auto it = (**rows).begin(); it != (**rows).end();) {
        // Three kinds of entry survive: those of results in use, those added since the copy was
        // taken, and, through the loop below, those judged again. The old entry is removed even
        // when the result is still kept, because its rows may have new indices or a new id.
        if (claimed.contains(it->first) && !in_use.contains(it->first)) {
            it = (**rows).erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [id, list] : after) {
        if (!list.empty()) (**rows)[id] = std::move(list);
    }
}

bool AppState::deletion_running(Workspace workspace) {
    auto slots = deletions.lock();
    return slots && slot_of(**slots, workspace).running.has_value();
}

std::optional<DeletionSlots> AppState::deletion_slots() {
    auto slots = deletions.lock();
    if (!slots) return std::nullopt;
    return **slots;
}

Waiting AppState::when_deletion_ends(const std::string& job_id, DeletionWaiter waiter) {
    std::optional<DeletionOutcome> ended;
    {
        auto slots = deletions.lock();
        if (!slots) return Waiting::Unknown;
        for (DeletionSlot& slot : **slots) {
            if (slot.running && slot.running->job_id == job_id) {
                // Added under the same lock with which end() takes the waiters away. A waiter is
                // therefore either in the list that end() collects, or finds the outcome already
                // in the slot.
                slot.running->waiters.push_back(std::move(waiter));
                return Waiting::Kept;
            }
            if (slot.outcome && slot.outcome->job_id == job_id) {
                // Copied out so that the waiter is called after the lock is released; it may ask
                // for the state again, and the page may forget the outcome meanwhile.
                ended = slot.outcome;
                break;
            }
        }
    }
    if (!ended) return Waiting::Unknown;
    waiter(*ended);
    return Waiting::Told;
}

bool AppState::deletion_seen(const std::string& job_id, SeenPart part) {
    auto slots = deletions.lock();
    if (!slots) return false;
    for (DeletionSlot& slot : **slots) {
        // Matched by job id, so a late report about an earlier deletion doesn't touch the outcome
        // of a newer one in the same workspace.
        if (!slot.outcome || slot.outcome->job_id != job_id) continue;
        if (part == SeenPart::Toast) {
            slot.outcome->toasted = true;
        } else {
            slot.outcome.reset();
        }
        return true;
    }
    return false;
}

namespace {

UndoSeam& undo_seam() {
    // Made at the first call, so it can be used whatever the order in which static objects are set
    // up. It starts empty, and run_undo_seam then does nothing.
    static UndoSeam seam;
    return seam;
}

}  // namespace

void set_undo_seam(UndoSeam seam) { undo_seam() = std::move(seam); }

void run_undo_seam(std::string_view session_id) {
    if (const auto& seam = undo_seam()) seam(session_id);
}

UndoRun::UndoRun(AppState& state, std::string session_id)
    : state_(&state), session_id_(std::move(session_id)) {}

// As with DeletionRun, the source loses its pointer; otherwise the temporary in begin_undo would
// end the undo as it is destroyed.
UndoRun::UndoRun(UndoRun&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), session_id_(std::move(other.session_id_)) {}

UndoRun::~UndoRun() {
    if (state_ != nullptr)
        fail("The undo ended abnormally.",
             palvo_core::message::make("failed", "The undo ended abnormally."));
}

void UndoRun::succeed(Json answer) {
    UndoOutcome outcome;
    outcome.answer = std::move(answer);
    end(std::move(outcome));
}

void UndoRun::fail(std::string failure, std::optional<palvo_core::Message> said) {
    UndoOutcome outcome;
    outcome.failure = std::move(failure);
    outcome.failure_said = std::move(said);
    end(std::move(outcome));
}

void UndoRun::end(UndoOutcome outcome) {
    AppState* state = std::exchange(state_, nullptr);
    if (state == nullptr) return;
    std::vector<UndoWaiter> waiters;
    if (auto undos = state->undos.lock()) {
        // The waiters leave together with the record, so none can be added after the end. Unlike a
        // deletion, an undo leaves no outcome behind, and someone who asks later gets Unknown.
        if (auto it = (**undos).find(session_id_); it != (**undos).end()) {
            waiters = std::move(it->second);
            (**undos).erase(it);
        }
    }
    // What the undo took out of a Trash leaves the lists.
    state->rejudge_kept();
    // Told after the record is gone and the lists are corrected, so a waiter that asks for either
    // sees the state after the undo.
    for (const UndoWaiter& waiter : waiters) waiter(outcome);
}

std::optional<UndoRun> AppState::begin_undo(const std::string& session_id) {
    auto running = undos.lock();
    // The insertion is both the test and the record: of two calls for one session at the same
    // time, one inserts the empty waiter list and the other gets none.
    if (!running || !(**running).try_emplace(session_id).second) return std::nullopt;
    return UndoRun(*this, session_id);
}

bool AppState::undo_running(std::string_view session_id) {
    auto running = undos.lock();
    // The map's transparent comparison lets a string_view be looked up without building a string.
    return running && (**running).contains(session_id);
}

Waiting AppState::when_undo_ends(const std::string& session_id, UndoWaiter waiter) {
    auto running = undos.lock();
    if (!running) return Waiting::Unknown;
    const auto it = (**running).find(session_id);
    if (it == (**running).end()) return Waiting::Unknown;
    // Reached only when an undo is running, so the waiter is moved only when it is really kept; on
    // both Unknown paths it remains as it was given.
    it->second.push_back(std::move(waiter));
    return Waiting::Kept;
}

palvo_engine::Engine AppState::make_engine() const {
    // The options are asked for at each call, not once at the start, so each engine is made from
    // the answer of that moment.
    return palvo_engine::Engine::create(services_.engine_options ? services_.engine_options()
                                                                 : palvo_engine::EngineOptions{});
}

std::unique_ptr<palvo_platform::Platform> AppState::platform() const {
    return services_.platform ? services_.platform() : palvo_platform::current();
}

}  // namespace palvo_desktop_lib::app
