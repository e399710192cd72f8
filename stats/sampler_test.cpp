// Tests of the sampler: rates and their interval, the counted interfaces and
// disks, the process ranking, the throttled tools, stopping a process, and
// one snapshot of this machine.
#include "stats/sampler.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "platform/fake_platform.hpp"
#include "stats/fake_source.hpp"
#include "testing/fixture.hpp"

extern char** environ;

namespace palvo_stats {

// Readable rows in failure messages.
void PrintTo(const ProcessSample& p, std::ostream* os) {
    *os << "{" << p.pid << ", \"" << p.name << "\", " << p.cpu << ", " << p.memory << "}";
}

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::FloatEq;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A sampler over a fake source, a manual clock, a fake runner and a fake
// platform; stops are recorded, not sent.
class SamplerTest : public ::testing::Test {
  protected:
    std::unique_ptr<Sampler> make(Reading first = {}, bool background = false) {
        auto source = std::make_unique<FakeSystemSource>(std::move(first));
        fake = source.get();
        SamplerSeams seams;
        seams.start_in_background = background;
        seams.source = std::move(source);
        seams.platform = [this] {
            ++platform_calls;
            return platform.handle();
        };
        seams.sysctl = [this](std::string_view name) {
            sysctl_names.emplace_back(name);
            return physical;
        };
        seams.force_stop = [this](std::uint32_t pid) -> std::expected<void, StopError> {
            stopped.push_back(pid);
            if (stop_error) return std::unexpected(*stop_error);
            return {};
        };
        seams.runner = &runner;
        seams.clock = &clock;
        seams.vm_stat_cache = &vm_cache;
        return std::make_unique<Sampler>(std::move(seams));
    }

    std::size_t calls_of(std::string_view program) const {
        auto calls = runner.calls();
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(),
                          [&](const std::string& c) { return c.starts_with(program); }));
    }

    palvo_platform::FakePlatform platform;
    int platform_calls = 0;
    FakeSystemSource* fake = nullptr;
    ManualClock clock;
    palvo_testing::FakeRunner runner;
    VmStatCache vm_cache;
    std::optional<std::uint64_t> physical;
    std::vector<std::string> sysctl_names;
    std::vector<std::uint32_t> stopped;
    std::optional<StopError> stop_error;
};

Reading with_networks(std::vector<NetworkCounters> networks) {
    Reading r;
    r.networks = std::move(networks);
    return r;
}

TEST_F(SamplerTest, PrimaryIsTheBusiestInterfaceAndNeverAnIdleOne) {
    struct Case {
        const char* name;
        std::vector<NetworkCounters> before;
        std::vector<NetworkCounters> after;
        std::optional<std::string> primary;
    };
    const Case cases[] = {
        {"a quiet interval: the interface that carried traffic beats an idle one listed first",
         {{"ifb0", 0, 0}, {"eth0", 5000, 4000}},
         {{"ifb0", 0, 0}, {"eth0", 5000, 4000}},
         "eth0"},
        {"traffic in the interval beats an idle one listed first",
         {{"ifb0", 0, 0}, {"eth0", 5000, 4000}},
         {{"ifb0", 0, 0}, {"eth0", 5100, 4000}},
         "eth0"},
        {"no counted interface ever carried a byte: none",
         {{"ifb0", 0, 0}, {"dummy0", 0, 0}, {"lo", 900, 900}},
         {{"ifb0", 0, 0}, {"dummy0", 0, 0}, {"lo", 1900, 1900}},
         std::nullopt},
        {"traffic in the interval outranks traffic since counting started",
         {{"eth0", 90'000, 90'000}, {"wlan0", 10, 10}},
         {{"eth0", 90'000, 90'000}, {"wlan0", 20, 10}},
         "wlan0"},
        {"quiet everywhere: the one with more traffic since counting started",
         {{"wlan0", 10, 10}, {"eth0", 90'000, 90'000}},
         {{"wlan0", 10, 10}, {"eth0", 90'000, 90'000}},
         "eth0"},
        {"equal traffic: the first listed wins",
         {{"eth0", 100, 0}, {"eth1", 100, 0}},
         {{"eth0", 200, 0}, {"eth1", 200, 0}},
         "eth0"},
        {"a new interface has no interval traffic yet, whatever its counters",
         {{"eth0", 100, 0}},
         {{"eth0", 150, 0}, {"bridge0", 7000, 7000}},
         "eth0"},
    };
    for (const Case& c : cases) {
        auto sampler = make(with_networks(c.before));
        clock.advance(1s);
        fake->next = with_networks(c.after);
        EXPECT_EQ(sampler->refresh().network.primary, c.primary) << c.name;
    }
}

