// The history record of a run while it goes: its lock, checkpoints, the journal of removals, and
// the reading and settling of a journal a killed run left.
#include "core/ledger_running.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/ledger_summary.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_core::ledger {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The journal's own marks beside an entry's keys.
constexpr const char* kCopiedKey = "copied";  // a whole copy is in the Trash
constexpr const char* kDoneKey = "done";      // a permanent removal that is over

// Why a listed entry went only in part, when the run's end did not say.
constexpr std::string_view kCopyStayed = "its place still holds what stayed of it";
constexpr std::string_view kCutShort = "the run ended while it was being removed";

void count_in(Session& session, LedgerEntry entry) {
    session.logical_freed = bytes::saturating_add(session.logical_freed, entry.logical);
    session.allocated_freed = bytes::saturating_add(session.allocated_freed, entry.allocated);
    ++session.removed;
    session.entries.push_back(std::move(entry));
}

// The journal's lines as entries with their marks; lines that do not read are passed over.
struct Line {
    LedgerEntry entry;
    bool copied = false;
    bool done = false;
};
std::vector<Line> journal_lines(std::string_view id) {
    std::vector<Line> out;
    auto text = read_file::read_regular(journal_path(id), read_file::kHistoryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text) return out;
    for (const auto line : unicode::lines(*text)) {
        if (!unicode::is_valid_utf8(line)) continue;
        auto j = json::parse_strict(line);
        if (!j || !j->is_object()) continue;
        auto entry = entry_from_json(*j);
        if (!entry) continue;
        auto flag = [&](const char* key) {
            const auto it = j->find(key);
            return it != j->end() && it->is_boolean() && it->get<bool>();
        };
        out.push_back(Line{std::move(*entry), flag(kCopiedKey), flag(kDoneKey)});
    }
    return out;
}

// What became of an item noted before its permanent removal, by what is at its place now.
enum class Left { No, Whole, InPart };
Left left_place(const LedgerEntry& noted) {
    const auto now = Identity::of(noted.path);
    if (!now) return exists_no_follow(noted.path) ? Left::No : Left::Whole;
    const Identity& was = *noted.identity;
    const bool same = now->device == was.device && now->inode == was.inode &&
                      now->type == was.type && (!was.born_ns || now->born_ns == was.born_ns);
    if (!same) return Left::Whole;
    // Removing what a folder holds changes its time; a file that is still
    // there whole did not go.
    return now->modified_ns != was.modified_ns && was.type == "folder" ? Left::InPart : Left::No;
}

}  // namespace

fs::path journal_path(std::string_view id) {
    return history_dir() / (std::string(id) + std::string(detail::kJournalExtension));
}

Result<void> RunningSession::start() {
    auto written = write_session(session_, WriteMode::New);
    if (!written) return fail(written.error());
    auto lock = detail::lock_run(session_.id, detail::LockWait::Refuse);
    const fs::path journal = journal_path(session_.id);
    if (lock.state == detail::LockState::Held) {
        journal_.reset(::open(journal.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                              0666));
    }
    if (lock.state != detail::LockState::Held || !journal_) {
        const int err = lock.state == detail::LockState::Held ? errno : EAGAIN;
        const fs::path failed =
            lock.state == detail::LockState::Held
                ? journal
                : fs::path(session_path(session_.id)).replace_extension(detail::kLockExtension);
        journal_.reset();
        std::error_code ec;
        fs::remove(session_path(session_.id), ec);
        fs::remove(detail::summary_path(session_.id), ec);
        return fail(PalvoError::io_errno(failed, err));
    }
    lock_ = std::move(lock.fd);
    started_ = true;
    return {};
}

Result<void> RunningSession::checkpoint() {
    if (!started_) return start();
    auto text = to_pretty_json(session_);
    if (!text) return fail(text.error());
    auto written = atomic_file::write(session_path(session_.id), *text);
    if (!written) return fail(written.error());
    // The journal holds only what the file does not hold yet.
    if (journal_ && ::ftruncate(journal_.get(), 0) != 0)
        return fail(PalvoError::io_errno(journal_path(session_.id), errno));
    return {};
}

Result<void> RunningSession::note(const json::Json& line) {
    if (!journal_) return fail(PalvoError::io_errno(journal_path(session_.id), EBADF));
    auto text = json::dump_checked(line, json::Layout::Compact);
    if (!text) return fail(PalvoError::other(text.error()));
    text->push_back('\n');
    // One write per line: a run killed during it leaves at most the last
    // line torn, which the reading passes over.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t n = ::write(journal_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(PalvoError::io_errno(journal_path(session_.id), errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> RunningSession::intend(const LedgerEntry& entry, bool copied) {
    auto j = to_json(entry);
    if (!j) return fail(j.error());
    if (copied) (*j)[kCopiedKey] = true;
    return note(*j);
}

