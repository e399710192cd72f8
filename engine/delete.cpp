// The deletion routine: re-checks, removal, progress, the history session, and undo.
#include "engine/delete.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/ledger_running.hpp"
#include "core/paths.hpp"
#include "core/scanned.hpp"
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
    enum class Fate : std::uint8_t {
        Removed,
        Failed,   // tried and failed, maybe part-way: the disk tells what went
        Refused,  // never touched
    };

    void note(const CleanupItem& item, Fate fate) {
        by_key_[own_key(item.path)] = Noted{item.display_path(), fate};
    }

    // Adds one skip per nested item whose enclosing item was reached: the
    // nearest one decides, and an item with the very path of a reached one
    // (the same folder chosen under two spellings) goes with it. Items of a
    // folder the run never reached stay out, like that folder.
    void report(const std::vector<CleanupItem>& nested,
                std::vector<std::pair<path, std::string>>& skipped,
                std::vector<DeleteOutcome::SkipDetail>& details) const {
        for (const auto& item : nested) {
            const auto keys = paths::prefix_keys(item.path);
            for (std::size_t n = keys.size(); n-- > 0;) {
                const auto hit = by_key_.find(keys[n]);
                if (hit == by_key_.end()) continue;
                const Noted& holder = hit->second;
                const bool gone = holder.fate == Fate::Removed ||
                                  (holder.fate == Fate::Failed && !exists_no_follow(item.path));
                const std::string_view code = gone ? kSkipRemovedWith : kSkipHolderKept;
                auto said = palvo_core::message::make(code, holder.display);
                skipped.emplace_back(item.path, palvo_core::message::english(said));
                details.push_back({std::string(code), holder.display, std::move(said)});
                break;
            }
        }
    }

  private:
    static bool exists_no_follow(const path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
    }

    struct Noted {
        std::string display;
        Fate fate = Fate::Refused;
    };
    std::unordered_map<std::string, Noted> by_key_;
};

// The message `code` with the values `before`, then `cause` as the message
// nested in it (its code, then its values).
palvo_core::Message around(std::string_view code, std::vector<std::string> before,
                           const PalvoError& cause) {
    palvo_core::Message said{std::string(code), std::move(before)};
    const palvo_core::Message inner = cause.coded();
    said.args.push_back(inner.code);
    said.args.insert(said.args.end(), inner.args.begin(), inner.args.end());
    return said;
}

// Why History could not be written, for the window: a full volume, or a
// folder that cannot be written (named from the home folder, the system's
// words as detail); any other error as it is coded.
palvo_core::Message history_cause(const PalvoError& why) {
    const int errnum = why.io_error().errnum();
    const bool io = why.kind() == palvo_core::error::ErrorKind::Io ||
                    (why.kind() == palvo_core::error::ErrorKind::PermissionDenied &&
                     why.denial() == palvo_core::error::Denial::Unknown);
    if (!io || errnum == 0) return why.coded();
    const std::string folder = paths::pretty(ledger::history_dir());
    if (errnum == ENOSPC || errnum == EDQUOT)
        return palvo_core::message::make("history-volume-full", folder);
    return palvo_core::message::make("history-unwritable", folder, why.io_error().text());
}

// The message `code` with history_cause(why) nested in it.
palvo_core::Message about_history(std::string_view code, const PalvoError& why) {
    palvo_core::Message said{std::string(code), {}};
    const palvo_core::Message cause = history_cause(why);
    said.args.push_back(cause.code);
    said.args.insert(said.args.end(), cause.args.begin(), cause.args.end());
    return said;
}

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
    // Chosen, then found owned by another running deletion: reported at its turn.
    for (const CleanupItem& item : all) {
        if (item.selected && item.lock == palvo_core::LockReason::BeingRemoved)
            items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        return palvo_core::paths::less(a.path, b.path);
    });
    for (const auto& with : split.with_holder) plan.nested.push_back(all[with.index]);
    return plan;
}

// The run's history record while the run goes and at its end, through its
// one owner (ledger::RunningSession): started before anything leaves, each
// removal noted in its journal before it is made (and a permanent one again
// when it is over), the session written again every kCheckpointItems entries
// or kCheckpointAfter, whichever comes first, and once more at the end; a run
// that recorded nothing leaves no file. A checkpoint that fails leaves the
// run and its journal going; only a last write that fails is a warning.
class Record {
  public:
    static constexpr std::size_t kCheckpointItems = 256;
    static constexpr std::chrono::seconds kCheckpointAfter{1};

    // Records the run of `job` whose totals are `summary`, as they grow.
    Record(const DeleteJob& job, std::string id, const CleanSummary& summary) : summary_(summary) {
        session_.id = std::move(id);
        session_.command = job.command;
        session_.mode = job.mode;
    }