TEST_F(SamplerTest, RatesCoverAtLeastEightyMilliseconds) {
    struct Case {
        std::chrono::milliseconds pause;
        std::uint64_t received;
        std::uint64_t expected_per_sec;
    };
    const Case cases[] = {
        {10ms, 800, 10'000},  // two refreshes 10 ms apart: dt = 0.08 s
        {0ms, 800, 10'000},  {80ms, 800, 10'000}, {160ms, 800, 5'000}, {2000ms, 3000, 1'500},
    };
    auto sampler = make(with_networks({{"en0", 1000, 0}}));
    std::uint64_t total = 1000;
    for (const Case& c : cases) {
        clock.advance(c.pause);
        total += c.received;
        fake->next = with_networks({{"en0", total, 0}});
        EXPECT_EQ(sampler->refresh().network.rx_per_sec, c.expected_per_sec)
            << c.pause.count() << " ms";
    }
}

// Started in the background, the sampler gives what one started in its
// constructor gives: the host facts, rates since the first reading, a stop.
TEST_F(SamplerTest, BackgroundStartAnswersAsAStartInTheConstructor) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "in the constructor");
        platform_calls = 0;
        stopped.clear();
        auto sampler = make(with_networks({{"en0", 1000, 0}}), background);
        fake->alive[500] = {500, "/usr/libexec/worker", 0, 0};
        EXPECT_EQ(sampler->host().os_name, "macOS");
        EXPECT_EQ(platform_calls, 1);
        clock.advance(2000ms);
        fake->next = with_networks({{"en0", 4000, 0}});
        SystemSnapshot s = sampler->refresh();
        EXPECT_EQ(s.network.rx_per_sec, 1'500u);
        EXPECT_EQ(s.host.os_name, "macOS");
        EXPECT_EQ(platform_calls, 2);  // and the volumes
        EXPECT_TRUE(sampler->stop({500, "worker", 1.0f, 10}));
        EXPECT_THAT(stopped, ElementsAre(500u));
    }
}

TEST_F(SamplerTest, NetworkCountsRealInterfacesAndPicksTheBusiest) {
    auto sampler = make(with_networks({{"lo", 0, 0},
                                       {"lo0", 0, 0},
                                       {"utun3", 0, 0},
                                       {"en0", 1000, 1000},
                                       {"vethlo", 500, 500},
                                       {"en1utun", 9000, 9000},
                                       {"gone", 0, 0}}));
    clock.advance(1s);
    fake->next =
        with_networks({{"lo", 1'000'000, 1'000'000},
                       {"lo0", 1'000'000, 1'000'000},
                       {"utun3", 1'000'000, 1'000'000},
                       {"en0", 1100, 1000},        // +100
                       {"vethlo", 550, 550},       // +100, ties en0: the first one wins
                       {"en1utun", 10, 10},        // counters reset: adds 0
                       {"bridge0", 7000, 7000}});  // new since the last refresh: nothing to compare
    NetRate n = sampler->refresh().network;
    EXPECT_EQ(n.interfaces, 4u);
    EXPECT_EQ(n.rx_per_sec, 150u);
    EXPECT_EQ(n.tx_per_sec, 50u);
    EXPECT_EQ(n.rx_total, 1100u + 550 + 10 + 7000);
    EXPECT_EQ(n.tx_total, 1000u + 550 + 10 + 7000);
    EXPECT_EQ(n.primary, "en0");

    // From here bridge0 has a baseline and is the busiest.
    clock.advance(1s);
    fake->next.networks[6].received += 2000;
    n = sampler->refresh().network;
    EXPECT_EQ(n.rx_per_sec, 2000u);
    EXPECT_EQ(n.primary, "bridge0");

    fake->next = with_networks({{"lo", 5, 5}, {"utun0", 5, 5}});
    clock.advance(1s);
    n = sampler->refresh().network;
    EXPECT_EQ(n.interfaces, 0u);
    EXPECT_EQ(n.primary, std::nullopt);
    EXPECT_EQ(n.rx_per_sec, 0u);
    EXPECT_EQ(n.tx_per_sec, 0u);
}

