// The system-information sampler the monitor reads: processors, load, memory,
// the process table, network interfaces and disks, behind one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palvo_stats {

// One logical processor.
struct CpuCore {
    float usage = 0;                  // percent busy since the previous refresh
    std::string brand;                // the processor's name as the system gives it
    std::uint64_t frequency_mhz = 0;  // base frequency, 0 when unknown
};

struct LoadAverage {
    double one = 0;
    double five = 0;
    double fifteen = 0;
};

// Byte counts.
struct MemoryFigures {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_free = 0;
};

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;          // the system's bytes, not necessarily UTF-8
    float cpu = 0;             // percent of one processor since the previous refresh
    std::uint64_t memory = 0;  // resident bytes
    std::uint32_t parent = 0;  // the parent's id; 0 when it has none
    // When it started, in the system's own unit (Linux: clock ticks after
    // boot; macOS: microseconds since the epoch). With the id, it tells this
    // process from a later one that was given the same id.
    std::uint64_t start = 0;
};

// Counters since the interface started counting; they may go back on a reset.
struct NetworkCounters {
    std::string name;
    std::uint64_t received = 0;
    std::uint64_t transmitted = 0;
};

// A disk with its cumulative input/output counters. `name` identifies it
// across refreshes.
struct DiskCounters {
    std::string name;
    std::string volume_name;  // empty when the volume has no name
    bool ejectable = false;
    bool removable = false;
    bool internal = true;  // false also when the system does not say
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;

    // Ejectable, removable or not known to be internal.
    [[nodiscard]] bool counts_as_removable() const { return ejectable || removable || !internal; }
};

// Everything one refresh reads.
struct Reading {
    std::vector<CpuCore> cpus;  // one per logical processor, in the system's order
    float global_usage = 0;     // mean over all processors
    LoadAverage load;
    MemoryFigures memory;
    std::vector<ProcessEntry> processes;
    std::vector<NetworkCounters> networks;
    std::vector<DiskCounters> disks;
    std::uint64_t uptime_secs = 0;
};

// A source of readings. Not thread-safe: one owner calls it at a time.
class SystemSource {
  public:
    virtual ~SystemSource() = default;

    // Reads everything again; usage figures cover the time since the previous
    // refresh (the first refresh gives 0). Vanished processes, interfaces and
    // disks leave the lists. Never fails: what cannot be read stays 0 or empty.
    virtual void refresh() = 0;
    // The last reading.
    [[nodiscard]] virtual const Reading& reading() const = 0;
    // Reads one process again and updates it in the table; none (and the
    // process leaves the table) when no process has that id.
    [[nodiscard]] virtual std::optional<ProcessEntry> refresh_process(std::uint32_t pid) = 0;
};

// The source of this machine, with a first reading taken.
[[nodiscard]] std::unique_ptr<SystemSource> make_system_source();

}  // namespace palvo_stats
