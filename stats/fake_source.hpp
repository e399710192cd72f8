// Stand-ins for tests and benchmarks: a system source that answers what it is
// given, and a clock that moves only when told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "stats/clock.hpp"
#include "stats/system_source.hpp"

namespace palvo_stats {

// refresh() makes `next` the reading; refresh_process answers from `alive`,
// after `before_lookup` (when set) had its say.
class FakeSystemSource final : public SystemSource {
  public:
    explicit FakeSystemSource(Reading first = {}) : next(first), reading_(std::move(first)) {}

    void refresh() override {
        ++refreshes;
        reading_ = next;
    }
    [[nodiscard]] const Reading& reading() const override { return reading_; }
    [[nodiscard]] std::optional<ProcessEntry> refresh_process(std::uint32_t pid) override {
        process_lookups.push_back(pid);
        if (before_lookup) before_lookup(pid);
        auto it = alive.find(pid);
        if (it == alive.end()) return std::nullopt;
        return it->second;
    }

    Reading next;                                 // what the next refresh reads
    std::map<std::uint32_t, ProcessEntry> alive;  // what a single-process refresh finds
    int refreshes = 0;
    std::vector<std::uint32_t> process_lookups;
    std::function<void(std::uint32_t)> before_lookup;

  private:
    Reading reading_;
};

// Both clocks advance together, by `advance` only.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::uint64_t wall_ms = 1'700'000'000'000) : wall_ms_(wall_ms) {}

    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return steady_; }
    [[nodiscard]] std::uint64_t wall_ms() const override { return wall_ms_; }

    void advance(std::chrono::milliseconds by) {
        steady_ += by;
        wall_ms_ += static_cast<std::uint64_t>(by.count());
    }

  private:
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1)};
    std::uint64_t wall_ms_;
};

}  // namespace palvo_stats
