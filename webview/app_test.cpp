// The application core over the test host: calls, replies and events in
// order, the responder, managed state, plugins, exits and the permission list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "webview/test_host.hpp"
#include "webview/webview.hpp"

namespace webview {
namespace {

using testing::CallFrom;
using ::testing::ElementsAre;
using testing::TestHost;
using namespace std::chrono_literals;

// Two windows, but only "main" holds the grant below, and command_windows keeps its default of
// "main". So "other" is a real window whose calls are refused, which the permission tests rely on.
AppConfig config_with_main() {
    AppConfig config;
    config.identity = {"Test", "1.2.3", "test.webview-core"};
    WindowSettings main;
    main.label = "main";
    main.title = "Test";
    WindowSettings other;
    other.label = "other";
    config.windows = {main, other};
    // Close is left out of the grant on purpose to the tests: it is a known operation without
    // permission, so a call of it answers "not allowed" and not "not found".
    config.permissions.grants.push_back(
        Permission{{ops::kListen, ops::kUnlisten, ops::kEmit, ops::kStartDragging},
                   {"main"},
                   ContentOrigin::Local});
    return config;
}

// A build that fails is reported here with its message and gives null. Tests that expect a failing
// build therefore call AppBuilder::build themselves on a FakeBackend.
std::unique_ptr<TestHost> start(AppBuilder builder, AppConfig config = config_with_main()) {
    auto host = TestHost::start(std::move(builder), std::move(config));
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error().message());
    return host ? std::move(*host) : nullptr;
}

// A job command: its blocking work emits progress events, then it answers.
bool job_handler(const Invocation& call) {
    if (call.command() == "echo") {
        call.responder().resolve(call.args());
        return true;
    }
    // False hands the name back as unknown, and the page then reads "Command {name} not found";
    // the permission test sees this with "Echo" and "echo ", since names are compared exactly.
    if (call.command() != "job") return false;
    // The task takes its own copy of the call. That copy keeps the responder alive once the
    // handler has returned; with a reference, the last copy could go first and the call would be
    // rejected as unanswered.
    call.app().spawn([call] {
        auto count = call.arg<std::uint64_t>("count");
        // The cast to void lets the rejection and the early return share one statement in a lambda
        // that returns nothing. The error text already names the command and the key.
        if (!count) return (void)call.responder().reject(count.error());
        const AppHandle app = call.app();
        // The count is copied out of the expected value, and the handle is copied too, so the
        // blocking work refers to nothing on this task's stack.
        auto work = app.spawn_blocking([app, n = *count] {
            for (std::uint64_t i = 0; i < n; ++i)
                (void)app.emit("job://progress", Json{{"done", i}});
            return n;
        });
        // Waiting here is what puts the events before the answer: every emit of the loop above has
        // returned before resolve is called. Answering without the join would let the reply
        // overtake progress events.
        auto done = work.join();
        if (!done) return (void)call.responder().reject("Job failed: " + done.error().message());
        call.responder().resolve(*done);
    });
    // True means the job was started, not that it is finished; the answer comes later from the
    // task.
    return true;
}

TEST(AppCalls, JobEventsReachThePageBeforeTheAnswer) {
    AppBuilder builder;
    builder.invoke_handler(job_handler);
    auto host = start(std::move(builder));
    // The page must listen before the job is invoked, or the first progress events would find no
    // listener and be missing from its messages.
    const auto listener = host->page_listen("job://progress");

    const auto id = host->invoke("job", {{"count", 50}});
    const auto reply = host->wait_reply(id);
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(reply->value, 50);

    // What the page received after its listen answer: 50 events in order, then the reply.
    auto messages = host->page_messages();
    // One answer to the listen call, 50 events and one reply make 52, so the events sit at indexes
    // 1 to 50 and the reply at 51.
    ASSERT_EQ(messages.size(), 52u);
    EXPECT_EQ(messages[0]["id"], 1);  // the listen call
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(messages[1 + i]["event"], "job://progress");
        EXPECT_EQ(messages[1 + i]["listeners"], Json::array({listener}));
        EXPECT_EQ(messages[1 + i]["payload"]["done"], i);
    }
    EXPECT_EQ(messages[51]["id"], id);
    EXPECT_EQ(messages[51]["status"], "ok");

