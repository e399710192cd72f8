// Large answers and events: the page gets a notice and takes the body from
// our scheme once; small messages travel as before; the store forgets bodies
// of pages that went, bodies nobody took, and keeps within its bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "webview/bridge.hpp"
#include "webview/test_host.hpp"
#include "webview/webview.hpp"

namespace webview {
namespace {

using testing::CallFrom;
using testing::TestHost;
using namespace std::chrono_literals;

// A value of at least `bytes` bytes of JSON whose strings hold what JSON must
// escape: quotes, backslashes, control characters, non-ASCII and U+2028.
Json payload(std::uint64_t n, std::size_t bytes) {
    const std::string pad(4000, 'x');
    Json items = Json::array();
    for (std::size_t i = 0; i * pad.size() < bytes; ++i) {
        items.push_back({{"i", i},
                         {"path", "/x/\"q\"\\b/\u00fc\u2028\U0001F600\t" + std::to_string(i)},
                         {"pad", pad}});
    }
    return Json{{"n", n}, {"items", std::move(items)}};
}

// "big" answers payload(n, size); "shout" emits it as an event first.
bool handler(const Invocation& call) {
    if (call.command() != "big" && call.command() != "shout") return false;
    const auto n = call.arg<std::uint64_t>("n").value_or(0);
    const auto size = call.arg<std::uint64_t>("size").value_or(0);
    if (call.command() == "shout") (void)call.app().emit("test://big", payload(n, size));
    call.responder().resolve(payload(n, size));
    return true;
}

AppConfig config() {
    AppConfig config;
    WindowSettings main;
    WindowSettings other;
    other.label = "other";
    config.windows = {main, other};
    config.command_windows = {"main", "other"};
    config.permissions.grants.push_back(
        Permission{{ops::kListen, ops::kUnlisten}, {"main", "other"}, ContentOrigin::Local});
    return config;
}

std::unique_ptr<TestHost> start() {
    AppBuilder builder;
    builder.invoke_handler(handler);
    auto host = TestHost::start(std::move(builder), config());
    EXPECT_TRUE(host.has_value());
    return host ? std::move(*host) : nullptr;
}

// The notice the page got for call `id`.
Json notice_for(TestHost& host, std::uint64_t id, std::string_view window = "main") {
    for (const auto& message : host.page_messages(window)) {
        if (message.value("id", std::uint64_t{0}) == id) return message;
    }
    return nullptr;
}

TEST(BulkPath, ATenMegabyteAnswerArrivesAsItsNoticeAndEqualsTheValue) {
    auto host = start();
    const auto small = host->call("big", {{"n", 1}, {"size", 100}});
    ASSERT_TRUE(small);
    const auto id = host->invoke("big", {{"n", 1}, {"size", 10'000'000}});
    const auto reply = host->wait_reply(id, "main", 60s);
    ASSERT_TRUE(reply && reply->ok);

    // The small answer travels whole; the large one as a short notice.
    const auto messages = host->page_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["result"], *small);
    const Json notice = messages[1];
    EXPECT_LT(notice.dump().size(), 200u);
    EXPECT_EQ(notice["id"], id);
    const std::string path = notice["bulk"];
    ASSERT_TRUE(path.starts_with(bridge::kBulkPath));
    EXPECT_GE(path.size() - bridge::kBulkPath.size(), 32u);  // 128 random bits

