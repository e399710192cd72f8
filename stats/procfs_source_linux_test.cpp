// Tests of the /proc and /sys readings: parsers on recorded text, the source
// on a fixture tree, and one reading of this machine.
#include "stats/procfs_source_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "testing/fixture.hpp"

namespace palvo_stats::procfs {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;

// A /proc/[pid]/stat line with the fields the source reads.
std::string pid_stat(std::uint32_t pid, std::string_view name, std::uint64_t utime,
                     std::uint64_t stime, std::uint64_t start, std::uint64_t rss,
                     std::uint32_t parent = 1) {
    // The constants fill columns that parse_pid_stat() skips. Their number must stay exact because
    // the parser goes by position: utime and stime land in fields 14 and 15, start in 22 and rss
    // in 24.
    return std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(parent) +
           " 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) +
           " 0 0 20 0 1 0 " + std::to_string(start) + " 1000000 " + std::to_string(rss) +
           " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0\n";
}

TEST(ProcfsParsers, StatAndUsage) {
    // The ids 0 and 3 leave a gap, which shows that the id comes from the label and not from the
    // position. The intr and ctxt lines must be ignored.
    auto before = parse_stat(
        "cpu  100 0 100 800 0 0 0 0 0 0\n"
        "cpu0 50 0 50 400 0 0 0 0 0 0\n"
        "cpu3 50 0 50 400 0 0 0 0 0 0\n"
        "intr 12345 0 0\nctxt 999\n");
    auto after = parse_stat(
        "cpu  200 0 150 850 50 0 0 0 7 0\n"
        "cpu0 100 0 75 400 25 0 0 0 0 0\n");
    EXPECT_EQ(before.all.total, 1000u);
    EXPECT_EQ(before.all.busy, 200u);
    ASSERT_EQ(before.cores.size(), 2u);
    EXPECT_EQ(before.cores[1].id, 3u);
    // iowait counts as idle; guest time (field 9) is already inside user.
    EXPECT_EQ(after.all.total, 1250u);
    EXPECT_EQ(after.all.busy, 350u);
    // The total grows from 1000 to 1250 and busy from 200 to 350, so the usage is 150 / 250, or
    // 60%.
    EXPECT_THAT(usage_percent(before.all, after.all), FloatNear(60.0f, 1e-4f));
    // For cpu0 the total grows from 500 to 600 and busy from 100 to 175: 75 of 100 jiffies.
    EXPECT_THAT(usage_percent(before.cores[0], after.cores[0]), FloatNear(75.0f, 1e-4f));
    // No time passed, or the counters went back (a reset): 0, never a wrapped figure.
    EXPECT_EQ(usage_percent(after.all, after.all), 0.0f);
    EXPECT_EQ(usage_percent(after.all, before.all), 0.0f);
}

TEST(ProcfsParsers, Meminfo) {
    auto m = parse_meminfo(
        "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n"
        "Buffers:          100000 kB\nCached:          2000000 kB\nSwapTotal:       2000000 kB\n"
        "SwapFree:        1500000 kB\nHugePages_Total:       0\n");
    EXPECT_EQ(m.total, 16000000ull * 1024);
    EXPECT_EQ(m.available, 6000000ull * 1024);
    EXPECT_EQ(m.used, 10000000ull * 1024);
    EXPECT_EQ(m.swap_total, 2000000ull * 1024);
    EXPECT_EQ(m.swap_free, 1500000ull * 1024);

    // Old kernels have no MemAvailable: free + buffers + page cache.
    auto old =
        parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 200 kB\n");
    // 100 + 10 + 200 = 310 kB are available, which leaves 690 of the 1000 kB as used.
    EXPECT_EQ(old.available, 310u * 1024);
    EXPECT_EQ(old.used, 690u * 1024);
    EXPECT_EQ(parse_meminfo("").total, 0u);
}

TEST(ProcfsParsers, LoadUptimeCpuinfo) {
    auto load = parse_loadavg("0.18 0.24 1.50 8/208 9970\n");
    EXPECT_DOUBLE_EQ(load.one, 0.18);
    EXPECT_DOUBLE_EQ(load.fifteen, 1.50);
    // The fraction is cut off, not rounded: 477.91 stays 477.
    EXPECT_EQ(parse_uptime("477.91 3637.39\n"), 477u);
    EXPECT_EQ(parse_uptime("garbage"), 0u);

    auto cpus = parse_cpuinfo(
        "processor\t: 0\nvendor_id\t: X\nmodel name\t: Test CPU @ 2.40GHz  \ncpu MHz\t\t: "
        "2399.6\n\n"
        "processor\t: 1\nmodel name\t: Test CPU @ 2.40GHz\n\n");
    ASSERT_EQ(cpus.size(), 2u);
    // The recorded line ends in two blanks, which must be trimmed from the brand.
    EXPECT_EQ(cpus[0].brand, "Test CPU @ 2.40GHz");
    EXPECT_EQ(cpus[0].frequency_mhz, 2400u);
    // The second block has no "cpu MHz" line, so its frequency stays 0 and does not carry over
    // from the first.
    EXPECT_EQ(cpus[1].frequency_mhz, 0u);
}

TEST(ProcfsParsers, PidStat) {
    // The name contains ") (" itself, so a parser that stopped at the first closing parenthesis
    // would misread the fields after it.
    auto s = parse_pid_stat(pid_stat(42, "tricky) (name", 10, 5, 777, 250, 4242));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "tricky) (name");
    EXPECT_EQ(s->parent, 4242u);
    EXPECT_EQ(s->jiffies, 15u);
    EXPECT_EQ(s->start, 777u);
    EXPECT_EQ(s->rss_pages, 250u);
    // In turn: empty text, no parentheses, too few fields after the name, and a closing
    // parenthesis that comes before the opening one.
    for (std::string_view bad : {"", "42 sleep S 1", "42 (sleep) S 1 2 3", ") 42 (x"}) {
        EXPECT_FALSE(parse_pid_stat(bad)) << bad;
    }
}

