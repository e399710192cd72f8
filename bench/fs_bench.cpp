// Google Benchmark of size measurement on a seeded tree in a temporary
// folder: the pool against one thread, one large item against many items,
// and the cost of one safety check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/tree.hpp"
#include "core/fs.hpp"
#include "core/safety.hpp"

namespace {

using palvo_core::ItemKind;
namespace fs = palvo_core::fs;

// One tree for the whole run, removed at exit.
class SharedTree {
  public:
    SharedTree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/palvo-bench-XXXXXX";
        // Without a folder there is nothing to measure, and nothing has been created yet that
        // would need removing.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;
        root_ = base_ / "tree";
        // Fixed counts and seed keep the tree the same between runs; it must be complete before
        // its top level is listed below.
        palvo_bench::make_tree(root_, {.files = 40000, .dirs = 4000, .seed = 7});
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            top_.emplace_back(entry.path(), entry.is_directory() ? ItemKind::Path : ItemKind::File);
        }
    }
    // Removes the temporary folder with the tree inside it. The error code keeps a failed removal
    // from throwing out of a destructor.
    ~SharedTree() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    // A copy would remove the folder in its own destructor while the other object still pointed to
    // it.
    SharedTree(const SharedTree&) = delete;
    SharedTree& operator=(const SharedTree&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::vector<fs::MeasureJob>& top() const { return top_; }

  private:
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::vector<fs::MeasureJob> top_;
};

const SharedTree& tree() {
    // Built on the first call and shared by the cases that measure, so none of them may change the
    // tree.
    static const SharedTree shared;
    return shared;
}

void BM_MeasureOneThread(benchmark::State& state) {
    tree();  // made before the timed loop
    for (auto _ : state) benchmark::DoNotOptimize(fs::measure(tree().root(), ItemKind::Path));
}
BENCHMARK(BM_MeasureOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureAllOneLargeItem(benchmark::State& state) {
    // A single job holding the whole tree, the counterpart of the case below, where the same tree
    // is split into its top-level entries. Building it here also creates the tree before the timed
    // loop.
    const std::vector<fs::MeasureJob> jobs = {{tree().root(), ItemKind::Path}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fs::measure_all(jobs, palvo_core::CancelToken(), palvo_core::Progress()));
    }
}
// Wall time is used because work done on the pool's threads would not show in the main thread's
// processor time.
BENCHMARK(BM_MeasureAllOneLargeItem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureAllTopLevelItems(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fs::measure_all(tree().top(), palvo_core::CancelToken(), palvo_core::Progress()));
    }
    // Reports how many jobs the tree was split into, since the timing depends on it.
    state.counters["items"] = static_cast<double>(tree().top().size());
}
BENCHMARK(BM_MeasureAllTopLevelItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafetyCheck(benchmark::State& state) {
    // The policy, anchors and item are built outside the loop, so only the check is timed. The
    // item lies below the first of the two anchors.
    const palvo_core::SafetyPolicy policy = palvo_core::SafetyPolicy::user_only("/Users/a");
    const std::vector<std::filesystem::path> anchors = {"/Users/a/Library/Caches",
                                                        "/Users/a/.cache"};
    const std::filesystem::path item = "/Users/a/Library/Caches/com.example.app/data";
    for (auto _ : state) benchmark::DoNotOptimize(policy.check(item, anchors, "/Users/a"));
}
BENCHMARK(BM_SafetyCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
