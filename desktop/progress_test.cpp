// Progress events as the interface receives them, and the reporter thread
// that forwards them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "desktop/progress_reporter.hpp"
#include "desktop/views.hpp"

namespace palvo_desktop_lib::app {
namespace {

namespace pr = palvo_core::progress;

// One row of the view table: the job kind and event that go in, and the exact JSON text that must
// come out.
struct ViewCase {
    JobKind kind;
    palvo_core::Event event;
    const char* json;
};

// Each view carries the same eleven keys, with null for what its event lacks, so the page can read
// any of them without asking first. An empty text stays an empty string: the last row's phase has
// detail "" and not null.
TEST(CommandProgress, EveryEventKindHasItsGoldenView) {
    const std::vector<ViewCase> cases = {
        {JobKind::Cleanup, pr::Phase{"match", "locating cleanup candidates"},
         R"({"jobId":"j1","kind":"cleanup","event":"phase","phase":"match","detail":"locating cleanup candidates","done":null,"total":null,"subject":null,"freed":null,"message":null})"},
        {JobKind::Purge, pr::Tick{3, std::nullopt, std::nullopt},
         R"({"jobId":"j1","kind":"purge","event":"tick","phase":null,"detail":null,"done":3,"total":null,"subject":null,"freed":null,"message":null})"},
        {JobKind::Storage, pr::Tick{2, 9, std::filesystem::path("/opt/data/x")},
         R"({"jobId":"j1","kind":"storage","event":"tick","phase":null,"detail":null,"done":2,"total":9,"subject":"/opt/data/x","freed":null,"message":null})"},
        {JobKind::Cleanup, pr::Bucket{palvo_core::Category::AppCaches, palvo_core::Bytes{12288}, 3},
         R"({"jobId":"j1","kind":"cleanup","event":"bucket","phase":null,"detail":"caches:3:12288","done":null,"total":null,"subject":null,"freed":null,"message":null})"},
        {JobKind::Delete, pr::Deleted{"/opt/data/x", 4096},
         R"({"jobId":"j1","kind":"delete","event":"deleted","phase":null,"detail":"/opt/data/x","done":null,"total":null,"subject":null,"freed":4096,"message":null})"},
        {JobKind::Apps, pr::Note{"session 1 recorded"},
         R"({"jobId":"j1","kind":"apps","event":"note","phase":null,"detail":"session 1 recorded","done":null,"total":null,"subject":null,"freed":null,"message":null})"},
        {JobKind::Files, pr::Warning{"stopped after 500,000 folders"},
         R"({"jobId":"j1","kind":"files","event":"warning","phase":null,"detail":"stopped after 500,000 folders","done":null,"total":null,"subject":null,"freed":null,"message":null})"},
        {JobKind::Plan, pr::Phase{"plan", ""},
         R"({"jobId":"j1","kind":"plan","event":"phase","phase":"plan","detail":"","done":null,"total":null,"subject":null,"freed":null,"message":null})"},
    };
    // The comparison is on the dumped text, so a key that moves, goes missing or turns from null
    // into something else fails. In the bucket row the count comes before the bytes, unlike in the
    // event: Bytes{12288} and 3 give "caches:3:12288".
    for (const auto& c : cases) {
        EXPECT_EQ(Json(ProgressView::from_event("j1", c.kind, c.event)).dump(), c.json);
    }
}

TEST(CommandProgress, PathsInEventsUseTheHomeForm) {
    const char* saved = std::getenv("HOME");
    ::setenv("HOME", "/home/ann", 1);
    // Both views are built while HOME is /home/ann. The tick's path ends up in subject and the
    // deleted one's in detail, so the short form is checked in both places; /opt/data/x in the
    // table above lies outside the home and stays whole.
    const Json tick = ProgressView::from_event(
        "j", JobKind::Cleanup, pr::Tick{1, 2, std::filesystem::path("/home/ann/Library/Caches/a")});
    const Json deleted =
        ProgressView::from_event("j", JobKind::Delete, pr::Deleted{"/home/ann/x", 1});
    if (saved != nullptr)
        ::setenv("HOME", saved, 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(tick["subject"], "~/Library/Caches/a");
    EXPECT_EQ(deleted["detail"], "~/x");
}

using Clock = ProgressCoalescer::Clock;

// What a sink saw, one entry per report: "tick:{done}", "deleted:{path}" for
// a single item, "batch:{path},{path},..." for a batch, or the kind and text
// of an ordered event, with the time it was passed on.
struct Seen {
    std::string what;
    // Taken from the test's own clock inside the sink, since a report carries no time.
    Clock::time_point at;
};

// Turns a report into one comparable string. The tests below search and compare these strings, so
// two events that must be told apart need different texts.
std::string describe(const Report& report) {
    if (const auto* batch = std::get_if<DeletedBatch>(&report)) {
        std::string out = "batch:";
        // A comma follows each path, the last one too, so a reader can cut the items off one by
        // one. The paths used here must hold no comma themselves.
        for (const auto& item : batch->items) out += item.path.string() + ",";
        return out;
    }
    // Report has only two alternatives and the batch is already handled, so std::get cannot throw
    // here. A bucket is what is left after the five type checks.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, pr::Tick>) return "tick:" + std::to_string(e.done);
            if constexpr (std::is_same_v<E, pr::Deleted>) return "deleted:" + e.path.string();
            if constexpr (std::is_same_v<E, pr::Phase>) return "phase:" + e.id;
            if constexpr (std::is_same_v<E, pr::Note>) return "note:" + e.text;
            if constexpr (std::is_same_v<E, pr::Warning>) return "warning:" + e.text;
            return "bucket";
        },
        std::get<palvo_core::Event>(report));
}

TEST(CommandProgress, AFloodOfTicksBecomesTheLatestOnePerIntervalAndTheLast) {
    std::vector<Seen> seen;
    Clock::time_point now{};
    // The sink reads now by reference, so now must be set before accept is called for the recorded
    // time to be that of the call.
    ProgressCoalescer coalescer([&](const Report& r) { seen.push_back({describe(r), now}); });
    // 100,000 ticks over 0.2 s of a fake clock.
    for (std::uint64_t i = 0; i < 100'000; ++i) {
        // Tick i comes at 2i microseconds, which lets a time be turned back into the tick that was
        // newest then. The last one, 99,999, comes at 199,998.
        now = Clock::time_point{} + std::chrono::microseconds(i * 2);
        coalescer.accept(pr::Tick{i, 100'000, std::nullopt}, now);
    }
    coalescer.flush();

    const auto elapsed = now - Clock::time_point{};
    // 199,998 microseconds hold 3 whole intervals, so at most 5 reports: the first at once, one
    // for each interval, and the last from flush.
    ASSERT_LE(seen.size(), static_cast<std::size_t>(elapsed / kProgressInterval) + 2);
    EXPECT_EQ(seen.front().what, "tick:0");  // the first goes at once
    EXPECT_EQ(seen.back().what, "tick:99999");
    std::uint64_t last_done = 0;
    // Starts at the second report; the first is tick 0, which last_done already stands for.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Apart by an interval (the final one aside), each the latest at its time.
        if (i + 1 < seen.size()) {
            // The final report comes from flush, which does not wait for an interval, so it may
            // follow the one before it sooner.
            EXPECT_GE(seen[i].at - seen[i - 1].at, kProgressInterval);
        }
        const auto done = std::stoull(seen[i].what.substr(5));
        EXPECT_GT(done, last_done);
        last_done = done;
        // A report at 50 ms must carry tick 25,000. A smaller number would mean that an older tick
        // was sent although a newer one had replaced it.
        EXPECT_EQ(done, static_cast<std::uint64_t>((seen[i].at - Clock::time_point{}) /
                                                   std::chrono::microseconds(2)))
            << seen[i].what;
    }
}

TEST(CommandProgress, OrderedEventsAndTheFinalTickArriveInOrderAndDeletionsInBatches) {
    std::vector<std::string> seen;
    Clock::time_point now{};
    ProgressCoalescer coalescer([&](const Report& r) { seen.push_back(describe(r)); });
    std::vector<pr::Event> input;
    input.emplace_back(pr::Phase{"match", ""});
    // Tick numbers differ across the whole input (0 to 499, 500 to 799, 1000 to 1049), because the
    // checks below find a tick by its text.
    for (std::uint64_t i = 0; i < 500; ++i) input.emplace_back(pr::Tick{i, 500, std::nullopt});
    input.emplace_back(pr::Warning{"w1"});
    // Deletions and ticks alternate, so both kinds wait at the same time. These 600 events take
    // 180 ms at 300 microseconds each, which spans 3 whole intervals.
    for (int i = 0; i < 300; ++i) {
        input.emplace_back(pr::Deleted{"/d/" + std::to_string(i), 10});
        input.emplace_back(pr::Tick{static_cast<std::uint64_t>(500 + i), 800, std::nullopt});
    }
    input.emplace_back(pr::Note{"n1"});
    // Alone between two ordered events, so it cannot share a batch and must arrive as a plain
    // deleted event.
    input.emplace_back(pr::Deleted{"/d/lone", 1});
    input.emplace_back(pr::Phase{"delete", ""});
    for (std::uint64_t i = 0; i < 50; ++i) input.emplace_back(pr::Tick{1000 + i, 0, std::nullopt});
    for (const auto& e : input) {
        now += std::chrono::microseconds(300);
        coalescer.accept(e, now);
    }
    coalescer.flush();

    // Flattened (batches as their items), the output without its ticks is the
    // input without its ticks: nothing else dropped, nothing reordered.
    std::vector<std::string> flat;
    for (const auto& s : seen) {
        if (!s.starts_with("batch:")) {
            flat.push_back(s);
            continue;
        }
        std::string rest = s.substr(6);
        // "batch:/d/0,/d/1," gives "deleted:/d/0" and "deleted:/d/1"; the loop ends once the last
        // comma is cut off.
        for (auto at = rest.find(','); at != std::string::npos; at = rest.find(',')) {
            flat.push_back("deleted:" + rest.substr(0, at));
            rest.erase(0, at + 1);
        }
    }
    // Ticks are left out because thinning drops most of them, and because a waiting batch goes out
    // before a waiting tick, so a tick may move behind a deletion that came after it.
    const auto without_ticks = [](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) {
            if (!s.starts_with("tick:")) out.push_back(s);
        }
        return out;
    };
    std::vector<std::string> given;
    for (const auto& e : input) given.push_back(describe(Report(e)));
    EXPECT_EQ(without_ticks(flat), without_ticks(given));
    // Each tick passed on stays between the same ordered events (no tick of
    // one phase after the next phase began), later ticks after earlier ones,
    // and the final tick comes last.
    const auto ordered_before = [](const std::vector<std::string>& list, const std::string& item) {
        // Counts the phases, warnings and notes ahead of the item, or gives -1 if the item is not
        // in the list. In the input, tick:499 has 1 before it, tick:500 has 2 and tick:1049 has 4.
        // Deletions are not counted, since ticks may move past them.
        int count = 0;
        for (const auto& s : list) {
            if (s == item) return count;
            if (s.starts_with("phase") || s.starts_with("warning") || s.starts_with("note"))
                ++count;
        }
        return -1;
    };
    std::ptrdiff_t last_at = -1;
    for (const auto& s : flat) {
        if (!s.starts_with("tick:")) continue;
        EXPECT_EQ(ordered_before(flat, s), ordered_before(given, s)) << s;
        const auto at = std::find(given.begin(), given.end(), s) - given.begin();
        // Strictly greater, so a tick sent twice fails as well as one sent out of order.
        EXPECT_GT(at, last_at) << s;
        last_at = at;
    }
    EXPECT_EQ(seen.back(), "tick:1049");
    // The 300 deletions in 180 ms went in a batch per interval, not one by one.
    EXPECT_LE(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& s) { return s.starts_with("batch:"); }),
              6);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "deleted:/d/lone"), seen.end());
}