    // Sequence numbers must rise strictly across all records, whatever their kind. Starting from 0
    // also requires the first number to be at least 1.
    std::uint64_t last = 0;
    for (const auto& r : host->records()) {
        EXPECT_GT(r.seq, last);
        last = r.seq;
    }
}

// Of four emits the page of "main" gets two: tick 1 with both listener ids, and tick 2 with the
// second id only. Tick 3 is aimed at the other window, and nobody listens to "tock".
TEST(AppCalls, EventsGoOnlyToListeningPagesButAreAlwaysRecorded) {
    auto host = start(AppBuilder{});
    const auto first = host->page_listen("tick");
    const auto second = host->page_listen("tick");
    ASSERT_TRUE(host->app().emit("tick", 1));
    // Unlistening is itself a page call, so it needs the grant in the configuration. It names the
    // event as well as the listener id and removes that one listener, leaving the second in place.
    ASSERT_TRUE(host->call(ops::kUnlisten, {{"event", "tick"}, {"id", first}}));
    ASSERT_TRUE(host->app().emit("tick", 2));
    ASSERT_TRUE(host->app().emit_to("other", "tick", 3));
    ASSERT_TRUE(host->app().emit("tock", 4));

    std::vector<Json> events;
    for (const auto& m : host->page_messages()) {
        if (m.contains("event")) events.push_back(m);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["listeners"], Json::array({first, second}));
    EXPECT_EQ(events[1]["listeners"], Json::array({second}));
    EXPECT_EQ(events[1]["payload"], 2);
    // The host records an emit whether or not a page listens to it, so all three ticks are here.
    // The third, at index 2, is the one that carries a target window.
    EXPECT_EQ(host->events("tick").size(), 3u);
    EXPECT_EQ(host->events("tick")[2].target, "other");
    EXPECT_EQ(host->events("tock").size(), 1u);
    // Being the target is not enough: the page of "other" has no listener for "tick", so nothing
    // is sent to it.
    EXPECT_TRUE(host->page_messages("other").empty());
}

// The native listener hears an emit made through the handle and one made by a page through the
// emit operation. The third payload is sent after unlisten and must not show up.
TEST(AppCalls, NativeListenersHearEveryEmitUntilUnlistened) {
    auto host = start(AppBuilder{});
    std::vector<Json> heard;
    const auto id = host->app().listen("palvo://navigate",
                                       [&](const EventMessage& e) { heard.push_back(e.payload); });
    ASSERT_TRUE(host->app().emit("palvo://navigate", "cleanup"));
    ASSERT_TRUE(host->call(ops::kEmit, {{"event", "palvo://navigate"}, {"payload", "purge"}}));
    host->app().unlisten(id);
    ASSERT_TRUE(host->app().emit("palvo://navigate", "applications"));
    EXPECT_THAT(heard, ElementsAre(Json("cleanup"), Json("purge")));
}

// Eight threads race to answer one call. Exactly one resolve may return true, and the page must
// get a single reply whichever thread wins.
TEST(AppCalls, ResponderAnswersOnceFromAnyThread) {
    std::atomic<int> wins{0};
    AppBuilder builder;
    builder.invoke_handler([&](const Invocation& call) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The call is captured by value, so each thread answers through its own copy of the
            // shared responder. The index is copied as well, because the loop goes on changing it.
            threads.emplace_back([&, call, i] {
                if (call.responder().resolve(i)) ++wins;
            });
        }
        // Joining first makes the next two checks certain: some thread has answered by then, so
        // the late rejection has to lose and answered() has to be true.
        for (auto& t : threads) t.join();
        EXPECT_FALSE(call.responder().reject("late"));
        EXPECT_TRUE(call.responder().answered());
        return true;
    });
    auto host = start(std::move(builder));
    const auto id = host->invoke("race");
    ASSERT_TRUE(host->wait_reply(id));
    // An empty piece of work on the loop acts as a barrier, so that a second reply queued by a
    // losing thread would have been recorded before the count.
    host->on_loop([] {});
    EXPECT_EQ(wins.load(), 1);
    int replies = 0;
    for (const auto& r : host->records()) replies += r.kind == Outgoing::Kind::Reply ? 1 : 0;
    EXPECT_EQ(replies, 1);
}

