// The deletion routine: re-checks, removal, progress, the history session, and undo.
#include "engine/delete.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"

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

std::string key_of(const std::vector<paths::Part>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        key += parts[i].key;
        key.push_back('\0');
    }
    return key;
}

// The locked items of a job, found from any folder at or above them. Removing
// such a folder would take the locked item with it, whatever its lock says.
class LockedBelow {
  public:
    explicit LockedBelow(const std::vector<CleanupItem>& items) {
        for (const auto& item : items) {
            if (!item.lock) continue;
            const auto parts = paths::parts(item.path);
            for (std::size_t n = 1; n <= parts.size(); ++n)
                by_key_.try_emplace(key_of(parts, n), item.display_path());
        }
    }

    // The display path of a locked item at or below `p`, if there is one.
    [[nodiscard]] std::optional<std::string> find(const path& p) const {
        if (by_key_.empty()) return std::nullopt;
        const auto parts = paths::parts(p);
        auto hit = by_key_.find(key_of(parts, parts.size()));
        if (hit == by_key_.end()) return std::nullopt;
        return hit->second;
    }

  private:
    std::unordered_map<std::string, std::string> by_key_;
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
    auto chosen = job.removable();
    if (chosen.empty()) return palvo_core::fail(PalvoError::nothing_to_do());
    // An item that holds a locked item is refused below; what else was chosen
    // inside it must then stand on its own instead of going with it.
    const LockedBelow locked(job.items);
    std::vector<CleanupItem> items;
    std::vector<CleanupItem> holders;
    for (auto& item : chosen) (locked.find(item.path) ? holders : items).push_back(std::move(item));
    drop_nested_duplicates(items);
    if (!holders.empty()) {
        std::move(holders.begin(), holders.end(), std::back_inserter(items));
        std::stable_sort(items.begin(), items.end(),
                         [](const CleanupItem& a, const CleanupItem& b) {
                             return path_order_less(a.path, b.path);
                         });
    }

    progress.publish(Phase{"delete", "removing approved items"});
    progress.tick(0, items.size(), std::nullopt);

    DeleteOutcome outcome;
    CleanSummary& summary = outcome.summary;
    summary.session_id = ledger::new_session_id();
    summary.mode = job.mode;
    const auto start = std::chrono::steady_clock::now();
    std::vector<ledger::LedgerEntry> entries;

    for (std::size_t n = 1; n <= items.size(); ++n) {
        const CleanupItem& item = items[n - 1];
        if (cancel.is_cancelled()) {
            progress.publish(Warning{"cancelled — the items already removed stay removed"});
            break;
        }
        progress.tick(n, items.size(), item.path);

        auto reason = engine.block_reason(item);
        if (!reason) {
            if (auto inner = locked.find(item.path)) reason = "contains a locked item: " + *inner;
        }
        if (reason) {
            progress.publish(Warning{item.display_path() + " — " + *reason});
            outcome.skipped.emplace_back(item.path, std::move(*reason));
            continue;
        }

        auto removal = fs::remove_item_with(item, job.mode, engine.policy,
                                            engine.trash_roots_for(item.path), cancel);
        // A folder's contents that went to the Trash only in part fail, yet
        // what went is recorded, so that undo can put it back.
        if (!removal || removal->failure) {
            ++summary.failed;
            const PalvoError& error = removal ? *removal->failure : removal.error();
            std::string text = item.display_path() + ": " + error.message();
            progress.publish(Warning{text});
            summary.errors.push_back(std::move(text));
            if (!removal) continue;
        } else {
            summary.logical_freed = saturating_add(summary.logical_freed, item.size);
            summary.allocated_freed = saturating_add(summary.allocated_freed, item.allocated);
            ++summary.removed;
            progress.publish(Deleted{item.path, removal->freed});
        }
        // The Trash locations the removal reports are the ones it used: an
        // item already inside a Trash folder is removed for good and has none;
        // the entries of a folder's contents went one by one.
        const bool one_by_one =
            !removal->trashed.empty() && removal->trashed.front().from != item.path;
        if (!one_by_one) {
            entries.push_back(ledger::LedgerEntry{
                .path = item.path,
                .kind = item.kind,
                .logical = item.size,
                .allocated = item.allocated,
                .trash_path = removal->trashed.empty()
                                  ? std::nullopt
                                  : std::optional<path>(removal->trashed.front().to),
                .category = std::string(item.category.slug()),
            });
            continue;
        }
        for (const auto& moved : removal->trashed) {
            entries.push_back(ledger::LedgerEntry{
                .path = moved.from,
                .kind = moved.kind,
                .logical = moved.logical,
                .allocated = moved.allocated,
                .trash_path = moved.to,
                .category = std::string(item.category.slug()),
            });
        }
    }

    if (entries.empty()) return outcome;

    ledger::Session session{
        .id = *summary.session_id,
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
        progress.publish(Warning{"could not write history: " + written.error().message()});
    }
    return outcome;
}

Result<ledger::RestoreCounts> restore_session(std::string_view id) {
    return restore_session(id, ledger::TrashScope::current());
}

Result<ledger::RestoreCounts> restore_session(std::string_view id,
                                              const ledger::TrashScope& scope) {
    auto session = ledger::load_session(id);
    if (!session)
        return palvo_core::fail(PalvoError::other("no history session named " + std::string(id)));
    return ledger::restore(*session, scope);
}

}  // namespace palvo_engine::delete_
