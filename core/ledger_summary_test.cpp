// Tests of the summaries History reads instead of whole history files: a
// summary that no longer matches its file, however it came to differ, is
// made again from the file.
#include "core/ledger_summary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/ledger.hpp"
#include "core/ledger_running.hpp"
#include "testing/fixture.hpp"
#include "testing/ledger_test_support.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using json::Json;
using palvo_testing::present;
using palvo_testing::TempHome;
using namespace test_support;

// A summary edited by hand, or a history file edited under its summary, is
// not believed: History lists what the history file says, finds its items
// in the Trash, and the undo puts them back from the file.
TEST(LedgerSummary, WhatDiffersFromItsHistoryFileIsNotBelieved) {
    struct Case {
        const char* what;
        // Changes the summary's JSON (its `check` as it stands).
        std::function<void(Json&)> edit_summary;
        // Changes the history file's JSON instead, the summary left alone.
        std::function<void(Json&)> edit_history;
    };
    auto totals = [](Json& j) {
        j["entry_count"] = 7;
        j["trash_entry_count"] = 0;
        j["kept_logical_freed"] = 999'999;
        j["kept_allocated_freed"] = 999'999;
        j["session"]["logical_freed"] = 999'999;
        j["session"]["entries"] = Json::array();
    };
    auto spent = [](Json& j) {
        j["spent"] = true;
        j["spent_marks"] = Json::array();
        j.erase("probe");
    };
    auto without_check = [](std::function<void(Json&)> edit) {
        return [edit](Json& j) {
            edit(j);
            j.erase("check");
        };
    };
    const Case cases[] = {
        {"totals changed, check left", totals, {}},
        {"totals changed, check removed", without_check(totals), {}},
        {"spent flipped, check left", spent, {}},
        {"spent flipped, check removed", without_check(spent), {}},
        {"history file's totals changed, summary left",
         {},
         [](Json& j) {
             j["logical_freed"] = 31;
             j["entries"][1]["logical"] = 21;
         }},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path trash = home.dir(".Trash");
        home.file(trash / "cache" / "x", 10);
        home.file(trash / "log", 20);
        Session s = sample_session();
        s.id = new_session_id();
        s.failed = 0;
        s.entries.clear();
        for (const char* name : {"cache", "log"}) {
            s.entries.push_back(LedgerEntry{.path = home.home() / "c" / name,
                                            .kind = model::ItemKind::Path,
                                            .logical = name[0] == 'c' ? 10u : 20u,
                                            .allocated = 4096,
                                            .trash_path = trash / name,
                                            .category = "caches",
                                            .identity = Identity::of(trash / name)});
        }
        s.logical_freed = 30;
        s.allocated_freed = 8192;
        s.removed = 2;
        ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value()) << c.what;
        const fs::path summary_file = run_file(s.id, RunFile::Summary);
        ASSERT_TRUE(present(summary_file)) << c.what;

        const fs::path edited = c.edit_summary ? summary_file : session_path(s.id);
        Json j = Json::parse(read_text(edited));
        (c.edit_summary ? c.edit_summary : c.edit_history)(j);
        ASSERT_TRUE(atomic_file::write(edited, c.edit_summary ? j.dump() : j.dump(2)).has_value());
        const Session file = *read_session(read_text(session_path(s.id)));

        auto runs = list_runs(5);
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_EQ(runs[0].session.logical_freed, file.logical_freed) << c.what;
        EXPECT_EQ(runs[0].session.entries, file.entries) << c.what;
        EXPECT_EQ(runs[0].entry_count, 2u) << c.what;
        EXPECT_EQ(runs[0].trash_entry_count, 2u) << c.what;
        EXPECT_EQ(runs[0].kept.logical, kept_freed(file).logical) << c.what;
        EXPECT_EQ(runs[0].kept.allocated, 8192u) << c.what;
        EXPECT_TRUE(restorable(runs[0])) << c.what;
        EXPECT_EQ(in_trash(file).count, 2u) << c.what;

        auto undo = restore_run(s.id);
        ASSERT_TRUE(undo.has_value()) << c.what;
        EXPECT_EQ(undo->restored, 2u) << c.what;
        EXPECT_TRUE(present(home.home() / "c" / "cache" / "x")) << c.what;
        EXPECT_TRUE(present(home.home() / "c" / "log")) << c.what;
        runs = list_runs(5);
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_EQ(runs[0].kept.logical, 0u) << c.what;
        EXPECT_FALSE(restorable(runs[0])) << c.what;
    }
}

}  // namespace
}  // namespace palvo_core::ledger