TEST(AppCalls, CallThatNobodyAnswersIsRejected) {
    AppBuilder builder;
    // The handler claims the call but keeps no copy. When the last copy goes, the responder
    // rejects the call itself, so the page does not wait forever.
    builder.invoke_handler([](const Invocation&) { return true; });
    auto host = start(std::move(builder));
    EXPECT_EQ(host->call("forgetful").error(), "command forgetful did not answer");
}

TEST(AppCalls, ArgumentsReadWithTheFrameworkMessages) {
    struct Case {
        Json args;
        std::string expected;
    };
    // The handler below reads jobId, then limit, then selected, and stops at the first that fails.
    // Each case therefore expects one message, about the earliest bad argument.
    const Case cases[] = {
        {Json::object(),
         "invalid args `jobId` for command `read`: command read missing required key jobId"},
        {{{"jobId", 5}},
         "invalid args `jobId` for command `read`: invalid type: integer `5`, expected a string"},
        {{{"jobId", "j"}, {"limit", -1}},
         "invalid args `limit` for command `read`: invalid value: integer `-1`, expected u32"},
        {{{"jobId", "j"}, {"limit", 5000000000ULL}},
         "invalid args `limit` for command `read`: invalid value: integer `5000000000`, expected "
         "u32"},
        {{{"jobId", "j"}, {"limit", 2.5}},
         "invalid args `limit` for command `read`: invalid type: floating point `2.5`, expected "
         "u32"},
        {{{"jobId", "j"}, {"selected", {1, "x"}}},
         "invalid args `selected` for command `read`: invalid type: string \"x\", expected u64"},
        {{{"jobId", "j"}, {"limit", nullptr}, {"selected", {1, 2}}}, "ok j - 2"},
        {{{"jobId", "j"}, {"limit", 7}}, "ok j 7 0"},
        // Arguments that are no object reach the handler, which finds no key
        // in them; null ones are an empty object.
        {Json::array({"jobId", "j"}),
         "invalid args `jobId` for command `read`: command read missing required key jobId"},
        {nullptr,
         "invalid args `jobId` for command `read`: command read missing required key jobId"},
    };
    AppBuilder builder;
    builder.invoke_handler([](const Invocation& call) {
        auto job = call.arg<std::string>("jobId");
        // The comma expression drops what reject returns and gives true: a call refused for its
        // arguments still counts as handled. Returning false would mean an unknown command.
        if (!job) return call.responder().reject(job.error()), true;
        // Absent and null both give an empty optional, but a value that is present must still fit.
        // -1 and 5000000000 fail because a u32 ends at 4294967295, and 2.5 fails because it is no
        // integer.
        auto limit = call.arg<std::optional<std::uint32_t>>("limit");
        if (!limit) return call.responder().reject(limit.error()), true;
        auto selected = call.arg<std::optional<std::vector<std::uint64_t>>>("selected");
        if (!selected) return call.responder().reject(selected.error()), true;
        // With a null limit and selected {1, 2} this builds "ok j - 2"; with limit 7 and no
        // selected it builds "ok j 7 0". The outer star opens the expected value, the second one
        // the optional inside it.
        call.responder().resolve(
            "ok " + *job + " " + (*limit ? std::to_string(**limit) : "-") + " " +
            std::to_string(selected->value_or(std::vector<std::uint64_t>{}).size()));
        return true;
    });
    auto host = start(std::move(builder));
    for (const auto& c : cases) {
        auto answer = host->call("read", c.args);
        // Result and rejection are both JSON values, so one expected string covers either outcome.
        // The arguments are printed on failure to show which case it was.
        EXPECT_EQ(answer ? *answer : answer.error(), c.expected) << c.args.dump();
    }
    // The framework's own operations take a map.
    EXPECT_EQ(host->call(std::string(ops::kEmit), Json::array()).error(),
              "invalid args for command `" + std::string(ops::kEmit) +
                  "`: invalid type: sequence, expected a map");
}

