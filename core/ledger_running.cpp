// The history file of a run while it goes: checkpoints, the journal of moves, and its reading.
#include "core/ledger_running.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"

namespace palvo_core::ledger {

namespace fs = std::filesystem;

fs::path journal_path(std::string_view id) {
    return history_dir() / (std::string(id) + std::string(detail::kJournalExtension));
}

Result<void> RunningSession::checkpoint() {
    if (!written_) {
        auto written = write_session(session_, WriteMode::New);
        if (!written) return fail(written.error());
        written_ = true;
    } else {
        auto text = to_pretty_json(session_);
        if (!text) return fail(text.error());
        auto written = atomic_file::write(session_path(session_.id), *text);
        if (!written) return fail(written.error());
    }
    // The journal holds only what the file does not hold yet.
    if (journal_ && ::ftruncate(journal_.get(), 0) != 0)
        return fail(PalvoError::io_errno(journal_path(session_.id), errno));
    return {};
}

Result<void> RunningSession::open_journal() {
    if (journal_) return {};
    const fs::path file = journal_path(session_.id);
    journal_.reset(::open(file.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!journal_) return fail(PalvoError::io_errno(file, errno));
    return {};
}

Result<void> RunningSession::intend(const LedgerEntry& entry) {
    if (!written_) {
        if (auto first = checkpoint(); !first) return first;
    }
    if (auto opened = open_journal(); !opened) return opened;
    auto j = to_json(entry);
    if (!j) return fail(j.error());
    auto line = json::dump_checked(*j, json::Layout::Compact);
    if (!line) return fail(PalvoError::other(line.error()));
    line->push_back('\n');
    // One write per line: a run killed during it leaves at most the last
    // line torn, which the reading passes over.
    std::string_view rest = *line;
    while (!rest.empty()) {
        const ssize_t n = ::write(journal_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(PalvoError::io_errno(journal_path(session_.id), errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<fs::path> RunningSession::finish() {
    auto written = write_session(session_, written_ ? WriteMode::Rewrite : WriteMode::New);
    if (!written) return written;
    written_ = true;
    journal_.reset();
    std::error_code ec;
    fs::remove(journal_path(session_.id), ec);
    return written;
}

void RunningSession::discard() {
    journal_.reset();
    std::error_code ec;
    fs::remove(journal_path(session_.id), ec);
    if (written_) fs::remove(session_path(session_.id), ec);
    written_ = false;
}

namespace detail {

void add_journal(Session& session) {
    auto text = read_file::read_regular(journal_path(session.id), read_file::kHistoryMax,
                                        read_file::LinkPolicy::NoFollow);
    if (!text || text->empty()) return;
    std::set<fs::path> listed;
    for (const auto& entry : session.entries) {
        if (entry.trash_path) listed.insert(*entry.trash_path);
    }
    for (const auto line : unicode::lines(*text)) {
        if (!unicode::is_valid_utf8(line)) continue;
        auto j = json::parse_strict(line);
        if (!j) continue;
        auto entry = entry_from_json(*j);
        if (!entry || !entry->trash_path || !entry->identity) continue;
        if (listed.contains(*entry->trash_path)) continue;
        const auto now = Identity::of(*entry->trash_path);
        if (!now || !entry->identity->same_item(*now)) continue;
        entry->identity = now;
        listed.insert(*entry->trash_path);
        session.logical_freed = bytes::saturating_add(session.logical_freed, entry->logical);
        session.allocated_freed = bytes::saturating_add(session.allocated_freed, entry->allocated);
        ++session.removed;
        session.entries.push_back(std::move(*entry));
    }
}

}  // namespace detail

}  // namespace palvo_core::ledger
