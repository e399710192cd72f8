// A stop asked for with a thread's id, through this machine's process table
// and the real signal: on Linux the id of a process's second thread reads as
// a process of its own (its entry, its name, its start time), and a signal to
// it ends the whole process.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/fake_platform.hpp"
#include "stats/sampler.hpp"
#include "testing/fixture.hpp"
#include "testing/threaded_process_linux.hpp"

namespace palvo_stats {
namespace {

// A row of the thread, made as a crafted call would make it (the sampler
// never lists threads) from what the process table reads under its id: it
// passes every check of the row itself, and its line of parents is not this
// test's (the process has no parent of ours). The process lives and the
// answer is the refusal's code; its own row stops it.
TEST(SamplerStop, AThreadsIdIsRefusedAndItsProcessLives) {
    palvo_testing::ThreadedProcess process(palvo_testing::ThreadedProcess::Parent::Nobody);
    ASSERT_GT(process.thread(), 0);
    const auto read = [](pid_t id) -> ProcessSample {
        auto entry = make_system_source()->refresh_process(static_cast<std::uint32_t>(id));
        if (!entry) return {};
        return {entry->pid, shown_name(entry->name), 0, 0, entry->start};
    };
    const ProcessSample thread = read(process.thread());
    ASSERT_EQ(thread.pid, static_cast<std::uint32_t>(process.thread()));

    palvo_platform::FakePlatform platform;
    palvo_testing::FakeRunner runner;
    VmStatCache cache;
    SamplerSeams seams;
    seams.platform = [&] { return platform.handle(); };
    seams.runner = &runner;
    seams.vm_stat_cache = &cache;
    Sampler sampler(std::move(seams));

    auto refused = sampler.stop(thread);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().coded(), palvo_core::message::make("stop-thread"));
    EXPECT_EQ(refused.error().message(),
              "refused: this id names a thread of a process, not a process; stopping it would "
              "end the whole process");
    EXPECT_TRUE(process.echoes());

    EXPECT_TRUE(sampler.stop(read(process.pid())));
    EXPECT_FALSE(process.echoes());
}

}  // namespace
}  // namespace palvo_stats
