// Summaries of history files: made from a session, kept beside its file, checked against it.
#include "core/ledger_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/fd.hpp"
#include "core/file_time.hpp"
#include "core/fs_native.hpp"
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
// Names kept to check a spent run by listing its Trash folders; a run with
// more is checked by its folders' settled status alone.
constexpr std::size_t kMaxNames = 250'000;
// Items under a spent run's names that are not its own, kept per run; with
// more the run is looked at whole.
constexpr std::size_t kMaxOthers = 64;

using detail::FileMark;
using detail::FolderMark;
using detail::name_key;
using detail::OtherItem;

// FNV-1a over the summary's text: a summary edited by hand no longer matches.
std::uint64_t check_of(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The text a summary's check was taken of, from its file's text: written
// compact with "check" added last, the file is that text with
// `,"check":<check>}` in place of its closing brace. None when the file
// does not end so.
std::optional<std::string> unchecked_text(std::string_view file, std::uint64_t check) {
    const std::string tail = ",\"check\":" + std::to_string(check) + "}";
    if (!file.ends_with(tail)) return std::nullopt;
    std::string text(file.substr(0, file.size() - tail.size()));
    text += '}';
    return text;
}

std::string summary_file_text(const Json& j) {
    auto text = json::dump_checked(j, json::Layout::Compact);
    return text ? *text : std::string();
}

FileMark mark_of_status(const struct stat& st) {
    const auto modified = file_time::modified(st);
    return FileMark{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    modified.seconds * 1'000'000'000 + modified.nanoseconds};
}

std::optional<FileMark> mark_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return mark_of_status(st);
}

// The status of whatever lies at `p`, not following a final link.
std::optional<FileMark> item_mark(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return mark_of_status(st);
}

// Keys as little-endian bytes in base64 (read_names reads them).
std::string keys_text(const std::vector<std::uint32_t>& keys) {
    std::string raw;
    raw.reserve(keys.size() * 4);
    for (const std::uint32_t k : keys)
        for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<char>(k >> shift));
    return bytes::to_base64(raw);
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
        one["settled"] = folder.settled;
        one["names"] = folder.name_count;
        Json others = Json::array();
        for (const OtherItem& other : folder.others) {
            Json item = mark_json(other.mark);
            item["name_bytes"] = bytes::to_base64(other.name);
            others.push_back(std::move(item));
        }
        one["others"] = std::move(others);
        marks.push_back(std::move(one));
    }
    j["spent_marks"] = std::move(marks);
    j["whole"] = summary.whole;
    if (summary.probe) {
        auto probe = to_json(*summary.probe);
        if (!probe) return;
        j["probe"] = std::move(*probe);
    }
    // The names' keys follow the JSON on a line of their own, when there are any.
    const bool decoded =
        std::all_of(summary.spent_marks.begin(), summary.spent_marks.end(),
                    [](const FolderMark& f) { return f.names.size() == f.name_count; });
    std::string names = summary.names_text;
    if (decoded) {
        std::vector<std::uint32_t> all;
        for (const FolderMark& folder : summary.spent_marks)
            all.insert(all.end(), folder.names.begin(), folder.names.end());
        names = keys_text(all);
    }
    j["names_check"] = check_of(names);
    const std::string body = summary_file_text(j);
    if (body.empty()) return;
    j["check"] = check_of(body);
    auto text = json::dump_checked(j, json::Layout::Compact);
    if (!text) return;
    if (!names.empty()) {
        *text += '\n';
        *text += names;
    }
    // Made again from the history file whenever it does not check: no wait for the disk.
    (void)atomic_file::write(run_file(summary.session.id, RunFile::Summary), *text,
                             atomic_file::Existing::Replace, atomic_file::Flush::Cache);
}

// A Trash folder's mark as a summary holds it; one written before names were
// kept is settled and has none.
std::optional<FolderMark> read_folder_mark(const Json& one) {
    const auto mark = read_mark(one);
    const auto folder = one.find("folder");
    if (!mark || folder == one.end() || !folder->is_string()) return std::nullopt;
    FolderMark out{folder->get<std::string>(), *mark, true, 0, {}, {}};
    if (const auto settled = one.find("settled"); settled != one.end()) {
        if (!settled->is_boolean()) return std::nullopt;
        out.settled = settled->get<bool>();
    }
    if (const auto names = one.find("names"); names != one.end()) {
        auto count = json::read_u64(*names);
        if (!count) return std::nullopt;
        out.name_count = *count;
    }
    if (const auto others = one.find("others"); others != one.end()) {
        if (!others->is_array()) return std::nullopt;
        for (const auto& item : *others) {
            const auto item_mark = read_mark(item);
            const auto name = item.find("name_bytes");
            if (!item_mark || name == item.end() || !name->is_string()) return std::nullopt;
            auto bytes = bytes::from_base64(name->get<std::string>());
            if (!bytes) return std::nullopt;
            out.others.push_back(OtherItem{std::move(*bytes), *item_mark});
        }
    }
    return out;
}