Result<void> RunningSession::removed(const LedgerEntry& entry) {
    auto j = to_json(entry);
    if (!j) return fail(j.error());
    (*j)[kDoneKey] = true;
    return note(*j);
}

Result<fs::path> RunningSession::finish() {
    auto written = write_session(session_, started_ ? WriteMode::Rewrite : WriteMode::New);
    if (!written) return written;
    journal_.reset();
    std::error_code ec;
    fs::remove(journal_path(session_.id), ec);
    lock_.reset();
    started_ = true;
    return written;
}

void RunningSession::discard() {
    journal_.reset();
    std::error_code ec;
    if (started_) {
        fs::remove(journal_path(session_.id), ec);
        fs::remove(session_path(session_.id), ec);
        fs::remove(detail::summary_path(session_.id), ec);
        fs::remove(fs::path(session_path(session_.id)).replace_extension(detail::kLockExtension),
                   ec);
    }
    lock_.reset();
    started_ = false;
}

namespace detail {

RunLock lock_run(std::string_view id, LockWait wait) {
    if (!is_session_id(id)) return {};
    fs::path file = session_path(id);
    // No lock is left behind for a run that has no history file.
    if (!exists_no_follow(file)) return {};
    file.replace_extension(kLockExtension);
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return {};
    const int how = LOCK_EX | (wait == LockWait::Refuse ? LOCK_NB : 0);
    int locked = 0;
    do {
        locked = ::flock(fd.get(), how);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return {std::move(fd), LockState::Held};
    if (errno == EWOULDBLOCK) return {Fd(), LockState::Busy};
    return {};
}

bool run_going(std::string_view id) {
    if (!is_session_id(id) || !exists_no_follow(journal_path(id))) return false;
    return lock_run(id, LockWait::Refuse).state == LockState::Busy;
}

void add_journal(Session& session) {
    const auto lines = journal_lines(session.id);
    if (lines.empty()) return;
    std::set<fs::path> in_trash;
    std::set<std::string> for_good;
    for (const auto& entry : session.entries) {
        if (entry.trash_path) {
            in_trash.insert(*entry.trash_path);
        } else {
            for_good.insert(entry.path.native());
        }
    }
    // Permanent removals noted before they started, not yet told over.
    std::map<std::string, LedgerEntry> pending;
    for (const Line& line : lines) {
        LedgerEntry entry = line.entry;
        if (entry.trash_path) {
            if (!entry.identity || in_trash.contains(*entry.trash_path)) continue;
            const auto now = Identity::of(*entry.trash_path);
            // A move across volumes is noted twice: before the rename was
            // tried (the item's own identity) and once its copy was made.
            if (!now || !entry.identity->same_item(*now)) continue;
            entry.identity = now;
            if (line.copied && exists_no_follow(entry.path) && !entry.partial)
                entry.partial = std::string(kCopyStayed);
            in_trash.insert(*entry.trash_path);
            count_in(session, std::move(entry));
        } else if (line.done) {
            pending.erase(entry.path.native());
            if (!for_good.insert(entry.path.native()).second) continue;
            count_in(session, std::move(entry));
        } else if (entry.identity && !for_good.contains(entry.path.native())) {
            pending.insert_or_assign(entry.path.native(), std::move(entry));
        }
    }
    for (auto& [key, entry] : pending) {
        const Left left = left_place(entry);
        if (left == Left::No) continue;
        entry.identity.reset();
        if (left == Left::InPart) {
            entry.logical = 0;
            entry.allocated = 0;
            entry.partial = std::string(kCutShort);
        }
        count_in(session, std::move(entry));
    }
}

void fold_journal(std::string_view id) {
    if (!is_session_id(id) || !exists_no_follow(journal_path(id))) return;
    auto session = load_session(id);
    if (!session) return;
    if (write_session(*session, WriteMode::Rewrite)) {
        std::error_code ec;
        fs::remove(journal_path(id), ec);
    }
}

void settle(std::string_view id) {
    if (!is_session_id(id) || !exists_no_follow(journal_path(id))) return;
    const RunLock lock = lock_run(id, LockWait::Refuse);
    // Under the lock: the run may have ended between the two looks.
    if (lock.state == LockState::Held) fold_journal(id);
}

}  // namespace detail

}  // namespace palvo_core::ledger
