// The records of one system sample and their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "stats/battery.hpp"
#include "stats/host_info.hpp"

namespace palvo_stats {

using Json = nlohmann::ordered_json;

// Percentages run from 0 to 100.
struct CpuStats {
    float total = 0;
    std::vector<float> per_core;
    std::array<float, 3> load{};  // 1, 5 and 15 minutes
    std::uint32_t physical_cores = 0;
    std::uint32_t logical_cores = 0;
    std::string brand;
    double base_frequency_ghz = 0;
};

// Bytes; compressed and wired are none when they could not be read.
struct MemoryStats {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t swap_used = 0;
    std::optional<std::uint64_t> compressed;
    std::optional<std::uint64_t> wired;
};

struct NetRate {
    std::uint64_t rx_per_sec = 0;
    std::uint64_t tx_per_sec = 0;
    std::uint64_t rx_total = 0;
    std::uint64_t tx_total = 0;
    std::uint32_t interfaces = 0;
    std::optional<std::string>
        primary;  // the busiest counted interface; none when none carried a byte
};

struct DiskRate {
    std::uint64_t read_per_sec = 0;
    std::uint64_t write_per_sec = 0;
    float activity = 0;
    std::uint32_t disks = 0;
};

// One row of the process list; also what stop_process gets back.
struct ProcessSample {
    std::uint32_t pid = 0;
    std::string name;  // the shown name
    float cpu = 0;
    std::uint64_t memory = 0;
    // When the process started (ProcessEntry::start): with the pid, the
    // process's identity, so that a row never stops a later process that was
    // given the same id (and perhaps carries the same name).
    std::uint64_t start_time = 0;

    friend bool operator==(const ProcessSample&, const ProcessSample&) = default;
};

struct SystemSnapshot {
    std::uint64_t taken_at_ms = 0;
    CpuStats cpu;
    MemoryStats memory;
    NetRate network;
    DiskRate disk;
    std::uint64_t uptime_secs = 0;
    std::uint64_t processes = 0;
    std::vector<ProcessSample> top_processes;  // at most 12
    std::vector<palvo_core::Volume> volumes;
    std::optional<Battery> battery;
    HostInfo host;
};

// Every key present, in the records' field order; NaN and infinity as null.
void to_json(Json& j, const CpuStats& c);
void to_json(Json& j, const MemoryStats& m);
void to_json(Json& j, const NetRate& n);
void to_json(Json& j, const DiskRate& d);
void to_json(Json& j, const ProcessSample& p);
void to_json(Json& j, const SystemSnapshot& s);

// A ProcessSample from an object with the keys pid, name, cpu, memory and
// start_time (other keys ignored) or from an array of exactly these five
// values. Every key is required: a row without its start time cannot tell its
// process from a later one. Fails with the reader's message: "missing field
// `start_time`", "invalid type: string \"x\", expected u32", "invalid length
// 4, expected struct ProcessSample with 5 elements", ...
[[nodiscard]] std::expected<ProcessSample, std::string> read_process_sample(const Json& j);

}  // namespace palvo_stats