    // Starts the record. A run to the Trash whose record cannot be started
    // fails: what it moved could be neither listed nor put back. A permanent
    // run goes on, and its answer warns that History could not record it.
    [[nodiscard]] palvo_core::Result<void> start() {
        refresh();
        auto started = running_.start();
        if (started || session_.mode != DeleteMode::Trash) return {};
        return palvo_core::fail(
            PalvoError::said(about_history("history-not-started", started.error())));
    }

    // Notes in the journal that a part of `item` is about to reach the Trash,
    // with the identity of what will lie there. A failure stops that move:
    // nothing goes to the Trash unrecorded.
    [[nodiscard]] palvo_core::Result<void> intend(const CleanupItem& item,
                                                  const fs::Trashed& moving) {
        // Only a run whose record started moves anything to the Trash.
        if (!running_.started()) return {};
        ledger::LedgerEntry entry{
            .path = moving.from,
            .kind = moving.kind,
            .logical = moving.logical,
            .allocated = moving.allocated,
            .trash_path = moving.to,
            .category = std::string(item.category.slug()),
            .identity = ledger::Identity::of(moving.copied ? moving.to : moving.from)};
        // A move that cannot be told apart later is not made.
        if (!entry.identity)
            return palvo_core::fail(
                PalvoError::io_errno(moving.copied ? moving.to : moving.from, errno));
        auto noted = running_.intend(entry, moving.copied);
        if (!noted)
            return palvo_core::fail(
                PalvoError::said(about_history("history-note-failed", noted.error())));
        return {};
    }

    // Notes in the journal that `item` is about to be removed for good.
    void intend_for_good(const CleanupItem& item) {
        if (!running_.started()) return;
        ledger::LedgerEntry entry{.path = item.path,
                                  .kind = item.kind,
                                  .logical = item.size,
                                  .allocated = item.allocated,
                                  .trash_path = std::nullopt,
                                  .category = std::string(item.category.slug()),
                                  .identity = ledger::Identity::of(item.path)};
        if (!entry.identity) return;
        // The removal goes on; the answer says History may lack it (lost_note).
        (void)running_.intend(entry);
    }

    // Adds the entries of what went and notes those removed for good as over.
    void went(std::vector<ledger::LedgerEntry> entries) {
        for (auto& entry : entries) {
            if (!entry.trash_path && running_.started()) (void)running_.removed(entry);
            session_.entries.push_back(std::move(entry));
        }
    }

    // Removes the record of a run that stopped before anything left.
    void discard() { running_.discard(); }

    // Writes the session when a checkpoint is due.
    void after_item() {
        const auto now = std::chrono::steady_clock::now();
        if (session_.entries.size() == written_entries_) return;
        if (session_.entries.size() - written_entries_ < kCheckpointItems &&
            now - last_write_ < kCheckpointAfter)
            return;
        refresh();
        // A failed write leaves the journal holding what the file lacks; the
        // next try waits as a write would.
        (void)running_.checkpoint();
        written_entries_ = session_.entries.size();
        last_write_ = now;
    }

    // The last write: names the session in the outcome, or warns that the
    // history could not be written. Whether a record stands, and whether it
    // is whole, its owner answers (RunningSession::held): a last write that
    // failed while the file or the journal holds part of the run leaves that
    // part listed (marked incomplete), and the outcome names it and warns
    // that History may not list everything; a run of which nothing stands
    // on disk is not listed, and is not recorded. A run that recorded
    // nothing leaves no file.
    void finish(const Progress& progress, DeleteOutcome& outcome) {
        if (session_.entries.empty()) {
            running_.discard();
            return;
        }
        refresh();
        auto written = running_.finish();
        // A journal note that failed in a permanent run: had it been killed,
        // History could have missed what that note was for.
        if (written && running_.lost_note())
            warn(progress, outcome, "history-incomplete", *running_.lost_note());
        if (written) {
            // A clash with an existing history file makes the ledger draw another
            // id; the outcome names the session as written, so that undo finds it.
            outcome.summary.session_id = session_.id;
            progress.publish(
                Note{"session " + session_.id + " recorded (" + paths::pretty(*written) + ")"});
            return;
        }
        if (running_.held() == ledger::RunningSession::Held::InPart) {
            outcome.summary.session_id = session_.id;
            warn(progress, outcome, "history-incomplete", written.error());
            return;
        }
        warn(progress, outcome, "history-not-written", written.error());
    }

  private:
    static void warn(const Progress& progress, DeleteOutcome& outcome, std::string_view code,
                     const PalvoError& why) {
        palvo_core::Message said = about_history(code, why);
        std::string text = palvo_core::message::english(said);
        Warning warning{text};
        warning.coded = said;
        progress.publish(std::move(warning));
        outcome.warnings.push_back(std::move(text));
        outcome.warning_codes.push_back(std::move(said));
    }

