// Progress events as the interface receives them, and the reporter thread
// that forwards them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/progress_reporter.hpp"
#include "desktop/views.hpp"

namespace palvo_desktop_lib::app {
namespace {

namespace pr = palvo_core::progress;

struct ViewCase {
    JobKind kind;
    palvo_core::Event event;
    const char* json;
};

TEST(CommandProgress, EveryEventKindHasItsGoldenView) {
    const std::vector<ViewCase> cases = {
        {JobKind::Cleanup, pr::Phase{"match", "locating cleanup candidates"},
         R"({"jobId":"j1","kind":"cleanup","event":"phase","phase":"match","detail":"locating cleanup candidates","done":null,"total":null,"subject":null,"freed":null})"},
        {JobKind::Purge, pr::Tick{3, std::nullopt, std::nullopt},
         R"({"jobId":"j1","kind":"purge","event":"tick","phase":null,"detail":null,"done":3,"total":null,"subject":null,"freed":null})"},
        {JobKind::Storage, pr::Tick{2, 9, std::filesystem::path("/opt/data/x")},
         R"({"jobId":"j1","kind":"storage","event":"tick","phase":null,"detail":null,"done":2,"total":9,"subject":"/opt/data/x","freed":null})"},
        {JobKind::Cleanup, pr::Bucket{palvo_core::Category::AppCaches, palvo_core::Bytes{12288}, 3},
         R"({"jobId":"j1","kind":"cleanup","event":"bucket","phase":null,"detail":"caches:3:12288","done":null,"total":null,"subject":null,"freed":null})"},
        {JobKind::Delete, pr::Deleted{"/opt/data/x", 4096},
         R"({"jobId":"j1","kind":"delete","event":"deleted","phase":null,"detail":"/opt/data/x","done":null,"total":null,"subject":null,"freed":4096})"},
        {JobKind::Apps, pr::Note{"session 1 recorded"},
         R"({"jobId":"j1","kind":"apps","event":"note","phase":null,"detail":"session 1 recorded","done":null,"total":null,"subject":null,"freed":null})"},
        {JobKind::Files, pr::Warning{"stopped after 500,000 folders"},
         R"({"jobId":"j1","kind":"files","event":"warning","phase":null,"detail":"stopped after 500,000 folders","done":null,"total":null,"subject":null,"freed":null})"},
        {JobKind::Plan, pr::Phase{"plan", ""},
         R"({"jobId":"j1","kind":"plan","event":"phase","phase":"plan","detail":"","done":null,"total":null,"subject":null,"freed":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json(ProgressView::from_event("j1", c.kind, c.event)).dump(), c.json);
    }
}

TEST(CommandProgress, PathsInEventsUseTheHomeForm) {
    const char* saved = std::getenv("HOME");
    ::setenv("HOME", "/home/ann", 1);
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

TEST(CommandProgress, TheReporterForwardsEveryEventInOrderBeforeFinishReturns) {
    palvo_core::Progress progress;
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    auto reporter = ProgressReporter::start_with(
        [&](const palvo_core::Event& e) {
            std::lock_guard lock(mutex);
            seen.push_back(std::get<pr::Tick>(e).done);
        },
        progress);
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < 300; ++i) progress.tick(i, std::nullopt, std::nullopt);
    });
    producer.join();
    // Published right before the end: still forwarded, after everything else.
    progress.tick(300, std::nullopt, std::nullopt);
    reporter.finish();
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 301u);
    for (std::uint64_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

TEST(CommandProgress, AReporterWhoseSinkFailsStillFinishes) {
    palvo_core::Progress progress;
    std::atomic<int> calls{0};
    {
        auto reporter = ProgressReporter::start_with(
            [&](const palvo_core::Event&) {
                ++calls;
                throw std::runtime_error("the page is gone");
            },
            progress);
        progress.publish(pr::Note{"a"});
        progress.publish(pr::Note{"b"});
    }  // destroyed without finish: it stops and joins by itself
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace palvo_desktop_lib::app