TEST_F(SamplerTest, DisksSkipNamelessRemovablesAndClampActivity) {
    auto disk = [](std::string name, std::string volume, bool ejectable, bool removable,
                   bool internal, std::uint64_t read, std::uint64_t written) {
        return DiskCounters{
            std::move(name), std::move(volume), ejectable, removable, internal, read, written};
    };
    Reading first;
    first.disks = {disk("disk0", "Macintosh HD", false, false, true, 10'000, 10'000),
                   disk("disk2", "", false, true, false, 0, 0),
                   disk("disk3", "Backup", false, true, false, 0, 0),
                   disk("disk4", "", false, false, false, 0, 0),
                   disk("disk5", "", true, false, true, 0, 0),
                   disk("disk6", "", false, false, true, 5'000, 5'000)};
    auto sampler = make(first);
    clock.advance(1s);
    Reading next = first;
    next.disks[0].read_bytes += 1000;
    next.disks[0].written_bytes += 3000;
    next.disks[1].read_bytes += 1'000'000;     // removable without a name: not counted
    next.disks[2].read_bytes += 500;           // removable with a name: counted
    next.disks[3].written_bytes += 1'000'000;  // not known as internal, no name: not counted
    next.disks[4].written_bytes += 1'000'000;  // ejectable, no name: not counted
    next.disks[5].read_bytes = 0;              // reset: adds 0
    fake->next = next;
    DiskRate d = sampler->refresh().disk;
    EXPECT_EQ(d.disks, 3u);
    EXPECT_EQ(d.read_per_sec, 1500u);
    EXPECT_EQ(d.write_per_sec, 3000u);
    EXPECT_THAT(d.activity, FloatEq(4500.0f / 1e9f * 100.0f));

    clock.advance(1s);
    EXPECT_THAT(sampler->refresh().disk.activity, FloatEq(1e-7f));  // quiet: 1 byte/s as a floor

    clock.advance(1s);
    fake->next.disks[0].read_bytes += 2'000'000'000;  // 2 GB/s
    EXPECT_EQ(sampler->refresh().disk.activity, 100.0f);
}

TEST_F(SamplerTest, ProcessorFigures) {
    Reading r;
    r.cpus = {{-5.0f, "  Test CPU @ 2.40GHz \n", 2400},
              {150.0f, "other", 1},
              {kNaN, "", 0},
              {42.5f, "", 0},
              {1, "", 0},
              {1, "", 0},
              {1, "", 0}};
    r.global_usage = 120.0f;
    r.load = {1.25, 0.5, 3.0};
    auto sampler = make(r);
    CpuStats c = sampler->refresh().cpu;
    ASSERT_EQ(c.per_core.size(), 7u);
    EXPECT_EQ(c.per_core[0], 0.0f);
    EXPECT_EQ(c.per_core[1], 100.0f);
    EXPECT_TRUE(std::isnan(c.per_core[2]));  // written as null
    EXPECT_EQ(c.per_core[3], 42.5f);
    EXPECT_EQ(c.total, 100.0f);
    EXPECT_EQ(c.brand, "Test CPU @ 2.40GHz");
    EXPECT_DOUBLE_EQ(c.base_frequency_ghz, 2.4);
    EXPECT_EQ(c.logical_cores, 7u);
    EXPECT_EQ(c.physical_cores, 4u);  // no setting: 7 - 7 / 2
    EXPECT_THAT(c.load, ElementsAre(1.25f, 0.5f, 3.0f));
    EXPECT_THAT(sysctl_names, ElementsAre("hw.physicalcpu"));

    physical = 6;
    EXPECT_EQ(sampler->refresh().cpu.physical_cores, 6u);

    physical.reset();
    fake->next = Reading{};
    c = sampler->refresh().cpu;
    EXPECT_EQ(c.brand, "x86_64");
    EXPECT_EQ(c.base_frequency_ghz, 0.0);
    EXPECT_EQ(c.logical_cores, 1u);
    EXPECT_EQ(c.physical_cores, 1u);
}

TEST_F(SamplerTest, MemoryWithVmStatThrottled) {
    runner.on("/usr/bin/vm_stat", "Pages wired down: 10.\nPages occupied by compressor: 5.\n");
    Reading r;
    r.memory = {1000, 600, 400, 300, 100};
    auto sampler = make(r);
    MemoryStats m = sampler->refresh().memory;
    EXPECT_EQ(m.total, 1000u);
    EXPECT_EQ(m.used, 600u);
    EXPECT_EQ(m.available, 400u);
    EXPECT_EQ(m.swap_total, 300u);
    EXPECT_EQ(m.swap_used, 200u);
    EXPECT_EQ(m.wired, 10u * 4096);
    EXPECT_EQ(m.compressed, 5u * 4096);

    // Polled every 1.8 s the tool runs once; after a pause of 5.001 s it runs again.
    for (int i = 0; i < 5; ++i) {
        clock.advance(1800ms);
        EXPECT_EQ(sampler->refresh().memory.wired, 10u * 4096);
    }
    EXPECT_EQ(calls_of("/usr/bin/vm_stat"), 1u);
    clock.advance(5001ms);
    runner.on("/usr/bin/vm_stat", "garbage\n");
    m = sampler->refresh().memory;
    EXPECT_EQ(calls_of("/usr/bin/vm_stat"), 2u);
    EXPECT_EQ(m.wired, std::nullopt);  // a failed run gives null for this sample
    EXPECT_EQ(m.compressed, std::nullopt);
}