    void refresh() {
        session_.started = local_rfc3339(std::chrono::system_clock::now());
        session_.logical_freed = summary_.logical_freed;
        session_.allocated_freed = summary_.allocated_freed;
        session_.removed = summary_.removed;
        session_.failed = summary_.failed;
        session_.duration_ms = elapsed_ms(start_);
    }

    const CleanSummary& summary_;
    ledger::Session session_;
    ledger::RunningSession running_{session_};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_write_ = start_;
    std::size_t written_entries_ = 0;
};

// The skip for the engine's verdict on an item: the folder that keeps it, or
// a refusal of the whitelist or the safety policy, with the verdict's reason.
DeleteOutcome::SkipDetail skip_of(const Judgement& verdict, const CleanupItem& item) {
    if (verdict.lock != palvo_core::LockReason::NotOwned)
        return {std::string(kSkipRefused), {}, verdict.said()};
    const path own = paths::normalized(item.path);
    return {std::string(kSkipFolderKeeps),
            paths::pretty(item.kind == palvo_core::ItemKind::Contents ? own : own.parent_path()),
            verdict.said()};
}

// True unless `p` is certainly not there: a status the system refuses is no "gone".
bool gone(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

DeleteOutcome::SkipDetail coded_skip(std::string_view code) {
    return {std::string(code), {}, palvo_core::message::make(code)};
}

// Why a planned item is not removed: another running deletion owns it, it is
// gone already, its path names another item than its scan judged, the
// engine's verdict, or what it holds.
std::optional<DeleteOutcome::SkipDetail> refusal_of(const Engine& engine, const Plan& plan,
                                                    const CleanupItem& item,
                                                    const fs::TrashRoots& roots) {
    if (item.lock == palvo_core::LockReason::BeingRemoved) return coded_skip(kSkipBeingRemoved);
    if (gone(item.path)) return coded_skip(kSkipAlreadyRemoved);
    const auto lies = roots.holds(item.path) ? palvo_core::model::Lies::InTrash
                                             : palvo_core::model::Lies::Elsewhere;
    if (item.scanned && palvo_core::model::changed_since(*item.scanned, item.path, lies))
        return coded_skip(kSkipChangedSinceScan);
    if (auto verdict = engine.judge(item)) return skip_of(*verdict, item);
    const auto refusal = plan.refusals.find(own_key(item.path));
    if (refusal == plan.refusals.end()) return std::nullopt;
    return refusal->second;
}

// Reports `item` as skipped, with why.
void skip(const CleanupItem& item, DeleteOutcome::SkipDetail refused, const Progress& progress,
          DeleteOutcome& outcome) {
    std::string reason = palvo_core::message::english(refused.reason);
    palvo_core::Message said{"item-skipped", {item.display_path(), refused.reason.code}};
    said.args.insert(said.args.end(), refused.reason.args.begin(), refused.reason.args.end());
    Warning warning{palvo_core::message::english(said)};
    warning.coded = std::move(said);
    progress.publish(std::move(warning));
    outcome.skipped.emplace_back(item.path, std::move(reason));
    outcome.skip_details.push_back(std::move(refused));
}

// Removes one planned item, or skips it with its reason, and counts, reports
// and notes what became of it. Answers the removal when anything of the item
// went (for the history), none when it was skipped or failed whole.
std::optional<fs::Removal> remove_one(const Engine& engine, const DeleteJob& job, const Plan& plan,
                                      const CleanupItem& item, const fs::TrashRoots& roots,
                                      const Progress& progress, const CancelToken& cancel,
                                      DeleteOutcome& outcome, Fates& fates, Record& record) {
    CleanSummary& summary = outcome.summary;
    if (auto refused = refusal_of(engine, plan, item, roots)) {
        const bool was_gone = refused->code == kSkipAlreadyRemoved;
        skip(item, std::move(*refused), progress, outcome);
        // The disk tells what became of the items inside one that was gone.
        fates.note(item, was_gone ? Fates::Fate::Failed : Fates::Fate::Refused);
        return std::nullopt;
    }

    const fs::BeforeMove before_move = [&](const fs::Trashed& moving) {
        return record.intend(item, moving);
    };
    // An item already in a Trash folder is removed for good, whatever the mode.
    if (job.mode == DeleteMode::Permanent ||
        (item.kind == palvo_core::ItemKind::Contents ? roots.is_or_holds(item.path)
                                                     : roots.holds(item.path)))
        record.intend_for_good(item);
    auto removal = fs::remove_item_with(item, job.mode, engine.policy, roots, cancel, before_move);
    // Gone between the look above and the removal, or removed by someone else
    // while this run removed it (who finished it counts it): this run neither
    // fails nor records it.
    const bool gone_meanwhile =
        !removal && (fs::is_gone_meanwhile(removal.error()) ||
                     (removal.error().kind() == palvo_core::error::ErrorKind::Io &&
                      removal.error().io_error().is_not_found() && gone(item.path)));
    if (gone_meanwhile) {
        skip(item, coded_skip(kSkipAlreadyRemoved), progress, outcome);
        fates.note(item, Fates::Fate::Failed);
        return std::nullopt;
    }
    // An item that went only in part fails, yet what went is counted and
    // recorded: a folder's contents that went to the Trash in part (undo can
    // put them back), an item copied whole into the Trash across volumes
    // that could then be removed from its place only in part (what went of
    // it lives on only in that copy, which the failure names), and a
    // permanent removal that stopped part-way.
    if (!removal || removal->failure) {
        ++summary.failed;
        const PalvoError& error = removal ? *removal->failure : removal.error();
        palvo_core::Message said = around("item-failed", {item.display_path()}, error);
        std::string text = palvo_core::message::english(said);
        Warning warning{text};
        warning.coded = said;
        progress.publish(std::move(warning));
        summary.errors.push_back(std::move(text));
        summary.error_codes.push_back(std::move(said));
        fates.note(item, Fates::Fate::Failed);
        if (!removal) return std::nullopt;
        summary.logical_freed = saturating_add(summary.logical_freed, removal->logical_freed);
        summary.allocated_freed = saturating_add(summary.allocated_freed, removal->freed);
    } else {
        summary.logical_freed = saturating_add(summary.logical_freed, item.size);
        summary.allocated_freed = saturating_add(summary.allocated_freed, item.allocated);
        ++summary.removed;
        progress.publish(Deleted{item.path, removal->freed});
        fates.note(item, Fates::Fate::Removed);
        // An item already in a Trash folder is removed for good, whatever the mode.
        if (job.mode == DeleteMode::Trash && removal->trashed.empty()) ++outcome.permanent;
        outcome.removed_paths.push_back(item.path);
    }
    return std::move(*removal);
}

// Adds the history entries of one item that went, in whole or in part.
// Why an entry whose whole copy went to the Trash is still at its place in part.
constexpr std::string_view kSourceLeft = "its place still holds what stayed of it";

std::vector<ledger::LedgerEntry> entries_of(const CleanupItem& item, const fs::Removal& removal) {
    std::vector<ledger::LedgerEntry> entries;
    // The Trash locations the removal reports are the ones it used: an
    // item already inside a Trash folder is removed for good and has none;
    // the entries of a folder's contents went one by one. Each records
    // what lies in the Trash now, so that an undo knows it again.
    const bool one_by_one = !removal.trashed.empty() && removal.trashed.front().from != item.path;
    if (!one_by_one) {
        const std::optional<path> trashed = removal.trashed.empty()
                                                ? std::nullopt
                                                : std::optional<path>(removal.trashed.front().to);
        // Removed for good in part: the entry holds what went.
        const bool in_part = removal.failure && !trashed;
        entries.push_back(ledger::LedgerEntry{
            .path = item.path,
            .kind = item.kind,
            .logical = in_part ? removal.logical_freed : item.size,
            .allocated = in_part ? removal.freed : item.allocated,
            .trash_path = trashed,
            .category = std::string(item.category.slug()),
            .identity = trashed ? ledger::Identity::of(*trashed) : std::nullopt,
            .partial = removal.failure ? std::optional<std::string>(removal.failure->message())
                                       : std::nullopt,
        });
        return entries;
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
            .partial = moved.source_left ? std::optional<std::string>(kSourceLeft) : std::nullopt,
        });
    }
    return entries;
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
    outcome.summary.mode = job.mode;
    Record record(job, ledger::new_session_id(), outcome.summary);
    if (auto started = record.start(); !started) return palvo_core::fail(started.error());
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
        const fs::TrashRoots roots = engine.trash_roots_for(item.path);
        // A Trash reached through a link would take the items where neither
        // History nor undo finds them: the run stops before anything moves.
        if (auto usable = fs::trash_usable(roots);
            !usable && job.mode == DeleteMode::Trash && n == 1) {
            record.discard();
            return palvo_core::fail(usable.error());
        }
        const auto removal =
            remove_one(engine, job, plan, item, roots, progress, cancel, outcome, fates, record);
        if (removal) record.went(entries_of(item, *removal));
        record.after_item();
    }
    fates.report(plan.nested, outcome.skipped, outcome.skip_details);
    record.finish(progress, outcome);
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
