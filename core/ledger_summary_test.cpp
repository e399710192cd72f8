// Tests of the summaries History reads instead of whole history files: a
// summary that no longer matches its file, however it came to differ, is
// made again from the file.
#include "core/ledger_summary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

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
        // A summary's JSON is its first line; the names' keys follow it.
        const std::string text = read_text(edited);
        const std::size_t json_end = c.edit_summary ? text.find('\n') : std::string::npos;
        const std::string after = json_end == std::string::npos ? "" : text.substr(json_end);
        Json j = Json::parse(text.substr(0, json_end));
        (c.edit_summary ? c.edit_summary : c.edit_history)(j);
        ASSERT_TRUE(
            atomic_file::write(edited, c.edit_summary ? j.dump() + after : j.dump(2)).has_value());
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

// A file of `size` bytes at `p`, written in place when one is there.
void put_file(const fs::path& p, std::size_t size) { std::ofstream(p) << std::string(size, 'x'); }

// A run whose Trash items were all emptied is kept as having nothing left,
// and that answer is checked again cheaply once the Trash changes (as it
// does while another run goes): whatever changed, a listing answers what a
// look at every entry answers, and an item of the run's back under its
// recorded name, or a Trash that went away, is never "nothing left".
TEST(LedgerSummary, NothingLeftIsCheckedAgainWhenTheTrashChanges) {
    // More entries than a summary holds: the one put back lies beyond them.
    constexpr int kEntries = static_cast<int>(kSummaryHead) + 10;
    constexpr int kLate = kEntries - 3;
    struct Case {
        const char* what;
        bool identity;  // the entries know their Trash item's identity
        // Changes the Trash of the emptied run; `listed` lists it as the page does.
        std::function<void(const fs::path& trash, const fs::path& aside,
                           const std::function<bool()>& listed)>
            change;
        bool restorable;
    };
    auto name = [](int i) { return "item-" + std::to_string(i); };
    const Case cases[] = {
        {"nothing changed", true, [](const fs::path&, const fs::path&, const auto&) {}, false},
        {"another item came and went", true,
         [](const fs::path& trash, const fs::path&, const auto& listed) {
             put_file(trash / "other-run-item", 3);
             EXPECT_FALSE(listed());
             fs::remove(trash / "other-run-item");
         },
         false},
        {"an entry's item put back into the Trash by hand", true,
         [&](const fs::path& trash, const fs::path& aside, const auto&) {
             fs::rename(aside / name(kLate), trash / name(kLate));
         },
         true},
        {"another item under an entry's name, then the entry's own", true,
         [&](const fs::path& trash, const fs::path& aside, const auto& listed) {
             put_file(trash / name(kLate), 5);
             EXPECT_FALSE(listed()) << "not the item the run moved";
             fs::remove(trash / name(kLate));
             fs::rename(aside / name(kLate), trash / name(kLate));
         },
         true},
        {"another item under an entry's name, changed in place", true,
         [&](const fs::path& trash, const fs::path&, const auto& listed) {
             put_file(trash / name(kLate), 5);
             EXPECT_FALSE(listed());
             put_file(trash / name(kLate), 9);
         },
         false},
        {"a new item under the name of an entry without identity", false,
         [&](const fs::path& trash, const fs::path&, const auto&) {
             put_file(trash / name(kLate), 5);
         },
         true},
        {"the Trash folder went away", true,
         [](const fs::path& trash, const fs::path&, const auto&) {
             fs::rename(trash, trash.parent_path() / "Trash-away");
         },
         true},
        {"the Trash folder made again, empty", true,
         [](const fs::path& trash, const fs::path&, const auto&) {
             fs::rename(trash, trash.parent_path() / "Trash-old");
             fs::create_directory(trash);
         },
         false},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path trash = home.dir(".Trash");
        const fs::path aside = home.dir("aside");
        Session s = sample_session();
        s.id = new_session_id();
        s.entries.clear();
        for (int i = 0; i < kEntries; ++i) {
            const fs::path item = home.file(trash / name(i), 10);
            s.entries.push_back(
                LedgerEntry{.path = home.home() / "c" / name(i),
                            .kind = model::ItemKind::File,
                            .logical = 10,
                            .allocated = 4096,
                            .trash_path = item,
                            .category = "caches",
                            .identity = c.identity ? Identity::of(item) : std::nullopt});
        }
        s.removed = kEntries;
        ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value()) << c.what;
        // The Trash emptied, its items kept aside to be put back by hand; a
        // while ago, so that its status alone can vouch for it.
        for (int i = 0; i < kEntries; ++i) fs::rename(trash / name(i), aside / name(i));
        home.age(trash, 1);
        auto listed = [&] {
            auto runs = list_runs(5);
            EXPECT_EQ(runs.size(), 1u) << c.what;
            return !runs.empty() && restorable(runs[0]);
        };
        EXPECT_FALSE(listed()) << c.what;
        EXPECT_FALSE(listed()) << c.what << ": kept";

        c.change(trash, aside, listed);
        const Session file = *load_session(s.id);
        const InTrash found = in_trash(file);
        EXPECT_EQ(found.count > 0 || found.unknown > 0, c.restorable) << c.what;
        EXPECT_EQ(listed(), c.restorable) << c.what;
        EXPECT_EQ(listed(), c.restorable) << c.what << ": listed again";
    }
}