// JSON.stringify writes a string cut inside a character as a lone surrogate
// escape, which no reader accepts: such a call is refused, never run, yet
// answered, so the page's promise settles.
TEST(AppCalls, AMessageWithALoneSurrogateIsAnsweredWithoutRunningIt) {
    std::atomic<int> runs{0};
    AppBuilder builder;
    builder.invoke_handler([&runs](const Invocation& call) {
        ++runs;
        call.responder().resolve(call.args());
        return true;
    });
    auto host = start(std::move(builder));
    // The message is put together as raw text, since the escapes must reach the reader exactly as
    // written. The id is chosen here, so that the reply can be waited for by number.
    const auto reply_to = [&](std::uint64_t id, const std::string& text) {
        host->post_message(R"({"id":)" + std::to_string(id) +
                           R"(,"method":"echo","params":{"text":")" + text + R"("}})");
        return host->wait_reply(id, "main", 10s);
    };
    std::uint64_t id = 500;
    // In turn: a high half at the end, a high half before a plain letter, a low half before a high
    // one, a high half before an escape that is no low half, and an escaped backslash followed by
    // a real lone escape.
    for (const std::string lone :
         {R"(a\ud800)", R"(\uDBFFz)", R"(\udc00\ud800)", R"(\ud800\u0041)", R"(\\\ud800)"}) {
        SCOPED_TRACE(lone);
        const auto reply = reply_to(++id, lone);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, "invalid message: a string holds a lone surrogate escape");
    }
    // The refusal comes before the handler, so none of the five messages ran it. The two valid
    // messages below bring the count to 2.
    EXPECT_EQ(runs, 0);
    // A pair, and an escaped backslash before "u", are plain strings.
    const auto pair = reply_to(++id, R"(\ud83d\ude00)");
    ASSERT_TRUE(pair && pair->ok);
    // The halves combine as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is these four bytes in
    // UTF-8.
    EXPECT_EQ(pair->value["text"], "\xF0\x9F\x98\x80");
    // Here the first backslash escapes the second, so "ud800" is plain text. A check that merely
    // searched for a backslash before "u" would refuse this valid message.
    const auto text = reply_to(++id, R"(\\ud800)");
    ASSERT_TRUE(text && text->ok);
    EXPECT_EQ(text->value["text"], "\\ud800");
    EXPECT_EQ(runs, 2);
}

// A reloaded page numbers its calls from 1 again: the answer to a call of
// the page before, however late, never reaches it.
TEST(AppCalls, RepliesToThePageBeforeAReloadAreDropped) {
    std::promise<void> release;
    // The future is shared because the handler is stored in a std::function, which needs a
    // copyable callable, and because the task takes a copy too. A plain std::future can only be
    // moved.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> answered;
    AppBuilder builder;
    builder.invoke_handler([&, released](const Invocation& call) {
        if (call.command() == "echo") return call.responder().resolve(call.args()), true;
        // The slow command holds its answer back until the test releases it, which happens only
        // after the reload. The second promise then tells the test that the late resolve has been
        // made.
        call.app().spawn([call, released, &answered] {
            released.wait();
            call.responder().resolve("late");
            answered.set_value();
        });
        return true;
    });
    auto host = start(std::move(builder));
    // Both pages use id 7 on purpose. If replies were matched by id alone, "late" could settle the
    // new page's call.
    const std::string message = R"({"id":7,"method":"slow","params":{}})";
    host->post_message(message);
    host->reload();
    // The new page's own call 7 is answered as usual.
    host->post_message(R"({"id":7,"method":"echo","params":{"n":1}})");
    const auto echo = host->wait_reply(7);
    ASSERT_TRUE(echo && echo->ok);
    EXPECT_EQ(echo->value, (Json{{"n", 1}}));
    release.set_value();
    answered.get_future().wait();
    // The late answer was given on a worker thread. This lets the loop take up what it may have
    // queued before the records are searched for a reply to "slow".
    host->on_loop([] {});
    for (const auto& r : host->records())
        EXPECT_FALSE(r.kind == Outgoing::Kind::Reply && r.name == "slow") << r.value;
    // The reloaded page's calls are answered.
    EXPECT_EQ(host->call("echo", {{"n", 2}}).value(), (Json{{"n", 2}}));
}

