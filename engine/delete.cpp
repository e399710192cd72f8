// The deletion routine: re-checks, removal, progress, the history session, and undo.
#include "engine/delete.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "engine/removal.hpp"

namespace palvo_engine::delete_ {

namespace fs = palvo_core::fs;
namespace ledger = palvo_core::ledger;
namespace paths = palvo_core::paths;
using palvo_core::PalvoError;
using palvo_core::bytes::saturating_add;
using palvo_core::progress::Deleted;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_core::progress::Warning;

namespace {

std::string own_key(const path& p) {
    auto keys = paths::prefix_keys(p);
    return keys.empty() ? std::string() : std::move(keys.back());
}

// What became of each item the run reached, to tell the items that lay inside it.
class Fates {
  public:
    void note(const CleanupItem& item, bool removed) {
        by_key_[own_key(item.path)] = Fate{item.display_path(), removed};
    }

    // Adds one skip per nested item whose enclosing item was reached: the
    // nearest one decides. Items of a folder the run never reached stay out,
    // like that folder.
    void report(const std::vector<CleanupItem>& nested,
                std::vector<std::pair<path, std::string>>& skipped,
                std::vector<DeleteOutcome::SkipDetail>& details) const {
        for (const auto& item : nested) {
            const auto keys = paths::prefix_keys(item.path);
            for (std::size_t n = keys.size(); n-- > 1;) {
                const auto hit = by_key_.find(keys[n - 1]);
                if (hit == by_key_.end()) continue;
                const Fate& fate = hit->second;
                skipped.emplace_back(
                    item.path, fate.removed ? "removed with " + fate.display
                                            : "inside " + fate.display + ", which was not removed");
                const std::string_view code = fate.removed ? kSkipRemovedWith : kSkipHolderKept;
                details.push_back({std::string(code), fate.display,
                                   palvo_core::message::make(code, fate.display)});
                break;
            }
        }
    }