// One read of the history lists each Trash folder it must look in once,
// whatever the number of runs, whether the runs' "nothing left" is still to
// be found (their first read, every entry judged) or checked again after the
// Trash changed; and the shared listing finds the one item put back.
TEST(LedgerSummary, OneReadListsEachTrashFolderOnce) {
    constexpr int kRuns = 6;
    constexpr int kEntries = static_cast<int>(kSummaryHead) + 10;
    constexpr int kBack = 3;             // the run one of whose items comes back
    constexpr int kLate = kEntries - 2;  // beyond the summary's entries
    TempHome home;
    const fs::path trash = home.dir(".Trash");
    const fs::path aside = home.dir("aside");
    auto name = [](int run, int i) { return "r" + std::to_string(run) + "-" + std::to_string(i); };
    std::vector<std::string> ids;
    for (int r = 0; r < kRuns; ++r) {
        Session s = sample_session();
        s.id = new_session_id();
        s.entries.clear();
        for (int i = 0; i < kEntries; ++i) {
            const fs::path item = home.file(trash / name(r, i), 10);
            s.entries.push_back(LedgerEntry{.path = home.home() / "c" / name(r, i),
                                            .kind = model::ItemKind::File,
                                            .logical = 10,
                                            .allocated = 4096,
                                            .trash_path = item,
                                            .category = "caches",
                                            .identity = Identity::of(item)});
        }
        s.removed = kEntries;
        ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value());
        ids.push_back(s.id);
        for (int i = 0; i < kEntries; ++i) fs::rename(trash / name(r, i), aside / name(r, i));
    }
    home.age(trash, 1);
    // One read as History makes it: the runs found in the Trash, and how
    // many folder listings the read took.
    auto read = [] {
        TrashListings listings;
        std::set<std::string> found;
        const auto runs = list_runs(kRuns);
        EXPECT_EQ(runs.size(), std::size_t{kRuns});
        for (auto run : runs)
            if (restorable(run, TrashScope::current(), listings)) found.insert(run.session.id);
        return std::pair{found, listings.made()};
    };
    const std::set<std::string> none;
    EXPECT_EQ(read(), std::pair(none, std::size_t{1})) << "first read: every run's names checked";
    EXPECT_EQ(read(), std::pair(none, std::size_t{0})) << "the Trash unchanged: no listing";

    put_file(trash / "another-run-item", 3);
    EXPECT_EQ(read(), std::pair(none, std::size_t{1})) << "the Trash changed";

    fs::rename(aside / name(kBack, kLate), trash / name(kBack, kLate));
    const std::set<std::string> back{ids[kBack]};
    EXPECT_EQ(read(), std::pair(back, std::size_t{1})) << "an item put back";
}

// Names a volume may take for one share a key; names that differ otherwise
// mostly do not.
TEST(LedgerSummary, NamesAVolumeMatchAsOneShareAKey) {
    const std::pair<const char*, const char*> same[] = {
        {"Caches", "caches"},
        {"caf\xC3\xA9", "cafe\xCC\x81"},  // composed and decomposed
        {"CAF\xC3\x89", "caf\xC3\xA9"},   // case beyond ASCII
        {"\xE2\x84\xAA"
         "ey",
         "key"},  // KELVIN SIGN
        {"\xC5\xBF"
         "ession",
         "session"},  // LONG S
        {"bad\xFF", "bad\xFF"},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(detail::name_key(a), detail::name_key(b)) << a;
    EXPECT_NE(detail::name_key("item-1"), detail::name_key("item-2"));
    EXPECT_NE(detail::name_key("cafe"), detail::name_key("caf\xC3\xA9"));
}

// A run whose record may lack entries says so in what History lists, from
// the summary as from the history file.
TEST(LedgerSummary, AnIncompleteRecordIsListedAsSuch) {
    TempHome home;
    for (const bool incomplete : {false, true}) {
        Session s = sample_session();
        s.id = new_session_id();
        s.incomplete = incomplete;
        ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value());
        for (const char* read : {"first", "again"}) {
            auto runs = list_runs(10);
            const auto run = std::find_if(runs.begin(), runs.end(), [&](const RunSummary& r) {
                return r.session.id == s.id;
            });
            ASSERT_NE(run, runs.end()) << read;
            EXPECT_EQ(run->session.incomplete, incomplete) << read;
            EXPECT_EQ(to_json(run->session)->contains("incomplete"), incomplete) << read;
        }
    }
}

}  // namespace
}  // namespace palvo_core::ledger
