// The history folder's failures said by their cause, with the path in "~" form
// and what to do; the permission case runs in a child as an unprivileged user.
#include "core/fs_refusal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "testing/fixture.hpp"
#include "testing/fs_test_support.hpp"
#include "testing/ledger_test_support.hpp"

namespace palvo_core::fs {
namespace {

using namespace test_support;

// The state folder where the program keeps it on a Mac, below the home folder.
class HistoryFolder : public ::testing::Test {
  protected:
    TempHome th;
    path state = th.home() / "Library/Application Support/palvo";
    palvo_testing::EnvOverride state_env{"PALVO_STATE_DIR", state.string()};
    std::string shown = "~/Library/Application Support/palvo/history";
};

// A history folder that is a file, or a file on its way, is in the way: the
// message names that entry and says to move it, never "io error while
// accessing" and the full path.
TEST_F(HistoryFolder, AFileInTheWayIsNamedWithWhatToDo) {
    const std::pair<const char*, std::string> cases[] = {
        {"history", shown},
        {"", "~/Library/Application Support/palvo"},
    };
    for (const auto& [file, named] : cases) {
        std::filesystem::remove_all(state);
        const path at = std::string(file).empty() ? state : state / file;
        th.file(at, 3);
        ledger::Session session = ledger::test_support::sample_session();
        auto written = ledger::write_session(session, ledger::WriteMode::New);
        ASSERT_FALSE(written) << file;
        EXPECT_EQ(written.error().coded(), message::make("folder-in-the-way", named)) << file;
        EXPECT_EQ(written.error().message(),
                  named +
                      " is not a folder, but Palvo keeps a folder there \u2014 move it away, "
                      "then try again");
    }
}

// A history folder of one's own that one may not write in says so, of that
// folder; only the system's rules would advise Full Disk Access.
TEST_F(HistoryFolder, AnUnwritableFolderSaysWhyAndWhatToDo) {
    const path history = th.dir(state / "history");
    give_to_nobody(th.home());
    ASSERT_EQ(::chmod(history.c_str(), 0555), 0);
    const int code = run_as_nobody([&] {
        ledger::Session session = ledger::test_support::sample_session();
        auto written = ledger::write_session(session, ledger::WriteMode::New);
        if (written) return 1;
        if (written.error().coded() != message::make("denied-read-only", shown)) return 2;
        return written.error().message().find("Full Disk Access") == std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace palvo_core::fs