// The summary file of `id` when it was made from the history file as it is now.
std::optional<RunSummary> read_summary(std::string_view id, const FileMark& now) {
    auto text = read_file::read_regular(run_file(id, RunFile::Summary), kSummaryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text) return std::nullopt;
    // The JSON, then on a line of its own the names' keys (base64 text),
    // checked when they are read.
    const auto line_end = text->find('\n');
    const std::string_view body = std::string_view(*text).substr(0, line_end);
    if (!unicode::is_valid_utf8(body)) return std::nullopt;
    auto j = json::parse_strict(body);
    if (!j || !j->is_object()) return std::nullopt;
    const auto check = u64_of(*j, "check");
    if (!check) return std::nullopt;
    const auto checked = unchecked_text(body, *check);
    if (!checked || *check != check_of(*checked)) return std::nullopt;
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
            auto folder = read_folder_mark(one);
            if (!folder) return std::nullopt;
            out.spent_marks.push_back(std::move(*folder));
        }
    }
    if (line_end != std::string::npos) out.names_text = text->substr(line_end + 1);
    out.names_check = u64_of(*j, "names_check").value_or(check_of(""));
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

// The keys of the names `entries` not put back went to the Trash under, by
// Trash folder, sorted and unique, and how many entries that is; none with
// more than kMaxSpentFolders folders.
std::optional<std::map<fs::path, std::vector<std::uint32_t>>> trash_names(
    const std::vector<LedgerEntry>& entries, std::size_t& count) {
    std::map<fs::path, std::vector<std::uint32_t>> names;
    count = 0;
    for (const auto& e : entries) {
        if (!e.trash_path || e.restored) continue;
        names[e.trash_path->parent_path()].push_back(name_key(e.trash_path->filename().native()));
        ++count;
        if (names.size() > kMaxSpentFolders) return std::nullopt;
    }
    for (auto& [folder, keys] : names) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    return names;
}

// The status of a Trash folder as a mark holds it; none when it is not a folder.
std::optional<FileMark> folder_mark(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FileMark mark = mark_of_status(st);
    mark.size = 0;
    return mark;
}

// What a look that started at `look_ns` and found nothing of `entries` in
// the Trash leaves to check later: each Trash folder they went to (at most
// kMaxSpentFolders) with its status, settled when it had not changed for a
// while before the look, and the keys of the names looked for in it. None
// when a folder cannot be read, or there are too many to check.
std::optional<std::vector<FolderMark>> spent_marks_of(const std::vector<LedgerEntry>& entries,
                                                      std::int64_t look_ns) {
    std::size_t count = 0;
    auto names = trash_names(entries, count);
    if (!names) return std::nullopt;
    std::vector<FolderMark> out;
    for (auto& [folder, keys] : *names) {
        const auto status = folder_mark(folder.native());
        if (!status) return std::nullopt;
        FolderMark mark{folder.native(), *status, false, 0, {}, {}};
        mark.settled = mark.mark.modified_ns <= look_ns - kSettledNs;
        if (count <= kMaxNames) {
            mark.name_count = keys.size();
            mark.names = std::move(keys);
        } else if (!mark.settled) {
            return std::nullopt;
        }
        out.push_back(std::move(mark));
    }
    return out;
}

// Gives a summary made from its session, whose names are to be checked
// (not spent, marks without status), the status of each Trash folder now;
// it keeps no names when one is not a folder.
void mark_folders(RunSummary& summary) {
    if (summary.spent) return;
    for (FolderMark& m : summary.spent_marks) {
        const auto status = folder_mark(m.folder);
        if (!status) {
            summary.spent_marks.clear();
            return;
        }
        m.mark = *status;
    }
}

// True while every folder is settled and still has the status recorded.
bool marks_hold(const std::vector<FolderMark>& marks) {
    for (const FolderMark& m : marks) {
        if (!m.settled) return false;
        struct stat st {};
        if (::lstat(m.folder.c_str(), &st) != 0) return false;
        FileMark now = mark_of_status(st);
        now.size = 0;
        if (now != m.mark) return false;
    }
    return true;
}