TEST_F(SamplerTest, VolumesEveryFiveSecondsBatteryEveryTwenty) {
    runner.on("/usr/bin/pmset",
              "Now drawing from 'AC Power'\n -InternalBattery-0 (id=1)\t99%; charging; 0:10\n");
    auto sampler = make();
    EXPECT_EQ(platform_calls, 1);  // the host facts
    EXPECT_EQ(sampler->host().os_name, "macOS");
    EXPECT_EQ(sampler->host().arch, "x86_64");

    SystemSnapshot s = sampler->refresh();
    EXPECT_EQ(platform_calls, 2);
    ASSERT_EQ(s.volumes.size(), 1u);
    EXPECT_EQ(s.volumes[0].mount_point, "/");
    ASSERT_TRUE(s.battery);
    EXPECT_EQ(s.battery->percent, 99);
    EXPECT_EQ(calls_of("/usr/bin/pmset"), 1u);

    clock.advance(5000ms);  // not more than 5 s old yet
    (void)sampler->refresh();
    EXPECT_EQ(platform_calls, 2);
    clock.advance(1ms);
    platform.set_volumes(
        std::unexpected(palvo_core::PalvoError::other("could not read the mount table")));
    s = sampler->refresh();
    EXPECT_EQ(platform_calls, 3);
    ASSERT_EQ(s.volumes.size(), 1u);  // a failed fetch keeps the old list
    clock.advance(5000ms);
    (void)sampler->refresh();
    EXPECT_EQ(platform_calls, 3);  // the failed fetch still counts as a fetch

    EXPECT_EQ(calls_of("/usr/bin/pmset"), 1u);  // 10.001 s so far
    clock.advance(9999ms);
    runner.on("/usr/bin/pmset", "Now drawing from 'AC Power'\n");
    EXPECT_TRUE(sampler->refresh().battery);  // exactly 20 s: the cached reading
    clock.advance(1ms);
    EXPECT_FALSE(sampler->refresh().battery);
    EXPECT_EQ(calls_of("/usr/bin/pmset"), 2u);

    for (const auto& command : runner.commands()) {
        ASSERT_TRUE(command.timeout) << command.program;
        EXPECT_LE(*command.timeout, 5s);
    }
}

TEST(TopProcesses, BusiestTwelveWithNaNAsZero) {
    std::vector<ProcessEntry> table;
    for (std::uint32_t pid = 1; pid <= 30; ++pid) {
        table.push_back({pid, "/bin/p" + std::to_string(pid),
                         pid % 3 == 0 ? kNaN : static_cast<float>(pid), pid});
    }
    auto top = top_processes(table);
    std::vector<std::uint32_t> pids;
    for (const auto& row : top) pids.push_back(row.pid);
    EXPECT_THAT(pids, ElementsAre(29, 28, 26, 25, 23, 22, 20, 19, 17, 16, 14, 13));
    EXPECT_EQ(top[0].name, "p29");

    // Equal use: larger memory first; equal both: table order; NaN shown as 0.
    auto small = top_processes({{1, "a", kNaN, 5},
                                {2, "b", 0.0f, 9},
                                {3, "c", kNaN, 7},
                                {4, "d", 0.0f, 7},
                                {5, "e", 2.0f, 1}});
    std::vector<ProcessSample> expected = {{5, "e", 2.0f, 1},
                                           {2, "b", 0.0f, 9},
                                           {3, "c", 0.0f, 7},
                                           {4, "d", 0.0f, 7},
                                           {1, "a", 0.0f, 5}};
    EXPECT_EQ(small, expected);
    EXPECT_TRUE(top_processes({}).empty());
}

TEST_F(SamplerTest, SnapshotCountsTheWholeTable) {
    Reading r;
    for (std::uint32_t pid = 100; pid < 130; ++pid) r.processes.push_back({pid, "x", 1.0f, pid});
    r.uptime_secs = 777;
    auto sampler = make(r);
    SystemSnapshot s = sampler->refresh();
    EXPECT_EQ(s.processes, 30u);
    EXPECT_EQ(s.top_processes.size(), 12u);
    EXPECT_EQ(s.top_processes[0].pid, 129u);
    EXPECT_EQ(s.uptime_secs, 777u);
    EXPECT_EQ(s.taken_at_ms, clock.wall_ms());
}

