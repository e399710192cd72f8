// The dialog and opener plugins as a page calls them, and the task runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "webview/test_host.hpp"
#include "webview/webview.hpp"

namespace webview {
namespace {

using testing::TestHost;

// Page calls go through a TestHost to plugins built on fake pickers and launchers, so the tests
// see both the answer and what the fakes received. The configuration built here has one window and
// grants the listed operations to local content in "main"; a call to an operation left out is
// refused by the ACL. The runtime tests need no host and use Runtime directly.
AppConfig granting(std::vector<std::string> operations) {
    AppConfig config;
    config.identity = {"Test", "1.0.0", "test.webview-plugins"};
    config.windows.push_back(WindowSettings{});
    config.permissions.grants.push_back(
        Permission{std::move(operations), {"main"}, ContentOrigin::Local});
    return config;
}

TEST(DialogPlugin, AnswersPathListOrNull) {
    struct Case {
        Json options;
        std::vector<std::string> picked;
        Json expected;
    };
    // The order matters, because the checks on `seen` further down pick cases by index.
    const Case cases[] = {
        {{{"directory", true}, {"multiple", false}, {"title", "Pick"}},
         {"/home/u/src"},
         "/home/u/src"},
        {{{"directory", true}}, {}, nullptr},
        {{{"multiple", true}}, {"/a", "/b"}, Json::array({"/a", "/b"})},
        {nullptr, {"/only"}, "/only"},
    };
    std::vector<dialog::Options> seen;
    std::vector<std::string> next;
    AppBuilder builder;
    // The picker holds `seen` and `next` by reference, so both are declared before the builder and
    // the host and outlive them. It calls `done` before returning, which the plugin accepts as
    // well as a later call.
    builder.plugin(dialog::plugin([&](const std::string& window, dialog::Kind kind,
                                      const dialog::Options& options,
                                      std::function<void(std::vector<std::string>)> done) {
        EXPECT_EQ(window, "main");
        EXPECT_EQ(kind, dialog::Kind::Open);
        seen.push_back(options);
        done(next);
    }));
    auto host = TestHost::start(std::move(builder), granting({dialog::kOpen})).value();
    for (const auto& c : cases) {
        // Set before the call, since the picker reads it while the call is being handled.
        next = c.picked;
        auto answer = host->call(dialog::kOpen, {{"options", c.options}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.expected) << c.options.dump();
    }
    // Stops the test on a wrong count, as the indexing below would otherwise run past the end.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].directory);
    EXPECT_EQ(seen[0].title, "Pick");
    EXPECT_TRUE(seen[2].multiple);

    // The mistyped flag is rejected while the options are read, so the picker is not run for this
    // call.
    EXPECT_EQ(host->call(dialog::kOpen, {{"options", {{"directory", "yes"}}}}).error(),
              "invalid args `options` for command `webview:dialog.open`: invalid type: string "
              "\"yes\", expected a boolean");
    EXPECT_EQ(host->call(dialog::kSave, Json::object()).error(),
              "Command webview:dialog.save not allowed by ACL");
}

TEST(OpenerPlugin, ScopeDecidesWhichUrlsOpen) {
    // Both fakes write to this one log; the "reveal " prefix tells their entries apart.
    std::vector<std::string> opened;
    opener::Launcher launcher;
    launcher.open_url = [&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        return {};
    };
    launcher.reveal = [&](const std::string& path) -> Result<void> {
        opened.push_back("reveal " + path);
        return {};
    };
    AppBuilder builder;
    // No scope is passed, so the default patterns for mailto, tel, http and https apply.
    builder.plugin(opener::plugin(launcher));
    auto host =
        TestHost::start(std::move(builder), granting({opener::kOpenUrl, opener::kReveal})).value();
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/a", true},
        {"http://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://x", false},
    };
    for (const auto& c : cases) {
        auto answer = host->call(opener::kOpenUrl, {{"url", c.url}});
        EXPECT_EQ(answer.has_value(), c.allowed) << c.url;
        if (!c.allowed) {
            EXPECT_EQ(answer.error(), std::string("Not allowed to open url ") + c.url);
        }
    }
    // A path is not held against the URL patterns; the leading slash decides.
    EXPECT_TRUE(host->call(opener::kReveal, {{"path", "/tmp/x"}}));
    EXPECT_FALSE(host->call(opener::kReveal, {{"path", "relative"}}));
    // The launcher has no `open_path`, yet the error is the ACL's and not "no opener is
    // available", so the permission is checked before the plugin's handler.
    EXPECT_EQ(host->call(opener::kOpenPath, {{"path", "/tmp/x"}}).error(),
              "Command webview:opener.open_path not allowed by ACL");
    // Four allowed URLs and one reveal make exactly five entries, in call order; a refused call
    // that still reached a launcher would add a sixth.
    EXPECT_THAT(opened, ::testing::ElementsAre("https://example.com/a", "http://example.com",
                                               "mailto:a@b.c", "tel:123", "reveal /tmp/x"));
}

TEST(Runtime, BlockingWorkAnswersItsValueOrHowItEnded) {
    Runtime runtime;
    auto value = runtime.spawn_blocking([] { return 42; });
    // The explicit `int` is needed because a body that only throws would be deduced as returning
    // void.
    auto thrown = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    auto nothing = runtime.spawn_blocking([] {});
    EXPECT_EQ(value.join().value(), 42);
    EXPECT_EQ(thrown.join().error().message(), "task panicked: disk on fire");
    EXPECT_TRUE(nothing.join().has_value());
}

TEST(Runtime, ShutdownWaitsForTasksAndRefusesNewOnes) {
    // Declared before the runtime so that it outlives the tasks that refer to it, and atomic
    // because two workers may add at once.
    std::atomic<int> finished{0};
    // With both limits at two, at most two of the six tasks run at a time and the others queue.
    Runtime runtime(RuntimeOptions{2, 2});
    for (int i = 0; i < 6; ++i) {
        // Each task waits on blocking work: the pools grow so none starves.
        ASSERT_TRUE(runtime.spawn([&] {
            auto work = runtime.spawn_blocking([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return 1;
            });
            finished += work.join().value_or(0);
        }));
    }
    // Queued tasks still run, and the workers stop before the blocking pool. In the reverse order
    // a late task's blocking work would be cancelled, add 0 and leave the total below 6.
    runtime.shutdown();
    EXPECT_EQ(finished.load(), 6);
    EXPECT_FALSE(runtime.spawn([] {}));
    // `spawn` reports refusal by returning false, whereas `spawn_blocking` still gives a handle
    // whose `join` carries the error.
    EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).join().error().message(),
              "task was cancelled");
}

}  // namespace
}  // namespace webview