    // Taken once, the body is the whole message the small path would carry.
    const auto body = host->take_bulk(path);
    ASSERT_TRUE(body);
    const Json message = Json::parse(*body);
    EXPECT_EQ(message["id"], id);
    EXPECT_EQ(message["status"], "ok");
    EXPECT_EQ(message["result"], payload(1, 10'000'000));
    // Then refused.
    EXPECT_FALSE(host->take_bulk(path));
}

TEST(BulkPath, ABodyIsServedOnlyToItsOwnPageOnItsOwnOrigin) {
    auto host = start();
    const auto id = host->invoke("big", {{"n", 2}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(id));
    const std::string path = notice_for(*host, id)["bulk"];

    CallFrom other_window;
    other_window.window = "other";
    CallFrom remote_page;
    remote_page.page_url = "https://example.com/";
    CallFrom look_alike;
    look_alike.page_url = "app://localhost.example.com/";
    EXPECT_FALSE(host->take_bulk(path, other_window));
    EXPECT_FALSE(host->take_bulk(path, remote_page));
    EXPECT_FALSE(host->take_bulk(path, look_alike));
    EXPECT_FALSE(host->take_bulk(path, {}, "https://example.com"));
    EXPECT_FALSE(host->take_bulk(path, {}, "null"));
    EXPECT_FALSE(
        host->take_bulk(std::string(bridge::kBulkPath) + "0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(host->take_bulk("/index.html"));
    // None of the refusals used the body up: its own page, on our origin, gets it.
    EXPECT_TRUE(host->take_bulk(path, {}, "app://localhost"));
}

TEST(BulkPath, ABodyForAPageThatReloadedIsNotServed) {
    auto host = start();
    const auto listener = host->page_listen("test://big");
    (void)listener;
    const auto id = host->invoke("shout", {{"n", 3}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(id));
    const auto messages = host->page_messages();
    ASSERT_EQ(messages.size(), 3u);  // listen answer, event notice, answer notice
    const std::string event_path = messages[1]["bulk"];
    EXPECT_FALSE(messages[1].contains("id"));
    const std::string reply_path = messages[2]["bulk"];

    host->reload();
    EXPECT_FALSE(host->take_bulk(event_path));
    EXPECT_FALSE(host->take_bulk(reply_path));
}

TEST(BulkPath, ManyLargeAndSmallAnswersKeepTheirOrder) {
    auto host = start();
    (void)host->page_listen("test://big");
    std::vector<std::uint64_t> ids;
    for (std::uint64_t n = 0; n < 40; ++n) {
        const bool large = n % 3 != 1;
        ids.push_back(
            host->invoke(n % 4 == 0 ? "shout" : "big", {{"n", n}, {"size", large ? 40'000 : 200}}));
    }
    ASSERT_TRUE(host->wait_reply(ids.back()));

    // As the page hands them on: every event before its own answer, answers in call order.
    std::vector<std::string> seen;
    for (const auto& message : host->received()) {
        ASSERT_FALSE(message.contains("bulk")) << message.dump();
        if (message.contains("event")) {
            seen.push_back("event " + std::to_string(message["payload"]["n"].get<int>()));
        } else if (message["id"] != 1) {  // the listen answer
            seen.push_back("answer " + std::to_string(message["result"]["n"].get<int>()));
        }
    }
    std::vector<std::string> expected;
    for (std::uint64_t n = 0; n < 40; ++n) {
        if (n % 4 == 0) expected.push_back("event " + std::to_string(n));
        expected.push_back("answer " + std::to_string(n));
    }
    EXPECT_EQ(seen, expected);
}

TEST(BulkStore, BodiesExpireAndTheStoreStaysWithinItsBounds) {
    using Clock = bridge::BulkStore::Clock;
    bridge::BulkStore::Limits limits;
    limits.threshold = 10;
    limits.max_bytes = 100;
    limits.max_bodies = 3;
    limits.keep = 5s;
    bridge::BulkStore store(limits);
    const auto t0 = Clock::now();
    EXPECT_FALSE(store.wants(10));
    EXPECT_TRUE(store.wants(11));

    std::string late = std::string(40, 'a');
    const auto expired = store.put("main", 1, std::move(late), t0);
    ASSERT_TRUE(expired);
    // Too big for what is left: refused, and the text stays with the caller.
    std::string big(70, 'b');
    EXPECT_FALSE(store.put("main", 1, std::move(big), t0));
    EXPECT_EQ(big.size(), 70u);
    // After the first body expired there is room again.
    const auto kept = store.put("main", 1, std::move(big), t0 + 6s);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(store.take("main", 1, *expired, t0 + 6s));
    EXPECT_EQ(store.waiting(), 1u);

    std::string a(5, 'c');
    std::string b(5, 'd');
    std::string c(5, 'e');
    EXPECT_TRUE(store.put("main", 1, std::move(a), t0 + 6s));
    EXPECT_TRUE(store.put("other", 1, std::move(b), t0 + 6s));
    EXPECT_FALSE(store.put("main", 1, std::move(c), t0 + 6s));  // at most three bodies
    store.drop_window("main");
    EXPECT_EQ(store.waiting(), 1u);
    EXPECT_FALSE(store.take("main", 1, *kept, t0 + 6s));
}

}  // namespace
}  // namespace webview
