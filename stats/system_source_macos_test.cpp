// One reading of this Mac: every part of the source answers something
// plausible, and the test's own process is in the table under its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "stats/system_source.hpp"

namespace palvo_stats {
namespace {

TEST(MachSource, ThisMachineReadsPlausibly) {
    auto source = make_system_source();
    // Burn some processor time so the second reading has something to measure.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    source->refresh();
    const Reading& r = source->reading();
    ASSERT_GE(r.cpus.size(), 1u);
    EXPECT_FALSE(r.cpus.front().brand.empty());
    for (const CpuCore& c : r.cpus) {
        EXPECT_GE(c.usage, 0.0f);
        EXPECT_LE(c.usage, 100.0f);
    }
    EXPECT_GT(r.memory.total, 0u);
    EXPECT_GT(r.memory.used, 0u);
    EXPECT_EQ(r.memory.used + r.memory.available, r.memory.total);
    EXPECT_GT(r.uptime_secs, 0u);
    EXPECT_TRUE(std::any_of(r.networks.begin(), r.networks.end(),
                            [](const NetworkCounters& n) { return n.name.starts_with("lo"); }));
    EXPECT_FALSE(r.disks.empty());

    auto self = std::find_if(r.processes.begin(), r.processes.end(), [](const ProcessEntry& p) {
        return p.pid == static_cast<std::uint32_t>(::getpid());
    });
    ASSERT_NE(self, r.processes.end());
    EXPECT_EQ(self->name, "palvo_stats_tests");
    EXPECT_GT(self->memory, 0u);
    EXPECT_GT(self->cpu, 10.0f);
    EXPECT_TRUE(
        std::is_sorted(r.processes.begin(), r.processes.end(),
                       [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));

    // Read again on its own, it keeps the use measured by the full refresh.
    float measured = self->cpu;
    auto again = source->refresh_process(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cpu, measured);
    EXPECT_FALSE(source->refresh_process(4294967295u));
}

}  // namespace
}  // namespace palvo_stats