TEST(AppPermissions, PageCallsAreCheckedAgainstTheListAndTheWindow) {
    struct Case {
        std::string method;
        CallFrom from;
        std::string expected;  // "ok" or the rejection
    };
    const Case cases[] = {
        {"echo", {}, "ok"},
        {"echo", {"other", ""}, "Command echo not allowed by ACL"},
        {"echo", {"main", "https://example.com/"}, "Command echo not allowed by ACL"},
        {"echo", {"main", "app://localhost.example.com/"}, "Command echo not allowed by ACL"},
        {"Echo", {}, "Command Echo not found"},
        {"echo ", {}, "Command echo  not found"},
        {ops::kStartDragging, {}, "ok"},
        {ops::kStartDragging,
         {"other", ""},
         "Command webview:window.start_dragging not allowed by ACL"},
        {ops::kStartDragging,
         {"main", "https://example.com/"},
         "Command webview:window.start_dragging not allowed by ACL"},
        {ops::kWindowClose, {}, "Command webview:window.close not allowed by ACL"},
        {"webview:window.explode", {}, "Command webview:window.explode not found"},
    };
    AppBuilder builder;
    builder.invoke_handler(job_handler);
    auto host = start(std::move(builder));
    for (const auto& c : cases) {
        auto answer = host->call(c.method, Json::object(), c.from);
        // Any successful result is reduced to "ok", because this table is about who may call and
        // not about what is answered.
        EXPECT_EQ(answer ? Json("ok") : answer.error(), c.expected)
            << c.method << " from " << c.from.window;
    }
    EXPECT_TRUE(host->window("main").has_value());  // the refused close did nothing
}

