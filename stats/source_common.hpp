// What every system source shares: usage figures from counter deltas, memory
// figures kept consistent, and the upkeep of the process table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stats/system_source.hpp"

namespace palvo_stats {

// The cumulative time of one processor, in the system's own unit (jiffies,
// ticks).
struct CpuTimes {
    std::uint32_t id = 0;     // the processor's number
    std::uint64_t busy = 0;   // time spent on anything but idling
    std::uint64_t total = 0;  // busy and idle time together
};

// Busy share between two readings in percent; 0 when no time passed or the
// counters went back.
[[nodiscard]] float usage_percent(const CpuTimes& before, const CpuTimes& after);

// A process's cumulative processor time, with its start time telling it apart
// from a later process under the same id. The units are the source's own.
struct ProcessMark {
    std::uint64_t time = 0;
    std::uint64_t start = 0;
};

// The process's use in percent of one processor over `elapsed` (in the unit
// of the marks' time); above 100 when it ran on several processors. 0 without
// an earlier mark, for another process under the same id, when its time went
// back, or when no time elapsed.
[[nodiscard]] float process_percent(const ProcessMark* before, const ProcessMark& now,
                                    double elapsed);

// The figures with `available` at most `total`, `used` the rest, and the free
// swap at most the total swap.
[[nodiscard]] MemoryFigures memory_figures(std::uint64_t total, std::uint64_t available,
                                           std::uint64_t swap_total, std::uint64_t swap_free);

// Puts a process read again on its own into `table` (sorted by id): an entry
// already there is replaced but keeps the use measured at the last full
// refresh, since one process alone has no elapsed time to measure against; a
// new one goes in at its place with use 0. With none, the process leaves the
// table. Answers what the table now holds for `pid`.
std::optional<ProcessEntry> put_process(std::vector<ProcessEntry>& table, std::uint32_t pid,
                                        std::optional<ProcessEntry> fresh);

}  // namespace palvo_stats