// Reads the keys of the names of every folder of a spent run from the text
// the summary file held, once; false when they do not read or check.
bool read_names(RunSummary& summary) {
    auto& marks = summary.spent_marks;
    if (std::all_of(marks.begin(), marks.end(),
                    [](const FolderMark& m) { return m.names.size() == m.name_count; }))
        return true;
    if (check_of(summary.names_text) != summary.names_check) return false;
    const auto raw = bytes::from_base64(summary.names_text);
    std::uint64_t total = 0;
    for (const FolderMark& m : marks) total += m.name_count;
    if (!raw || raw->size() != total * 4) return false;
    std::size_t at = 0;
    for (FolderMark& m : marks) {
        m.names.clear();
        m.names.reserve(m.name_count);
        for (std::uint64_t i = 0; i < m.name_count; ++i, at += 4) {
            std::uint32_t k = 0;
            for (int b = 3; b >= 0; --b)
                k = (k << 8) | static_cast<unsigned char>((*raw)[at + static_cast<std::size_t>(b)]);
            m.names.push_back(k);
        }
        if (!std::is_sorted(m.names.begin(), m.names.end())) return false;
    }
    return true;
}

// A name of a spent run's found in one of its Trash folders (`folder`, an index).
struct Hit {
    std::size_t folder = 0;
    std::string name;
};

// Checks each Trash folder of a spent run against its listing in
// `listings` (names only, no status per entry). False when a folder keeps
// no names, could not be opened or read whole, is not the folder marked, or
// holds more of the run's names than are kept. Else `hits` holds the names
// of the run's listed there (by key) that are not recorded others
// unchanged, and each folder keeps only the others still there unchanged.
bool glance(std::vector<FolderMark>& marks, std::vector<Hit>& hits, TrashListings& listings) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
        FolderMark& m = marks[i];
        if (m.name_count == 0 || m.names.size() != m.name_count) return false;
        const TrashListings::Listing& listing = listings.of(m.folder);
        if (!listing.read || listing.device != m.mark.device || listing.inode != m.mark.inode)
            return false;
        std::vector<OtherItem> still;
        // The run's names are sorted and unique: each listed name is met once.
        for (const std::uint32_t key : m.names) {
            const auto [first, last] = listing.by_key.equal_range(key);
            for (auto it = first; it != last; ++it) {
                const std::string& listed = listing.names[it->second];
                const auto other =
                    std::find_if(m.others.begin(), m.others.end(),
                                 [&](const OtherItem& o) { return o.name == listed; });
                struct stat now {};
                if (other != m.others.end() &&
                    ::fstatat(listing.folder.get(), listed.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
                        0 &&
                    mark_of_status(now) == other->mark) {
                    still.push_back(*other);
                    continue;
                }
                hits.push_back(Hit{i, listed});
                if (hits.size() > kMaxOthers) return false;
            }
        }
        m.others = std::move(still);
    }
    return true;
}

// Looks at the run's entries whose names were hit, from its history file.
// Yes (kept as the probe) or Unknown when one answers so; else No, and each
// item hit is recorded among its folder's others with its status taken
// before the look, so that a change after it is looked at again. None when
// the history file does not read.
std::optional<InTrashNow> judge(RunSummary& summary, std::vector<FolderMark>& marks,
                                const std::vector<Hit>& hits, const TrashScope& scope) {
    std::vector<std::optional<FileMark>> before;
    std::set<std::pair<std::string, std::uint32_t>> keys;
    for (const Hit& hit : hits) {
        const fs::path folder(marks[hit.folder].folder);
        before.push_back(item_mark(folder / hit.name));
        keys.emplace(folder.native(), name_key(hit.name));
    }
    const auto session = load_session(summary.session.id);
    if (!session) return std::nullopt;
    const bool whole = restored_whole(*session);
    const auto recorded = recorded_at(*session);
    for (const LedgerEntry& e : session->entries) {
        if (!e.trash_path || e.restored || whole) continue;
        if (!keys.contains(std::pair{e.trash_path->parent_path().native(),
                                     name_key(e.trash_path->filename().native())}))
            continue;
        const InTrashNow state = look_in_trash(e, scope, recorded, whole).state;
        if (state == InTrashNow::Yes) summary.probe = e;
        if (state != InTrashNow::No) return state;
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Gone since the listing: nothing lies under that name.
        if (before[i]) marks[hits[i].folder].others.push_back(OtherItem{hits[i].name, *before[i]});
    }
    return InTrashNow::No;
}

