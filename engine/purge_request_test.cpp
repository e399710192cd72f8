// Tests of the deep-clean request: its roots, searched alone when it names
// any, and the order its report is shown in.
#include "engine/purge_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/notes.hpp"
#include "engine/purge.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/fixture.hpp"

namespace palvo_engine::purge {
namespace {

using palvo_core::CleanupItem;
using palvo_core::ScanReport;
using palvo_testing::TempHome;
using ::testing::ElementsAreArray;

// Checks how the folder names of a request become scan roots and how a report is ordered for
// showing. The names pass through requested_roots; one test compares the resulting paths, another
// hands them to a scan of a temporary home and looks at the items and warnings. The ordering test
// builds its report by hand and needs no folders.
TEST(PurgeRequestedRoots, EveryNamedRootIsKeptExpandedWhetherItExistsOrNot) {
    TempHome home;
    const path projects = home.dir("Projects");
    const path work = home.dir("work");
    // Exists, but as a file, so that "~/notes.txt" is kept although it is no folder.
    home.file("notes.txt", 3);
    const path missing = home.home() / "gone";

    struct Case {
        std::vector<std::string> request;
        std::vector<path> roots;
    };
    const Case cases[] = {
        {{}, {}},
        {{missing.string()}, {missing}},
        {{"~/gone", "~/notes.txt"}, {missing, home.home() / "notes.txt"}},
        {{"~/Projects"}, {projects}},
        {{"$HOME/work", missing.string()}, {work, missing}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& r : c.request) shown += r + " ";
        EXPECT_THAT(requested_roots(c.request), ElementsAreArray(c.roots)) << shown;
    }
}

// A request that names folders searches those alone: never the default
// places, where Force would select every artefact found.
TEST(PurgeRequest, NamedFoldersThatAreNoFolderAreNeverReplacedByTheDefaultPlaces) {
    testing::EngineFixture fx;
    palvo_core::Settings settings;
    // Makes ~/Documents and the home folder the default places, so a wrongly replaced root would
    // show up as the artefact in Documents.
    settings.purge_roots = {"~/Documents"};
    const path elsewhere = fx.home.dir("Documents/node_modules");
    const path wanted = fx.home.dir("Projects/app/node_modules");
    fx.home.file("notes.txt", 3);
    for (const path& p : {elsewhere, wanted}) fx.home.age(p, 400);
    const std::string none = palvo_core::message::english(notes::note(notes::kNoSearchFolder));

    struct Case {
        const char* name;
        std::vector<std::string> request;
        std::vector<path> found;  // empty: the scan has nothing to do
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"a mistyped folder",
         {"~/Projcts"},
         {},
         {palvo_core::message::english(notes::search_folder_skipped("~/Projcts")), none}},
        {"a file",
         {"~/notes.txt"},
         {},
         {palvo_core::message::english(notes::search_folder_skipped("~/notes.txt")), none}},
        {"one good, one missing",
         {"~/gone", "~/Projects"},
         {wanted},
         {palvo_core::message::english(notes::search_folder_skipped("~/gone"))}},
        {"nothing named: the default places", {}, {elsewhere, wanted}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PurgeOptions options;
        options.roots = requested_roots(c.request);
        // Leaves out the git and age locks, so what is found depends on the roots searched and on
        // nothing else.
        options.all = true;
        palvo_core::Progress progress;
        palvo_testing::FakeRunner no_git;
        const auto report =
            scan(fx.engine(settings), options, progress, palvo_core::CancelToken{}, {no_git});
        // Drained before the result is looked at, because a scan that fails has published warnings
        // too.
        const auto events = progress.drain();
        if (c.found.empty()) {
            // The error may be read only when there is no report, so an unexpected report is
            // turned into a text that cannot match.
            EXPECT_EQ(report ? "a report" : report.error().message(), "nothing to do");
        } else if (!report) {
            ADD_FAILURE() << report.error().message();
        } else {
            std::vector<path> found;
            for (const CleanupItem& item : report->items) found.push_back(item.path);
            EXPECT_THAT(found, ::testing::UnorderedElementsAreArray(c.found));
        }
        EXPECT_EQ(testing::warnings(events), c.warnings);
    }
}

TEST(PurgeSortForDisplay, LargestFirstThenPathComponentByComponent) {
    auto item = [](const char* p, std::uint64_t allocated) {
        CleanupItem i;
        i.path = p;
        i.allocated = allocated;
        return i;
    };
    ScanReport report;
    // "/a/b-c" sorts after "/a/b/x" by component although '-' < '/' as bytes.
    report.items = {item("/a/b-c", 5), item("/small", 1), item("/a/b/x", 5), item("/big", 9),
                    item("/a", 5)};
    // The indexes are those before sorting. The counts must move with their items: "/big" comes
    // first with 1 and "/small" last with 3.
    report.items[1].unreadable = 3;  // "/small"
    report.items[3].unreadable = 1;  // "/big"
    const ScanReport sorted = sort_for_display(std::move(report));
    std::vector<std::string> order;
    std::vector<std::uint64_t> unreadable;
    for (const CleanupItem& i : sorted.items) {
        order.push_back(i.path.string());
        unreadable.push_back(i.unreadable);
    }
    // 9 leads and 1 ends; the three items of 5 are ordered by path, where "/a" precedes the paths
    // below it.
    EXPECT_THAT(order, ElementsAreArray({"/big", "/a", "/a/b/x", "/a/b-c", "/small"}));
    EXPECT_EQ(unreadable, (std::vector<std::uint64_t>{1, 0, 0, 0, 3}));
    // Counts the items that have unreadable entries, which is 2, not the entries themselves, which
    // would be 3 + 1 = 4.
    EXPECT_EQ(sorted.unreadable_items(), 2u);
}

}  // namespace
}  // namespace palvo_engine::purge