TEST(ProcfsParsers, NetDevDiskstatsMountsLabels) {
    auto nets = parse_net_dev(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls "
        "carrier compressed\n"
        "    lo:    3267      29    0    0    0     0          0         0     3267      29    0   "
        " 0    0     0  "
        "     0          0\n"
        "  eth0:109713614    3915    0    0    0     0          0         0   201928    2571    0  "
        "  0    0     0 "
        "      0          0\n");
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_EQ(nets[1].name, "eth0");
    // In this line the number follows the colon without a blank, so name and count have to be
    // separated at the colon.
    EXPECT_EQ(nets[1].received, 109713614u);
    EXPECT_EQ(nets[1].transmitted, 201928u);

    auto disks = parse_diskstats(
        " 254       0 vda 31739 7733 2407394 6996 29880 7995 1752960 8459 0 7808 18380 7567 104 "
        "320616 1504 5369 1420\n"
        "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0\n");
    EXPECT_EQ(disks.at("vda").read_bytes, 2407394ull * 512);
    EXPECT_EQ(disks.at("vda").written_bytes, 1752960ull * 512);
    EXPECT_EQ(disks.at("loop0").read_bytes, 0u);

    auto mounts =
        parse_mounts("/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\nproc /proc proc rw 0 0\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mount_point, "/media/USB STICK");

    EXPECT_EQ(decode_label("My\\x20Disk"), "My Disk");
    // ZZ are not hex digits, so the text comes back unchanged, backslash included.
    EXPECT_EQ(decode_label("odd\\xZZ"), "odd\\xZZ");
}

// A /proc and /sys tree with two processors, two processes, two interfaces
// and three mounted devices (one twice, one without counters).
class ProcfsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        roots.proc = home.dir(home.root() / "proc");
        roots.sys = home.dir(home.root() / "sys");
        roots.labels = home.dir(home.root() / "labels");
        roots.dev = home.dir(home.root() / "dev");
        put("proc/cpuinfo",
            "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t: 2400.0\n\nprocessor\t: 1\nmodel "
            "name\t: Test "
            "CPU\ncpu MHz\t: 1200.0\n\n");
        // Only cpu1 gets a base frequency, in kHz. It should report 3000 MHz instead of the 1200
        // above, while cpu0 keeps its 2400 from cpuinfo.
        put("sys/devices/system/cpu/cpu1/cpufreq/base_frequency", "3000000\n");
        put("proc/stat",
            "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\ncpu1 50 0 50 400 0 0 0 "
            "0 0 0\n");
        put("proc/meminfo",
            "MemTotal: 2000 kB\nMemAvailable: 500 kB\nSwapTotal: 100 kB\nSwapFree: 40 kB\n");
        put("proc/loadavg", "1.00 2.00 3.00 1/100 42\n");
        put("proc/uptime", "1234.56 100.00\n");
        // The two "h|" lines take the place of the header lines, which the parser recognises by
        // the bar and the missing colon.
        put("proc/net/dev",
            "h|\nh|\n lo: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\neth0: 100 0 0 0 0 0 0 0 200 0 0 0 0 0 "
            "0 0\n");
        put("proc/diskstats",
            "8 1 sda1 1 0 10 0 1 0 20 0 0 0 0\n8 17 sdb1 1 0 4 0 1 0 6 0 0 0 0\n");
        put("proc/self/mounts",
            "/dev/sda1 / ext4 rw 0 0\n/dev/sda1 /home ext4 rw 0 0\n/dev/sdb1 /media/stick vfat rw "
            "0 0\n"
            "/dev/sdc /data xfs rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n");
        // Nothing is put in place for sda1, so the lookup finds no flag for it and it counts as
        // not removable.
        put("sys/class/block/sdb1/removable", "1\n");
        // The target need not exist, because the source reads the link itself and uses only the
        // last part of its target.
        home.link(roots.labels / "USB\\x20STICK", "../../sdb1");
        put("proc/42/stat", pid_stat(42, "worker", 10, 0, 500, 3));
        put("proc/7/stat", pid_stat(7, "/usr/bin/daemon", 0, 0, 100, 1));
        // A folder whose name is not a number must not show up as a process.
        put("proc/not-a-pid/stat", "ignored");
    }

    void put(const std::string& rel, std::string_view text) {
        home.text_file(home.root() / rel, text);
    }

    palvo_testing::TempHome home;
    Roots roots;
};

