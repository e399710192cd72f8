// Summaries of history files: made from a session, kept beside its file, checked against it.
#include "core/ledger_summary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/file_time.hpp"
#include "core/json.hpp"
#include "core/ledger_running.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_core::ledger {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kSummaryExtension = ".summary";
// A summary holds a few entries; anything larger is not one of ours.
constexpr std::size_t kSummaryMax = 4 * 1024 * 1024;

using detail::FileMark;

std::optional<FileMark> mark_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto modified = file_time::modified(st);
    return FileMark{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    modified.seconds * 1'000'000'000 + modified.nanoseconds};
}

Json mark_json(const FileMark& mark) {
    Json j;
    j["device"] = mark.device;
    j["inode"] = mark.inode;
    j["size"] = mark.size;
    j["modified_ns"] = mark.modified_ns;
    return j;
}

std::optional<FileMark> read_mark(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    FileMark mark;
    for (auto [key, target] : {std::pair{"device", &mark.device}, std::pair{"inode", &mark.inode},
                               std::pair{"size", &mark.size}}) {
        const auto it = j.find(key);
        if (it == j.end()) return std::nullopt;
        auto value = json::read_u64(*it);
        if (!value) return std::nullopt;
        *target = *value;
    }
    const auto it = j.find("modified_ns");
    if (it == j.end()) return std::nullopt;
    auto value = json::read_i64(*it);
    if (!value) return std::nullopt;
    mark.modified_ns = *value;
    return mark;
}

std::optional<std::uint64_t> u64_of(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    auto value = json::read_u64(*it);
    if (!value) return std::nullopt;
    return *value;
}

