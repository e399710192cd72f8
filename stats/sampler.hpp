// The system monitor's sampler: one SystemSnapshot per refresh, with rates
// measured since the previous refresh, and force-stopping a listed process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"
#include "core/runner.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "stats/battery.hpp"
#include "stats/clock.hpp"
#include "stats/host_info.hpp"
#include "stats/snapshot.hpp"
#include "stats/system_source.hpp"
#include "stats/vm_stat.hpp"

namespace palvo_stats {

using palvo_platform::StopError;
using palvo_platform::process::Approve;
using palvo_platform::process::StartOf;

// What a sampler reads from and acts on; every empty seam means this machine.
struct SamplerSeams {
    std::unique_ptr<SystemSource> source;  // make_system_source()
    // Asked for the host identity once, and for the volume list on refresh
    // (palvo_platform::current).
    std::function<std::unique_ptr<palvo_platform::Platform>()> platform;
    // A numeric system setting by name (palvo_platform::sysctl::read_u64).
    std::function<std::optional<std::uint64_t>(std::string_view)> sysctl;
    // palvo_platform::process::stop_checked: holds the process, makes the
    // sampler's checks against it and signals it through the hold.
    std::function<std::expected<void, StopError>(std::uint32_t, const Approve&, const StartOf&)>
        stop_checked;
    // A stand-in for the signal alone: given (and stop_checked not), the
    // checks run and then this is called with the id.
    std::function<std::expected<void, StopError>(std::uint32_t)> force_stop;
    palvo_core::runner::Runner* runner = nullptr;  // the system runner
    const Clock* clock = nullptr;                  // the system clock
    VmStatCache* vm_stat_cache = nullptr;          // shared by the whole process
    std::filesystem::path vm_stat = "/usr/bin/vm_stat";
    battery::Tools battery;
    // The longest a system tool may run; refresh runs tools while the caller
    // holds the sampler's lock.
    std::chrono::milliseconds tool_timeout{3000};
    // Take the first reading and gather the host facts on a thread of their
    // own, so that the sampler is made at once; the first call that needs
    // them waits for them. Otherwise the constructor does both.
    bool start_in_background = false;
};

// Not thread-safe: the owner serialises refresh and stop (the command layer
// holds a lock around each call).
class Sampler {
  public:
    // This machine's sampler: the system source with a first reading, the
    // host facts (the platform runs system tools), empty volume and battery
    // caches. Returns at once: the first reading and the host facts are taken
    // in the background, and the first refresh, stop or host waits for them.
    // Never fails.
    Sampler();
    explicit Sampler(SamplerSeams seams);

    // Takes one sample. Rates cover the time since the previous refresh (at
    // least 80 ms); vm_stat runs at most every 5 s process-wide, the volume
    // list is fetched at most every 5 s and the battery at most every 20 s,
    // each tool with a time limit. Never fails: what cannot be read is 0, a
    // fallback text, the previous cached value or null.
    [[nodiscard]] SystemSnapshot refresh();

    // Force-stops the sampled process after checking that its id is not
    // refused, that it is not one of this program's own processes (a child,
    // or a child's child, by the parent links read afresh), and that the
    // process under the id is still the sampled one: the same start time and
    // name, read before those checks and again after them, right before the
    // signal. The process is held while it is checked, and the signal goes
    // through the hold (stop_checked), so a process that ended meanwhile is
    // never mistaken for whatever has its id now; an id that names a thread of
    // a process rather than the process is Refused Thread (a signal to it
    // would end the whole process). Fails with Refused, with
    // Gone when no process has the id, one with another start time has it or
    // the checked one ended before the signal, with Renamed when it carries
    // another name, or with the stop's own failure.
    [[nodiscard]] std::expected<void, StopError> stop(const ProcessSample& sample);

    // Waits for the host facts when they are still being gathered.
    [[nodiscard]] const HostInfo& host();

  private:
    using Instant = std::chrono::steady_clock::time_point;

    // What the sampler starts from: the source with its first reading, when
    // it was taken, and the host facts.
    struct Start {
        std::unique_ptr<SystemSource> system;
        Instant taken;
        HostInfo host;
    };
    [[nodiscard]] static Start start(
        std::unique_ptr<SystemSource> source, const Clock& clock,
        const std::function<std::unique_ptr<palvo_platform::Platform>()>& platform);
    void adopt(Start start);
    // Adopts the background start once it is there (waits for it).
    void started();

    [[nodiscard]] CpuStats cpu_stats(const Reading& r) const;
    [[nodiscard]] NetRate net_rate(const Reading& r, double dt);
    [[nodiscard]] DiskRate disk_rate(const Reading& r, double dt);

    SamplerSeams seams_;
    palvo_core::runner::Runner* runner_;
    const Clock* clock_;
    VmStatCache* vm_stat_cache_;
    std::unique_ptr<SystemSource> system_;
    HostInfo host_;
    Instant last_sample_;
    std::vector<palvo_core::Volume> volumes_;
    std::optional<Instant> volumes_at_;
    std::optional<Battery> battery_;
    std::optional<Instant> battery_at_;
    // Counters of the previous refresh, by interface and disk name.
    std::unordered_map<std::string, NetworkCounters> last_networks_;
    std::unordered_map<std::string, DiskCounters> last_disks_;
    // The start still being made in the background; invalid once adopted.
    std::future<Start> starting_;
};

// A process name as shown: lossy text, its last piece after "/" or "\"; "?"
// when that piece is empty.
[[nodiscard]] std::string shown_name(std::string_view name);

// The busiest processes: rows sorted by cpu descending, then memory
// descending, the first `keep` of them. A NaN cpu is shown and sorted as 0.
[[nodiscard]] std::vector<ProcessSample> top_processes(const std::vector<ProcessEntry>& table,
                                                       std::size_t keep = 12);

// A per-second figure as an unsigned count: negative and NaN give 0, values
// beyond the range give the largest count.
[[nodiscard]] std::uint64_t saturating_u64(double value);

}  // namespace palvo_stats
