// Delta arithmetic and process-table upkeep shared by the system sources.
#include "stats/source_common.hpp"

#include <algorithm>

namespace palvo_stats {

// Turns pairs of cumulative counters into percentages and keeps memory figures and the process
// table consistent. The functions hold no state: callers bring the earlier reading or the table.
// Readings that cannot be measured give 0.
float usage_percent(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total || after.busy < before.busy) return 0.0f;
    double busy = static_cast<double>(after.busy - before.busy);
    double total = static_cast<double>(after.total - before.total);
    return static_cast<float>(std::min(busy / total * 100.0, 100.0));
}

float process_percent(const ProcessMark* before, const ProcessMark& now, double elapsed) {
    // The null test has to come first, as the others dereference `before`. Writing !(elapsed >
    // 0.0) also catches NaN, which `elapsed <= 0.0` would let through.
    if (before == nullptr || before->start != now.start || now.time < before->time ||
        !(elapsed > 0.0))
        return 0.0f;
    return static_cast<float>(static_cast<double>(now.time - before->time) / elapsed * 100.0);
}

MemoryFigures memory_figures(std::uint64_t total, std::uint64_t available, std::uint64_t swap_total,
                             std::uint64_t swap_free) {
    MemoryFigures m;
    m.total = total;
    m.available = std::min(available, total);
    // Uses the capped value, so the unsigned subtraction cannot wrap.
    m.used = total - m.available;
    m.swap_total = swap_total;
    m.swap_free = std::min(swap_free, swap_total);
    return m;
}

std::optional<ProcessEntry> put_process(std::vector<ProcessEntry>& table, std::uint32_t pid,
                                        std::optional<ProcessEntry> fresh) {
    auto in_table = std::find_if(table.begin(), table.end(),
                                 [&](const ProcessEntry& e) { return e.pid == pid; });
    if (!fresh) {
        if (in_table != table.end()) table.erase(in_table);
        return std::nullopt;
    }
    if (in_table != table.end()) {
        // Set on `fresh` before the copy, so the table and the returned entry agree.
        fresh->cpu = in_table->cpu;
        *in_table = *fresh;
    } else {
        fresh->cpu = 0;
        // The search relies on the table being sorted by id.
        table.insert(
            std::upper_bound(table.begin(), table.end(), pid,
                             [](std::uint32_t p, const ProcessEntry& e) { return p < e.pid; }),
            *fresh);
    }
    return fresh;
}

}  // namespace palvo_stats
