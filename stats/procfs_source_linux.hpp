// The system source over Linux's /proc and /sys, with its text parsers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stats/source_common.hpp"
#include "stats/system_source.hpp"

namespace palvo_stats::procfs {

// /proc/stat: the "cpu" line and the "cpuN" lines in file order, in jiffies;
// N is the id, busy is everything but idle and iowait, total every field
// except the guest ones (already in user).
struct StatTable {
    CpuTimes all;
    std::vector<CpuTimes> cores;
};

struct CpuDescription {
    std::string brand;
    std::uint64_t frequency_mhz = 0;
};

struct PidStat {
    std::string name;           // the command name between the parentheses
    std::uint32_t parent = 0;   // the parent's id
    std::uint64_t jiffies = 0;  // user + system time
    std::uint64_t start = 0;    // start time in jiffies after boot
    std::uint64_t rss_pages = 0;
};

struct Mount {
    std::string device;
    std::string mount_point;
};

struct DiskIo {
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

[[nodiscard]] StatTable parse_stat(std::string_view text);
// /proc/meminfo in bytes; used = total - available.
[[nodiscard]] MemoryFigures parse_meminfo(std::string_view text);
[[nodiscard]] LoadAverage parse_loadavg(std::string_view text);
// Whole seconds of the first figure of /proc/uptime.
[[nodiscard]] std::uint64_t parse_uptime(std::string_view text);
// One entry per "processor" block, keyed by its number.
[[nodiscard]] std::map<std::uint32_t, CpuDescription> parse_cpuinfo(std::string_view text);
// /proc/[pid]/stat; none when the line is malformed.
[[nodiscard]] std::optional<PidStat> parse_pid_stat(std::string_view text);
[[nodiscard]] std::vector<NetworkCounters> parse_net_dev(std::string_view text);
// /proc/diskstats by kernel device name, in bytes (sectors of 512 bytes).
[[nodiscard]] std::unordered_map<std::string, DiskIo> parse_diskstats(std::string_view text);
// /proc/self/mounts with the octal escapes (\040 for a space) decoded.
[[nodiscard]] std::vector<Mount> parse_mounts(std::string_view text);
// A /dev/disk/by-label entry name with its \xHH escapes decoded.
[[nodiscard]] std::string decode_label(std::string_view name);

// Where the source reads from; tests point these at a fixture tree.
struct Roots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path labels = "/dev/disk/by-label";
    std::filesystem::path dev = "/dev";
};

// Processor use comes from /proc/stat deltas, process use from the deltas of
// each process's jiffies against the elapsed jiffies of one processor.
// Disks are the mounted block devices, one entry per device.
class ProcfsSource final : public SystemSource {
  public:
    // Reads the processor descriptions and takes a first reading.
    explicit ProcfsSource(Roots roots = {});

    void refresh() override;
    [[nodiscard]] const Reading& reading() const override { return reading_; }
    [[nodiscard]] std::optional<ProcessEntry> refresh_process(std::uint32_t pid) override;

  private:
    void refresh_cpu();
    void refresh_processes();
    void refresh_disks();
    [[nodiscard]] std::optional<ProcessEntry> read_process(
        std::uint32_t pid, std::unordered_map<std::uint32_t, ProcessMark>& marks) const;
    [[nodiscard]] std::string kernel_name(const std::string& device) const;
    [[nodiscard]] bool sysfs_removable(const std::string& kernel) const;

    Roots roots_;
    Reading reading_;
    std::map<std::uint32_t, CpuDescription> descriptions_;
    StatTable last_stat_;
    bool have_stat_ = false;
    double elapsed_per_core_ = 0;  // jiffies of one processor between the last two refreshes
    std::unordered_map<std::uint32_t, ProcessMark> marks_;
    std::uint64_t page_size_ = 4096;
};

}  // namespace palvo_stats::procfs
