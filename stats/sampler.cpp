// Turning system readings into snapshots: rates from counter deltas, throttled
// tool runs, the process ranking and the checked stop.
#include "stats/sampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/unicode.hpp"
#include "platform/sysctl.hpp"

namespace palvo_stats {

namespace {

using namespace std::chrono_literals;

constexpr auto kMinInterval = 80ms;
constexpr auto kVolumesEvery = 5s;
constexpr auto kBatteryEvery = 20s;

// Keeps NaN, so a figure that could not be computed is written as null.
float clamp_percent(float value) { return value < 0.0f ? 0.0f : value > 100.0f ? 100.0f : value; }

std::uint64_t delta(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

}  // namespace

std::uint64_t saturating_u64(double value) {
    if (!(value > 0.0)) return 0;  // also NaN
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

std::string shown_name(std::string_view name) {
    std::string text = palvo_core::unicode::lossy_utf8(name);
    std::size_t cut = text.find_last_of("/\\");
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    return last.empty() ? "?" : last;
}

std::vector<ProcessSample> top_processes(const std::vector<ProcessEntry>& table, std::size_t keep) {
    std::vector<ProcessSample> rows;
    rows.reserve(table.size());
    for (const ProcessEntry& p : table) {
        // A NaN would make the order inconsistent (it is neither above nor
        // below anything), which std::sort is not allowed to meet.
        float cpu = std::isnan(p.cpu) ? 0.0f : p.cpu;
        rows.push_back({p.pid, shown_name(p.name), cpu, p.memory, p.start});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ProcessSample& a, const ProcessSample& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.memory > b.memory;
    });
    if (rows.size() > keep) rows.resize(keep);
    return rows;
}

Sampler::Sampler()
    : Sampler([] {
          SamplerSeams seams;
          seams.start_in_background = true;
          return seams;
      }()) {}

Sampler::Sampler(SamplerSeams seams)
    : seams_(std::move(seams)),
      runner_(seams_.runner ? seams_.runner : &palvo_core::runner::system_runner()),
      clock_(seams_.clock ? seams_.clock : &system_clock()),
      vm_stat_cache_(seams_.vm_stat_cache ? seams_.vm_stat_cache : &shared_vm_stat_cache()) {
    if (!seams_.platform) seams_.platform = palvo_platform::current;
    if (!seams_.sysctl) seams_.sysctl = palvo_platform::sysctl::read_u64;
    if (!seams_.stop_checked && seams_.force_stop) {
        seams_.stop_checked = [signal = seams_.force_stop](
                                  std::uint32_t pid, const Approve& approve,
                                  const StartOf&) -> std::expected<void, StopError> {
            auto approved = approve();
            if (!approved) return std::unexpected(std::move(approved.error()));
            return signal(pid);
        };
    }
    if (!seams_.stop_checked) seams_.stop_checked = palvo_platform::process::stop_checked;
    if (seams_.start_in_background) {
        starting_ =
            std::async(std::launch::async, [source = std::move(seams_.source), clock = clock_,
                                            platform = seams_.platform]() mutable {
                return start(std::move(source), *clock, platform);
            });
    } else {
        adopt(start(std::move(seams_.source), *clock_, seams_.platform));
    }
}

Sampler::Start Sampler::start(
    std::unique_ptr<SystemSource> source, const Clock& clock,
    const std::function<std::unique_ptr<palvo_platform::Platform>()>& platform) {
    Start s;
    s.system = source ? std::move(source) : make_system_source();
    s.taken = clock.now();
    s.host = HostInfo::gather(*platform());
    return s;
}

void Sampler::adopt(Start start) {
    system_ = std::move(start.system);
    last_sample_ = start.taken;
    host_ = std::move(start.host);
    for (const auto& n : system_->reading().networks) last_networks_[n.name] = n;
    for (const auto& d : system_->reading().disks) last_disks_[d.name] = d;
}

void Sampler::started() {
    if (starting_.valid()) adopt(starting_.get());
}

const HostInfo& Sampler::host() {
    started();
    return host_;
}

CpuStats Sampler::cpu_stats(const Reading& r) const {
    CpuStats c;
    for (const CpuCore& core : r.cpus) c.per_core.push_back(clamp_percent(core.usage));
    c.total = clamp_percent(r.global_usage);
    c.brand =
        r.cpus.empty() ? "x86_64" : std::string(palvo_core::unicode::trim(r.cpus.front().brand));
    c.base_frequency_ghz =
        r.cpus.empty() ? 0.0 : static_cast<double>(r.cpus.front().frequency_mhz) / 1000.0;
    c.logical_cores =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(r.cpus.size(), 1, UINT32_MAX));
    auto physical = seams_.sysctl("hw.physicalcpu");
    c.physical_cores =
        physical ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*physical, UINT32_MAX))
                 : c.logical_cores - c.logical_cores / 2;
    c.load = {static_cast<float>(r.load.one), static_cast<float>(r.load.five),
              static_cast<float>(r.load.fifteen)};
    return c;
}