TEST(CommandProgress, ABatchReadsAsItsLastItemWithTheListAndTotals) {
    // The items free 5 and 7 bytes: freed is the last item's 7, while freedTotal is 12.
    DeletedBatch batch{{{"/opt/a", 5}, {"/opt/b", 7}}};
    EXPECT_EQ(
        deleted_batch_view("j1", JobKind::Delete, batch).dump(),
        R"({"jobId":"j1","kind":"delete","event":"deleted","phase":null,"detail":"/opt/b","done":null,"total":null,"subject":null,"freed":7,"message":null,"count":2,"freedTotal":12,"items":[{"path":"/opt/a","freed":5},{"path":"/opt/b","freed":7}]})");
    // Added to 12, the largest 64-bit value would wrap round to 11; the total must stay at the
    // maximum instead.
    batch.items.push_back({"/opt/c", std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(deleted_batch_view("j1", JobKind::Delete, batch)["freedTotal"],
              std::numeric_limits<std::uint64_t>::max());
}

TEST(CommandProgress, TheReporterPassesOnTheLastEventsBeforeFinishReturns) {
    // Declared before the reporter, as are the mutex and the list, so they outlive the thread
    // whose sink uses them.
    palvo_core::Progress progress;
    std::mutex mutex;
    std::vector<std::string> seen;
    auto reporter = ProgressReporter::start_with(
        [&](const Report& r) {
            // The sink runs on the reporter's thread, while the list belongs to the test's.
            std::lock_guard lock(mutex);
            seen.push_back(describe(r));
        },
        progress);
    std::thread producer([&] {
        progress.publish(pr::Phase{"measure", ""});
        for (std::uint64_t i = 0; i < 100'000; ++i) progress.tick(i, std::nullopt, std::nullopt);
    });
    // Joined first, so that the warning is certain to come after the producer's last tick.
    producer.join();
    // Published right before the end: still passed on, after everything else.
    progress.publish(pr::Warning{"last"});
    // Nothing ordered follows this tick to push it out, so it can depend on the final flush.
    progress.tick(100'000, std::nullopt, std::nullopt);
    reporter.finish();
    std::lock_guard lock(mutex);
    // An assertion that stops the test, because the checks below index from the end of the list.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "phase:measure");
    EXPECT_EQ(seen[seen.size() - 2], "warning:last");
    EXPECT_EQ(seen.back(), "tick:100000");
    // Loose on purpose, as this test runs on the real clock: 100,003 events were published, and
    // 1000 reports at one per interval would take about 50 s.
    EXPECT_LT(seen.size(), 1000u);
}

TEST(CommandProgress, FinishReturnsSoonAfterTheJobsLastEvent) {
    // A job's answer waits for finish: it must not wait out a long receive.
    Clock::duration waited{};
    for (int round = 0; round < 5; ++round) {
        palvo_core::Progress progress;
        std::atomic<bool> passed{false};
        auto reporter =
            ProgressReporter::start_with([&](const Report&) { passed = true; }, progress);
        // A note is passed on at once. Waiting for it leaves the reporter with nothing queued, so
        // the time measured is that of waking and joining the thread.
        progress.publish(pr::Note{"done"});
        while (!passed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = Clock::now();
        reporter.finish();
        waited += Clock::now() - start;
    }
    // The sum over five rounds, about 30 ms each, so a single slow round does not fail the test.
    EXPECT_LT(waited, std::chrono::milliseconds(150));
}

// An exception that left the thread's function would end the whole process through std::terminate,
// so reaching the last check already shows that it was held back.
TEST(CommandProgress, AReporterWhoseSinkFailsStillFinishes) {
    palvo_core::Progress progress;
    std::atomic<int> calls{0};
    {
        auto reporter = ProgressReporter::start_with(
            [&](const Report&) {
                ++calls;
                throw std::runtime_error("the page is gone");
            },
            progress);
        progress.publish(pr::Note{"a"});
        progress.publish(pr::Note{"b"});
    }  // destroyed without finish: it stops and joins by itself
    // Read after the block, when the thread has been joined and the count can no longer change.
    // The first note's exception ended the thread, so the second note did not reach the sink.
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace palvo_desktop_lib::app
