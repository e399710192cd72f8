// Tests of the arithmetic every system source measures with, and of the
// single-process upkeep of the process table.
#include "stats/source_common.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace palvo_stats {
namespace {

// Checks the percentage arithmetic, the capping of memory figures and the single-process table
// update with hand-made numbers. The two percentage tests run tables of readings that include
// resets, missing marks and unusable intervals; the table test applies several updates in a row to
// one table.
TEST(SourceCommon, ProcessorUsageFromTickDeltas) {
    struct Case {
        const char* what;
        CpuTimes before;
        CpuTimes after;
        float percent;
    };
    // The first case is 50 busy ticks out of 200, so 25. In the capped one 300 busy ticks against
    // 100 in total would give 300. The last case needs the subtraction done on integers: near the
    // top of the range both readings would round to the same double, and 5 of 10 would be lost.
    const Case cases[] = {
        {"a quarter busy", {0, 100, 1000}, {0, 150, 1200}, 25.0f},
        {"fully busy", {0, 100, 1000}, {0, 300, 1200}, 100.0f},
        {"idle", {0, 100, 1000}, {0, 100, 1200}, 0.0f},
        {"no time passed", {0, 100, 1000}, {0, 100, 1000}, 0.0f},
        {"total went back (a reset or a 32-bit wrap)", {0, 100, 1000}, {0, 10, 50}, 0.0f},
        {"busy went back while total grew", {0, 500, 1000}, {0, 400, 1200}, 0.0f},
        // Busy cannot outgrow total; a torn read that says so is capped.
        {"busy grew more than total", {0, 100, 1000}, {0, 400, 1100}, 100.0f},
        {"first readings at the top of the range",
         {0, std::numeric_limits<std::uint64_t>::max() - 10,
          std::numeric_limits<std::uint64_t>::max() - 10},
         {0, std::numeric_limits<std::uint64_t>::max() - 5,
          std::numeric_limits<std::uint64_t>::max()},
         50.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(usage_percent(c.before, c.after), c.percent) << c.what;
    }
}

TEST(SourceCommon, ProcessUsageFromTimeDeltas) {
    struct Case {
        const char* what;
        // Optional, so that a table row can stand for a process with no earlier mark.
        std::optional<ProcessMark> before;
        ProcessMark now;
        double elapsed;
        float percent;
    };
    // Here 100 is no ceiling: 200 units of processor time over 100 elapsed give 200. The case
    // under the same id has grown by 800, so only its changed start, 7 to 8, makes it 0.
    const Case cases[] = {
        {"half of one processor", ProcessMark{100, 7}, {150, 7}, 100.0, 50.0f},
        {"two processors' worth", ProcessMark{100, 7}, {300, 7}, 100.0, 200.0f},
        {"idle", ProcessMark{100, 7}, {100, 7}, 100.0, 0.0f},
        {"first seen", std::nullopt, {100, 7}, 100.0, 0.0f},
        {"another process under the same id", ProcessMark{100, 7}, {900, 8}, 100.0, 0.0f},
        {"its time went back", ProcessMark{100, 7}, {50, 7}, 100.0, 0.0f},
        {"no time elapsed", ProcessMark{100, 7}, {150, 7}, 0.0, 0.0f},
        {"time elapsed backwards", ProcessMark{100, 7}, {150, 7}, -5.0, 0.0f},
        {"elapsed unknown",
         ProcessMark{100, 7},
         {150, 7},
         std::numeric_limits<double>::quiet_NaN(),
         0.0f},
    };
    for (const Case& c : cases) {
        // Turns the optional into the pointer the function takes, null for none; it points into
        // the case itself, which outlives the call.
        const ProcessMark* before = c.before ? &*c.before : nullptr;
        EXPECT_FLOAT_EQ(process_percent(before, c.now, c.elapsed), c.percent) << c.what;
    }
}

// Plain figures come first: 1000 total less 300 available leaves 700 used. Then come values above
// their totals, and last a reading of nothing at all.
TEST(SourceCommon, MemoryFiguresStayConsistent) {
    auto m = memory_figures(1000, 300, 50, 20);
    EXPECT_EQ(m.total, 1000u);
    EXPECT_EQ(m.available, 300u);
    EXPECT_EQ(m.used, 700u);
    EXPECT_EQ(m.swap_total, 50u);
    EXPECT_EQ(m.swap_free, 20u);
    // More available (or free swap) than there is: capped, never a wrapped `used`.
    auto over = memory_figures(1000, 5000, 50, 80);
    EXPECT_EQ(over.available, 1000u);
    EXPECT_EQ(over.used, 0u);
    EXPECT_EQ(over.swap_free, 50u);
    EXPECT_EQ(memory_figures(0, 0, 0, 0).used, 0u);
}

// Builds an entry with a fixed memory of 10, so a replaced figure stands out; parent and start
// keep their defaults.
ProcessEntry entry(std::uint32_t pid, std::string name, float cpu) {
    ProcessEntry e;
    e.pid = pid;
    e.name = std::move(name);
    e.cpu = cpu;
    e.memory = 10;
    return e;
}

// Reduces the table to its ids, so one comparison checks both membership and order.
std::vector<std::uint32_t> pids(const std::vector<ProcessEntry>& table) {
    std::vector<std::uint32_t> out;
    for (const auto& e : table) out.push_back(e.pid);
    return out;
}

// The steps build on each other: ids 3 and 9, then 3, 5, 9 after the insertion, then 5 and 9 after
// the removal. Moving a step changes what the later ones expect.
TEST(SourceCommon, PutProcessKeepsTheTableSortedAndTheMeasuredUse) {
    std::vector<ProcessEntry> table{entry(3, "a", 40.0f), entry(9, "b", 5.0f)};

    // Read again: new name and memory, the use of the last full refresh.
    ProcessEntry renamed = entry(9, "renamed", 99.0f);
    // Differs from the 10 that entry() sets, which proves that memory is replaced while the 99
    // passed as use is not.
    renamed.memory = 77;
    auto found = put_process(table, 9, renamed);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "renamed");
    EXPECT_EQ(found->cpu, 5.0f);
    EXPECT_EQ(table[1].name, "renamed");
    EXPECT_EQ(table[1].memory, 77u);
    // The returned entry was checked above; this makes sure the table holds the same use.
    EXPECT_EQ(table[1].cpu, 5.0f);

    // A newcomer goes in at its place, with nothing measured yet.
    auto newcomer = put_process(table, 5, entry(5, "new", 80.0f));
    ASSERT_TRUE(newcomer);
    // The 80 handed in is dropped.
    EXPECT_EQ(newcomer->cpu, 0.0f);
    EXPECT_EQ(pids(table), (std::vector<std::uint32_t>{3, 5, 9}));

    // Gone: it leaves the table; an id never seen changes nothing.
    EXPECT_FALSE(put_process(table, 3, std::nullopt));
    // Id 4 would fall between existing ones, so this also shows that a failed lookup does not
    // erase a neighbour.
    EXPECT_FALSE(put_process(table, 4, std::nullopt));
    EXPECT_EQ(pids(table), (std::vector<std::uint32_t>{5, 9}));
}

}  // namespace
}  // namespace palvo_stats
