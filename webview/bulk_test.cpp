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

std::unique_ptr<TestHost> start(bridge::BulkStore::Limits limits = {}) {
    AppBuilder builder;
    builder.invoke_handler(handler);
    AppConfig app = config();
    app.bulk = limits;
    auto host = TestHost::start(std::move(builder), std::move(app));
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

// Limits under which no message goes in parts.
bridge::BulkStore::Limits whole_bodies() {
    bridge::BulkStore::Limits limits;
    limits.parts_above = std::numeric_limits<std::size_t>::max();
    return limits;
}

TEST(BulkPath, ATenMegabyteAnswerArrivesAsItsNoticeAndEqualsTheValue) {
    auto host = start(whole_bodies());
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

TEST(BulkPath, AVeryLargeAnswerAndItsEventComeInPartsThatMakeUpTheValue) {
    auto host = start();
    (void)host->page_listen("test://big");
    const auto id = host->invoke("shout", {{"n", 4}, {"size", 10'000'000}});
    const auto reply = host->wait_reply(id, "main", 60s);
    ASSERT_TRUE(reply && reply->ok);

    // listen answer, event notice, answer notice: each names its parts in order.
    const auto notices = host->page_messages();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1]["at"], Json::parse(R"(["payload", "items"])"));
    EXPECT_EQ(notices[2]["at"], Json::parse(R"(["result", "items"])"));
    EXPECT_EQ(notices[2]["id"], id);
    std::vector<std::string> paths;
    for (const auto& notice : {notices[1], notices[2]}) {
        EXPECT_LT(notice.dump().size(), std::size_t{8 * 1024});
        ASSERT_GE(notice["parts"].size(), 4u) << notice.dump();  // runs of 2 MiB or so
        paths.push_back(notice["bulk"]);
        for (const auto& part : notice["parts"]) paths.push_back(part);
    }

    // Put together as the page's bridge does, they are the values sent.
    const auto received = host->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1]["payload"], payload(4, 10'000'000));
    EXPECT_EQ(received[2]["result"], payload(4, 10'000'000));
    EXPECT_EQ(received[2]["id"], id);
    // Every part was its own one-time body.
    for (const auto& path : paths) EXPECT_FALSE(host->take_bulk(path)) << path;
}