TEST(ShownName, LastPieceOfPaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"zsh", "zsh"},
        {"/usr/bin/zsh", "zsh"},
        {"C:\\Tools\\app.exe", "app.exe"},
        {"mixed/dir\\name", "name"},
        {"kworker/0:1", "0:1"},
        {"trailing/", "?"},
        {"", "?"},
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (auto [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name;
}

TEST(SaturatingU64, EdgeValues) {
    EXPECT_EQ(saturating_u64(-1.0), 0u);
    EXPECT_EQ(saturating_u64(std::nan("")), 0u);
    EXPECT_EQ(saturating_u64(12.9), 12u);
    EXPECT_EQ(saturating_u64(1e30), UINT64_MAX);
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()), UINT64_MAX);
}

TEST_F(SamplerTest, StopRefusesBeforeLookingUp) {
    auto sampler = make();
    const auto self = static_cast<std::uint32_t>(::getpid());
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {self, "refused: this is palvo itself"},
        {0, "refused: the first process of the machine"},
        {1, "refused: the first process of the machine"},
    };
    for (auto [pid, message] : cases) {
        auto result = sampler->stop({pid, "x", 0, 0});
        ASSERT_FALSE(result) << pid;
        EXPECT_EQ(result.error().message(), message);
    }
    EXPECT_TRUE(fake->process_lookups.empty());
    EXPECT_TRUE(stopped.empty());

    // No process can carry this id; it must never reach the stop, which the
    // system would read as "every process".
    auto all = sampler->stop({4294967295u, "x", 0, 0});
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), "process 4294967295 is no longer running");
    EXPECT_TRUE(stopped.empty());
}

TEST_F(SamplerTest, StopOnlyWhileTheNameStillMatches) {
    auto sampler = make();
    fake->alive[500] = {500, "/usr/libexec/worker", 0, 0, 1, 7000};

    auto renamed = sampler->stop({500, "other", 1.0f, 10, 7000});
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(),
              "process 500 now has another name: \"worker\", not \"other\"");
    auto gone = sampler->stop({501, "worker", 1.0f, 10, 7000});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "process 501 is no longer running");
    EXPECT_TRUE(stopped.empty());

    EXPECT_TRUE(sampler->stop({500, "worker", 1.0f, 10, 7000}));
    EXPECT_THAT(stopped, ElementsAre(500u));

    stop_error = StopError(StopError::Failed{"Operation not permitted (os error 1)"});
    auto failed = sampler->stop({500, "worker", 1.0f, 10, 7000});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "The process could not be stopped: Operation not permitted (os error 1).");
}

// The row of a process that ended, whose id was given to a new process of
// the same name (a helper or build tool started again): only the start time
// tells them apart, and the new process is never stopped.
TEST_F(SamplerTest, AStaleRowNeverStopsTheProcessThatGotItsId) {
    auto sampler = make();
    fake->alive[500] = {500, "cc1plus", 0, 0, 1, 7200};
    for (const std::uint64_t listed :
         {std::uint64_t{7000}, std::uint64_t{7300}, std::uint64_t{0}}) {
        auto stale = sampler->stop({500, "cc1plus", 99.0f, 10, listed});
        ASSERT_FALSE(stale) << listed;
        EXPECT_EQ(stale.error().message(), "process 500 is no longer running") << listed;
    }
    EXPECT_TRUE(stopped.empty());
}

// Nothing about the process is read before it is held: every check runs
// inside the hold, and the signal comes after the checks approved the
// listed start time. Without a handle the start time is read again from the
// process table: a replacement there answers another one.
TEST_F(SamplerTest, TheChecksRunOnlyWhileTheProcessIsHeld) {
    std::size_t lookups_before_hold = 99;
    std::optional<std::uint64_t> approved;
    std::optional<std::uint64_t> read_again;
    SamplerSeams seams;
    auto source = std::make_unique<FakeSystemSource>();
    FakeSystemSource* table = source.get();
    seams.source = std::move(source);
    seams.platform = [this] { return platform.handle(); };
    seams.sysctl = [](std::string_view) { return std::optional<std::uint64_t>(4); };
    seams.runner = &runner;
    seams.clock = &clock;
    seams.vm_stat_cache = &vm_cache;
    seams.stop_checked = [&](std::uint32_t pid, const Approve& approve,
                             const StartOf& start_of) -> std::expected<void, StopError> {
        lookups_before_hold = table->process_lookups.size();
        auto ok = approve();
        if (!ok) return std::unexpected(ok.error());
        approved = *ok;
        table->alive[pid].start = 7001;  // the id given to a newcomer
        read_again = start_of(pid);
        return {};
    };
    Sampler sampler(std::move(seams));
    table->alive[500] = {500, "worker", 0, 0, 1, 7000};
    EXPECT_TRUE(sampler.stop({500, "worker", 0, 0, 7000}));
    EXPECT_EQ(lookups_before_hold, 0u);
    EXPECT_EQ(approved, 7000u);
    EXPECT_EQ(read_again, 7001u);
}

