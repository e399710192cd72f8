// Tests of a run's history file while the run goes: which told moves it lists.
#include "core/ledger_running.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/ledger.hpp"
#include "core/ledger_summary.hpp"
#include "core/settings.hpp"
#include "testing/fixture.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using palvo_testing::present;
using palvo_testing::TempHome;

// An entry told before its move: where it is going, and the item as it lies now.
LedgerEntry told(const fs::path& from, const fs::path& to) {
    return LedgerEntry{.path = from,
                       .kind = model::ItemKind::Path,
                       .logical = 1,
                       .allocated = 4096,
                       .trash_path = to,
                       .category = "caches",
                       .identity = Identity::of(from)};
}

Session a_session() {
    Session session;
    session.id = new_session_id();
    session.started = "2024-05-01T10:00:00+02:00";
    session.command = "Palvo · Cleanup";
    return session;
}

std::vector<fs::path> listed(const std::string& id) {
    std::vector<fs::path> out;
    const auto session = load_session(id);
    if (session) {
        for (const auto& entry : session->entries) out.push_back(entry.path);
    }
    return out;
}

// Of the moves told, the history lists those the disk confirms: the item
// went and is the item told. One told but never made, one whose Trash name
// another item took, and one already in the session's entries are not
// listed again. The end of the run leaves the file as the run wrote it.
TEST(LedgerRunning, ListsTheToldMovesTheDiskConfirms) {
    TempHome home;
    const fs::path trash = home.dir(".Trash");
    const fs::path went = home.dir("c/went");
    const fs::path stayed = home.dir("c/stayed");
    const fs::path taken = home.dir("c/taken");
    const fs::path recorded = home.dir("c/recorded");

    Session session = a_session();
    RunningSession running(session);
    // The entry written with the session is not listed twice.
    LedgerEntry first = told(recorded, trash / "recorded");
    ASSERT_EQ(::rename(recorded.c_str(), (trash / "recorded").c_str()), 0);
    first.identity = Identity::of(trash / "recorded");
    session.entries.push_back(first);
    ASSERT_TRUE(running.checkpoint());
    ASSERT_TRUE(running.intend(first));

    ASSERT_TRUE(running.intend(told(went, trash / "went")));
    ASSERT_EQ(::rename(went.c_str(), (trash / "went").c_str()), 0);
    ASSERT_TRUE(running.intend(told(stayed, trash / "stayed")));
    ASSERT_TRUE(running.intend(told(taken, trash / "taken")));
    home.dir(".Trash/taken");  // another item took the name; the told one stayed

    EXPECT_EQ(listed(session.id), (std::vector<fs::path>{recorded, went}));
    const auto read = load_session(session.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->removed, 1u);
    EXPECT_EQ(read->allocated_freed, 4096u);

    // The end of the run: the journal goes, the file holds what the run wrote.
    auto finished = running.finish();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(present(journal_path(session.id)));
    EXPECT_EQ(listed(session.id), (std::vector<fs::path>{recorded}));
}

// A run that recorded nothing in the end leaves no file behind.
TEST(LedgerRunning, ARunThatRecordedNothingLeavesNoFile) {
    TempHome home;
    const fs::path stayed = home.dir("c/stayed");
    Session session = a_session();
    RunningSession running(session);
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(running.intend(told(stayed, home.home() / ".Trash/stayed")));
    EXPECT_TRUE(present(session_path(session.id)));
    running.discard();
    EXPECT_FALSE(present(session_path(session.id)));
    EXPECT_FALSE(present(journal_path(session.id)));
}

// Whether the history file of `id` says it may lack entries, as written.
std::optional<bool> incomplete_on_disk(const std::string& id) {
    std::ifstream in(session_path(id));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto session = read_session(text);
    if (!session) return std::nullopt;
    return session->incomplete;
}

