// Summaries of history files: made from a session, kept beside its file, checked against it.
#include "core/ledger_summary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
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

// A summary holds a few entries; anything larger is not one of ours.
constexpr std::size_t kSummaryMax = 4 * 1024 * 1024;
// A run whose entries went to more Trash folders than this is never kept as spent.
constexpr std::size_t kMaxSpentFolders = 8;
// A folder changed this recently may change again within the same tick of
// its clock: its status cannot vouch for a look taken now.
constexpr std::int64_t kSettledNs = 2'000'000'000;

using detail::FileMark;
using detail::FolderMark;

// FNV-1a over the summary's text: a summary edited by hand no longer matches.
std::uint64_t check_of(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string summary_file_text(const Json& j) {
    auto text = json::dump_checked(j, json::Layout::Compact);
    return text ? *text : std::string();
}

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
    Json marks = Json::array();
    for (const FolderMark& folder : summary.spent_marks) {
        Json one = mark_json(folder.mark);
        one["folder"] = folder.folder;
        marks.push_back(std::move(one));
    }
    j["spent_marks"] = std::move(marks);
    j["whole"] = summary.whole;
    if (summary.probe) {
        auto probe = to_json(*summary.probe);
        if (!probe) return;
        j["probe"] = std::move(*probe);
    }
    const std::string body = summary_file_text(j);
    if (body.empty()) return;
    j["check"] = check_of(body);
    auto text = json::dump_checked(j, json::Layout::Compact);
    if (!text) return;
    (void)atomic_file::write(run_file(summary.session.id, RunFile::Summary), *text);
}

// The summary file of `id` when it was made from the history file as it is now.
std::optional<RunSummary> read_summary(std::string_view id, const FileMark& now) {
    auto text = read_file::read_regular(run_file(id, RunFile::Summary), kSummaryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    auto j = json::parse_strict(*text);
    if (!j || !j->is_object()) return std::nullopt;
    const auto check = u64_of(*j, "check");
    j->erase("check");
    if (!check || *check != check_of(summary_file_text(*j))) return std::nullopt;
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
    if (const auto marks = j->find("spent_marks"); marks != j->end() && marks->is_array()) {
        for (const auto& one : *marks) {
            const auto mark = read_mark(one);
            const auto folder = one.find("folder");
            if (!mark || folder == one.end() || !folder->is_string()) return std::nullopt;
            out.spent_marks.push_back(FolderMark{folder->get<std::string>(), *mark});
        }
    }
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

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The folders holding the Trash items of the entries not put back.
std::vector<fs::path> trash_folders(const std::vector<LedgerEntry>& entries) {
    std::set<fs::path> folders;
    for (const auto& e : entries) {
        if (e.trash_path && !e.restored) folders.insert(e.trash_path->parent_path());
        if (folders.size() > kMaxSpentFolders) break;
    }
    return {folders.begin(), folders.end()};
}

// The folders' status as a look that started at `look_ns` may rely on: none
// when there are too many, one cannot be read, or one changed too recently
// for its time to tell a later change apart.
std::optional<std::vector<FolderMark>> settled_marks(const std::vector<fs::path>& folders,
                                                     std::int64_t look_ns) {
    if (folders.size() > kMaxSpentFolders) return std::nullopt;
    std::vector<FolderMark> out;
    for (const auto& folder : folders) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        const auto modified = file_time::modified(st);
        const std::int64_t ns = modified.seconds * 1'000'000'000 + modified.nanoseconds;
        if (ns > look_ns - kSettledNs) return std::nullopt;
        out.push_back(
            FolderMark{folder.native(), FileMark{static_cast<std::uint64_t>(st.st_dev),
                                                 static_cast<std::uint64_t>(st.st_ino), 0, ns}});
    }
    return out;
}

// True while every folder still has the status recorded.
bool marks_hold(const std::vector<FolderMark>& marks) {
    for (const FolderMark& m : marks) {
        struct stat st {};
        if (::lstat(m.folder.c_str(), &st) != 0) return false;
        const auto modified = file_time::modified(st);
        const FileMark now{static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino), 0,
                           modified.seconds * 1'000'000'000 + modified.nanoseconds};
        if (now != m.mark) return false;
    }
    return true;
}

}  // namespace

RunSummary summarize(const Session& session) {
    RunSummary out;
    out.entry_count = session.entries.size();
    out.trash_entry_count = static_cast<std::uint64_t>(
        std::count_if(session.entries.begin(), session.entries.end(),
                      [](const LedgerEntry& e) { return e.trash_path.has_value(); }));
    out.kept = kept_freed(session);
    out.whole = restored_whole(session);
    // Nothing went to the Trash, or all was put back: no look can change that.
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
    settle(id);
    // A journal beside the file: the run is going, or was killed and could
    // not be settled; the file and its journal say what it is, no summary.
    if (exists_no_follow(journal_path(id))) {
        auto session = load_session(id);
        if (!session) return std::nullopt;
        RunSummary out = summarize(*session);
        out.running = run_going(id);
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
    if (summary.spent && (summary.spent_marks.empty() || marks_hold(summary.spent_marks)))
        return false;
    const std::int64_t look_ns = now_ns();
    const Session& head = summary.session;
    const bool whole = summary.whole;
    const auto recorded = recorded_at(head);
    bool unknown = false;
    auto may_be_there = [&](const LedgerEntry& e) {
        const InTrashNow state = look_in_trash(e, scope, recorded, whole).state;
        unknown = unknown || state == InTrashNow::Unknown;
        return state == InTrashNow::Yes;
    };
    if (std::any_of(head.entries.begin(), head.entries.end(), may_be_there)) return true;
    if (summary.probe && may_be_there(*summary.probe)) return true;
    std::optional<LedgerEntry> found;
    std::vector<fs::path> folders;
    if (summary.entry_count <= head.entries.size() && !summary.running) {
        folders = trash_folders(head.entries);
    } else {
        const auto session = load_session(head.id);
        if (!session) return unknown;
        const bool whole_now = restored_whole(*session);
        for (const auto& e : session->entries) {
            const InTrashNow state = look_in_trash(e, scope, recorded, whole_now).state;
            unknown = unknown || state == InTrashNow::Unknown;
            if (state == InTrashNow::Yes) {
                found = e;
                break;
            }
        }
        if (!found) folders = trash_folders(session->entries);
    }
    if (summary.running) return found.has_value() || unknown;
    if (found) {
        summary.probe = std::move(found);
        keep(summary);
        return true;
    }
    // Nothing is there, or nothing can be seen now: "nothing left" stands
    // only while the folders looked at keep the status they had before the look.
    summary.probe.reset();
    summary.spent = false;
    summary.spent_marks.clear();
    if (!unknown) {
        if (auto marks = settled_marks(folders, look_ns)) {
            summary.spent = true;
            summary.spent_marks = std::move(*marks);
        }
    }
    keep(summary);
    return unknown;
}

std::vector<RunSummary> list_runs(std::size_t limit) {
    std::vector<RunSummary> out;
    const auto ids = session_ids();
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
        const InTrashNow state = look_in_trash(entry, scope, recorded, false).state;
        if (state == InTrashNow::Unknown) ++out.unknown;
        if (state != InTrashNow::Yes) continue;
        ++out.count;
        out.logical = bytes::saturating_add(out.logical, entry.logical);
        out.allocated = bytes::saturating_add(out.allocated, entry.allocated);
    }
    return out;
}

}  // namespace palvo_core::ledger