// The process becomes another program (or another process takes its id)
// while its line of parents is walked: the name and start time are read again
// after the walk, and it is not stopped.
TEST_F(SamplerTest, AProcessThatChangesDuringTheChecksIsNotStopped) {
    struct Case {
        const char* change;
        ProcessEntry now;
        std::string_view message;
    };
    const Case cases[] = {
        {"exec",
         {500, "/bin/sleep", 0, 0, 700, 7000},
         "process 500 now has another name: \"sleep\", not \"worker\""},
        {"new id", {500, "worker", 0, 0, 700, 7001}, "process 500 is no longer running"},
    };
    for (const Case& c : cases) {
        auto sampler = make();
        fake->alive[500] = {500, "worker", 0, 0, 700, 7000};
        fake->alive[700] = {700, "bash", 0, 0, 1, 10};
        fake->before_lookup = [&](std::uint32_t pid) {
            if (pid == 700) fake->alive[500] = c.now;
        };
        auto result = sampler->stop({500, "worker", 0, 0, 7000});
        ASSERT_FALSE(result) << c.change;
        EXPECT_EQ(result.error().message(), c.message) << c.change;
        EXPECT_EQ(fake->process_lookups.back(), 500u) << c.change;
    }
    EXPECT_TRUE(stopped.empty());
}

// This program's children and their children (the web view's page and
// network processes) are refused, found by the parent links; a process whose
// line of parents ends elsewhere is stopped.
TEST_F(SamplerTest, StopRefusesThisProgramsOwnProcessTree) {
    auto sampler = make();
    const auto self = static_cast<std::uint32_t>(::getpid());
    fake->alive[600] = {600, "WebKitNetworkProcess", 0, 0, self, 1};
    fake->alive[601] = {601, "WebKitWebProcess", 0, 0, self, 2};
    fake->alive[602] = {602, "helper", 0, 0, 601, 3};
    fake->alive[700] = {700, "bash", 0, 0, 1, 4};
    fake->alive[701] = {701, "make", 0, 0, 700, 5};
    for (const auto& [pid, entry] : fake->alive) {
        const ProcessSample row{pid, entry.name, 0, 0, entry.start};
        auto result = sampler->stop(row);
        if (pid < 700) {
            ASSERT_FALSE(result) << pid;
            EXPECT_EQ(result.error().message(), "refused: this process belongs to palvo itself");
        } else {
            EXPECT_TRUE(result) << pid;
        }
    }
    EXPECT_THAT(stopped, ElementsAre(700u, 701u));
}

// A sampler over this machine's source; stops are recorded, not sent.
struct MachineSampler {
    MachineSampler() {
        SamplerSeams seams;
        seams.platform = [this] { return platform.handle(); };
        seams.runner = &runner;
        seams.vm_stat_cache = &cache;
        seams.force_stop = [this](std::uint32_t pid) -> std::expected<void, StopError> {
            stopped.push_back(pid);
            return {};
        };
        sampler = std::make_unique<Sampler>(std::move(seams));
    }
    // This machine's process table now.
    static std::vector<ProcessEntry> table() { return make_system_source()->reading().processes; }
    // The row of `pid` as a snapshot would list it.
    static ProcessSample row(std::uint32_t pid) {
        for (const ProcessEntry& e : table())
            if (e.pid == pid) return {pid, shown_name(e.name), 0, 0, e.start};
        return {pid, "", 0, 0, 0};
    }

    palvo_platform::FakePlatform platform;
    palvo_testing::FakeRunner runner;
    VmStatCache cache;
    std::vector<std::uint32_t> stopped;
    std::unique_ptr<Sampler> sampler;
};