  private:
    struct Fate {
        std::string display;
        bool removed = false;
    };
    std::unordered_map<std::string, Fate> by_key_;
};

// The local date and time as RFC 3339 text with the UTC offset.
std::string local_rfc3339(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

// The run's order: the chosen items that are removed on their own and those
// refused for what they hold, in path order; why each refused one is; and
// the chosen items that lie inside another chosen item.
struct Plan {
    std::vector<CleanupItem> items;
    std::unordered_map<std::string, DeleteOutcome::SkipDetail> refusals;
    std::vector<CleanupItem> nested;
};

// Plans the removal of the chosen items of `all`.
Plan plan_removal(const std::vector<CleanupItem>& all) {
    // The one rule of what the chosen items remove: an item inside another
    // removed item goes with it; an item holding a locked item, or an offered
    // item that was not chosen, is refused below, and what else was chosen
    // inside it stands on its own.
    const removal::Split split = removal::split_selected(all);
    Plan plan;
    std::vector<CleanupItem>& items = plan.items;
    for (const std::size_t i : split.own) items.push_back(all[i]);
    for (const auto& refused : split.refused) {
        const CleanupItem& item = all[refused.index];
        const std::string inner = all[refused.inner].display_path();
        const bool locked = refused.why == removal::Refusal::HoldsLocked;
        plan.refusals.emplace(
            own_key(item.path),
            DeleteOutcome::SkipDetail{
                std::string(locked ? kSkipHoldsLocked : kSkipHoldsKept), inner,
                palvo_core::message::make(locked ? kSkipHoldsLocked : kSkipHoldsKept, inner)});
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        return palvo_core::paths::less(a.path, b.path);
    });
    for (const auto& with : split.with_holder) plan.nested.push_back(all[with.index]);
    return plan;
}

// Removes one planned item, or skips it with its reason, and counts, reports
// and notes what became of it. Answers the removal when anything of the item
// went (for the history), none when it was skipped or failed whole.
std::optional<fs::Removal> remove_one(const Engine& engine, const DeleteJob& job, const Plan& plan,
                                      const CleanupItem& item, const Progress& progress,
                                      const CancelToken& cancel, DeleteOutcome& outcome,
                                      Fates& fates) {
    CleanSummary& summary = outcome.summary;
    std::optional<DeleteOutcome::SkipDetail> detail;
    if (auto refused = engine.block_reason(item)) {
        detail = DeleteOutcome::SkipDetail{std::string(kSkipRefused), {}, std::move(*refused)};
    } else if (const auto refusal = plan.refusals.find(own_key(item.path));
               refusal != plan.refusals.end()) {
        detail = refusal->second;
    }
    if (detail) {
        std::string reason = palvo_core::message::english(detail->reason);
        progress.publish(Warning{item.display_path() + " — " + reason});
        outcome.skipped.emplace_back(item.path, std::move(reason));
        outcome.skip_details.push_back(std::move(*detail));
        fates.note(item, false);
        return std::nullopt;
    }

    auto removal = fs::remove_item_with(item, job.mode, engine.policy,
                                        engine.trash_roots_for(item.path), cancel);
    // A folder's contents that went to the Trash only in part fail, yet
    // what went is recorded, so that undo can put it back. So does an
    // item copied whole into the Trash across volumes that could then be
    // removed from its place only in part: what went of it lives on only
    // in that copy, which the failure names and the history records.
    if (!removal || removal->failure) {
        ++summary.failed;
        const PalvoError& error = removal ? *removal->failure : removal.error();
        std::string text = item.display_path() + ": " + error.message();
        palvo_core::Message said = palvo_core::message::make("item-failed", item.display_path());
        const palvo_core::Message cause = error.coded();
        said.args.push_back(cause.code);
        said.args.insert(said.args.end(), cause.args.begin(), cause.args.end());
        Warning warning{text};
        warning.coded = said;
        progress.publish(std::move(warning));
        summary.errors.push_back(std::move(text));
        summary.error_codes.push_back(std::move(said));
        fates.note(item, false);
        if (!removal) return std::nullopt;
    } else {
        summary.logical_freed = saturating_add(summary.logical_freed, item.size);
        summary.allocated_freed = saturating_add(summary.allocated_freed, item.allocated);
        ++summary.removed;
        progress.publish(Deleted{item.path, removal->freed});
        fates.note(item, true);
        // An item already in a Trash folder is removed for good, whatever the mode.
        if (job.mode == DeleteMode::Trash && removal->trashed.empty()) ++outcome.permanent;
        outcome.removed_paths.push_back(item.path);
    }
    return std::move(*removal);
}

// Adds the history entries of one item that went, in whole or in part.
void add_entries(const CleanupItem& item, const fs::Removal& removal,
                 std::vector<ledger::LedgerEntry>& entries) {
    // The Trash locations the removal reports are the ones it used: an
    // item already inside a Trash folder is removed for good and has none;
    // the entries of a folder's contents went one by one. Each records
    // what lies in the Trash now, so that an undo knows it again.
    const bool one_by_one = !removal.trashed.empty() && removal.trashed.front().from != item.path;
    if (!one_by_one) {
        const std::optional<path> trashed = removal.trashed.empty()
                                                ? std::nullopt
                                                : std::optional<path>(removal.trashed.front().to);
        entries.push_back(ledger::LedgerEntry{
            .path = item.path,
            .kind = item.kind,
            .logical = item.size,
            .allocated = item.allocated,
            .trash_path = trashed,
            .category = std::string(item.category.slug()),
            .identity = trashed ? ledger::Identity::of(*trashed) : std::nullopt,
        });
        return;
    }
    for (const auto& moved : removal.trashed) {
        entries.push_back(ledger::LedgerEntry{
            .path = moved.from,
            .kind = moved.kind,
            .logical = moved.logical,
            .allocated = moved.allocated,
            .trash_path = moved.to,
            .category = std::string(item.category.slug()),
            .identity = ledger::Identity::of(moved.to),
        });
    }
}

// Writes the run's history session and names it in the outcome, or warns
// that it could not be written.
void record_session(const DeleteJob& job, const std::string& session_id,
                    std::chrono::steady_clock::time_point start,
                    std::vector<ledger::LedgerEntry> entries, const Progress& progress,
                    DeleteOutcome& outcome) {
    CleanSummary& summary = outcome.summary;
    ledger::Session session{
        .id = session_id,
        .started = local_rfc3339(std::chrono::system_clock::now()),
        .command = job.command,
        .mode = job.mode,
        .logical_freed = summary.logical_freed,
        .allocated_freed = summary.allocated_freed,
        .removed = summary.removed,
        .failed = summary.failed,
        .entries = std::move(entries),
        .duration_ms = elapsed_ms(start),
        .restored = false,
    };
    auto written = ledger::write_session(session);
    if (written) {
        // A clash with an existing history file makes the ledger draw another
        // id; the outcome names the session as written, so that undo finds it.
        summary.session_id = session.id;
        progress.publish(
            Note{"session " + session.id + " recorded (" + paths::pretty(*written) + ")"});
    } else {
        std::string text = "could not write history: " + written.error().message();
        palvo_core::Message said = written.error().coded();
        said.args.insert(said.args.begin(), said.code);
        said.code = "history-not-written";
        Warning warning{text};
        warning.coded = said;
        progress.publish(std::move(warning));
        outcome.warnings.push_back(std::move(text));
        outcome.warning_codes.push_back(std::move(said));
    }
}

}  // namespace

std::vector<CleanupItem> DeleteJob::removable() const {
    std::vector<CleanupItem> out;
    for (const auto& item : items) {
        if (item.selected && !item.lock) out.push_back(item);
    }
    return out;
}

Result<DeleteOutcome> execute(const Engine& engine, const DeleteJob& job, const Progress& progress,
                              const CancelToken& cancel) {
    if (job.removable().empty()) return palvo_core::fail(PalvoError::nothing_to_do());
    const Plan plan = plan_removal(job.items);

    progress.publish(Phase{"delete", "removing approved items"});
    progress.tick(0, plan.items.size(), std::nullopt);

    DeleteOutcome outcome;
    const std::string session_id = ledger::new_session_id();
    outcome.summary.mode = job.mode;
    const auto start = std::chrono::steady_clock::now();
    std::vector<ledger::LedgerEntry> entries;
    Fates fates;

    for (std::size_t n = 1; n <= plan.items.size(); ++n) {
        const CleanupItem& item = plan.items[n - 1];
        if (cancel.is_cancelled()) {
            progress.publish(Warning{palvo_core::message::make("run-cancelled")});
            outcome.cancelled = true;
            outcome.warnings.emplace_back(kCancelledWarning);
            outcome.warning_codes.push_back(palvo_core::message::make("run-cancelled"));
            break;
        }
        progress.tick(n, plan.items.size(), item.path);
        const auto removal = remove_one(engine, job, plan, item, progress, cancel, outcome, fates);
        if (removal) add_entries(item, *removal, entries);
    }
    fates.report(plan.nested, outcome.skipped, outcome.skip_details);

    if (!entries.empty())
        record_session(job, session_id, start, std::move(entries), progress, outcome);
    return outcome;
}

Result<ledger::RestoreCounts> restore_session(std::string_view id) {
    return restore_session(id, ledger::TrashScope::current());
}

Result<ledger::RestoreCounts> restore_session(std::string_view id,
                                              const ledger::TrashScope& scope) {
    return ledger::restore_run(id, scope);
}

}  // namespace palvo_engine::delete_