bool flag_of(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

void write_summary_marked(const RunSummary& summary, const FileMark& mark) {
    auto session = to_json(summary.session);
    if (!session) return;
    Json j;
    j["file"] = mark_json(mark);
    j["session"] = std::move(*session);
    j["entry_count"] = summary.entry_count;
    j["trash_entry_count"] = summary.trash_entry_count;
    j["kept_logical_freed"] = summary.kept.logical;
    j["kept_allocated_freed"] = summary.kept.allocated;
    j["spent"] = summary.spent;
    j["whole"] = summary.whole;
    if (summary.probe) {
        auto probe = to_json(*summary.probe);
        if (!probe) return;
        j["probe"] = std::move(*probe);
    }
    auto text = json::dump_checked(j, json::Layout::Compact);
    if (!text) return;
    (void)atomic_file::write(detail::summary_path(summary.session.id), *text);
}

// The summary file of `id` when it was made from the history file as it is now.
std::optional<RunSummary> read_summary(std::string_view id, const FileMark& now) {
    auto text = read_file::read_regular(detail::summary_path(id), kSummaryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    auto j = json::parse_strict(*text);
    if (!j || !j->is_object()) return std::nullopt;
    const auto file = j->find("file");
    if (file == j->end() || read_mark(*file) != now) return std::nullopt;
    const auto stored = j->find("session");
    if (stored == j->end()) return std::nullopt;
    auto session = session_from_json(*stored);
    if (!session || session->id != id) return std::nullopt;
    RunSummary out;
    out.session = std::move(*session);
    const auto count = u64_of(*j, "entry_count");
    const auto trashed = u64_of(*j, "trash_entry_count");
    const auto logical = u64_of(*j, "kept_logical_freed");
    const auto allocated = u64_of(*j, "kept_allocated_freed");
    if (!count || !trashed || !logical || !allocated) return std::nullopt;
    out.entry_count = *count;
    out.trash_entry_count = *trashed;
    out.kept = {*logical, *allocated};
    out.spent = flag_of(*j, "spent");
    out.whole = flag_of(*j, "whole");
    if (const auto probe = j->find("probe"); probe != j->end()) {
        auto entry = entry_from_json(*probe);
        if (!entry) return std::nullopt;
        out.probe = std::move(*entry);
    }
    return out;
}

// Writes `summary` again, marked with the file it was made from.
void keep(const RunSummary& summary) {
    if (!summary.running && summary.made_from) write_summary_marked(summary, *summary.made_from);
}

bool has_unrestored_trash_entry(const Session& session) {
    if (restored_whole(session)) return false;
    return std::any_of(session.entries.begin(), session.entries.end(),
                       [](const LedgerEntry& e) { return e.trash_path && !e.restored; });
}

}  // namespace

fs::path detail::summary_path(std::string_view id) {
    return history_dir() / (std::string(id) + std::string(kSummaryExtension));
}

RunSummary summarize(const Session& session) {
    RunSummary out;
    out.entry_count = session.entries.size();
    out.trash_entry_count = static_cast<std::uint64_t>(
        std::count_if(session.entries.begin(), session.entries.end(),
                      [](const LedgerEntry& e) { return e.trash_path.has_value(); }));
    out.kept = kept_freed(session);
    out.whole = restored_whole(session);
    out.spent = !has_unrestored_trash_entry(session);
    out.session.id = session.id;
    out.session.started = session.started;
    out.session.command = session.command;
    out.session.mode = session.mode;
    out.session.logical_freed = session.logical_freed;
    out.session.allocated_freed = session.allocated_freed;
    out.session.removed = session.removed;
    out.session.failed = session.failed;
    out.session.duration_ms = session.duration_ms;
    out.session.restored = session.restored;
    const std::size_t head = std::min(session.entries.size(), kSummaryHead);
    out.session.entries.assign(session.entries.begin(),
                               session.entries.begin() + static_cast<std::ptrdiff_t>(head));
    // Entries beyond the first keep their restored mark's meaning: a session
    // marked restored whole reads so from its flag alone.
    return out;
}

void write_summary(const RunSummary& summary) {
    // Called by the writer of the file, which nobody else replaces meanwhile.
    const auto mark = mark_of(session_path(summary.session.id));
    if (mark) write_summary_marked(summary, *mark);
}

std::optional<RunSummary> load_summary(std::string_view id) {
    if (!is_session_id(id)) return std::nullopt;
    detail::settle(id);
    if (detail::run_going(id)) {
        auto session = load_session(id);
        if (!session) return std::nullopt;
        RunSummary out = summarize(*session);
        out.running = true;
        out.spent = false;
        return out;
    }
    // Marked before the file is read: a file replaced meanwhile does not match.
    const auto mark = mark_of(session_path(id));
    if (!mark) return std::nullopt;
    if (auto stored = read_summary(id, *mark)) {
        stored->made_from = mark;
        return stored;
    }
    auto session = load_session(id);
    if (!session) return std::nullopt;
    RunSummary out = summarize(*session);
    out.made_from = mark;
    keep(out);
    return out;
}

bool restorable(RunSummary& summary, const TrashScope& scope) {
    if (summary.spent) return false;
    const Session& head = summary.session;
    const bool whole = summary.whole;
    const auto recorded = recorded_at(head);
    auto in_trash_now = [&](const LedgerEntry& e) {
        return !whole && still_in_trash(e, scope, recorded);
    };
    if (std::any_of(head.entries.begin(), head.entries.end(), in_trash_now)) return true;
    if (summary.probe && in_trash_now(*summary.probe)) return true;
    if (summary.entry_count <= head.entries.size() && !summary.running) {
        summary.spent = true;
        summary.probe.reset();
        keep(summary);
        return false;
    }
    const auto session = load_session(head.id);
    if (!session) return false;
    const bool whole_now = restored_whole(*session);
    const auto found = std::find_if(
        session->entries.begin(), session->entries.end(),
        [&](const LedgerEntry& e) { return !whole_now && still_in_trash(e, scope, recorded); });
    if (found == session->entries.end()) {
        if (summary.running) return false;
        summary.spent = true;
        summary.probe.reset();
    } else {
        summary.probe = *found;
    }
    keep(summary);
    return found != session->entries.end();
}

std::vector<RunSummary> list_runs(std::size_t limit) {
    std::vector<RunSummary> out;
    const auto ids = detail::session_ids();
    for (auto it = ids.rbegin(); it != ids.rend() && out.size() < limit; ++it) {
        if (auto summary = load_summary(*it)) out.push_back(std::move(*summary));
    }
    return out;
}

InTrash in_trash(const Session& session, const TrashScope& scope) {
    InTrash out;
    if (restored_whole(session)) return out;
    const auto recorded = recorded_at(session);
    for (const auto& entry : session.entries) {
        if (!still_in_trash(entry, scope, recorded)) continue;
        ++out.count;
        out.logical = bytes::saturating_add(out.logical, entry.logical);
        out.allocated = bytes::saturating_add(out.allocated, entry.allocated);
    }
    return out;
}

}  // namespace palvo_core::ledger
