// Measures whole trees the way a scan does, for comparisons with du and gdu:
// palvo_measure [--one-thread] PATH...
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fs.hpp"

int main(int argc, char** argv) {
    using palvo_core::fs::MeasureJob;
    bool one_thread = false;
    std::vector<MeasureJob> jobs;
    for (int i = 1; i < argc; ++i) {
        // The option is recognised at any position; every other word becomes a path to measure,
        // even one that begins with a dash.
        if (std::strcmp(argv[i], "--one-thread") == 0) {
            one_thread = true;
        } else {
            jobs.emplace_back(argv[i], palvo_core::ItemKind::Path);
        }
    }
    // Also reached when --one-thread is given alone, since the option adds no job.
    if (jobs.empty()) {
        std::fprintf(stderr, "usage: %s [--one-thread] PATH...\n", argv[0]);
        return 2;
    }
    std::vector<palvo_core::fs::SizeInfo> sizes;
    if (one_thread) {
        for (const auto& [p, kind] : jobs) sizes.push_back(palvo_core::fs::measure(p, kind));
    } else {
        // A failure here ends the run before any line is printed, so the output covers every path
        // or none.
        auto measured =
            palvo_core::fs::measure_all(jobs, palvo_core::CancelToken(), palvo_core::Progress());
        if (!measured) {
            std::fprintf(stderr, "palvo_measure: %s\n", measured.error().message().c_str());
            return 1;
        }
        sizes = std::move(*measured);
    }
    // Row i pairs sizes[i] with jobs[i], so both branches above must leave one result per job, in
    // job order.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& s = sizes[i];
        std::printf(
            "%llu\t%llu files\t%llu folders\t%llu logical\t%u unreadable\t%s\n",
            static_cast<unsigned long long>(s.allocated), static_cast<unsigned long long>(s.files),
            static_cast<unsigned long long>(s.dirs), static_cast<unsigned long long>(s.logical),
            s.unreadable, jobs[i].first.c_str());
    }
    return 0;
}