NetRate Sampler::net_rate(const Reading& r, double dt) {
    NetRate n;
    std::uint64_t rx_sum = 0;
    std::uint64_t tx_sum = 0;
    // The busiest interface is ranked by its traffic in this interval, then by
    // its traffic since it started counting (a quiet interval, or the first
    // refresh, still names the interface in use); one that never carried a
    // byte is no candidate, and the first of equals wins.
    std::pair<std::uint64_t, std::uint64_t> best{0, 0};
    for (const NetworkCounters& iface : r.networks) {
        if (iface.name.starts_with("lo") || iface.name.starts_with("utun")) continue;
        // An interface that appeared since the previous refresh has nothing to
        // measure against yet; its whole counter is not traffic of this interval.
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        if (auto before = last_networks_.find(iface.name); before != last_networks_.end()) {
            rx = delta(iface.received, before->second.received);
            tx = delta(iface.transmitted, before->second.transmitted);
        }
        rx_sum = palvo_core::bytes::saturating_add(rx_sum, rx);
        tx_sum = palvo_core::bytes::saturating_add(tx_sum, tx);
        n.rx_total = palvo_core::bytes::saturating_add(n.rx_total, iface.received);
        n.tx_total = palvo_core::bytes::saturating_add(n.tx_total, iface.transmitted);
        ++n.interfaces;
        const std::pair traffic{
            palvo_core::bytes::saturating_add(rx, tx),
            palvo_core::bytes::saturating_add(iface.received, iface.transmitted)};
        if (traffic > best) {
            n.primary = iface.name;
            best = traffic;
        }
    }
    n.rx_per_sec = saturating_u64(static_cast<double>(rx_sum) / dt);
    n.tx_per_sec = saturating_u64(static_cast<double>(tx_sum) / dt);
    last_networks_.clear();
    for (const auto& iface : r.networks) last_networks_[iface.name] = iface;
    return n;
}

DiskRate Sampler::disk_rate(const Reading& r, double dt) {
    DiskRate d;
    std::uint64_t read_sum = 0;
    std::uint64_t write_sum = 0;
    for (const DiskCounters& disk : r.disks) {
        if (disk.counts_as_removable() && disk.volume_name.empty()) continue;
        ++d.disks;
        if (auto before = last_disks_.find(disk.name); before != last_disks_.end()) {
            read_sum = palvo_core::bytes::saturating_add(
                read_sum, delta(disk.read_bytes, before->second.read_bytes));
            write_sum = palvo_core::bytes::saturating_add(
                write_sum, delta(disk.written_bytes, before->second.written_bytes));
        }
    }
    d.read_per_sec = saturating_u64(static_cast<double>(read_sum) / dt);
    d.write_per_sec = saturating_u64(static_cast<double>(write_sum) / dt);
    double rate = (static_cast<double>(read_sum) + static_cast<double>(write_sum)) / dt;
    d.activity = static_cast<float>(std::min(std::max(rate, 1.0) / 1e9 * 100.0, 100.0));
    last_disks_.clear();
    for (const auto& disk : r.disks) last_disks_[disk.name] = disk;
    return d;
}

