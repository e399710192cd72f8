// Tests of the deep-clean request: its roots and the fallback to the default
// places, and the order its report is shown in.
#include "engine/purge_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace palvo_engine::purge {
namespace {

using palvo_core::CleanupItem;
using palvo_core::ScanReport;
using palvo_testing::TempHome;
using ::testing::ElementsAreArray;

TEST(PurgeRequestedRoots, KeepsTheRequestUnlessNoneOfItIsAFolder) {
    TempHome home;
    const path projects = home.dir("Projects");
    const path work = home.dir("work");
    home.file("notes.txt", 3);
    home.link("to-projects", projects);
    const path missing = home.home() / "gone";

    struct Case {
        std::vector<std::string> request;
        std::vector<path> roots;
    };
    const Case cases[] = {
        {{}, {}},
        {{missing.string()}, {}},
        {{missing.string(), (home.home() / "notes.txt").string()}, {}},
        {{"~/Projects"}, {projects}},
        {{"$HOME/work", missing.string()}, {work, missing}},
        {{missing.string(), "~/to-projects"}, {missing, home.home() / "to-projects"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& r : c.request) shown += r + " ";
        EXPECT_THAT(requested_roots(c.request), ElementsAreArray(c.roots)) << shown;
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
    report.items[1].unreadable = 3;  // "/small"
    report.items[3].unreadable = 1;  // "/big"
    const ScanReport sorted = sort_for_display(std::move(report));
    std::vector<std::string> order;
    std::vector<std::uint64_t> unreadable;
    for (const CleanupItem& i : sorted.items) {
        order.push_back(i.path.string());
        unreadable.push_back(i.unreadable);
    }
    EXPECT_THAT(order, ElementsAreArray({"/big", "/a", "/a/b/x", "/a/b-c", "/small"}));
    EXPECT_EQ(unreadable, (std::vector<std::uint64_t>{1, 0, 0, 0, 3}));
    EXPECT_EQ(sorted.unreadable_items(), 2u);
}

}  // namespace
}  // namespace palvo_engine::purge