TEST(BulkPath, PartsTheStoreCannotKeepTravelAsOneBodyOrInline) {
    bridge::BulkStore::Limits limits;
    limits.parts_above = 20'000;
    limits.part_size = 8'000;
    limits.max_bodies = 3;  // fewer than the parts of a 50 KB answer
    auto host = start(limits);
    const auto one_body = host->invoke("big", {{"n", 5}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(one_body));
    const Json notice = notice_for(*host, one_body);
    EXPECT_FALSE(notice.contains("parts")) << notice.dump();
    ASSERT_TRUE(notice.contains("bulk"));
    // None of the parts stayed behind: two more bodies still fit.
    const auto second = host->invoke("big", {{"n", 6}, {"size", 50'000}});
    const auto third = host->invoke("big", {{"n", 7}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(third));
    EXPECT_TRUE(notice_for(*host, second).contains("bulk"));
    EXPECT_TRUE(notice_for(*host, third).contains("bulk"));
    // The store is full now: the next travels inline.
    const auto inline_id = host->invoke("big", {{"n", 8}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(inline_id));
    EXPECT_EQ(notice_for(*host, inline_id)["result"], payload(8, 50'000));
    EXPECT_EQ(host->received()[0]["result"], payload(5, 50'000));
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
    // Large answers as one body each, then the same in parts.
    bridge::BulkStore::Limits in_parts;
    in_parts.parts_above = 20'000;
    in_parts.part_size = 8'000;
    for (const auto& limits : {bridge::BulkStore::Limits{}, in_parts}) {
        auto host = start(limits);
        (void)host->page_listen("test://big");
        std::vector<std::uint64_t> ids;
        for (std::uint64_t n = 0; n < 40; ++n) {
            const bool large = n % 3 != 1;
            ids.push_back(host->invoke(n % 4 == 0 ? "shout" : "big",
                                       {{"n", n}, {"size", large ? 40'000 : 200}}));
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
}

// The message with its largest array emptied plus the parts' elements, put
// back where the notice says: the value of `text` again.
Json put_together(const bridge::Parts& cut) {
    Json whole = Json::parse(cut.head);
    Json* array = &whole;
    for (const auto& key : Json::parse(cut.at)) array = &(*array)[key.get<std::string>()];
    EXPECT_EQ(*array, Json::array());
    for (const auto& text : cut.parts) {
        const Json part = Json::parse(text);  // each part is JSON by itself
        EXPECT_TRUE(part.is_array()) << text;
        for (const auto& element : part) array->push_back(element);
    }
    return whole;
}

TEST(BulkSplit, PartsPutTogetherGiveTheSameValue) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t part_size;
        std::size_t parts;  // 0: not cut
        Json at;
    };
    const std::vector<Case> cases = {
        {"array at the root", "[1,2,3,4,5]", 1, 5, Json::array()},
        {"runs of several elements", "[1,2,3,4,5,6,7]", 3, 4, Json::array()},
        {"nested arrays are elements", R"({"a":[[1,[2,3]],[4],[5,[6,[7]]]],"b":[1,2]})", 1, 3,
         Json::array({"a"})},
        {"strings with brackets, quotes, escapes and unicode",
         R"({"s":"[\"]\\","k\"]":["]\\\"[","\u00fcü😀\u2028","{,}",",\\"],"t":"\\\\"})", 1, 4,
         Json::array({"k\"]"})},
        {"deep in objects", R"({"x":{"y":{"z":[{"a":1},{"b":[1,2,3]},{"c":"]"}]}},"w":[1]})", 1, 3,
         Json::array({"x", "y", "z"})},
        {"white space", " { \"a\" : [ 1 , {\"b\" : [ ] } , 3 ] } ", 1, 3, Json::array({"a"})},
        {"brackets only in strings", R"({"a":1,"b":"[[1,2,3],[4,5,6]]"})", 1, 0, nullptr},
        {"one element", "[[1,2,3,4,5,6]]", 1, 0, nullptr},
        {"too small to help", R"({"a":[1,2,3]})", 100, 0, nullptr},
        {"no container", R"("[1,2]")", 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cut = bridge::split(c.text, c.part_size);
        if (c.parts == 0) {
            EXPECT_FALSE(cut);
            continue;
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->parts.size(), c.parts);
        EXPECT_EQ(Json::parse(cut->at), c.at);
        EXPECT_EQ(put_together(*cut), Json::parse(c.text));
    }

    // A message of 5 MB: runs of at least 1 MiB, each but the last, and at
    // most one element more.
    const std::string text = Json{{"id", 1}, {"result", payload(9, 5'000'000)}}.dump();
    const std::size_t part_size = std::size_t{1} << 20;
    const auto cut = bridge::split(text, part_size);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->parts.size(), 5u);
    for (std::size_t i = 0; i + 1 < cut->parts.size(); ++i) {
        EXPECT_GE(cut->parts[i].size(), part_size);
        EXPECT_LT(cut->parts[i].size(), part_size + 5'000);
    }
    EXPECT_LT(cut->head.size(), 100u);
    EXPECT_EQ(put_together(*cut), Json::parse(text));
}

TEST(BulkPath, AnAnswerLargerThanTheStoresBoundComesInPartsWhenNothingElseWaits) {
    bridge::BulkStore::Limits limits;
    limits.parts_above = 20'000;
    limits.part_size = 8'000;
    limits.max_bytes = 30'000;  // less than one 50 KB answer
    auto host = start(limits);
    const auto first = host->invoke("big", {{"n", 1}, {"size", 50'000}});
    ASSERT_TRUE(host->wait_reply(first));
    EXPECT_TRUE(notice_for(*host, first).contains("parts"));
    EXPECT_TRUE(host->received()[0]["result"] == payload(1, 50'000));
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

    // The parts of one message are kept all or none.
    std::vector<std::string> three{"p0", "p1", "p2"};
    EXPECT_FALSE(store.put_all("main", 1, std::move(three), t0 + 6s));  // one body waits
    EXPECT_EQ(three, (std::vector<std::string>{"p0", "p1", "p2"}));
    EXPECT_EQ(store.waiting(), 1u);
    // More than the whole bound: kept alone, never beside another body.
    std::vector<std::string> over{std::string(60, 'o'), std::string(60, 'p')};
    EXPECT_FALSE(store.put_all("main", 1, std::move(over), t0 + 6s));
    std::vector<std::string> two{"p0", "p1"};
    const auto paths = store.put_all("main", 1, std::move(two), t0 + 6s);
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ(store.take("main", 1, (*paths)[1], t0 + 6s), "p1");
    EXPECT_EQ(store.take("main", 1, (*paths)[0], t0 + 6s), "p0");
    EXPECT_FALSE(store.take("main", 1, (*paths)[0], t0 + 6s));
    store.drop_window("other");
    ASSERT_EQ(store.waiting(), 0u);
    const auto alone = store.put_all("main", 1, std::move(over), t0 + 6s);
    ASSERT_TRUE(alone);
    EXPECT_EQ(store.take("main", 1, (*alone)[1], t0 + 6s), std::string(60, 'p'));
}

}  // namespace
}  // namespace webview
