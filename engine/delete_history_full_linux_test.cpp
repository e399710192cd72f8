// A history folder whose volume fills while a run goes: the record that
// stands on disk is named and said to be incomplete, never "not recorded",
// and every refusal the full volume causes is coded with the folder's "~" form.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace palvo_engine::delete_
