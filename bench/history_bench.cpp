// What History costs at size: the listing as the page asks for it, and what a
// long history adds to a one-item cleanup.
//
//   palvo_history_bench RUNS ENTRIES [--cold | --during-run [ITEMS]]
//
// Records RUNS runs of ENTRIES entries each into a temporary state folder as
// a run records itself (its file, its summary, pruning), with the settings
// keeping RUNS runs (the first entries of each run really lie in the Trash,
// the rest were emptied since), then prints the time of the page's listing
// of them all (every run's counts and state, the newest run's card open with
// its 40 entries), its answer's size, the peak memory of this process, and
// the time of a one-item cleanup with and without that history on disk. With
// --cold the summaries are removed first, as after an upgrade from a version
// without them. With --during-run every entry was emptied from the Trash;
// it prints the first listing of a new process after the runs were recorded,
// the median of idle listings, and every listing made as the page polls
// (1.5 s after each answer) while a thread moves ITEMS items (30,000 unless
// given) one by one into the Trash as a running Trash run does, to its end,
// with their ratios to the idle median. Each listing series runs in a
// process of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ledger.hpp"
#include "core/ledger_summary.hpp"
#include "core/model.hpp"
#include "core/settings.hpp"
#include "desktop/views.hpp"
#include "engine/delete.hpp"
#include "engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace ledger = palvo_core::ledger;
using Clock = std::chrono::steady_clock;

// How long the page waits after an answer before it reads again.
constexpr int kPollMs = 1500;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's processor time so far (user and system), in seconds.
double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

long peak_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// `in_trash` entries of each run lie in the Trash; the others were emptied.
void make_history(const fs::path& home, int runs, int entries, int in_trash_count) {
    const fs::path trash = home / ".Trash";
    fs::create_directories(trash);
    for (int r = 0; r < runs; ++r) {
        ledger::Session s;
        char id[32];
        std::snprintf(id, sizeof id, "20250101-%06d-%04x", r, r & 0xffff);
        s.id = id;
        s.started = "2025-01-01T00:00:00Z";
        s.command = "Palvo · Cleanup";
        s.mode = palvo_core::model::DeleteMode::Trash;
        for (int e = 0; e < entries; ++e) {
            const std::string name = "r" + std::to_string(r) + "-e" + std::to_string(e);
            const fs::path in_trash = trash / name;
            if (e < in_trash_count) std::ofstream(in_trash) << "x";
            s.entries.push_back(ledger::LedgerEntry{
                .path = home / "Library/Caches" / name,
                .kind = palvo_core::model::ItemKind::Path,
                .logical = 4096,
                .allocated = 4096,
                .trash_path = in_trash,
                .category = "caches",
                .identity = ledger::Identity::of(in_trash),
            });
        }
        s.removed = s.entries.size();
        s.logical_freed = s.allocated_freed = 4096ULL * s.entries.size();
        // As the run's own writer records it: the file, its summary, pruning.
        if (!ledger::record_session(s, ledger::WriteMode::New, ledger::Kept::AmongNewest))
            std::exit(2);
    }
}

double one_item_cleanup(const fs::path& home) {
    const fs::path junk = home / "Library/Caches/one-more";
    fs::create_directories(junk);
    std::ofstream(junk / "x") << "x";
    palvo_core::CleanupItem item;
    item.path = junk;
    item.label = "one-more";
    item.rule_id = "bench";
    item.anchors = {junk.parent_path()};
    item.selected = true;
    item.category = palvo_core::Category::AppCaches;
    const auto engine = palvo_engine::Engine::with_settings({}, {}, {});
    const palvo_engine::delete_::DeleteJob job{.items = {item},
                                               .command = "Palvo · Cleanup",
                                               .mode = palvo_core::model::DeleteMode::Trash};
    const auto start = Clock::now();
    auto outcome = palvo_engine::delete_::execute(engine, job, palvo_core::Progress{}, {});
    const double took = seconds_since(start);
    if (!outcome || outcome->summary.removed != 1) std::exit(3);
    return took;
}

// Sets the folders of a bench home below `root`.
fs::path use_root(const fs::path& root) {
    const fs::path home = root / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PALVO_STATE_DIR", (root / "state").c_str(), 1);
    ::setenv("PALVO_CONFIG_DIR", (root / "config").c_str(), 1);
    return home;
}

