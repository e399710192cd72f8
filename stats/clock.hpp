// The two clocks the monitor reads, behind one seam so throttles can be tested.
#pragma once

#include <chrono>
#include <cstdint>

namespace palvo_stats {

class Clock {
  public:
    virtual ~Clock() = default;
    // A monotonic instant, for intervals.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
    // Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
    [[nodiscard]] virtual std::uint64_t wall_ms() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
  public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    [[nodiscard]] std::uint64_t wall_ms() const override;
};

// A process-wide SystemClock.
[[nodiscard]] const Clock& system_clock();

}  // namespace palvo_stats
