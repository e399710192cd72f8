// Writing a snapshot as JSON and reading a process row back.
#include "stats/snapshot.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "stats/json_numbers.hpp"

namespace palvo_stats {

using json_numbers::f32;
using json_numbers::f64;
using json_numbers::optional_number;

// Turns the records of one sample into JSON objects and reads one of them, the process row, back.
// Each writer first replaces `j` with an empty object and then assigns its keys; the ordered JSON
// type keeps insertion order, so the order of the assignments is the order in the output. The
// snapshot's writer nests the smaller records by plain assignment, which calls their own writers.
// In the other direction, object and array input both go through one field reader, and the first
// failure is returned as text.
void to_json(Json& j, const CpuStats& c) {
    j = Json::object();
    j["total"] = f32(c.total);
    Json cores = Json::array();
    // A core without a finite figure is written as null in its own place, so the positions of the
    // cores after it do not shift.
    for (float core : c.per_core) cores.push_back(f32(core));
    j["per_core"] = std::move(cores);
    j["load"] = Json::array({f32(c.load[0]), f32(c.load[1]), f32(c.load[2])});
    j["physical_cores"] = c.physical_cores;
    j["logical_cores"] = c.logical_cores;
    j["brand"] = c.brand;
    j["base_frequency_ghz"] = f64(c.base_frequency_ghz);
}

void to_json(Json& j, const MemoryStats& m) {
    j = Json::object();
    j["total"] = m.total;
    j["used"] = m.used;
    j["available"] = m.available;
    j["swap_total"] = m.swap_total;
    j["swap_used"] = m.swap_used;
    // An absent figure keeps its key and is written as null, so a reader can tell "could not be
    // read" from a real 0.
    j["compressed"] = optional_number(m.compressed);
    j["wired"] = optional_number(m.wired);
}

void to_json(Json& j, const NetRate& n) {
    j = Json::object();
    j["rx_per_sec"] = n.rx_per_sec;
    j["tx_per_sec"] = n.tx_per_sec;
    j["rx_total"] = n.rx_total;
    j["tx_total"] = n.tx_total;
    j["interfaces"] = n.interfaces;
    // Both branches have to be Json for the conditional to have one type; the empty Json() is
    // null.
    j["primary"] = n.primary ? Json(*n.primary) : Json();
}

void to_json(Json& j, const DiskRate& d) {
    j = Json::object();
    j["read_per_sec"] = d.read_per_sec;
    j["write_per_sec"] = d.write_per_sec;
    j["activity"] = f32(d.activity);
    j["disks"] = d.disks;
}

void to_json(Json& j, const ProcessSample& p) {
    j = Json::object();
    j["pid"] = p.pid;
    j["name"] = p.name;
    j["cpu"] = f32(p.cpu);
    j["memory"] = p.memory;
    j["start_time"] = p.start_time;
}

void to_json(Json& j, const SystemSnapshot& s) {
    j = Json::object();
    j["taken_at_ms"] = s.taken_at_ms;
    j["cpu"] = s.cpu;
    j["memory"] = s.memory;
    j["network"] = s.network;
    j["disk"] = s.disk;
    j["uptime_secs"] = s.uptime_secs;
    j["processes"] = s.processes;
    j["top_processes"] = s.top_processes;
    // Started as an array and not as a default Json, which is null: a snapshot without volumes
    // must write [] here.
    Json volumes = Json::array();
    for (const auto& v : s.volumes) {
        Json one;
        // Volumes are converted by a named call to the core model's writer, each into a fresh
        // value that is then moved into the array.
        palvo_core::model::to_json(one, v);
        volumes.push_back(std::move(one));
    }
    j["volumes"] = std::move(volumes);
    j["battery"] = s.battery ? Json(*s.battery) : Json();
    j["host"] = s.host;
}

namespace {

using palvo_core::json::invalid_type;

// Hands the largest value of T on as the bound, so the narrowing cast below cannot drop bits: for
// a 32-bit field 4294967296 is an error and does not become 0. `expected` is the type name that
// the error message shows.
template <class T>
std::expected<T, std::string> read_unsigned(const Json& j, std::string_view expected) {
    auto n = palvo_core::json::read_unsigned_within(j, std::numeric_limits<T>::max(), expected);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<T>(*n);
}

// Stores one value under its key, or returns why it does not fit and leaves that member as it was.
// An unknown key counts as success, which is how extra keys of an object are ignored.
std::expected<void, std::string> read_field(ProcessSample& p, std::string_view key, const Json& v) {
    if (key == "pid") {
        auto n = read_unsigned<std::uint32_t>(v, "u32");
        if (!n) return std::unexpected(n.error());
        p.pid = *n;
    } else if (key == "name") {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        p.name = v.get<std::string>();
    } else if (key == "cpu") {
        // Integers pass as well as fractions, so a cpu of 0 is accepted; booleans and null are not
        // numbers and are refused.
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
        p.cpu = static_cast<float>(v.get<double>());
    } else if (key == "memory") {
        auto n = read_unsigned<std::uint64_t>(v, "u64");
        if (!n) return std::unexpected(n.error());
        p.memory = *n;
    } else if (key == "start_time") {
        auto n = read_unsigned<std::uint64_t>(v, "u64");
        if (!n) return std::unexpected(n.error());
        p.start_time = *n;
    }
    return {};
}

// The order is the layout of the array form, and the same list says which keys an object must
// have. Each name needs a branch in read_field, since a name without one would be skipped
// silently. The length message below spells out the 5 by hand.
constexpr std::array<std::string_view, 5> kFields = {"pid", "name", "cpu", "memory", "start_time"};

}  // namespace

std::expected<ProcessSample, std::string> read_process_sample(const Json& j) {
    ProcessSample p;
    if (j.is_array()) {
        // The length is settled before any element is touched, because indexing a const array past
        // its end is undefined. Four values give the first message, six the second.
        if (j.size() < kFields.size()) {
            return std::unexpected("invalid length " + std::to_string(j.size()) +
                                   ", expected struct ProcessSample with 5 elements");
        }
        if (j.size() > kFields.size()) {
            return std::unexpected("invalid length " + std::to_string(j.size()) +
                                   ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (auto ok = read_field(p, kFields[i], j[i]); !ok) return std::unexpected(ok.error());
        }
        return p;
    }
    if (!j.is_object()) return std::unexpected(invalid_type(j, "struct ProcessSample"));
    // Values are read before absent keys are looked for, so an object with a bad pid and no name
    // reports the pid.
    for (const auto& [key, value] : j.items()) {
        if (auto ok = read_field(p, key, value); !ok) return std::unexpected(ok.error());
    }
    // Presence is checked on the input, not on `p`, whose defaults look the same as a row that
    // really holds 0 or an empty name.
    for (std::string_view field : kFields) {
        if (!j.contains(std::string(field)))
            return std::unexpected("missing field `" + std::string(field) + "`");
    }
    return p;
}

}  // namespace palvo_stats
