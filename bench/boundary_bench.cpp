// What the mount-table fallback of the walks' boundary costs: measures one
// seeded tree on one thread with each entry judged by the system's status
// read and with the older read and the mount table alone (as where a
// sandbox refuses the newer read), alternating, and prints the medians and their
// ratio in one run.
//   palvo_boundary_bench [FILES [FOLDERS [RUNS]]]   (200000 20000 7)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tree.hpp"
#include "core/fs.hpp"
#include "core/fs_walk.hpp"

namespace {

using palvo_core::fs::native::Probe;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    palvo_bench::TreeShape shape;
    if (argc > 1) shape.files = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) shape.dirs = std::strtoull(argv[2], nullptr, 10);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path scratch =
        std::filesystem::path(tmpdir != nullptr ? tmpdir : "/tmp") /
        ("palvo-boundary-bench-" + std::to_string(::getpid()));
    const std::filesystem::path root = scratch / "tree";
    std::filesystem::create_directories(scratch);
    const auto made = palvo_bench::make_tree(root, shape);

    using clock = std::chrono::steady_clock;
    std::vector<double> times[2];
    palvo_core::fs::SizeInfo sizes[2];
    const Probe probes[2] = {Probe::System, Probe::MountTable};
    // One warming walk, then the two ways alternately.
    (void)palvo_core::fs::measure(root, palvo_core::ItemKind::Path);
    for (int run = 0; run < runs; ++run) {
        for (int way = 0; way < 2; ++way) {
            const auto start = clock::now();
            sizes[way] = palvo_core::fs::detail::measure_probed(root, palvo_core::ItemKind::Path,
                                                                probes[way]);
            times[way].push_back(std::chrono::duration<double>(clock::now() - start).count());
        }
    }
    std::filesystem::remove_all(scratch);

    const bool same = sizes[0].allocated == sizes[1].allocated &&
                      sizes[0].files == sizes[1].files && sizes[0].dirs == sizes[1].dirs &&
                      sizes[0].mounts == sizes[1].mounts;
    const double by_system = median(times[0]);
    const double table = median(times[1]);
    std::printf("tree: %llu files, %llu folders, %llu links; %d runs each, warm cache\n",
                static_cast<unsigned long long>(made.files),
                static_cast<unsigned long long>(made.dirs),
                static_cast<unsigned long long>(made.links), runs);
    std::printf("system           %.3f s\n", by_system);
    std::printf("mount table      %.3f s\n", table);
    std::printf("ratio            %.2fx\n", table / by_system);
    std::printf("same figures     %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