// Every write of a run before its last says that more may have left than
// it lists; the last one does not. A run that ends without its last write
// (killed, or the write failed) is folded by its first reader, which says
// so only when its journal cannot be read whole.
TEST(LedgerRunning, ARecordSaysItMayLackEntriesUntilItIsWhole) {
    {
        TempHome home;
        Session session = a_session();
        RunningSession running(session);
        ASSERT_TRUE(running.start());
        EXPECT_EQ(incomplete_on_disk(session.id), true) << "the first write";
        ASSERT_TRUE(running.checkpoint());
        EXPECT_EQ(incomplete_on_disk(session.id), true) << "a checkpoint";
        session.entries.push_back(told(home.dir("c/a"), home.home() / ".Trash/a"));
        ASSERT_TRUE(running.finish());
        EXPECT_EQ(incomplete_on_disk(session.id), false) << "the last write";
    }
    struct Case {
        const char* what;
        std::function<void(const fs::path& journal)> after;  // what else the journal went through
        bool incomplete;
    };
    auto append = [](std::string text) {
        return [text](const fs::path& journal) { std::ofstream(journal, std::ios::app) << text; };
    };
    const Case cases[] = {
        {"a journal read whole", [](const fs::path&) {}, false},
        {"its last line cut by the kill", append("{\"path\":\"/x"), false},
        {"a line in the middle that does not read", append("{\"path\"\n{}\n"), true},
        {"a note that failed while its removal went ahead",
         [](const fs::path& journal) { fs::permissions(journal, fs::perms::owner_read); }, true},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path trash = home.dir(".Trash");
        const fs::path went = home.dir("c/went");
        Session session = a_session();
        {
            // Ended as a kill ends it: the lock let go, the journal and the checkpoint left.
            RunningSession running(session);
            ASSERT_TRUE(running.start()) << c.what;
            ASSERT_TRUE(running.intend(told(went, trash / "went"))) << c.what;
            ASSERT_EQ(::rename(went.c_str(), (trash / "went").c_str()), 0) << c.what;
        }
        c.after(journal_path(session.id));
        EXPECT_EQ(incomplete_on_disk(session.id), true) << c.what;
        settle(session.id);
        EXPECT_FALSE(present(journal_path(session.id))) << c.what;
        EXPECT_EQ(incomplete_on_disk(session.id), c.incomplete) << c.what;
        EXPECT_EQ(listed(session.id), std::vector<fs::path>{went}) << c.what;
    }
}

// A note of a removal for good that fails (the file may grow no further)
// lets the removal go ahead and leaves the journal saying so, its lines
// whole; a run whose last write then fails keeps its checkpoint saying that
// it may lack entries, and so does the fold of that journal.
TEST(LedgerRunning, ANoteThatFailsAndALastWriteThatFailsLeaveTheRecordIncomplete) {
    TempHome home;
    const fs::path kept = home.dir("c/kept");
    Session session = a_session();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunningSession running(session);
        if (!running.start() || !running.intend(told(kept, home.home() / ".Trash/kept")))
            ::_exit(1);
        ::signal(SIGXFSZ, SIG_IGN);
        struct stat st {};
        if (::stat(session_path(session.id).c_str(), &st) != 0) ::_exit(2);
        const rlimit limit{static_cast<rlim_t>(st.st_size), static_cast<rlim_t>(st.st_size)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        LedgerEntry for_good = told(home.dir("c/gone"), home.home());
        for_good.trash_path.reset();
        if (running.intend(for_good)) ::_exit(4);  // the journal may not grow
        session.entries.push_back(for_good);
        if (running.finish()) ::_exit(5);  // nor may the history file
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(incomplete_on_disk(session.id), true);
    settle(session.id);
    EXPECT_FALSE(present(journal_path(session.id)));
    EXPECT_EQ(incomplete_on_disk(session.id), true);
}

// Runs started here while another process records runs of its own, each
// pruning the history down to one, and lists History: no start is refused
// on the other's lock, and a run that is going keeps its history file and
// its journal until it ends.
TEST(LedgerRunning, ARunStartedWhileAnotherProcessPrunesIsNeverRemoved) {
    TempHome home;
    home.text_file(settings::Settings::path(), "history_keep = 1\n");
    const fs::path stop = home.tmp_dir() / "stop";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        int failures = 0;
        for (bool told = false; !present(stop);) {
            Session other = a_session();
            RunningSession run(other);
            if (!run.start() || !run.finish()) ++failures;
            (void)list_runs(5);
            if (!told) told = ::write(ready[1], "x", 1) == 1;
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool pruning = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::vector<std::string> refused;
    std::vector<std::string> lost;
    for (int i = 0; pruning && i < 40; ++i) {
        Session session = a_session();
        RunningSession running(session);
        if (auto started = running.start(); !started) {
            refused.push_back(started.error().message());
            continue;
        }
        for (int step = 0; step < 5; ++step) {
            if (!present(session_path(session.id)) || !present(journal_path(session.id)))
                lost.push_back(session.id);
            if (auto written = running.checkpoint(); !written)
                refused.push_back(written.error().message());
        }
        if (auto finished = running.finish(); !finished)
            refused.push_back(finished.error().message());
    }
    home.text_file(stop, "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(pruning);
    EXPECT_TRUE(refused.empty()) << refused.size() << " refused, first: " << refused.front();
    EXPECT_TRUE(lost.empty()) << "removed while going: " << lost.front();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's runs failed";
}

}  // namespace
}  // namespace palvo_core::ledger
