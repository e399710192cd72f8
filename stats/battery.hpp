// The internal battery's state, read from the pmset and ioreg tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/runner.hpp"

namespace palvo_stats::battery {

// Where the two tools live and how long each may run.
struct Tools {
    std::filesystem::path pmset = "/usr/bin/pmset";
    std::filesystem::path ioreg = "/usr/sbin/ioreg";
    std::chrono::milliseconds timeout{3000};
};

struct Battery {
    std::uint8_t percent = 0;
    bool charging = false;
    bool on_ac = false;
    bool present = true;
    std::optional<std::uint64_t> minutes_to_full;
    std::optional<std::uint64_t> minutes_to_empty;
    std::optional<std::uint8_t> health_percent;
    std::optional<std::uint32_t> cycle_count;
    std::optional<float> temperature_c;

    // Runs "pmset -g batt" and "ioreg -rn AppleSmartBattery" (blocking, each
    // at most tools.timeout). None when the machine has no battery or pmset
    // gives no usable answer; a failing ioreg leaves its fields null. Never fails.
    [[nodiscard]] static std::optional<Battery> current(
        palvo_core::runner::Runner& runner = palvo_core::runner::system_runner(),
        const Tools& tools = {});

    friend bool operator==(const Battery&, const Battery&) = default;
};

// The record from "pmset -g batt" output, the ioreg fields null; none without
// a power-source line or a battery line.
[[nodiscard]] std::optional<Battery> from_pmset(std::string_view output);

// Fills health_percent, cycle_count and temperature_c from ioreg output.
void add_ioreg(Battery& battery, std::string_view output);

// The number after the first quoted occurrence of `key` and its "=": the
// leading digits of what follows; none when absent, empty or too large.
[[nodiscard]] std::optional<std::uint64_t> find_number(std::string_view text, std::string_view key);

void to_json(nlohmann::ordered_json& j, const Battery& b);

}  // namespace palvo_stats::battery

namespace palvo_stats {
using battery::Battery;
}
