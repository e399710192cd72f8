// History files: JSON forms, session ids, writing with pruning and listing.
#include "core/ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/fd.hpp"
#include "core/file_time.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/fs_native.hpp"
#include "core/fs_refusal.hpp"
#include "core/ledger_identity.hpp"
#include "core/ledger_running.hpp"
#include "core/ledger_summary.hpp"
#include "core/message.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"

namespace palvo_core::ledger {

namespace {

namespace fs = std::filesystem;
using json::Json;

// The leading dot belongs here: `path::extension()` returns it too, so the two compare directly,
// and `session_path` can append this to an id as it stands.
constexpr std::string_view kExtension = ".json";
// How many suffixes a new session tries before giving up on a crowded second.
constexpr int kMaxSuffixDraws = 64;

// SipHash with one compression round and three finalization rounds.
std::uint64_t siphash13(const unsigned char* data, std::size_t len, std::uint64_t k0,
                        std::uint64_t k1) {
    // `b` must lie between 1 and 63, since a shift by 0 on one side would mean a shift by 64 on
    // the other, which is undefined. The calls below use 13 to 32.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    // Works on the four state words by reference. Each line uses what the lines before it left
    // there, so their order is part of the hash.
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    // Joins up to 8 bytes with the lowest first, one at a time, so the result does not depend on
    // the machine's byte order or on alignment.
    auto load_le = [](const unsigned char* p, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return m;
    };
    // The part that fills whole 8-byte words. For the 12 bytes that `session_suffix` passes this
    // is 8, which leaves 4 bytes for the last word.
    const std::size_t full = len - len % 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t m = load_le(data + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // At most 7 bytes are left over, so they never reach the top byte, which holds the length
    // modulo 256. With 12 bytes of input the top byte is 12, and even an input without leftovers
    // gets this final word.
    const std::uint64_t last =
        load_le(data + full, len - full) | (static_cast<std::uint64_t>(len & 0xFF) << 56);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Keeps the low 16 bits and pads with zeros, so the text always has four digits: 0x1000a gives
// `000a`. The digits must stay lower case, because `is_session_id` accepts no others.
std::string hex4(std::uint64_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value & 0xFFFF));
    return buffer;
}

std::string random_suffix() {
    // One engine per thread, seeded on that thread's first call, so later draws need no lock and
    // no new seed.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return hex4(engine());
}

std::string wrong(std::string_view key, std::string_view reason) {
    return "invalid `" + std::string(key) + "`: " + std::string(reason);
}

// Converts nothing: a number or a null under `key` is an error that names the key, not text made
// from the value.
std::expected<std::string, std::string> get_string(const Json& j, std::string_view key) {
    if (!j.is_string()) return std::unexpected(wrong(key, "expected a string"));
    return j.get<std::string>();
}

// Success has two forms. A missing key and a null both give an empty optional, and only a value of
// another type is an error.
std::expected<std::optional<std::string>, std::string> get_optional_string(const Json& obj,
                                                                           const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    auto text = get_string(*it, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Range and type are checked by `json::read_u64`. This adds the key to its message, so the reader
// of a damaged file learns which member is wrong.
std::expected<std::uint64_t, std::string> get_u64(const Json& j, std::string_view key) {
    auto value = json::read_u64(j);
    if (!value) return std::unexpected(wrong(key, value.error()));
    return *value;
}

// Compares with the same `wire_name` the writer uses, so the two spellings cannot drift apart. A
// value that is not a string matches nothing and ends in the error below. A new kind must be added
// to this list to be readable.
std::expected<model::ItemKind, std::string> read_kind(const Json& j) {
    for (const auto kind :
         {model::ItemKind::Path, model::ItemKind::Contents, model::ItemKind::File}) {
        if (j.is_string() && j.get<std::string>() == model::wire_name(kind)) return kind;
    }
    return std::unexpected(wrong("kind", "expected \"path\", \"contents\" or \"file\""));
}

std::expected<model::DeleteMode, std::string> read_mode(const Json& j) {
    for (const auto mode : {model::DeleteMode::Trash, model::DeleteMode::Permanent}) {
        if (j.is_string() && j.get<std::string>() == model::wire_name(mode)) return mode;
    }
    return std::unexpected(wrong("mode", "expected \"trash\" or \"permanent\""));
}

// Reads a required member with `read`, failing when it is missing.
template <class T, class F>
std::expected<T, std::string> required(const Json& obj, const char* key, F read) {
    // A member that is present but null does not count as missing. It goes on to `read`, and the
    // readers passed in this file refuse it by type.
    const auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected("missing key `" + std::string(key) + "`");
    return read(*it);
}

// Bytes that are not UTF-8 are replaced here, so this text may not lead back to the item.
// `path_bytes` supplies the exact bytes for that case.
std::string path_text(const fs::path& p) { return unicode::lossy_utf8(p.native()); }

// The exact bytes of a path whose text form lost some, in base64.
std::optional<std::string> path_bytes(const fs::path& p) {
    // Valid paths get no second form, so the base64 member appears only where the text alone could
    // not restore the path.
    if (unicode::is_valid_utf8(p.native())) return std::nullopt;
    return bytes::to_base64(p.native());
}

// A path from its text, or from the base64 of its bytes when `bytes_key` is present.
std::expected<std::optional<fs::path>, std::string> read_path(const Json& obj, const char* key,
                                                              const char* bytes_key) {
    auto text = get_optional_string(obj, key);
    if (!text) return std::unexpected(text.error());
    auto encoded = get_optional_string(obj, bytes_key);
    if (!encoded) return std::unexpected(encoded.error());
    // The bytes win when both forms are there, since the text may hold replacement characters.
    // With neither, the result is a success without a path: `entry_from_json` refuses that for
    // `path` and accepts it for `trash_path`.
    if (!*encoded) {
        if (!*text) return std::optional<fs::path>{};
        return std::optional<fs::path>(fs::path(**text));
    }
    auto raw = bytes::from_base64(**encoded);
    if (!raw) return std::unexpected(wrong(bytes_key, "expected base64 text"));
    return std::optional<fs::path>(fs::path(std::move(*raw)));
}

// These words are stored in history files, and `same_item` compares them and tests for "folder". A
// changed spelling would make recorded entries stop matching the items on disk.
std::string_view type_name(mode_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "link";
    return "other";
}

Json identity_json(const Identity& id) {
    Json j;
    j["device"] = id.device;
    j["inode"] = id.inode;
    j["type"] = id.type;
    j["size"] = id.size;
    j["modified_ns"] = id.modified_ns;
    // Values the file system did not give are left out instead of written as null. `read_identity`
    // takes both as unknown.
    if (id.born_ns) j["born_ns"] = *id.born_ns;
    if (id.generation) j["generation"] = *id.generation;
    return j;
}

// An absent or null identity is a success with nothing in it. Once the object is there, device,
// inode, size, type and modification time must all be present and well formed, or the whole entry
// is refused.
std::expected<std::optional<Identity>, std::string> read_identity(const Json& obj) {
    const auto it = obj.find("identity");
    if (it == obj.end() || it->is_null()) return std::optional<Identity>{};
    if (!it->is_object()) return std::unexpected(wrong("identity", "expected an object"));
    Identity id;
    // Each key is paired with the address of the field it fills, so one loop reads all three and
    // stops at the first bad one.
    for (auto [key, target] : {std::pair{"device", &id.device}, std::pair{"inode", &id.inode},
                               std::pair{"size", &id.size}}) {
        auto value =
            required<std::uint64_t>(*it, key, [key](const Json& v) { return get_u64(v, key); });
        if (!value) return std::unexpected(value.error());
        *target = *value;
    }
    auto type =
        required<std::string>(*it, "type", [](const Json& v) { return get_string(v, "type"); });
    if (!type) return std::unexpected(type.error());
    id.type = std::move(*type);
    // Read as signed, because a time before 1970 is a negative number of nanoseconds.
    auto modified = required<std::int64_t>(
        *it, "modified_ns", [](const Json& v) -> std::expected<std::int64_t, std::string> {
            auto value = json::read_i64(v);
            if (!value) return std::unexpected(wrong("modified_ns", value.error()));
            return *value;
        });
    if (!modified) return std::unexpected(modified.error());
    id.modified_ns = *modified;
    if (const auto born = it->find("born_ns"); born != it->end() && !born->is_null()) {
        auto value = json::read_i64(*born);
        if (!value) return std::unexpected(wrong("born_ns", value.error()));
        id.born_ns = *value;
    }
    if (const auto gen = it->find("generation"); gen != it->end() && !gen->is_null()) {
        auto value = get_u64(*gen, "generation");
        if (!value) return std::unexpected(value.error());
        id.generation = *value;
    }
    return std::optional<Identity>(std::move(id));
}

// Seconds since 1970 UTC of RFC 3339 text ("2024-05-01T10:00:00+02:00", "...Z").
std::optional<std::int64_t> instant_of(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, consumed = 0;
    // `sscanf` needs a terminating null, which a view does not promise.
    const std::string owned(text);
    // `%n` does not count towards the six fields, so its value is checked apart. The length of 19
    // refuses shortened fields that `%2d` would accept, such as month `5` for `05`, and makes the
    // `substr(19)` below valid.
    if (std::sscanf(owned.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    // A fraction of a second is skipped, not rounded, so the result is the whole second in which
    // the instant lies.
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    // The offset is what local time is ahead of UTC, so it is subtracted at the end:
    // `10:00:00+02:00` gives 7200 and ends as 08:00 UTC. Text without a zone is refused.
    std::int64_t offset = 0;
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else {
        int oh = 0, om = 0;
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':')
            return std::nullopt;
        const std::string zone(rest.substr(1));
        if (std::sscanf(zone.c_str(), "%2d:%2d", &oh, &om) != 2) return std::nullopt;
        offset = (rest[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
    using namespace std::chrono;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // `date.ok()` refuses days the calendar lacks, such as 30 February. Second 60 is let through
    // for leap seconds and counts as the first second of the next minute.
    if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    const auto midnight = sys_days(date).time_since_epoch();
    return duration_cast<seconds>(midnight).count() + h * 3600 + mi * 60 + sec - offset;
}

// The history files of the folder, sorted by path (oldest id first); none when
// the folder cannot be listed.
std::vector<fs::path> history_files(const fs::path& folder) {
    std::vector<fs::path> out;
    auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links,
                                            palvo_core::folder::MountPoints::LeftOutBelow);
    if (!listing) return out;
    for (const auto& entry : listing->entries) {
        fs::path p = folder / entry.name;
        // Only the extension is checked, so files with other names may be in the list.
        // `session_ids` filters them by form, and `read_file` refuses a name that differs from the
        // id inside.
        if (p.extension() == kExtension) out.push_back(std::move(p));
    }
    // Ids start with a stamp of fixed width, year first, so comparing bytes compares times.
    // `prune_history` and `load_sessions` depend on this order.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

// Every failure gives the same empty result, be it a missing file, a link, one that is too large
// or one that does not parse. Callers leave such a file out of their results.
std::optional<Session> read_file(const fs::path& file) {
    auto text = palvo_core::read_file::read_regular(file, palvo_core::read_file::kHistoryMax,
                                                    palvo_core::read_file::LinkPolicy::NoFollow);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    auto session = read_session(*text);
    // A file renamed by hand must not stand for the session it names inside.
    if (!session || session->id != file.stem().native()) return std::nullopt;
    // A run that is going, or was killed, lists the moves its journal
    // confirms; a journal that cannot be read whole may lack some.
    if (!add_journal(*session)) session->incomplete = true;
    return std::move(*session);
}

}  // namespace

// The first 16 characters are the date, the time and the second dash, so only the four suffix
// digits change: `20240501-100000-ab12` keeps `20240501-100000-`. The new id sorts within the same
// second.
std::string redraw_session_id(std::string_view id) {
    return std::string(id.substr(0, 16)) + random_suffix();
}

// Keeps the order of `history_files`, oldest name first, which `prune_history` needs to remove
// from the right end.
std::vector<std::string> session_ids() {
    std::vector<std::string> out;
    for (const auto& file : history_files(history_dir())) {
        std::string id = file.stem().native();
        if (is_session_id(id)) out.push_back(std::move(id));
    }
    return out;
}

namespace {

// The ids of runs that left files beside the history files (a lock, a
// journal, a summary, an undo's mark) but no history file: a kill while a run
// started, or while pruning removed one.
std::vector<std::string> stray_runs(const fs::path& folder) {
    std::vector<std::string> out;
    auto listing = palvo_core::folder::list(folder, palvo_core::folder::Follow::Links,
                                            palvo_core::folder::MountPoints::LeftOutBelow);
    if (!listing) return out;
    for (const auto& entry : listing->entries) {
        const fs::path name(entry.name);
        const std::string id = name.stem().native();
        const std::string extension = name.extension().native();
        if (extension == kExtension || !is_session_id(id)) continue;
        // The whole file name must match one that `run_file` builds for this id. An id as the stem
        // is not enough, so a user's `<id>.txt` is not taken for part of a run unless a run file
        // has that name.
        const bool ours =
            std::any_of(std::begin(kRunFiles), std::end(kRunFiles), [&](RunFile which) {
                return run_file(id, which).filename() == name && which != RunFile::History;
            });
        // A run may have left several files, and its id must be listed once.
        if (!ours || std::find(out.begin(), out.end(), id) != out.end()) continue;
        struct stat st {};
        // `lstat` lets a link with that name count as present, even one that leads nowhere. Only
        // ENOENT proves the history file is absent. After any other error the run is left alone.
        if (::lstat((folder / (id + std::string(kExtension))).c_str(), &st) != 0 && errno == ENOENT)
            out.push_back(id);
    }
    return out;
}

}  // namespace

// Names are local times: a clock put back can give a new run an older name,
// which is why the run just written stays whatever its name. What a run has
// left in the Trash does not keep it: `history_keep` is the user's bound.
void prune_history(std::string_view kept, Kept how) {
    const settings::Loaded loaded = settings::Settings::load();
    // Without readable settings the user's bound is unknown, and pruning by a default could remove
    // runs they meant to keep.
    if (loaded.unreadable) return;
    // A setting of 0 is treated as 1, so the bound never falls below one run.
    const std::uint64_t keep = std::max<std::uint64_t>(loaded.settings.history_keep, 1);
    const std::vector<std::string> ids = session_ids();
    // An older run put back stays beside the newest ones, not in place of one.
    const bool beside = how == Kept::Beside && std::find(ids.begin(), ids.end(), kept) != ids.end();
    // `beside` is true only when `kept` was found, so this cannot drop below zero. With 5 ids and
    // a bound of 3, two are in excess. If one of the 5 is an older run put back, 4 count and one
    // is in excess.
    const std::size_t counted = ids.size() - (beside ? 1 : 0);
    std::uint64_t excess = counted > keep ? counted - keep : 0;
    for (const auto& id : ids) {
        if (excess == 0) break;
        // Skipping `kept` does not use up the excess. With a bound of 1 and `kept` the older of
        // two names, the loop goes on and takes the other run instead.
        if (id == kept) continue;
        // Past the newest ones by name: a run whose lock is held (going,
        // starting or being put back) stays beside them, in no newer run's
        // place, until a write after its lock ended.
        --excess;
        // `Held` means that this call got the lock. The lock object lives to the end of the loop
        // body, so it still exists while the files are removed. A lock that is refused is not
        // waited for.
        const RunLock lock = lock_run(id, LockWait::Refuse);
        if (lock.state == LockState::Held) remove_run_files(id);
    }
    // Runs after the loop and lists the folder afresh, so it also sees what an earlier pruning
    // left behind when it was cut short.
    for (const auto& id : stray_runs(history_dir())) remove_stray_run(id);
}

Result<fs::path> record_session(Session& session, WriteMode mode, Kept how) {
    // Comes first because it may give the session another id when the name is taken. The summary
    // and the pruning below must use that final id, and neither happens when the write failed.
    auto written = write_session(session, mode);
    if (!written) return written;
    write_summary(summarize(session));
    prune_history(session.id, how);
    return written;
}

Sameness Identity::same_item(const Identity& now, std::optional<std::int64_t> recorded_s) const {
    // All three must agree, since an inode number has a meaning only within its device. Beyond
    // this point the question is whether the inode was freed and given to a new item.
    const bool same_entry = now.type == type && now.device == device && now.inode == inode;
    if (!same_entry) return Sameness::NotSame;
    // An inode handed out again gets another generation where one is kept.
    if (generation && now.generation && *now.generation != *generation) return Sameness::NotSame;
    // What could tell a new entry on this inode from the item, had it changed.
    const bool told = (born_ns && now.born_ns) || (generation && now.generation);
    // For anything but a folder, an equal size and modification time settle it. If either changed,
    // the answer is `NotSame` where both sides have a birth time or both a generation, and
    // `CannotTell` where there is no such value to go by.
    if (type != "folder") {
        if (now.size == size && now.modified_ns == modified_ns) return Sameness::Same;
        return told ? Sameness::NotSame : Sameness::CannotTell;
    }
    // A folder's size and modification time change as entries come and go, so the birth time
    // decides. If it was recorded but cannot be read now, the answer stays open.
    if (born_ns) {
        if (!now.born_ns) return Sameness::CannotTell;
        return *now.born_ns == *born_ns ? Sameness::Same : Sameness::NotSame;
    }
    // `started` keeps whole seconds: a folder of the run was born before the
    // second after it.
    if (now.born_ns && recorded_s && *now.born_ns >= (*recorded_s + 1) * 1'000'000'000)
        return Sameness::NotSame;
    // Device, inode and type alone a reused inode fakes.
    if (generation) return now.generation ? Sameness::Same : Sameness::CannotTell;
    // With no birth time or generation recorded, an unchanged modification time is the last sign
    // of the same folder. A changed one proves nothing, because adding or removing an entry
    // changes it too.
    return now.modified_ns == modified_ns ? Sameness::Same : Sameness::CannotTell;
}

std::optional<std::int64_t> recorded_at(const Session& session) {
    // Empty when `started` does not parse, in which case `same_item` leaves out its comparison
    // with the start of the run.
    return instant_of(session.started);
}

Message no_session_named(std::string_view id) {
    // Up to `kIdShown` bytes the id is shown whole. Past this line the id is longer than that, so
    // `id[cut]` below is within the text.
    if (id.size() <= kIdShown) return message::make("no-history-session", unicode::lossy_utf8(id));
    // Cut at a character's start, so that the text shown stays UTF-8.
    std::size_t cut = kIdShown;
    while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
    return message::make("no-history-session", unicode::lossy_utf8(id.substr(0, cut)) + "…");
}

std::optional<Identity> Identity::of(const fs::path& p) {
    struct stat st {};
    // `lstat` describes a link itself and not its target, which fits an identity meant for the
    // entry at this path.
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    Identity id{
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .type = std::string(type_name(st.st_mode)),
        .size = static_cast<std::uint64_t>(st.st_size),
    };
    // The time of a link would be its target's.
    if (!S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto modified = fs::last_write_time(p, ec);
        // The item can vanish between the two calls. A half-filled identity would later be
        // compared as if it were complete, so none is returned.
        if (ec) return std::nullopt;
        // The epoch of `file_clock` is up to the library. Converting to system time first makes
        // the stored number count from 1970.
        const auto since = std::chrono::file_clock::to_sys(modified).time_since_epoch();
        id.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    }
    // A file system without birth times leaves the field empty and the rest of the identity
    // stands. `same_item` then falls back on its other signs.
    if (const auto born = file_time::born(p, file_time::Follow::NoLinks)) {
        id.born_ns = born->seconds * 1'000'000'000 + static_cast<std::int64_t>(born->nanoseconds);
    }
    if (!S_ISLNK(st.st_mode)) id.generation = file_generation(p, st);
    return id;
}

Result<Json> to_json(const LedgerEntry& entry) {
    Json j;
    j["path"] = path_text(entry.path);
    j["kind"] = model::wire_name(entry.kind);
    j["logical"] = entry.logical;
    j["allocated"] = entry.allocated;
    // `trash_path` and `category` are written as null when empty, while the members added further
    // down are left out altogether.
    j["trash_path"] = entry.trash_path ? Json(path_text(*entry.trash_path)) : Json(nullptr);
    j["category"] = entry.category ? Json(*entry.category) : Json(nullptr);
    if (auto raw = path_bytes(entry.path)) j["path_bytes"] = std::move(*raw);
    if (entry.trash_path) {
        if (auto raw = path_bytes(*entry.trash_path)) j["trash_path_bytes"] = std::move(*raw);
    }
    if (entry.identity) j["identity"] = identity_json(*entry.identity);
    if (entry.restored) j["restored"] = true;
    if (entry.partial) j["partial"] = *entry.partial;
    // The text made here is thrown away: this is a trial that finds strings which are not UTF-8,
    // such as a bad category. Paths have already been made valid by `path_text`.
    if (auto checked = json::dump_checked(j, json::Layout::Compact); !checked) {
        return fail(PalvoError::other(checked.error()));
    }
    return j;
}

Result<Json> to_json(const Session& session) {
    Json j;
    j["id"] = session.id;
    j["started"] = session.started;
    j["command"] = session.command;
    j["mode"] = model::wire_name(session.mode);
    j["logical_freed"] = session.logical_freed;
    j["allocated_freed"] = session.allocated_freed;
    j["removed"] = session.removed;
    j["failed"] = session.failed;
    Json entries = Json::array();
    for (const auto& entry : session.entries) {
        auto e = to_json(entry);
        // The first entry that cannot be written fails the whole session, so no file is written
        // that silently lacks one.
        if (!e) return e;
        entries.push_back(std::move(*e));
    }
    j["entries"] = std::move(entries);
    j["duration_ms"] = session.duration_ms;
    j["restored"] = session.restored;
    if (session.incomplete) j["incomplete"] = true;
    // Writing once refuses text that is not UTF-8 with the writer's message.
    if (auto checked = json::dump_checked(j, json::Layout::Compact); !checked) {
        return fail(PalvoError::other(checked.error()));
    }
    return j;
}

namespace {

// Turns the writer's plain message into a `PalvoError`, so that callers see one error type for
// both steps.
Result<std::string> dump(const Json& j, json::Layout layout) {
    auto text = json::dump_checked(j, layout);
    if (!text) return fail(PalvoError::other(text.error()));
    return std::move(*text);
}

}  // namespace

Result<std::string> to_pretty_json(const Session& session) {
    auto j = to_json(session);
    if (!j) return fail(j.error());
    return dump(*j, json::Layout::Pretty);
}

Result<std::string> to_compact_json(const Session& session) {
    auto j = to_json(session);
    if (!j) return fail(j.error());
    return dump(*j, json::Layout::Compact);
}

Result<std::string> to_compact_json(const std::vector<Session>& sessions) {
    Json list = Json::array();
    // One session that cannot be written fails the whole list. No sessions at all give `[]`.
    for (const auto& session : sessions) {
        auto j = to_json(session);
        if (!j) return fail(j.error());
        list.push_back(std::move(*j));
    }
    return dump(list, json::Layout::Compact);
}

std::expected<LedgerEntry, std::string> entry_from_json(const Json& j) {
    if (!j.is_object()) return std::unexpected("an entry must be an object");
    LedgerEntry e;
    // Checked apart because `read_path` treats a missing key like a null. A null `path` passes
    // here and fails below with another message, unless `path_bytes` supplies the path.
    if (!j.contains("path")) return std::unexpected("missing key `path`");
    auto path = read_path(j, "path", "path_bytes");
    if (!path) return std::unexpected(path.error());
    if (!*path) return std::unexpected(wrong("path", "expected a string"));
    e.path = std::move(**path);
    auto kind = required<model::ItemKind>(j, "kind", read_kind);
    if (!kind) return std::unexpected(kind.error());
    e.kind = *kind;
    for (auto [key, target] :
         {std::pair{"logical", &e.logical}, std::pair{"allocated", &e.allocated}}) {
        auto value =
            required<std::uint64_t>(j, key, [key](const Json& v) { return get_u64(v, key); });
        if (!value) return std::unexpected(value.error());
        *target = *value;
    }
    // Missing and null both mean that no place in the Trash is recorded, so neither is an error.
    auto trash = read_path(j, "trash_path", "trash_path_bytes");
    if (!trash) return std::unexpected(trash.error());
    e.trash_path = std::move(*trash);
    auto category = get_optional_string(j, "category");
    if (!category) return std::unexpected(category.error());
    e.category = std::move(*category);
    auto identity = read_identity(j);
    if (!identity) return std::unexpected(identity.error());
    e.identity = std::move(*identity);
    // A missing or null member leaves the default in place. Any other value must be a real
    // boolean, so 1 or "true" is refused.
    if (const auto restored = j.find("restored"); restored != j.end() && !restored->is_null()) {
        if (!restored->is_boolean())
            return std::unexpected(wrong("restored", "expected true or false"));
        e.restored = restored->get<bool>();
    }
    auto partial = get_optional_string(j, "partial");
    if (!partial) return std::unexpected(partial.error());
    e.partial = std::move(*partial);
    return e;
}

// Reads what `to_json` wrote and stops at the first bad member, so a session is returned whole or
// not at all. Keys it does not know are ignored.
std::expected<Session, std::string> session_from_json(const Json& j) {
    if (!j.is_object()) return std::unexpected("a session must be a JSON object");
    Session s;
    for (auto [key, target] : {std::pair{"id", &s.id}, std::pair{"started", &s.started},
                               std::pair{"command", &s.command}}) {
        auto value =
            required<std::string>(j, key, [key](const Json& v) { return get_string(v, key); });
        if (!value) return std::unexpected(value.error());
        *target = std::move(*value);
    }
    auto mode = required<model::DeleteMode>(j, "mode", read_mode);
    if (!mode) return std::unexpected(mode.error());
    s.mode = *mode;
    for (auto [key, target] :
         {std::pair{"logical_freed", &s.logical_freed},
          std::pair{"allocated_freed", &s.allocated_freed}, std::pair{"removed", &s.removed},
          std::pair{"failed", &s.failed}, std::pair{"duration_ms", &s.duration_ms}}) {
        auto value =
            required<std::uint64_t>(j, key, [key](const Json& v) { return get_u64(v, key); });
        if (!value) return std::unexpected(value.error());
        *target = *value;
    }
    const auto entries = j.find("entries");
    if (entries == j.end()) return std::unexpected("missing key `entries`");
    if (!entries->is_array()) return std::unexpected(wrong("entries", "expected an array"));
    // Entries keep their order in the file. One that cannot be read refuses the session, since a
    // shortened list would look complete.
    for (const auto& item : *entries) {
        auto entry = entry_from_json(item);
        if (!entry) return std::unexpected(entry.error());
        s.entries.push_back(std::move(*entry));
    }
    // The key may be absent, but unlike the `restored` of an entry it may not be null: null is not
    // a boolean and is refused.
    if (const auto restored = j.find("restored"); restored != j.end()) {
        if (!restored->is_boolean())
            return std::unexpected(wrong("restored", "expected true or false"));
        s.restored = restored->get<bool>();
    }
    if (const auto incomplete = j.find("incomplete"); incomplete != j.end()) {
        if (!incomplete->is_boolean())
            return std::unexpected(wrong("incomplete", "expected true or false"));
        s.incomplete = incomplete->get<bool>();
    }
    return s;
}

std::expected<Session, std::string> read_session(std::string_view text) {
    // Refuses duplicate keys and too deep nesting before any member is looked at, so
    // `session_from_json` never has to choose between two values for a key.
    auto j = json::parse_strict(text);
    if (!j) return std::unexpected(j.error());
    return session_from_json(*j);
}

fs::path history_dir() { return settings::Settings::state_dir() / "history"; }

// Puts the id into the path unchecked. `load_session` and `write_session` call `is_session_id`
// first, and a new caller with an id from outside must do the same.
fs::path session_path(std::string_view id) {
    return history_dir() / (std::string(id) + std::string(kExtension));
}

// The form is 8 digits, a dash, 6 digits, a dash and 4 lower-case hex digits, 20 characters in
// all: `20240501-100000-0a3f` passes and `20240501-100000-0A3F` does not. No slash or dot can
// pass, so the id stays a single file name. The digits are not checked as a calendar date.
bool is_session_id(std::string_view id) {
    if (id.size() != 20 || id[8] != '-' || id[15] != '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 15) continue;
        const bool digit = c >= '0' && c <= '9';
        if (i < 15 ? !digit : !(digit || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Lays the time out as 12 bytes, 8 of seconds and 4 of nanoseconds, lowest first, so the same
// instant gives the same suffix on any machine. Two runs with equal times therefore collide, which
// `write_session` settles by drawing at random.
std::string session_suffix(std::int64_t secs, std::uint32_t nanos) {
    std::array<unsigned char, 12> bytes{};
    const auto s = static_cast<std::uint64_t>(secs);
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(s >> (8 * i));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(nanos >> (8 * i));
    return hex4(siphash13(bytes.data(), bytes.size(), 0, 0));
}

std::string new_session_id(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // Rounds down instead of towards zero, so the nanoseconds are never negative: a quarter second
    // before 1970 gives -1 second and 750,000,000 nanoseconds.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    // Gives 15 characters for a four-digit year, and with the dash and suffix added the 20 that
    // `is_session_id` requires. The stamp is local time, while the suffix is made from the UTC
    // seconds.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + "-" +
           session_suffix(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

Result<fs::path> write_session(Session& session, WriteMode mode) {
    // Checked before the folder is made, because the id becomes the file name and
    // `redraw_session_id` relies on its fixed layout.
    if (!is_session_id(session.id))
        return fail(PalvoError::other("invalid session id `" + session.id + "`"));
    const fs::path folder = history_dir();
    std::error_code ec;
    // A folder that already exists is not an error here, so this can run before each write.
    fs::create_directories(folder, ec);
    if (ec)
        return fail(palvo_core::fs::own_folder_failure(
            folder, PalvoError::io(folder, error::IoError::from_error_code(ec))));

    // A new session must not overwrite another one that drew the same id, so an existing file
    // makes the write fail. Other writes update a session in place.
    const auto existing =
        mode == WriteMode::New ? atomic_file::Existing::Keep : atomic_file::Existing::Replace;
    for (int draw = 0;; ++draw) {
        // Built anew in each round, because the id is part of the text and `read_file` refuses a
        // file whose inner id differs from its name.
        auto text = to_pretty_json(session);
        if (!text) return fail(text.error());
        const fs::path file = session_path(session.id);
        auto written = atomic_file::write(file, *text, existing);
        if (written) return file;
        const PalvoError& e = written.error();
        // The kind is tested first, as only an I/O error is asked for its error number. EEXIST
        // means the name is taken, and any other failure ends the loop at once.
        const bool taken = e.kind() == error::ErrorKind::Io && e.io_error().errnum() == EEXIST;
        if (!taken || draw + 1 >= kMaxSuffixDraws)
            return fail(palvo_core::fs::own_folder_failure(folder, e));
        // Changes the caller's session, so after a success its id matches the file. `draw` runs
        // from 0 to 63, which makes 64 attempts with at most 63 new suffixes.
        session.id = redraw_session_id(session.id);
    }
}

// An id of the wrong form gives the same empty result as a missing or unreadable file, and no path
// is built from it.
std::optional<Session> load_session(std::string_view id) {
    if (!is_session_id(id)) return std::nullopt;
    return read_file(session_path(id));
}

std::vector<Session> load_sessions(std::size_t limit, ListingStats* stats) {
    std::vector<Session> sessions;
    if (limit == 0) return sessions;
    // A readable session is named after its id, so the names give the order:
    // the newest files are read first, and reading stops at the limit.
    auto files = history_files(history_dir());
    // The limit counts sessions, not files. With a limit of 2 and an unreadable newest file, three
    // files are read and the two after it are returned.
    for (auto it = files.rbegin(); it != files.rend() && sessions.size() < limit; ++it) {
        // Counts attempts, including files that turn out unreadable. The counter is added to and
        // not reset, so the caller sets its starting value.
        if (stats != nullptr) ++stats->files_read;
        if (auto session = read_file(*it)) sessions.push_back(std::move(*session));
    }
    return sessions;
}

}  // namespace palvo_core::ledger