SystemSnapshot Sampler::refresh() {
    started();
    Instant now = clock_->now();
    auto elapsed = now - last_sample_;
    last_sample_ = now;
    double dt = elapsed <= kMinInterval ? 0.08 : std::chrono::duration<double>(elapsed).count();

    system_->refresh();
    const Reading& r = system_->reading();

    SystemSnapshot s;
    s.cpu = cpu_stats(r);

    s.memory.total = r.memory.total;
    s.memory.used = r.memory.used;
    s.memory.available = r.memory.available;
    s.memory.swap_total = r.memory.swap_total;
    s.memory.swap_used = delta(r.memory.swap_total, r.memory.swap_free);
    if (auto vm = vm_stat_cache_->details(*runner_, seams_.vm_stat, clock_->wall_ms(),
                                          seams_.tool_timeout)) {
        s.memory.compressed = vm->compressed;
        s.memory.wired = vm->wired;
    }

    s.network = net_rate(r, dt);
    s.disk = disk_rate(r, dt);
    s.top_processes = top_processes(r.processes);
    s.processes = r.processes.size();
    s.taken_at_ms = clock_->wall_ms();
    s.uptime_secs = r.uptime_secs;

    if (!volumes_at_ || now - *volumes_at_ > kVolumesEvery) {
        // A failed fetch keeps the previous list.
        if (auto fresh = seams_.platform()->volumes()) volumes_ = std::move(*fresh);
        volumes_at_ = now;
    }
    s.volumes = volumes_;

    if (!battery_at_ || now - *battery_at_ > kBatteryEvery) {
        battery::Tools tools = seams_.battery;
        tools.timeout = seams_.tool_timeout;
        battery_ = Battery::current(*runner_, tools);
        battery_at_ = now;
    }
    s.battery = battery_;
    s.host = host_;
    return s;
}

std::expected<void, StopError> Sampler::stop(const ProcessSample& sample) {
    using palvo_platform::process::lineage_refusal;
    using palvo_platform::process::pid_refusal;
    using palvo_platform::process::refusal;
    auto refused = [](palvo_platform::Refusal r) {
        return std::unexpected(StopError(StopError::Refused{r}));
    };
    if (auto r = pid_refusal(sample.pid)) return refused(*r);
    started();
    // The process under the id is still the sampled one: another start time
    // is another process that was given the same id, another name the same
    // process running another program now (it called exec).
    auto still_sampled = [&](const ProcessEntry& now) -> std::expected<std::uint64_t, StopError> {
        if (now.start != sample.start_time)
            return std::unexpected(StopError(StopError::Gone{sample.pid}));
        if (std::string name = shown_name(now.name); name != sample.name)
            return std::unexpected(StopError(StopError::Renamed{sample.pid, name, sample.name}));
        return now.start;
    };
    // Made while the process is held: what they read through the id is the
    // process the signal will reach.
    auto approve = [&]() -> std::expected<std::uint64_t, StopError> {
        auto current = system_->refresh_process(sample.pid);
        if (!current) return std::unexpected(StopError(StopError::Gone{sample.pid}));
        if (auto same = still_sampled(*current); !same) return same;
        if (auto r = refusal(sample.pid)) return refused(*r);
        // The parents are read afresh: a process started since the last
        // refresh (a new page process of the window) is no stranger to the table.
        auto parent_of = [this, first = current->parent,
                          target = sample.pid](std::uint32_t id) -> std::optional<std::uint32_t> {
            if (id == target) return first;
            auto up = system_->refresh_process(id);
            if (!up) return std::nullopt;
            return up->parent;
        };
        if (auto r = lineage_refusal(sample.pid, parent_of)) return refused(*r);
        // Read last, right before the signal: a program the process started
        // while the walk above ran (a long line of parents) is not the one
        // the user chose.
        auto last = system_->refresh_process(sample.pid);
        if (!last) return std::unexpected(StopError(StopError::Gone{sample.pid}));
        return still_sampled(*last);
    };
    auto start_of = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
        auto now = system_->refresh_process(pid);
        if (!now) return std::nullopt;
        return now->start;
    };
    return seams_.stop_checked(sample.pid, approve, start_of);
}

}  // namespace palvo_stats