// A descriptor of this test at 10 or above, closed when the guard goes, so
// that placing another one at 3, 4 or 5 of a child never overwrites it.
struct HighFd {
    int fd = -1;
    explicit HighFd(int low) : fd(::fcntl(low, F_DUPFD_CLOEXEC, 10)) { ::close(low); }
    ~HighFd() { close(); }
    HighFd(const HighFd&) = delete;
    HighFd& operator=(const HighFd&) = delete;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Both ends of a pipe, each at 10 or above.
struct Pipe {
    static std::array<int, 2> make() {
        std::array<int, 2> ends{-1, -1};
        if (::pipe(ends.data()) != 0) return {-1, -1};
        return ends;
    }
    Pipe() : Pipe(make()) {}
    explicit Pipe(std::array<int, 2> ends) : read(ends[0]), write(ends[1]) {}
    HighFd read;
    HighFd write;
};

// Writes `text` to `fd` and reads back what comes out of `echo` until it has
// as many bytes: a child that echoes answers only while it runs.
bool echoed(int fd, int echo, std::string_view text) {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    std::string back;
    char buffer[64];
    while (back.size() < text.size()) {
        const ssize_t n = ::read(echo, buffer, sizeof buffer);
        if (n <= 0) return false;
        back.append(buffer, static_cast<std::size_t>(n));
    }
    return back == text;
}

// A process that no longer descends from this test (its shell ends at once
// and it goes to the machine's first process or a subreaper above us), that
// lives until this guard goes, whatever the machine's pace: a shell waiting
// for a line on `go`, which then becomes `cat`, echoing `in` to `out`.
class Orphan {
  public:
    Orphan() {
        char sh[] = "/bin/sh";
        char flag[] = "-c";
        char script[] =
            "( read line <&3; exec /bin/cat <&4 >&5 ) </dev/null >/dev/null 2>&1 & echo $!";
        char* argv[] = {sh, flag, script, nullptr};
        Pipe said;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, said.write.fd, 1);
        posix_spawn_file_actions_adddup2(&actions, go_.read.fd, 3);
        posix_spawn_file_actions_adddup2(&actions, in_.read.fd, 4);
        posix_spawn_file_actions_adddup2(&actions, out_.write.fd, 5);
        pid_t shell = -1;
        const int spawned = ::posix_spawn(&shell, sh, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        said.write.close();
        go_.read.close();
        in_.read.close();
        out_.write.close();
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(said.read.fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        if (spawned != 0) return;
        int status = 0;
        ::waitpid(shell, &status, 0);
        pid_ = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    }
    // Closing its input ends it, however it stands; the kill is for a
    // shell that never got its line.
    ~Orphan() {
        if (pid_ > 1) ::kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    Orphan(const Orphan&) = delete;
    Orphan& operator=(const Orphan&) = delete;

    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    // Lets the shell become cat, and returns once cat runs (it echoes).
    bool exec_cat() {
        return ::write(go_.write.fd, "\n", 1) == 1 && echoed(in_.write.fd, out_.read.fd, "x");
    }
    // True while cat runs.
    bool echoes() { return echoed(in_.write.fd, out_.read.fd, "y"); }

  private:
    Pipe go_;
    Pipe in_;
    Pipe out_;
    std::uint32_t pid_ = 0;
};

TEST(SamplerStop, StopsAProcessOnlyByItsIdentity) {
    Orphan orphan;
    ASSERT_GT(orphan.pid(), 1u);
    MachineSampler m;
    const ProcessSample row = MachineSampler::row(orphan.pid());
    ASSERT_EQ(row.name, "sh");

    const std::string pid = std::to_string(orphan.pid());
    auto wrong = m.sampler->stop({orphan.pid(), "shy", 0, 0, row.start_time});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(),
              "process " + pid + " now has another name: \"sh\", not \"shy\"");
    auto earlier = m.sampler->stop({orphan.pid(), "sh", 0, 0, row.start_time - 1});
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error().message(), "process " + pid + " is no longer running");
    EXPECT_TRUE(m.stopped.empty());

    EXPECT_TRUE(m.sampler->stop(row));
    EXPECT_THAT(m.stopped, ElementsAre(orphan.pid()));
}

// This machine's source, letting a test act just before a process is read
// for the `nth` time.
class HookedSource final : public SystemSource {
  public:
    HookedSource(std::uint32_t pid, int nth, std::function<void()> act)
        : inner_(make_system_source()), pid_(pid), nth_(nth), act_(std::move(act)) {}
    void refresh() override { inner_->refresh(); }
    [[nodiscard]] const Reading& reading() const override { return inner_->reading(); }
    [[nodiscard]] std::optional<ProcessEntry> refresh_process(std::uint32_t pid) override {
        if (pid == pid_ && ++reads_ == nth_) act_();
        return inner_->refresh_process(pid);
    }

