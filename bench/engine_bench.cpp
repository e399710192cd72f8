// What the storage tree, the largest-files list and the deep-clean walk cost:
// Google Benchmark cases on a small seeded tree, and single runs for the
// comparison scripts (palvo_engine_bench COMMAND ARGS..., see usage()).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/progress.hpp"
#include "core/runner.hpp"
#include "core/settings.hpp"
#include "engine/analyze.hpp"
#include "engine/engine.hpp"
#include "engine/purge.hpp"

namespace {

namespace stdfs = std::filesystem;
using palvo_core::CancelToken;
using palvo_core::Progress;
using palvo_engine::analyze::Node;

// ---------------------------------------------------------------------------
// Seeded trees

void write_file(const stdfs::path& p, std::size_t size) {
    // The parent folder must already exist, since opening does not create it; a failed open
    // throws, so a seeding run stops instead of going on with a smaller tree.
    std::ofstream out(p, std::ios::binary);
    if (!out) throw std::runtime_error("cannot create " + p.string());
    // One 64 KiB block is built on the first call and reused by later ones. A size of 150000 goes
    // out as two writes of 65536 bytes and one of 18928; a size of 0 skips the loop and leaves an
    // empty file.
    static const std::string block(64 * 1024, 'x');
    while (size > 0) {
        const std::size_t n = std::min(size, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// A home with `projects` projects of several kinds below a few folders, each
// with sources, a version-control folder and its build artefacts, beside
// folders that the deep clean never enters. Answers the number of files made.
std::uint64_t make_home(const stdfs::path& home, int projects, std::uint64_t seed) {
    // Every size and project kind comes from this one generator, reduced with % instead of a
    // library distribution, whose results may differ between standard libraries. The same seed and
    // project count therefore give the same tree.
    std::mt19937_64 rng(seed);
    std::uint64_t files = 0;
    // Creates missing parents first, so the calls below can name files in any order. The count
    // goes up only once the write has returned, because a throw leaves make_home altogether.
    auto file = [&](const stdfs::path& p, std::size_t size) {
        stdfs::create_directories(p.parent_path());
        write_file(p, size);
        ++files;
    };
    // Each call takes one draw and gives 0 to 5999 bytes. Adding, dropping or reordering a call
    // shifts all later draws, so it changes the sizes and project kinds that follow and makes
    // older timings incomparable.
    auto small = [&] { return static_cast<std::size_t>(rng() % 6000); };
    for (int i = 0; i < 400; ++i)
        file(home / "Library/Caches/app" / std::to_string(i % 40) / ("c" + std::to_string(i)),
             small());
    for (int i = 0; i < 200; ++i)
        file(home / ".cache/tool" / std::to_string(i % 20) / ("c" + std::to_string(i)), small());

    const char* groups[] = {"Projects", "code", "work/clients", "src/github.com/someone"};
    const char* markers[] = {"package.json", "Cargo.toml", "pyproject.toml", "go.mod"};
    for (int i = 0; i < projects; ++i) {
        // Project 13 becomes code/group3/p13, from 13 % 4 = 1 and 13 % 10 = 3. The last part holds
        // i itself, so no two projects share a folder.
        const stdfs::path p =
            home / groups[i % 4] / ("group" + std::to_string(i % 10)) / ("p" + std::to_string(i));
        // The draw indexes markers and also selects the switch case below, so the two must keep
        // the same order: 1 writes Cargo.toml here and target/debug/deps there.
        const int kind = static_cast<int>(rng() % 4);
        file(p / markers[kind], 200);
        for (int f = 0; f < 20; ++f)
            file(p / "src" / ("m" + std::to_string(f % 4)) / ("s" + std::to_string(f)), small());
        for (int f = 0; f < 8; ++f) file(p / ".git/objects" / std::to_string(f) / "obj", small());
        file(p / "docs/readme.md", small());
        switch (kind) {
            case 0:
                // This is the heaviest kind, with 80 artefact files in 20 package folders, against
                // 40, 35 and 10 for the other kinds. The bundle under dist comes only with every
                // third project index, so some projects of this kind have one artefact folder and
                // some have two.
                for (int pkg = 0; pkg < 20; ++pkg) {
                    for (int f = 0; f < 4; ++f) {
                        file(p / "node_modules" / ("pkg" + std::to_string(pkg)) / "lib" /
                                 ("f" + std::to_string(f)),
                             small());
                    }
                }
                if (i % 3 == 0) file(p / "dist/bundle.js", small());
                break;
            case 1:
                for (int f = 0; f < 40; ++f)
                    file(p / "target/debug/deps" / ("d" + std::to_string(f)), small());
                break;
            case 2:
                for (int f = 0; f < 30; ++f)
                    file(p / ".venv/lib" / std::to_string(f % 5) / ("m" + std::to_string(f)),
                         small());
                for (int f = 0; f < 5; ++f)
                    file(p / "src/__pycache__" / ("c" + std::to_string(f)), small());
                break;
            default:
                for (int f = 0; f < 10; ++f) file(p / "build" / ("o" + std::to_string(f)), small());
                break;
        }
    }
    // With no projects the answer is 600, the 400 and 200 cache files. Each project adds 30 files
    // before its artefacts: the marker, 20 sources, 8 objects and the readme.
    return files;
}

// ---------------------------------------------------------------------------
// The storage tree measured level by level, each shown level's entries
// measured again: what one walk per call replaces.

Node explore_level_by_level(const stdfs::path& root, std::uint32_t depth, std::uint32_t top) {
    using palvo_core::fs::MeasureJob;
    // A std::function, because the lambda has to call itself by name. It fills in the children of
    // a node whose path is already set, and d is the number of levels still to be shown, this one
    // included.
    std::function<void(Node&, std::uint32_t)> expand = [&](Node& node, std::uint32_t d) {
        std::vector<MeasureJob> jobs;
        // With an error code, a folder that cannot be opened gives an empty range instead of an
        // exception, so one unreadable folder does not end the whole run.
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(node.path, ec)) {
            std::error_code type_ec;
            // The link itself is judged, not its target, so a link to a folder becomes a File job
            // and is never expanded. Following it could lead out of the tree or round in a loop.
            const bool dir = e.symlink_status(type_ec).type() == stdfs::file_type::directory;
            jobs.emplace_back(e.path(),
                              dir ? palvo_core::ItemKind::Path : palvo_core::ItemKind::File);
        }
        // The sizes are matched to the jobs by index further down, so jobs must not be reordered
        // between here and that loop. If measuring fails, the node simply stays without children.
        auto sizes = palvo_core::fs::measure_all(jobs, CancelToken(), Progress());
        if (!sizes) return;
        std::vector<Node> children;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Node child;
            child.path = jobs[i].first;
            child.allocated = (*sizes)[i].allocated;
            child.is_dir = jobs[i].second == palvo_core::ItemKind::Path;
            children.push_back(child);
        }
        // Sorting has to come before the cut, so that the largest entries survive it, and the cut
        // before the recursion, so that dropped folders are not walked again.
        std::sort(children.begin(), children.end(),
                  [](const Node& a, const Node& b) { return a.allocated > b.allocated; });
        // A top of 0 counts as 1. With top 16, a folder of 50 entries keeps 16 and one of 5 keeps
        // all 5, since resize is never asked to grow the list.
        children.resize(std::min<std::size_t>(children.size(), std::max<std::uint32_t>(top, 1)));
        for (Node& child : children) {
            // Starting from depth 3, children are expanded with 2 and grandchildren with 1, whose
            // own entries are listed but not opened. Depths 0 and 1 both show a single level.
            if (d >= 2 && child.is_dir) expand(child, d - 1);
        }
        node.children = std::move(children);
    };
    Node node;
    node.path = root;
    // The root's total takes a full walk of its own, and expand then measures the same files again
    // for each level above them. That repetition is the cost this function exists to show.
    node.allocated = palvo_core::fs::measure(root, palvo_core::ItemKind::Path).allocated;
    expand(node, depth);
    return node;
}

// The node itself counts, so a root with two children, one of which has three of its own, gives 6.
std::uint64_t count_nodes(const Node& node) {
    std::uint64_t n = 1;
    for (const Node& child : node.children) n += count_nodes(child);
    return n;
}

// ---------------------------------------------------------------------------
// Single runs for the scripts

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s explore DIR DEPTH [TOP]\n"
                 "       %s explore-levels DIR DEPTH [TOP]\n"
                 "       %s largest DIR [LIMIT [MIN_SIZE]]\n"
                 "       %s purge-walk ROOT...\n"
                 "       %s purge-scan [--git] ROOT...\n"
                 "       %s purge-git ROOT...   (statuses batched, then one candidate at a time)\n"
                 "       %s make-home DIR [PROJECTS [SEED]]\n"
                 "       %s [benchmark options]\n",
                 program, program, program, program, program, program, program, program);
    // Exit status 2 marks a wrong call, while the commands use 1 for a run that failed, so a
    // script can tell them apart.
    return 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Built from default settings, so that timings do not depend on what the person running the bench
// has configured.
palvo_engine::Engine engine_for_bench() {
    return palvo_engine::Engine::with_settings(palvo_core::Settings{}, {});
}

// Needs argc of at least 2, which main checks. A known command with too few arguments matches no
// branch and ends in usage(), just like an unknown one. Numbers that do not parse throw from the
// std::sto functions, and main turns that into a message and status 1.
int run_command(int argc, char** argv) {
    const std::string command = argv[1];
    const auto arg = [&](int i, const char* fallback) -> std::string {
        return i < argc ? argv[i] : fallback;
    };
    if ((command == "explore" || command == "explore-levels") && argc >= 4) {
        const auto depth = static_cast<std::uint32_t>(std::stoul(argv[3]));
        const auto top = static_cast<std::uint32_t>(std::stoul(arg(4, "16")));
        Node node;
        if (command == "explore") {
            auto explored =
                palvo_engine::analyze::explore(argv[2], depth, top, CancelToken(), Progress());
            if (!explored) {
                std::fprintf(stderr, "explore: %s\n", explored.error().message().c_str());
                return 1;
            }
            node = std::move(*explored);
        } else {
            node = explore_level_by_level(argv[2], depth, top);
        }
        std::printf("%llu bytes allocated, %llu files, %llu nodes shown\n",
                    static_cast<unsigned long long>(node.allocated),
                    static_cast<unsigned long long>(node.files),
                    static_cast<unsigned long long>(count_nodes(node)));
        return 0;
    }
    if (command == "largest" && argc >= 3) {
        const auto limit = static_cast<std::size_t>(std::stoul(arg(3, "40")));
        const auto min_size = static_cast<std::uint64_t>(std::stoull(arg(4, "1000000")));
        auto files = palvo_engine::analyze::largest_files(argv[2], limit, min_size, CancelToken(),
                                                          Progress());
        if (!files) return 1;
        // The first element is printed as the largest, which relies on largest_files answering in
        // descending order; an empty list prints 0.
        std::printf("%zu files, largest %llu bytes allocated\n", files->size(),
                    static_cast<unsigned long long>(files->empty() ? 0 : files->front().allocated));
        return 0;
    }
    if (command == "purge-walk" && argc >= 3) {
        std::vector<stdfs::path> roots(argv + 2, argv + argc);
        auto found = palvo_engine::purge::walk(roots, palvo_engine::purge::kDefaultDepth,
                                               Progress(), CancelToken());
        if (!found) return 1;
        std::printf("%zu candidates\n", found->size());
        return 0;
    }
    if (command == "purge-scan" && argc >= 3) {
        // With --git the roots start one argument later and `all` is false; without it `all` is
        // true.
        const bool git = std::strcmp(argv[2], "--git") == 0;
        std::vector<stdfs::path> roots(argv + (git ? 3 : 2), argv + argc);
        const palvo_engine::Engine engine = engine_for_bench();
        palvo_engine::purge::PurgeOptions options{
            .min_age = 0, .max_depth = std::nullopt, .roots = roots, .all = !git};
        auto report = palvo_engine::purge::scan(engine, options, Progress(), CancelToken());
        if (!report) {
            std::fprintf(stderr, "purge-scan: %s\n", report.error().message().c_str());
            return 1;
        }
        std::printf("%zu items, %llu bytes allocated\n", report->items.size(),
                    static_cast<unsigned long long>(report->total_all()));
        return 0;
    }
    if (command == "purge-git" && argc >= 3) {
        std::vector<stdfs::path> roots(argv + 2, argv + argc);
        auto found = palvo_engine::purge::walk(roots, palvo_engine::purge::kDefaultDepth,
                                               Progress(), CancelToken());
        if (!found) return 1;
        const palvo_engine::purge::GitProgram git{};
        // The walk is finished before the clock starts, so both timings cover status lookups
        // alone, on the same candidates.
        auto start = std::chrono::steady_clock::now();
        const auto batched = palvo_engine::purge::git_statuses(*found, git);
        const double t_batched = seconds_since(start);
        start = std::chrono::steady_clock::now();
        std::size_t differ = 0;
        for (std::size_t i = 0; i < found->size(); ++i) {
            // A list of one candidate gives one status, compared with the batched answer at the
            // same index. A single difference makes the command exit with 1, so the run also
            // checks that batching does not change the results.
            const auto one = palvo_engine::purge::git_statuses({(*found)[i]}, git);
            if (one.front() != batched[i]) ++differ;
        }
        const double t_single = seconds_since(start);
        std::printf(
            "%zu candidates: batched per repository %.3f s, one at a time %.3f s (ratio %.2f), %zu "
            "differ\n",
            found->size(), t_batched, t_single, t_batched > 0 ? t_single / t_batched : 0.0, differ);
        return differ == 0 ? 0 : 1;
    }
    if (command == "make-home" && argc >= 3) {
        // An existing folder is refused because its old files would mix with the seeded ones, and
        // the printed count would no longer describe the tree.
        if (stdfs::exists(argv[2])) {
            std::fprintf(stderr, "make-home: %s exists\n", argv[2]);
            return 1;
        }
        const int projects = std::stoi(arg(3, "200"));
        const auto files = make_home(argv[2], projects, std::stoull(arg(4, "42")));
        std::printf("%d projects, %llu files\n", projects, static_cast<unsigned long long>(files));
        return 0;
    }
    return usage(argv[0]);
}

// ---------------------------------------------------------------------------
// Google Benchmark cases on a small home made once per process

const stdfs::path& bench_home() {
    static const stdfs::path home = [] {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one. The pattern is a writable string because
        // mkdtemp replaces the X's in place, so the path may be taken from it only after that
        // call.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/palvo-engine-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        const stdfs::path root = pattern;
        // The project count and seed are fixed, so the cases here work on the same tree from one
        // run to the next.
        make_home(root / "home", 40, 7);
        std::atexit([] {
            std::error_code ec;
            stdfs::remove_all(bench_home().parent_path(), ec);
        });
        return root / "home";
    }();
    return home;
}

void BM_Explore(benchmark::State& state) {
    const auto depth = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto node =
            palvo_engine::analyze::explore(bench_home(), depth, 16, CancelToken(), Progress());
        benchmark::DoNotOptimize(node);
    }
}
BENCHMARK(BM_Explore)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ExploreLevelByLevel(benchmark::State& state) {
    const auto depth = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(explore_level_by_level(bench_home(), depth, 16));
}
// The same depths and the same top of 16 as BM_Explore, so the two can be compared pair by pair.
BENCHMARK(BM_ExploreLevelByLevel)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_LargestFiles(benchmark::State& state) {
    for (auto _ : state) {
        // Files in the bench home stay below 6000 bytes, so the command's default minimum of
        // 1000000 would leave nothing to list; hence the lower bound of 4000.
        auto files =
            palvo_engine::analyze::largest_files(bench_home(), 40, 4000, CancelToken(), Progress());
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_LargestFiles)->Unit(benchmark::kMillisecond);

void BM_PurgeWalk(benchmark::State& state) {
    for (auto _ : state) {
        auto found = palvo_engine::purge::walk({bench_home()}, palvo_engine::purge::kDefaultDepth,
                                               Progress(), CancelToken());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PurgeWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Benchmark options begin with a dash, so any other first argument is taken as a command. An
    // empty one also goes to run_command and ends in usage().
    if (argc >= 2 && argv[1][0] != '-') {
        try {
            return run_command(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            return 1;
        }
    }
    // Initialize takes the options it knows out of argv, so it must run before the check for
    // unrecognized ones.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