TEST(AppPermissions, WindowPatternsAndOrigins) {
    PermissionList list;
    // The star matches any run, an empty one included, so "main*" covers "main" and "main-2". The
    // pattern must match from the first character, so "xmain" is refused.
    list.grants.push_back(Permission{{"webview:a"}, {"main*"}, ContentOrigin::Local});
    // A grant is tied to one origin. This one lets remote pages in every window call b, while the
    // grant above gives remote pages nothing, even in a window it names.
    list.grants.push_back(Permission{{"webview:b"}, {"*"}, ContentOrigin::Remote});
    // The known names separate the two refusals: c exists but has no grant and gives NotAllowed,
    // while d is not in the list and gives NotFound.
    const std::vector<std::string> known{"webview:a", "webview:b", "webview:c"};
    struct Case {
        const char* op;
        const char* window;
        ContentOrigin origin;
        AclDecision decision;
    };
    const Case cases[] = {
        {"webview:a", "main", ContentOrigin::Local, AclDecision::Allowed},
        {"webview:a", "main-2", ContentOrigin::Local, AclDecision::Allowed},
        {"webview:a", "xmain", ContentOrigin::Local, AclDecision::NotAllowed},
        {"webview:a", "main", ContentOrigin::Remote, AclDecision::NotAllowed},
        {"webview:b", "any", ContentOrigin::Remote, AclDecision::Allowed},
        {"webview:c", "main", ContentOrigin::Local, AclDecision::NotAllowed},
        {"webview:d", "main", ContentOrigin::Local, AclDecision::NotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_operation(list, known, c.op, c.window, c.origin), c.decision)
            << c.op << c.window;
}

struct Counter {
    std::atomic<int> value{0};
};

TEST(AppState, ManagedValuesByType) {
    AppBuilder builder;
    auto counter = std::make_shared<Counter>();
    builder.manage(counter);
    builder.invoke_handler([](const Invocation& call) {
        // The pre-increment of the atomic yields the new value, so two calls answer 1 and 2. That
        // shows both reached the same managed object and not a copy.
        call.responder().resolve(++call.app().state<Counter>()->value);
        return true;
    });
    auto host = start(std::move(builder));
    EXPECT_EQ(host->call("count").value(), 1);
    EXPECT_EQ(host->call("count").value(), 2);
    EXPECT_EQ(host->app().state<Counter>(), counter);
    // Looking up a type that was not registered gives a null pointer, so a caller must check the
    // result unless it knows the type is managed.
    EXPECT_EQ(host->app().state<std::string>(), nullptr);
}

TEST(AppState, ATypeIsManagedOnce) {
    AppBuilder builder;
    builder.manage(std::make_shared<Counter>());
    builder.manage(std::make_shared<Counter>());
    // The second manage call reports nothing by itself; the duplicate comes out when the
    // application is built. The builder is moved because build can only be called on an rvalue.
    auto app = std::move(builder).build(AppConfig{}, std::make_unique<testing::FakeBackend>());
    ASSERT_FALSE(app);
    EXPECT_THAT(app.error().message(), ::testing::HasSubstr("is already managed"));
}

// Records what happens to it in a shared journal.
class JournalPlugin final : public Plugin {
  public:
    // The journal is held by reference and is written as late as the exit hook. Tests must declare
    // it before the builder, the host or the app, so that it is destroyed after them.
    JournalPlugin(std::string name, std::vector<std::string>& journal,
                  std::optional<std::string> fail = {}, std::optional<int> end = {})
        : name_(std::move(name)), journal_(journal), fail_(std::move(fail)), end_(end) {}
    [[nodiscard]] std::string name() const override { return name_; }
    [[nodiscard]] Result<InitOutcome> init(const AppHandle&) override {
        // Noted before the outcome is decided, so a plugin that fails still leaves its ".init" in
        // the journal.
        journal_.push_back(name_ + ".init");
        if (fail_) return webview::fail(Error::other(*fail_));
        // What counts is whether a code is present, not its value: an end code of 0 still ends the
        // process.
        return end_ ? InitOutcome::end_with(*end_) : InitOutcome::proceed();
    }
    void on_run_event(const AppHandle&, const RunEvent& e) override {
        // Only Ready is noted, so that other run events cannot disturb the exact order the tests
        // compare.
        if (e.kind == RunEventKind::Ready) journal_.push_back(name_ + ".ready");
    }
    void on_exit(const AppHandle&) override { journal_.push_back(name_ + ".exit"); }

  private:
    std::string name_;
    std::vector<std::string>& journal_;
    std::optional<std::string> fail_;
    std::optional<int> end_;
};

TEST(AppPlugins, InitialisedInOrderAndToldOfReadyAndExit) {
    std::vector<std::string> journal;
    AppBuilder builder;
    builder.plugin(std::make_unique<JournalPlugin>("a", journal));
    builder.plugin(std::make_unique<JournalPlugin>("b", journal));
    builder.setup([&](const AppHandle& app) -> Result<void> {
        // The label count proves that both configured windows exist when setup runs. The entry
        // "setup:2" must also come before either plugin's ".ready".
        journal.push_back("setup:" + std::to_string(app.window_labels().size()));
        return {};
    });
    auto host = start(std::move(builder));
    host->app().exit(0);
    // The exit hooks add to the journal, so it is compared only after the loop has ended.
    EXPECT_EQ(host->wait_exit(), 0);
    EXPECT_THAT(journal, ElementsAre("a.init", "b.init", "setup:2", "a.ready", "b.ready", "a.exit",
                                     "b.exit"));
}

TEST(AppPlugins, FailingPluginFailsTheBuildAndEarlierOnesExit) {
    std::vector<std::string> journal;
    AppBuilder builder;
    builder.plugin(std::make_unique<JournalPlugin>("a", journal));
    builder.plugin(std::make_unique<JournalPlugin>("b", journal, "no socket"));
    builder.plugin(std::make_unique<JournalPlugin>("c", journal));
    auto app = std::move(builder).build(AppConfig{}, std::make_unique<testing::FakeBackend>());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "failed to initialize plugin `b`: no socket");
    // The exit hook runs for a, which was initialised. It does not run for b, whose init failed,
    // and c is not even asked to initialise.
    EXPECT_THAT(journal, ElementsAre("a.init", "b.init", "a.exit"));
}