  private:
    std::unique_ptr<SystemSource> inner_;
    std::uint32_t pid_;
    int nth_;
    int reads_ = 0;
    std::function<void()> act_;
};

// The chosen process starts another program after the first look and before
// the signal: the signal is sent for real (no stand-in), and the program it
// became goes on running.
TEST(SamplerStop, AProcessThatExecsBeforeTheSignalIsNotStopped) {
    Orphan orphan;
    ASSERT_GT(orphan.pid(), 1u);
    const ProcessSample row = MachineSampler::row(orphan.pid());
    ASSERT_EQ(row.name, "sh");
    bool execed = false;
    palvo_platform::FakePlatform platform;
    palvo_testing::FakeRunner runner;
    VmStatCache cache;
    SamplerSeams seams;
    seams.source =
        std::make_unique<HookedSource>(orphan.pid(), 2, [&] { execed = orphan.exec_cat(); });
    seams.platform = [&] { return platform.handle(); };
    seams.runner = &runner;
    seams.vm_stat_cache = &cache;
    Sampler sampler(std::move(seams));

    auto result = sampler.stop(row);
    ASSERT_TRUE(execed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "process " + std::to_string(orphan.pid()) +
                                            " now has another name: \"cat\", not \"sh\"");
    EXPECT_TRUE(orphan.echoes());
}

// Stand-ins for the web view's processes: a child of this test and that
// child's own child, both waiting on a pipe this test holds. Neither may be
// stopped, whatever the row says.
TEST(SamplerStop, RefusesTheChildrenOfThisProgramAndTheirChildren) {
    Pipe hold;
    Pipe said;
    char sh[] = "/bin/sh";
    char flag[] = "-c";
    char script[] = "/bin/cat <&3 >/dev/null 2>&1 & echo $!; exec 1>&-; wait";
    char* argv[] = {sh, flag, script, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, said.write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, hold.read.fd, 3);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    said.write.close();
    hold.read.close();
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(said.read.fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    const auto grandchild = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    ASSERT_GT(grandchild, 1u);

    MachineSampler m;
    for (const std::uint32_t pid : {static_cast<std::uint32_t>(child), grandchild}) {
        auto result = m.sampler->stop(MachineSampler::row(pid));
        ASSERT_FALSE(result) << pid;
        EXPECT_EQ(result.error().message(), "refused: this process belongs to palvo itself");
    }
    EXPECT_TRUE(m.stopped.empty());
    hold.write.close();  // cat ends, then the shell's wait
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(HostFacts, FallbackTexts) {
    EXPECT_EQ(host_name_text(std::nullopt), "localhost");
    EXPECT_EQ(host_name_text(""), "localhost");
    EXPECT_EQ(host_name_text("box"), "box");
    EXPECT_EQ(host_name_text("b\xffx"), "b\xEF\xBF\xBDx");

    struct Case {
        const char* user;
        const char* username;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ann", "bob", "ann"},           {"", "bob", ""},  // set but empty still counts
        {nullptr, "bob", "bob"},         {"bad\xff", "bob", "bob"},
        {nullptr, "bad\xff", "unknown"}, {nullptr, nullptr, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user_name_text(c.user, c.username), c.expected)
            << (c.user ? c.user : "(unset)") << " / " << (c.username ? c.username : "(unset)");
    }
}

TEST(SamplerMachine, ThisMachineSnapshotIsPlausible) {
    Sampler sampler;
    (void)sampler.refresh();
    SystemSnapshot s = sampler.refresh();
    EXPECT_GE(s.cpu.logical_cores, 1u);
    EXPECT_GE(s.cpu.physical_cores, 1u);
    EXPECT_EQ(s.cpu.per_core.size(), s.cpu.logical_cores);
    EXPECT_GT(s.memory.total, 0u);
    EXPECT_LE(s.memory.used, s.memory.total);
    EXPECT_GT(s.processes, 0u);
    EXPECT_FALSE(s.top_processes.empty());
    EXPECT_LE(s.top_processes.size(), 12u);
    EXPECT_GT(s.uptime_secs, 0u);
    EXPECT_TRUE(std::any_of(s.volumes.begin(), s.volumes.end(),
                            [](const palvo_core::Volume& v) { return v.mount_point == "/"; }));
    EXPECT_FALSE(s.battery);  // no battery tools on this machine
    EXPECT_EQ(s.host.arch, "x86_64");
    EXPECT_FALSE(s.host.hostname.empty());
    Json j = s;
    EXPECT_EQ(j.size(), 11u);
}

}  // namespace
}  // namespace palvo_stats