TEST_F(ProcfsTree, FirstReadingThenDeltas) {
    ProcfsSource source(roots);
    // A reference, not a copy, so the values of each later refresh() show through r.
    const Reading& r = source.reading();
    ASSERT_EQ(r.cpus.size(), 2u);
    EXPECT_EQ(r.cpus[0].usage, 0.0f);  // nothing to measure against yet
    EXPECT_EQ(r.cpus[0].brand, "Test CPU");
    EXPECT_EQ(r.cpus[0].frequency_mhz, 2400u);
    EXPECT_EQ(r.cpus[1].frequency_mhz, 3000u);  // the driver's base frequency wins
    EXPECT_EQ(r.memory.total, 2000u * 1024);
    EXPECT_EQ(r.memory.used, 1500u * 1024);
    EXPECT_EQ(r.memory.swap_free, 40u * 1024);
    EXPECT_DOUBLE_EQ(r.load.five, 2.0);
    EXPECT_EQ(r.uptime_secs, 1234u);
    ASSERT_EQ(r.processes.size(), 2u);
    // Ids are sorted as numbers; as text, "42" would come before "7".
    EXPECT_EQ(r.processes[0].pid, 7u);
    EXPECT_EQ(r.processes[0].name, "/usr/bin/daemon");
    EXPECT_EQ(r.processes[1].memory, 3u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(r.processes[1].start, 500u);  // what tells it from a later process under id 42
    EXPECT_EQ(r.processes[1].parent, 1u);
    ASSERT_EQ(r.networks.size(), 2u);
    EXPECT_EQ(r.networks[1].transmitted, 200u);

    // One device per entry: sda1 mounted twice counts once; sdc has no counters.
    ASSERT_EQ(r.disks.size(), 2u);
    EXPECT_EQ(r.disks[0].name, "sda1");
    EXPECT_FALSE(r.disks[0].counts_as_removable());
    EXPECT_EQ(r.disks[0].read_bytes, 10u * 512);
    EXPECT_EQ(r.disks[1].name, "sdb1");
    EXPECT_TRUE(r.disks[1].counts_as_removable());
    EXPECT_EQ(r.disks[1].volume_name, "USB STICK");

    // 200 jiffies over two processors: 100 per processor.
    put("proc/stat",
        "cpu  200 0 100 900 0 0 0 0 0 0\ncpu0 125 0 50 425 0 0 0 0 0 0\ncpu1 75 0 50 475 0 0 0 0 0 "
        "0\n");
    // The process goes from 10 jiffies to 40 + 20 = 60. Those 50 against the 100 elapsed per
    // processor make the 50% expected below.
    put("proc/42/stat", pid_stat(42, "worker", 40, 20, 500, 3));
    std::filesystem::remove_all(roots.proc / "7");
    put("proc/99/stat", pid_stat(99, "newcomer", 500, 0, 1200, 1));
    source.refresh();
    // cpu0 goes from 100 busy of 500 to 175 of 600, which is 75%; cpu1 goes from 100 to 125 busy
    // over the same span, which is 25%. Their mean is the global 50%.
    EXPECT_THAT(r.cpus[0].usage, FloatNear(75.0f, 1e-4f));
    EXPECT_THAT(r.cpus[1].usage, FloatNear(25.0f, 1e-4f));
    EXPECT_THAT(r.global_usage, FloatNear(50.0f, 1e-4f));
    ASSERT_EQ(r.processes.size(), 2u);
    // With process 7 gone and 99 added, process 42 moves to the front of the sorted list.
    EXPECT_EQ(r.processes[0].pid, 42u);
    EXPECT_THAT(r.processes[0].cpu, FloatNear(50.0f, 1e-4f));
    EXPECT_EQ(r.processes[1].cpu, 0.0f);  // first seen: no earlier mark

    // A reused id (other start time) is a new process, not a huge jump.
    put("proc/stat",
        "cpu  400 0 100 900 0 0 0 0 0 0\ncpu0 225 0 50 425 0 0 0 0 0 0\ncpu1 175 0 50 475 0 0 0 0 "
        "0 0\n");
    // The start time changes from 500 to 1500, so the 9000 jiffies must not be compared with the
    // earlier 60.
    put("proc/42/stat", pid_stat(42, "other", 9000, 0, 1500, 3));
    source.refresh();
    EXPECT_EQ(r.processes[0].cpu, 0.0f);
}

TEST_F(ProcfsTree, SingleProcessRefresh) {
    ProcfsSource source(roots);
    // No full refresh follows this change, so the new name can reach the reading only through
    // refresh_process().
    put("proc/42/stat", pid_stat(42, "renamed", 10, 0, 500, 3));
    auto found = source.refresh_process(42);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "renamed");
    // The entry is updated where it was, still behind process 7, as well as being returned.
    EXPECT_EQ(source.reading().processes[1].name, "renamed");

    std::filesystem::remove_all(roots.proc / "42");
    EXPECT_FALSE(source.refresh_process(42));
    // A failed lookup also removes the process from the reading, and leaves the other entry alone.
    ASSERT_EQ(source.reading().processes.size(), 1u);
    EXPECT_EQ(source.reading().processes[0].pid, 7u);
    // The largest 32-bit id has no folder in the tree, which gives none just as a process that has
    // exited does.
    EXPECT_FALSE(source.refresh_process(4294967295u));
}