// True when the listing of the Trash folder the entry went to, that very
// Trash folder (not one within it) on the volume the item was on, holds no
// name the volume may take for the entry's: then nothing lies where it went,
// as a look of its own would find. False when that cannot be told.
bool surely_gone(const LedgerEntry& e, const TrashScope& scope, TrashListings& listings) {
    if (!e.trash_path || e.restored) return false;
    const fs::path folder = e.trash_path->parent_path();
    if (!lies_in_trash(*e.trash_path, scope) || lies_in_trash(folder, scope)) return false;
    const TrashListings::Listing& listing = listings.of(folder.native());
    if (!listing.read || (e.identity && listing.device != e.identity->device)) return false;
    return !listing.by_key.contains(name_key(e.trash_path->filename().native()));
}

// Whether a run found spent before has anything in the Trash now, by a
// listing of its Trash folders; none when that cannot tell (see glance).
// What it finds is kept in the summary.
std::optional<bool> check_spent(RunSummary& summary, const TrashScope& scope,
                                TrashListings& listings) {
    if (!read_names(summary)) return std::nullopt;
    std::vector<FolderMark> marks = summary.spent_marks;
    std::vector<Hit> hits;
    if (!glance(marks, hits, listings)) return std::nullopt;
    if (!hits.empty()) {
        const auto state = judge(summary, marks, hits, scope);
        if (!state) return std::nullopt;
        if (*state != InTrashNow::No) {
            summary.spent = false;
            summary.spent_marks.clear();
            if (*state == InTrashNow::Unknown) summary.probe.reset();
            keep(summary);
            return true;
        }
    }
    // Nothing of the run is there. A folder that had not changed for a while
    // before its listing spares the next look its listing.
    for (FolderMark& m : marks) {
        const std::int64_t look_ns = listings.of(m.folder).taken_ns;
        struct stat st {};
        if (::lstat(m.folder.c_str(), &st) != 0) continue;
        FileMark now = mark_of_status(st);
        now.size = 0;
        if (now.device != m.mark.device || now.inode != m.mark.inode) continue;
        if (now.modified_ns > look_ns - kSettledNs) continue;
        m.mark = now;
        m.settled = true;
    }
    if (!summary.spent || marks != summary.spent_marks) {
        summary.spent = true;
        summary.spent_marks = std::move(marks);
        keep(summary);
    }
    return false;
}

}  // namespace