TEST(AppPlugins, PluginCanEndTheProcessBeforeTheLoop) {
    std::vector<std::string> journal;
    AppBuilder builder;
    builder.plugin(std::make_unique<JournalPlugin>("a", journal, std::nullopt, 0));
    builder.plugin(std::make_unique<JournalPlugin>("b", journal));
    bool setup_ran = false;
    builder.setup([&](const AppHandle&) -> Result<void> {
        setup_ran = true;
        return {};
    });
    auto app = std::move(builder).build(AppConfig{}, std::make_unique<testing::FakeBackend>());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->ended(), 0);
    // With an end code set, run returns it at once: no setup, no Ready event, and b stays
    // uninitialised because a stopped the round.
    EXPECT_EQ(app->run(), 0);
    EXPECT_FALSE(setup_ran);
    EXPECT_THAT(journal, ElementsAre("a.init"));
}

TEST(AppExit, CodeAskedForFromAnyThread) {
    auto host = start(AppBuilder{});
    // The handle is copied into the task, which may run after this statement has finished.
    host->app().spawn([app = host->app()] { app.exit(7); });
    EXPECT_EQ(host->wait_exit(), 7);
}

TEST(AppExit, RunEventHandlerMayPreventAnExitRequest) {
    std::vector<std::string> seen;
    AppBuilder builder;
    builder.on_run_event([&](const AppHandle&, RunEvent& e) {
        if (e.kind == RunEventKind::ExitRequested) {
            seen.push_back("requested " + std::to_string(e.exit_code.value_or(-1)));
            // Only the first request is prevented, as the list holds one entry just then. The exit
            // with 3 is dropped and the later one with 4 goes through.
            if (seen.size() == 1) e.prevent_exit();
        }
        if (e.kind == RunEventKind::Exit)
            seen.push_back("exit " + std::to_string(e.exit_code.value_or(-1)));
    });
    auto host = start(std::move(builder));
    host->app().exit(3);
    // Makes sure the loop has dealt with the first request, so that the short wait below finds an
    // application that refused to exit rather than one that had not been asked yet.
    host->on_loop([] {});
    EXPECT_FALSE(host->wait_exit(50ms));
    host->app().exit(4);
    EXPECT_EQ(host->wait_exit(), 4);
    EXPECT_THAT(seen, ElementsAre("requested 3", "requested 4", "exit 4"));
}

TEST(AppExit, FailedSetupEndsWith101AndSaysWhy) {
    AppBuilder builder;
    builder.setup([](const AppHandle&) -> Result<void> {
        return fail(Error::asset_not_found("default window icon"));
    });
    ::testing::internal::CaptureStderr();
    auto host = start(std::move(builder));
    // A failing setup is not a failing build: the host starts, and the failure shows as the exit
    // code. Waiting for it also ensures that the message is written before standard error is read.
    EXPECT_EQ(host->wait_exit(), 101);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr(
                    "Failed to setup app: error encountered during setup hook: asset not found: "
                    "default window icon"));
    EXPECT_TRUE(host->window("main").has_value());  // the windows were made before setup
}