TEST_F(ProcfsTree, MissingFilesGiveEmptyReadings) {
    // Removed before the source is built, so the constructor's own reading already has to cope.
    // The refresh() after it covers the case where an earlier but empty sample exists.
    std::filesystem::remove_all(roots.proc);
    ProcfsSource source(roots);
    source.refresh();
    EXPECT_TRUE(source.reading().cpus.empty());
    EXPECT_TRUE(source.reading().processes.empty());
    EXPECT_EQ(source.reading().memory.total, 0u);
}

TEST(ProcfsMachine, ThisMachineReadsPlausibly) {
    // Uses the default roots and so the real /proc. The checks are loose bounds because the
    // figures differ from machine to machine.
    ProcfsSource source;
    source.refresh();
    const Reading& r = source.reading();
    EXPECT_GE(r.cpus.size(), 1u);
    EXPECT_GT(r.memory.total, 0u);
    EXPECT_GT(r.uptime_secs, 0u);
    // The kernel gives this process's name here as well, which checks the name taken from between
    // the parentheses of its stat line.
    std::ifstream comm("/proc/self/comm");
    std::string own_name;
    std::getline(comm, own_name);
    auto self = std::find_if(r.processes.begin(), r.processes.end(), [](const ProcessEntry& p) {
        return p.pid == static_cast<std::uint32_t>(::getpid());
    });
    // Has to be an ASSERT: the lines below dereference self, which must not be the end iterator.
    ASSERT_NE(self, r.processes.end());
    EXPECT_EQ(self->name, own_name);
    EXPECT_GT(self->memory, 0u);
}

}  // namespace
}  // namespace palvo_stats::procfs