std::uint32_t detail::name_key(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](char c) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    };
    if (ascii) {
        // The NFKC case folding of ASCII text is its lower case; a listing
        // asks for this key of every name it holds, so no copy is made.
        for (const char c : name) add(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    } else {
        // Any volume's own matching (letter case, normalization, ignorable
        // characters) is within NFKC case folding: a coarser key only costs
        // a look at a name that is not the run's.
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
        const std::string valid = unicode::lossy_utf8(name);
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
            icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
        std::string folded;
        if (U_SUCCESS(status)) {
            const icu::UnicodeString out = fold->normalize(text, status);
            if (U_SUCCESS(status)) out.toUTF8String(folded);
        }
        // Without the folding every such name shares one key.
        if (U_FAILURE(status)) folded.clear();
        for (const char c : folded) add(c);
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

const TrashListings::Listing& TrashListings::of(const std::string& folder) {
    const auto [at, fresh] = listings_.try_emplace(folder);
    Listing& listing = at->second;
    if (!fresh) return listing;
    ++made_;
    listing.taken_ns = now_ns();
    earliest_ = std::min(earliest_.value_or(listing.taken_ns), listing.taken_ns);
    // Reached with no link on the way (which may give a descriptor only fit
    // to be a base), then opened for reading.
    const Fd base(palvo_core::fs::native::open_dir_no_links(folder));
    listing.folder.reset(base ? ::openat(base.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    struct stat st {};
    if (!listing.folder || ::fstat(listing.folder.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return listing;
    listing.device = static_cast<std::uint64_t>(st.st_dev);
    listing.inode = static_cast<std::uint64_t>(st.st_ino);
    palvo_core::fs::native::FolderReader reader(listing.folder.get());
    const char* name = nullptr;
    unsigned char type = 0;
    while (reader.next(name, type)) {
        listing.by_key.emplace(name_key(name), static_cast<std::uint32_t>(listing.names.size()));
        listing.names.emplace_back(name);
    }
    if (reader.error() != 0) {
        listing.names.clear();
        listing.by_key.clear();
        return listing;
    }
    listing.read = true;
    return listing;
}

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
    // Else the names its entries went to the Trash under, to be checked by a
    // listing of their folders (not settled: a listing always confirms).
    std::size_t count = 0;
    if (!out.spent) {
        if (auto names = trash_names(session.entries, count); names && count <= kMaxNames) {
            for (auto& [folder, keys] : *names) {
                const std::uint64_t n = keys.size();
                out.spent_marks.push_back(
                    FolderMark{folder.native(), {}, false, n, std::move(keys), {}});
            }
        }
    }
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
    out.session.incomplete = session.incomplete;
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
    if (!mark) return;
    RunSummary marked = summary;
    mark_folders(marked);
    write_summary_marked(marked, *mark);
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
        out.spent_marks.clear();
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
    mark_folders(out);
    keep(out);
    return out;
}

bool restorable(RunSummary& summary, const TrashScope& scope, Message* unknown_why) {
    TrashListings listings;
    return restorable(summary, scope, listings, unknown_why);
}

bool restorable(RunSummary& summary, const TrashScope& scope, TrashListings& listings,
                Message* unknown_why) {
    if (summary.spent) {
        if (summary.spent_marks.empty() || marks_hold(summary.spent_marks)) return false;
        // A name of the run found there that cannot be told (no probe kept)
        // is looked at below, for its cause.
        if (const auto found = check_spent(summary, scope, listings);
            found && (!*found || summary.probe))
            return *found;
    }
    std::int64_t look_ns = now_ns();
    const Session& head = summary.session;
    const bool whole = summary.whole;
    const auto recorded = recorded_at(head);
    bool unknown = false;
    auto tell = [&](const TrashLook& look, const LedgerEntry& e) {
        if (look.state != InTrashNow::Unknown || unknown) return;
        unknown = true;
        if (unknown_why != nullptr) *unknown_why = said_of(look, e);
    };
    auto may_be_there = [&](const LedgerEntry& e) {
        const TrashLook look = look_in_trash(e, scope, recorded, whole);
        tell(look, e);
        return look.state == InTrashNow::Yes;
    };
    if (std::any_of(head.entries.begin(), head.entries.end(), may_be_there)) return true;
    if (summary.probe && may_be_there(*summary.probe)) return true;
    // Not found spent yet, with the names to look for: a listing of each
    // folder may tell, without reading the history file.
    if (!summary.spent && !summary.running && !unknown && !summary.spent_marks.empty()) {
        if (const auto found = check_spent(summary, scope, listings)) return *found;
    }
    std::optional<LedgerEntry> found;
    std::optional<Session> session;
    if (summary.entry_count > head.entries.size() || summary.running) {
        session = load_session(head.id);
        if (!session) return unknown;
        const bool whole_now = restored_whole(*session);
        for (const auto& e : session->entries) {
            if (!whole_now && surely_gone(e, scope, listings)) continue;
            const TrashLook look = look_in_trash(e, scope, recorded, whole_now);
            tell(look, e);
            if (look.state == InTrashNow::Yes) {
                found = e;
                break;
            }
        }
    }
    if (summary.running) return found.has_value() || unknown;
    if (found) {
        summary.probe = std::move(found);
        summary.spent = false;
        summary.spent_marks.clear();
        keep(summary);
        return true;
    }
    // Nothing is there, or nothing can be seen now: "nothing left" is kept
    // with what a later look checks it by.
    summary.probe.reset();
    summary.spent = false;
    summary.spent_marks.clear();
    if (!unknown) {
        // What was judged by a listing stands from the time that listing began.
        look_ns = std::min(look_ns, listings.earliest().value_or(look_ns));
        if (auto marks = spent_marks_of(session ? session->entries : head.entries, look_ns)) {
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
        const TrashLook look = look_in_trash(entry, scope, recorded, false);
        if (look.state == InTrashNow::Unknown) {
            ++out.unknown;
            auto cause = std::ranges::find(out.unknown_causes, look.why,
                                           &std::pair<std::string_view, std::uint64_t>::first);
            if (cause == out.unknown_causes.end())
                out.unknown_causes.emplace_back(look.why, 1);
            else
                ++cause->second;
        }
        if (look.state != InTrashNow::Yes) continue;
        ++out.count;
        out.logical = bytes::saturating_add(out.logical, entry.logical);
        out.allocated = bytes::saturating_add(out.allocated, entry.allocated);
    }
    return out;
}

}  // namespace palvo_core::ledger
