// A history folder whose volume fills while a run goes: the record that
// stands on disk is named and said to be incomplete, never "not recorded",
// and every refusal the full volume causes is coded with the folder's "~" form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/fd.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "engine/delete.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"

namespace palvo_engine::delete_ {
namespace {

namespace ledger = palvo_core::ledger;
using palvo_core::Category;
using palvo_core::ItemKind;
using testing::EngineFixture;

// Why the run in the child went wrong, by its exit code.
int fault(int code, const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return code;
}

// The history folder is a tmpfs that holds the first checkpoints and then
// fills: a write of the session, then the journal's notes fail with ENOSPC.
TEST(DeleteRecord, AHistoryVolumeThatFillsPartWaySaysTheRecordIsIncomplete) {
    for (const DeleteMode mode : {DeleteMode::Trash, DeleteMode::Permanent}) {
        SCOPED_TRACE(palvo_core::model::wire_name(mode));
        EngineFixture f;
        const auto items = testing::chosen_folders(f, 800);
        const Engine engine = f.engine_with({});
        const path history = f.home.state_dir() / "history";
        std::filesystem::create_directories(history);
        const int code = palvo_testing::in_mount_namespace(
            [&] { return ::mount("palvo-test", history.c_str(), "tmpfs", 0, "size=128k") == 0; },
            [&] {
                const DeleteJob job{
                    .items = items, .command = std::string(kCleanupCommand), .mode = mode};
                auto outcome = execute(engine, job, Progress{}, CancelToken{});
                if (!outcome) return fault(10, outcome.error().message().c_str());
                const auto& warned = outcome->warning_codes;
                if (warned.empty() || warned.back().code != "history-incomplete")
                    return fault(11, warned.empty() ? "no warning" : warned.back().code.c_str());
                // The cause: the volume holding History is full, named from the home folder.
                const std::string folder = palvo_core::paths::pretty(history);
                if (warned.back().args != std::vector<std::string>{"history-volume-full", folder})
                    return fault(12, palvo_core::message::english(warned.back()).c_str());
                // The record that stands on disk is named, and History lists part of the run.
                if (!outcome->summary.session_id) return fault(13, "no session named");
                const auto session = ledger::load_session(*outcome->summary.session_id);
                if (!session) return fault(14, "the named session does not load");
                // (A move to the Trash is noted before it is made, so the
                // record and its journal may hold every one of them.)
                if (session->entries.empty() || session->entries.size() > outcome->summary.removed)
                    return fault(15, ("History lists " + std::to_string(session->entries.size()) +
                                      " of " + std::to_string(outcome->summary.removed))
                                         .c_str());
                if (mode == DeleteMode::Permanent) {
                    // A journal note that fails does not stop a permanent removal.
                    if (outcome->summary.removed != items.size() || outcome->summary.failed != 0)
                        return fault(16, "the permanent run stopped");
                    return 0;
                }
                // In the Trash mode a move History cannot note first is not made,
                // and says so in coded words with the folder's "~" form.
                if (outcome->summary.failed == 0) return fault(17, "no move was refused");
                for (const auto& failed : outcome->summary.error_codes) {
                    const std::vector<std::string>& args = failed.args;
                    if (failed.code != "item-failed" || args.size() != 4 ||
                        args[1] != "history-note-failed" || args[2] != "history-volume-full" ||
                        args[3] != folder)
                        return fault(18, palvo_core::message::english(failed).c_str());
                }
                return 0;
            });
        if (code == -1) GTEST_SKIP() << "mounting a file system is not permitted here";
        EXPECT_EQ(code, 0);
    }
}

// Fills the volume of `folder` but for one page, which the first write of a
// run's record takes: every write after it fails with ENOSPC.
bool fill_but_one_page(const path& folder) {
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0 || room.f_bavail < 2) return false;
    const palvo_core::Fd filler(
        ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string page(room.f_bsize, 'x');
    for (std::uint64_t n = 1; n < room.f_bavail; ++n) {
        if (::write(filler.get(), page.data(), page.size()) != static_cast<ssize_t>(page.size()))
            return false;
    }
    return true;
}

// A permanent run whose History volume is full right after its record
// started: every note and write after the first fails, and the items are
// removed all the same. The outcome and History agree: a run the outcome
// calls unrecorded is not listed.
TEST(DeleteRecord, AHistoryVolumeFullRightAfterStartListsNoRunTheOutcomeCallsUnrecorded) {
    EngineFixture f;
    const auto items = testing::chosen_folders(f, 20);
    const Engine engine = f.engine_with({});
    const path history = f.home.state_dir() / "history";
    std::filesystem::create_directories(history);
    const int code = palvo_testing::in_mount_namespace(
        [&] { return ::mount("palvo-test", history.c_str(), "tmpfs", 0, "size=64k") == 0; },
        [&] {
            if (!fill_but_one_page(history)) return fault(9, "the volume could not be filled");
            const DeleteJob job{.items = items,
                                .command = std::string(kCleanupCommand),
                                .mode = DeleteMode::Permanent};
            auto outcome = execute(engine, job, Progress{}, CancelToken{});
            if (!outcome) return fault(10, outcome.error().message().c_str());
            if (outcome->summary.removed != items.size()) return fault(11, "the run stopped");
            const auto& warned = outcome->warning_codes;
            if (warned.empty() || warned.back().code != "history-not-written")
                return fault(12, warned.empty() ? "no warning" : warned.back().code.c_str());
            if (outcome->summary.session_id) return fault(13, "an unrecorded run is named");
            const auto listed = ledger::load_sessions(10);
            if (!listed.empty())
                return fault(14, ("History lists " + listed.front().id + " with " +
                                  std::to_string(listed.front().entries.size()) + " items")
                                     .c_str());
            return 0;
        });
    if (code == -1) GTEST_SKIP() << "mounting a file system is not permitted here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace palvo_engine::delete_
