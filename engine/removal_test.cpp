// The removal rule against the table of cases the interface reads too.
#include "engine/removal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>
#include <vector>

namespace palvo_engine::removal {
namespace {

using palvo_core::LockReason;

nlohmann::json table() {
    std::ifstream in(PALVO_REMOVAL_CASES);
    return nlohmann::json::parse(in);
}

TEST(RemovalSplit, AnswersEveryCaseOfTheSharedTable) {
    const auto cases = table().at("cases");
    ASSERT_GT(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::vector<CleanupItem> items;
        for (const auto& row : c.at("items")) {
            CleanupItem item;
            item.path = row.at("path").get<std::string>();
            item.allocated = row.at("onDisk").get<std::uint64_t>();
            if (row.value("locked", false)) item.lock = LockReason::Whitelisted;
            items.push_back(std::move(item));
        }
        std::vector<bool> chosen(items.size(), false);
        for (const auto& index : c.at("chosen")) {
            const auto i = index.get<std::size_t>();
            if (i < chosen.size()) chosen[i] = true;
        }
        const Split split = removal::split(items, chosen);
        EXPECT_EQ(split.own, c.at("own").get<std::vector<std::size_t>>());
        std::vector<std::pair<std::size_t, std::size_t>> with;
        for (const auto& w : split.with_holder) with.emplace_back(w.index, w.holder);
        EXPECT_EQ(with,
                  (c.at("withHolder").get<std::vector<std::pair<std::size_t, std::size_t>>>()));
        std::vector<std::tuple<std::size_t, std::string, std::size_t>> refused;
        for (const auto& r : split.refused)
            refused.emplace_back(r.index, std::string(code(r.why)), r.inner);
        EXPECT_EQ(refused,
                  (c.at("refused")
                       .get<std::vector<std::tuple<std::size_t, std::string, std::size_t>>>()));
        EXPECT_EQ(split.allocated, c.at("bytes").get<std::uint64_t>());

        // The same choice as the items' own selection, with both figures at once.
        for (std::size_t i = 0; i < items.size(); ++i) items[i].selected = chosen[i];
        const Totals both = totals(items);
        EXPECT_EQ(both.selected, c.at("bytes").get<std::uint64_t>());
        // Everything found, counted once: what removing all of it would remove, locks aside.
        std::vector<CleanupItem> unlocked = items;
        for (auto& item : unlocked) item.lock.reset();
        EXPECT_EQ(both.outermost,
                  removal::split(unlocked, std::vector<bool>(items.size(), true)).allocated);
    }
}

TEST(RemovalSplit, CountsEverythingFoundOnceLockedOrNot) {
    std::vector<CleanupItem> items(3);
    items[0].path = "/a";
    items[0].allocated = 10;
    items[0].lock = LockReason::AppRunning;
    items[1].path = "/A/b";
    items[1].allocated = 5;
    items[2].path = "/c";
    items[2].allocated = 1;
    EXPECT_EQ(totals(items).outermost, 11u);
}

}  // namespace
}  // namespace palvo_engine::removal
