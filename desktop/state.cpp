// The application state: the job table, its rules and the services.
#include "desktop/state.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_desktop_lib::app {

AppState::AppState() : AppState(Services{}, std::make_unique<palvo_stats::Sampler>()) {}

AppState::AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler)
    : stats_sampler(std::move(sampler)), services_(std::move(services)) {
    if (!services_.opener) services_.opener = opener::system_opener();
}

std::expected<CancelToken, palvo_core::Message> AppState::begin(const std::string& job_id) {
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
        finish(job_id, token);
        return std::unexpected(job_id_kept(job_id));
    }
    return token;
}

void AppState::finish(const std::string& job_id, const CancelToken& token) {
    auto jobs = lock(running_jobs);
    if (!jobs) return;
    const auto it = (**jobs).find(job_id);
    if (it != (**jobs).end() && it->second.same_as(token)) (**jobs).erase(it);
}

bool AppState::cancel_job(const std::string& job_id) {
    auto jobs = lock(running_jobs);
    if (!jobs) return false;
    const auto it = (**jobs).find(job_id);
    if (it == (**jobs).end()) return false;
    it->second.cancel();
    return true;
}

bool AppState::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return false;
        for (auto& [id, token] : **jobs) token.cancel();
    }
    for (;;) {
        {
            auto jobs = lock(running_jobs);
            if (!jobs) return false;
            if ((**jobs).empty()) return true;
        }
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
    return "cleanup";
}

namespace {

DeletionSlot& slot_of(DeletionSlots& slots, Workspace workspace) {
    return slots.at(static_cast<std::size_t>(workspace));
}

// What marking does to an owned item's choice: a scan's or plan's item is
// offered unselected; a deletion's chosen item stays chosen, to be reported.
enum class Chosen : std::uint8_t { Drop, Keep };

// Locks each item of `items` that a running deletion of `slots` owns (with
// Chosen::Keep only the chosen ones); answers whether any item was chosen.
bool mark_owned(const DeletionSlots& slots, std::vector<palvo_core::CleanupItem>& items,
                Chosen chosen) {
    std::vector<const Claims*> owners;
    for (const DeletionSlot& slot : slots) {
        if (slot.running && slot.running->claims && !slot.running->claims->empty())
            owners.push_back(slot.running->claims.get());
    }
    bool any_chosen = false;
    for (palvo_core::CleanupItem& item : items) {
        const bool is_chosen = item.selected && !item.lock;
        any_chosen = any_chosen || is_chosen;
        if (owners.empty() || (chosen == Chosen::Keep && !is_chosen)) continue;
        const auto keys = palvo_core::paths::prefix_keys(item.path);
        if (!std::any_of(owners.begin(), owners.end(),
                         [&keys](const Claims* owner) { return owner->overlaps(keys); }))
            continue;
        item.lock = palvo_core::LockReason::BeingRemoved;
        if (chosen == Chosen::Drop) item.selected = false;
    }
    return any_chosen;
}

}  // namespace

Claims::Claims(const std::vector<palvo_core::CleanupItem>& items) {
    for (const palvo_core::CleanupItem& item : items) {
        if (!item.selected || item.lock) continue;
        auto keys = palvo_core::paths::prefix_keys(item.path);
        if (keys.empty()) continue;
        owned_.insert(keys.back());
        for (auto& key : keys) above_.insert(std::move(key));
    }
}

bool Claims::overlaps(const std::vector<std::string>& keys) const {
    if (keys.empty()) return false;
    if (above_.contains(keys.back())) return true;
    return std::any_of(keys.begin(), keys.end(),
                       [this](const std::string& key) { return owned_.contains(key); });
}

DeletionRun::DeletionRun(AppState& state, Workspace workspace, std::string job_id)
    : state_(&state), workspace_(workspace), job_id_(std::move(job_id)) {}

DeletionRun::DeletionRun(DeletionRun&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      workspace_(other.workspace_),
      job_id_(std::move(other.job_id_)) {}

DeletionRun::~DeletionRun() {
    if (state_ != nullptr)
        fail("The removal ended abnormally.",
             palvo_core::message::make("failed", "The removal ended abnormally."));
}

void DeletionRun::progress(Json view) {
    if (state_ == nullptr) return;
    auto slots = state_->deletions.lock();
    if (!slots) return;
    auto& running = slot_of(**slots, workspace_).running;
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
    AppState* state = std::exchange(state_, nullptr);
    if (state == nullptr) return;
    std::vector<DeletionWaiter> waiters;
    if (auto slots = state->deletions.lock()) {
        DeletionSlot& slot = slot_of(**slots, workspace_);
        if (slot.running && slot.running->job_id == job_id_) {
            waiters = std::move(slot.running->waiters);
            slot.running.reset();
        }
        slot.outcome = outcome;
    }
    for (const DeletionWaiter& waiter : waiters) waiter(outcome);
}

std::expected<DeletionRun, palvo_core::Message> AppState::begin_deletion(
    Workspace workspace, const std::string& job_id, DeleteMode mode, std::string kept_id,
    std::vector<std::uint64_t> selected, std::vector<palvo_core::CleanupItem>& items) {
    {
        auto slots = deletions.lock();
        if (!slots) return std::unexpected(palvo_core::message::make("failed", kStateUnavailable));
        DeletionSlot& slot = slot_of(**slots, workspace);
        if (slot.running) return std::unexpected(palvo_core::message::make("deletion-running"));
        // Under the one lock of the table: of two deletions that start at
        // once, the second sees what the first owns.
        const bool any_chosen = mark_owned(**slots, items, Chosen::Keep);
        auto claims = std::make_shared<const Claims>(items);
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

void AppState::mark_being_removed(std::vector<palvo_core::CleanupItem>& items) {
    auto slots = deletions.lock();
    if (slots) (void)mark_owned(**slots, items, Chosen::Drop);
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
                slot.running->waiters.push_back(std::move(waiter));
                return Waiting::Kept;
            }
            if (slot.outcome && slot.outcome->job_id == job_id) {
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
        if (auto it = (**undos).find(session_id_); it != (**undos).end()) {
            waiters = std::move(it->second);
            (**undos).erase(it);
        }
    }
    for (const UndoWaiter& waiter : waiters) waiter(outcome);
}

std::optional<UndoRun> AppState::begin_undo(const std::string& session_id) {
    auto running = undos.lock();
    if (!running || !(**running).try_emplace(session_id).second) return std::nullopt;
    return UndoRun(*this, session_id);
}

bool AppState::undo_running(std::string_view session_id) {
    auto running = undos.lock();
    return running && (**running).contains(session_id);
}

Waiting AppState::when_undo_ends(const std::string& session_id, UndoWaiter waiter) {
    auto running = undos.lock();
    if (!running) return Waiting::Unknown;
    const auto it = (**running).find(session_id);
    if (it == (**running).end()) return Waiting::Unknown;
    it->second.push_back(std::move(waiter));
    return Waiting::Kept;
}

palvo_engine::Engine AppState::make_engine() const {
    return palvo_engine::Engine::create(services_.engine_options ? services_.engine_options()
                                                                 : palvo_engine::EngineOptions{});
}

std::unique_ptr<palvo_platform::Platform> AppState::platform() const {
    return services_.platform ? services_.platform() : palvo_platform::current();
}

}  // namespace palvo_desktop_lib::app