TEST(AppExit, ClosingTheLastWindowExitsWithZero) {
    auto host = start(AppBuilder{});
    // False means that no handler prevented the close. The loop goes on, since "main" is still
    // open; closing that one too ends it with code 0.
    EXPECT_FALSE(host->user_close("other"));
    EXPECT_FALSE(host->wait_exit(20ms));
    EXPECT_FALSE(host->user_close("main"));
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(AppWindows, PreventedCloseHidesAndReopenSeesVisibility) {
    std::vector<bool> reopen_visible;
    AppBuilder builder;
    builder.on_window_event([](const WindowHandle& window, WindowEvent& e) {
        if (e.kind != WindowEventKind::CloseRequested) return;
        // Preventing the close keeps the window in existence, merely hidden. This is why the
        // reopen handler can still find "main" by label and show it again.
        e.prevent_close();
        (void)window.hide();
    });
    builder.on_run_event([&](const AppHandle& app, RunEvent& e) {
        if (e.kind != RunEventKind::Reopen) return;
        reopen_visible.push_back(e.has_visible_windows);
        if (!e.has_visible_windows) {
            auto main = app.window("main");
            (void)main->show();
            (void)main->unminimize();
            (void)main->set_focus();
        }
    });
    auto host = start(std::move(builder));
    // The first reopen finds visible windows and changes nothing. After both closes have only
    // hidden their windows, the second one finds none and brings back "main", giving true, then
    // false.
    host->reopen();
    EXPECT_TRUE(host->user_close("main"));
    EXPECT_TRUE(host->user_close("other"));
    EXPECT_FALSE(host->window("main")->state.visible);
    host->reopen();
    const auto main = host->window("main");
    EXPECT_TRUE(main->state.visible && main->state.focused);
    // The hide comes from the prevented close, the other three from the second reopen. A request
    // made by the first reopen would appear at the front.
    EXPECT_THAT(main->requests, ElementsAre(WindowRequest::Hide, WindowRequest::Show,
                                            WindowRequest::Unminimize, WindowRequest::Focus));
    EXPECT_THAT(reopen_visible, ElementsAre(true, false));
    EXPECT_FALSE(host->wait_exit(20ms));
}

TEST(AppWindows, RequestsFromWorkersRunOnTheLoopInOrder) {
    auto host = start(AppBuilder{});
    auto window = host->app().window("main");
    ASSERT_TRUE(window);
    // Off the main thread each request is only queued and reports success at once, so these
    // expectations say nothing about the window itself. Its state is checked after the loop has
    // caught up.
    std::thread worker([&] {
        EXPECT_TRUE(window->hide());
        EXPECT_TRUE(window->show());
        EXPECT_TRUE(window->minimize());
        EXPECT_TRUE(window->unminimize());
    });
    worker.join();
    host->on_loop([] {});
    EXPECT_THAT(host->window("main")->requests,
                ElementsAre(WindowRequest::Hide, WindowRequest::Show, WindowRequest::Minimize,
                            WindowRequest::Unminimize));
    EXPECT_FALSE(host->app().window("missing"));
}

TEST(AppTray, MenuEventsArriveOnTheLoop) {
    std::vector<std::string> ids;
    std::thread::id loop_thread;
    AppBuilder builder;
    builder.setup([&](const AppHandle& app) -> Result<void> {
        // Setup runs on the loop's thread, so this is the id that the menu handler has to find
        // itself on.
        loop_thread = std::this_thread::get_id();
        TraySettings tray_settings;
        tray_settings.id = "tray";
        tray_settings.icon = Image{1, 1, {255, 0, 0, 255}};
        tray_settings.tooltip = "Test";
        tray_settings.menu = {MenuItem::item("open", "Open"), MenuItem::separator(),
                              MenuItem::item("quit", "Quit")};
        // The handler outlives the setup hook, so it keeps its own copy of the handle, which was
        // passed by reference. The journal of ids and the thread id belong to the test and are
        // captured by reference.
        tray_settings.on_menu_event = [&, app](const MenuEvent& e) {
            EXPECT_EQ(std::this_thread::get_id(), loop_thread);
            ids.push_back(e.id);
            if (e.id == "quit") app.exit(0);
        };
        return app.create_tray(std::move(tray_settings));
    });
    auto host = start(std::move(builder));
    ASSERT_TRUE(host->tray());
    // The separator counts as an entry of its own, which makes three.
    EXPECT_EQ(host->tray()->menu.size(), 3u);
    host->activate_menu("open");
    host->activate_menu("quit");
    EXPECT_EQ(host->wait_exit(), 0);
    EXPECT_THAT(ids, ElementsAre("open", "quit"));
}

TEST(AppTray, EmptyIconIsRefused) {
    AppBuilder builder;
    // Settings without an icon make create_tray fail. The hook returns that failure as its own, so
    // it ends the application with 101 like any failed setup.
    builder.setup(
        [](const AppHandle& app) -> Result<void> { return app.create_tray(TraySettings{}); });
    ::testing::internal::CaptureStderr();
    auto host = start(std::move(builder));
    EXPECT_EQ(host->wait_exit(), 101);
    (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace webview
