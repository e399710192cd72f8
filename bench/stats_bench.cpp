// What one system-monitor sample costs on this machine; the interface asks for
// one every 1.8 s while the System page is open.
#include <benchmark/benchmark.h>

#include "stats/fake_source.hpp"
#include "stats/procfs_source_linux.hpp"
#include "stats/sampler.hpp"

namespace {

using namespace std::chrono_literals;

// Polling as the interface does: the tools and the volume list are throttled,
// so most samples read only /proc and /sys.
void BM_SamplerRefreshPolling(benchmark::State& state) {
    palvo_stats::Sampler sampler;
    for (auto _ : state) {
        auto snapshot = sampler.refresh();
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SamplerRefreshPolling)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The worst sample: every throttle has expired, so vm_stat, the battery tools
// and the volume list all run (the tools are absent here and fail to start).
void BM_SamplerRefreshEveryTool(benchmark::State& state) {
    palvo_stats::ManualClock clock;
    palvo_stats::VmStatCache cache;
    palvo_stats::SamplerSeams seams;
    seams.clock = &clock;
    seams.vm_stat_cache = &cache;
    palvo_stats::Sampler sampler(std::move(seams));
    for (auto _ : state) {
        clock.advance(21s);
        auto snapshot = sampler.refresh();
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SamplerRefreshEveryTool)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The /proc and /sys reading alone.
void BM_ProcfsRefresh(benchmark::State& state) {
    palvo_stats::procfs::ProcfsSource source;
    for (auto _ : state) {
        source.refresh();
        benchmark::DoNotOptimize(source.reading());
    }
}
BENCHMARK(BM_ProcfsRefresh)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