// The newest run's id, as make_history names it.
std::string newest_id(std::size_t runs) {
    char id[32];
    const int r = static_cast<int>(runs) - 1;
    std::snprintf(id, sizeof id, "20250101-%06d-%04x", r, r & 0xffff);
    return id;
}

// One read as the page makes it: every run's counts and state, and the
// entries of one open card (the newest run's, 40 of them).
auto page_read(std::size_t limit) {
    return palvo_desktop_lib::app::history_list_view(limit, 40, newest_id(limit));
}

// The listing as the page asks for it, in a process of its own so that its
// peak memory is its own.
int list(const fs::path& root, std::size_t limit) {
    use_root(root);
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    auto first = page_read(limit);
    const double first_s = seconds_since(start);
    const double first_cpu = cpu_seconds() - cpu_before;
    const auto again = Clock::now();
    auto second = page_read(limit);
    const double second_s = seconds_since(again);
    if (!first || !second) return 4;
    std::printf(
        "history_list(%zu, 40 entries of the open card): %.3f s (processor %.3f s), again %.3f "
        "s, answer %zu bytes, peak memory %ld MiB\n",
        limit, first_s, first_cpu, second_s, first->dump().size(), peak_mib());
    return 0;
}

// The page's listing in a process of its own: `reads` times in a row, or
// (with `stop`) until that file appears, `pause_ms` after each answer as
// the page polls. Prints each read's time and processor time, then the
// answer's size.
int list_times(const fs::path& root, std::size_t limit, int reads, const fs::path& stop,
               int pause_ms) {
    use_root(root);
    std::size_t answer = 0;
    for (int i = 0; stop.empty() ? i < reads : !fs::exists(stop); ++i) {
        const auto start = Clock::now();
        const double cpu_before = cpu_seconds();
        auto read = page_read(limit);
        if (!read) return 4;
        const double took = seconds_since(start);
        const double cpu = cpu_seconds() - cpu_before;
        answer = read->dump().size();
        std::printf("%.4f %.4f\n", took, cpu);
        std::fflush(stdout);
        if (!stop.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    std::printf("answer %zu\n", answer);
    return 0;
}

struct Reads {
    std::vector<double> took;  // in the order read
    std::vector<double> cpu;   // processor time of each
    std::size_t answer = 0;    // bytes of the last answer
    [[nodiscard]] double median() const {
        std::vector<double> sorted = took;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    [[nodiscard]] double slowest() const {
        return took.empty() ? 0 : *std::max_element(took.begin(), took.end());
    }
};

// Runs the listing child and reads its times.
Reads timed_listing(const std::string& self, const fs::path& root, int runs, int reads,
                    const fs::path& stop = {}) {
    const std::string command = "'" + self + "' list-times '" + root.string() + "' " +
                                std::to_string(runs) + " " + std::to_string(reads) + " '" +
                                stop.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) std::exit(5);
    Reads got;
    char line[128];
    while (std::fgets(line, sizeof line, out)) {
        if (std::sscanf(line, "answer %zu", &got.answer) == 1) continue;
        double took = 0;
        double cpu = 0;
        if (std::sscanf(line, "%lf %lf", &took, &cpu) != 2) continue;
        got.took.push_back(took);
        got.cpu.push_back(cpu);
    }
    if (::pclose(out) != 0 || got.took.empty()) std::exit(5);
    return got;
}

// What a running Trash run does to the Trash folder: `items` items moved in
// one by one (made beside it, then renamed in), then the run ends.
void trash_run(const fs::path& home, int items, std::atomic<long>& moved) {
    const fs::path trash = home / ".Trash";
    const fs::path source = home / "Library/Caches/live";
    fs::create_directories(source);
    for (int i = 0; i < items; ++i) {
        const std::string name = "live-" + std::to_string(i);
        const fs::path from = source / name;
        const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        if (::rename(from.c_str(), (trash / name).c_str()) == 0) ++moved;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

// The first read after the runs were recorded, idle reads, then reads as the
// page polls while a Trash run of `items` items goes, to its end.
int during_run(const std::string& self, const fs::path& root, const fs::path& home, int runs,
               int items) {
    // Emptied a while ago, as before a run starts.
    const fs::path trash = home / ".Trash";
    const timespec ago[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    if (::utimensat(AT_FDCWD, trash.c_str(), ago, 0) != 0) return 6;
    constexpr int kReads = 7;
    // The first read of a new process after the runs were recorded: what
    // each run's look finds is kept from here on.
    const Reads first = timed_listing(self, root, runs, 1);
    const Reads idle = timed_listing(self, root, runs, kReads);
    std::atomic<long> moved{0};
    const fs::path stop = root / "run-ended";
    const auto start = Clock::now();
    std::thread run([&] {
        trash_run(home, items, moved);
        std::ofstream(stop) << "";
    });
    // The page reads again 1.5 s after each answer.
    const Reads during = timed_listing(self, root, runs, 0, stop);
    const double span = seconds_since(start);
    run.join();
    std::printf(
        "history_list(%d runs, 40 entries of the open card): first read %.3f s (processor %.3f "
        "s); idle median "
        "%.3f s (slowest %.3f s, %d reads); during a Trash run of %ld items (%.1f s, %zu reads) "
        "median %.3f s, slowest %.3f s, last %.3f s; ratio to idle: median %.2fx, slowest "
        "%.2fx; answer %zu bytes\n",
        runs, first.took[0], first.cpu[0], idle.median(), idle.slowest(), kReads, moved.load(),
        span, during.took.size(), during.median(), during.slowest(), during.took.back(),
        during.median() / idle.median(), during.slowest() / idle.median(), idle.answer);
    std::printf("during, each read (s, processor in brackets):");
    for (std::size_t i = 0; i < during.took.size(); ++i)
        std::printf(" %.3f (%.3f)", during.took[i], during.cpu[i]);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "list")
        return list(argv[2], static_cast<std::size_t>(std::atoi(argv[3])));
    if (argc == 6 && std::string(argv[1]) == "list-times")
        return list_times(argv[2], static_cast<std::size_t>(std::atoi(argv[3])), std::atoi(argv[4]),
                          argv[5], kPollMs);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: palvo_history_bench RUNS ENTRIES [--cold | --during-run [ITEMS]]\n");
        return 1;
    }
    const int runs = std::atoi(argv[1]);
    const int entries = std::atoi(argv[2]);
    const bool cold = argc > 3 && std::string(argv[3]) == "--cold";
    const bool during = argc > 3 && std::string(argv[3]) == "--during-run";
    char pattern[] = "/tmp/palvo-history-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path home = use_root(root);

    // A user who keeps every run written here: pruning takes none of them.
    palvo_core::settings::Settings settings;
    settings.history_keep = static_cast<std::uint64_t>(runs);
    if (!settings.save()) return 2;
    if (palvo_core::settings::Settings::load().settings.history_keep <
        static_cast<std::uint64_t>(runs)) {
        std::fprintf(
            stderr, "at most %llu runs are kept\n",
            static_cast<unsigned long long>(palvo_core::settings::Settings::kMaxHistoryKeep));
        return 1;
    }
    // The first cleanup of a process pays for what it sets up once: not counted.
    (void)one_item_cleanup(home);
    const double empty_cleanup = one_item_cleanup(home);
    fs::remove_all(ledger::history_dir());
    // The first entries of each run are in the Trash, unless all were emptied.
    make_history(home, runs, entries, during ? 0 : 3);
    if (cold) {
        for (const auto& f : fs::directory_iterator(ledger::history_dir()))
            if (f.path().extension() == ".summary") fs::remove(f.path());
    }
    std::printf("%d runs x %d entries%s\n", runs, entries,
                cold     ? " (no summaries yet)"
                : during ? " (all emptied from the Trash)"
                         : "");
    std::fflush(stdout);
    const std::string self = fs::absolute(argv[0]).string();
    if (during) {
        const int items = argc > 4 ? std::atoi(argv[4]) : 30'000;
        const int status = during_run(self, root, home, runs, items);
        fs::remove_all(root);
        return status;
    }
    // As many runs as there are, as a page that keeps them all asks for.
    const std::string command =
        "'" + self + "' list '" + root.string() + "' " + std::to_string(runs);
    if (std::system(command.c_str()) != 0) return 5;
    const double full_cleanup = one_item_cleanup(home);
    std::printf("one-item cleanup: %.3f s with no history, %.3f s with this one (+%.3f s)\n",
                empty_cleanup, full_cleanup, full_cleanup - empty_cleanup);
    fs::remove_all(root);
    return 0;
}
