// The machine's monotonic and wall clocks.
#include "stats/clock.hpp"

namespace palvo_stats {

std::chrono::steady_clock::time_point SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

std::uint64_t SystemClock::wall_ms() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A wall clock set before 1970 gives a negative count, which the unsigned cast would turn into
    // a huge timestamp, so it becomes 0.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace palvo_stats
