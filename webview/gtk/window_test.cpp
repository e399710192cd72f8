// A real window under a (virtual) display: the page loads from our scheme,
// calls a command, receives events in order, survives close and show; the
// tray's menu reaches the loop; a screenshot is kept as an artefact.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "webview/gtk/backend.hpp"
#include "webview/gtk/internal.hpp"
#include "webview/webview.hpp"

namespace webview::gtk {
namespace {

using namespace std::chrono_literals;

// Drives whole applications on the real GTK backend, with pages and scripts served from memory.
// Each test makes a backend, keeps a plain reference to it for the internal hooks, and moves it
// into the app that it builds and runs. The checks made while the window is alive sit in the Ready
// handler, which turns the main loop itself through pump_until, so page messages and window events
// are handled while that handler is still on the stack. Pages send their findings through the
// "report" command, and app.exit ends the run with the code the test then compares.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Test</title>
<script type="module" crossorigin src="/assets/app.js"></script></head>
<body style="background:#f5eee7;font:20px sans-serif">
<header id="top" data-drag-region style="background:#f26a33;height:40px">
  <button id="button">b</button>
  <span id="title" data-drag-region><em id="inner">t</em></span>
</header>
<div id="deep" data-drag-region="deep"><span id="deepChild">d</span><a id="link" href="#">l</a></div>
<div id="off" data-drag-region="false"><span id="offChild">o</span></div>
<div id="tab" tabindex="0" data-drag-region="deep"><span id="tabChild">x</span></div>
<div id="role" role="button"><span id="roleChild">r</span></div>
<iframe id="frame" src="/frame.html" width="40" height="20"></iframe>
<h1 id="status">loading</h1>
</body></html>)";

// A module script runs after the document is parsed, so the status element exists by then. The
// listener is in place before run_job is invoked, so no tick can be missed, and it is removed
// before the three calls that must fail. A call that wrongly succeeds leaves "resolved" in errors,
// which breaks the later comparison. reportSent lives on the window object and would vanish with a
// reload, which makes it a marker for the same page still being there.
constexpr const char* kScript = R"(
const B = window.__WEBVIEW__;
const out = { uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null,
              secure: window.isSecureContext, order: [], errors: [] };
const stop = await B.listen('test://tick', (e) => out.order.push('event:' + e.payload));
const answer = await B.invoke('run_job', { count: 5 });
out.order.push('answer:' + answer);
await stop();
const calls = [['nope', {}], ['webview:window.close', {}], ['run_job', { count: 'x' }]];
for (const [name, args] of calls) {
  try { await B.invoke(name, args); out.errors.push('resolved'); } catch (e) { out.errors.push(e); }
}
document.getElementById('status').textContent = 'events ' + out.order.join(' ');
window.reportSent = true;
await B.invoke('report', out);
)";

constexpr const char* kFrame = "<!DOCTYPE html><p>frame</p>";

// The setup shared by the tests: one window, a small set of grants and three assets held in a map.
// The bulk test replaces the asset lookup with its own.
AppConfig test_config() {
    AppConfig config;
    config.identity = {"Test", "1.0.0", "test.webview-gtk"};
    WindowSettings main;
    main.title = "Test";
    main.inner_size = {640, 400};
    main.min_inner_size = Size{320, 200};
    // No label is set here; the tests find this window as "main".
    config.windows.push_back(main);
    // Closing a window is not among these grants, so the page's webview:window.close call is
    // turned down with the ACL message that the first test expects.
    config.permissions.grants.push_back(
        Permission{{ops::kListen, ops::kUnlisten, ops::kStartDragging, ops::kToggleMaximize},
                   {"main"},
                   ContentOrigin::Local});
    std::map<std::string, Asset> assets;
    // The end pointer comes from strlen, so the terminating zero is not part of the served bytes.
    assets["/index.html"] = Asset{{kPage, kPage + std::strlen(kPage)}, "text/html", {}};
    assets["/frame.html"] = Asset{{kFrame, kFrame + std::strlen(kFrame)}, "text/html", {}};
    assets["/assets/app.js"] =
        Asset{{kScript, kScript + std::strlen(kScript)}, "text/javascript", {}};
    // The lambda holds its own copy of the map, so it keeps working after this function returns.
    // "/" is served as /index.html; a path that is not in the map is an error, not an empty asset.
    config.assets = [assets](std::string_view path) -> Result<Asset> {
        const auto it = assets.find(path == "/" ? std::string("/index.html") : std::string(path));
        if (it == assets.end()) return fail(Error::asset_not_found(path));
        return it->second;
    };
    // 2 by 2 pixels of 4 bytes each make the 16 bytes. The tray test uses this image as its icon.
    config.default_window_icon = Image{2, 2, std::vector<std::uint8_t>(16, 200)};
    return config;
}

// Runs the loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Does not block when nothing is pending; otherwise an idle loop could hold the test past
        // its deadline. The short sleep below keeps the wait from using a full core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Makes the asynchronous script call look synchronous by turning the loop until the text arrives.
// It must run on the main thread, where the callback is delivered.
std::string evaluate(Backend& backend, const std::string& script) {
    // Being optional, it tells an empty answer from one that has not come yet.
    std::optional<std::string> result;
    EXPECT_TRUE(internal::evaluate(backend, "main", script,
                                   [&](std::string text) { result = std::move(text); }));
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }, 10s));
    return result.value_or("timed out");
}

// The page's "report" command: keeps its arguments.
bool take_report(const Invocation& call, std::optional<Json>& report) {
    if (call.command() != "report") return false;
    // The arguments are stored before the answer goes out, so a test that sees the report can read
    // all of it. Resolving lets the page's last await finish.
    report = call.args();
    call.responder().resolve(nullptr);
    return true;
}

// Answers run_job by emitting count ticks from a blocking task and then resolving with the count.
// Returning false for other names is what makes "nope" end as a command not found.
bool handle_job(const Invocation& call) {
    if (call.command() != "run_job") return false;
    // The call is captured by value, because the task may still need it after this handler has
    // returned.
    call.app().spawn([call] {
        auto count = call.arg<std::uint64_t>("count");
        // A count of "x" does not parse as a number, and the error from arg goes to the page as it
        // is; its text is compared at the end of the first test.
        if (!count) return (void)call.responder().reject(count.error());
        const AppHandle app = call.app();
        auto done = app.spawn_blocking([app, n = *count] {
            // With a count of 5 this sends the payloads 0 to 4.
            for (std::uint64_t i = 0; i < n; ++i) (void)app.emit("test://tick", i);
            return n;
        });
        // join waits for the loop of emits to end, so the answer is sent after the last tick. The
        // page relies on this when it expects "answer:5" behind "event:4".
        call.responder().resolve(done.join().value_or(0));
    });
    return true;
}

TEST(GtkWindow, PageCallsCommandsReceivesEventsAndSurvivesClose) {
    auto backend = make_backend(BackendOptions{DataStore::Ephemeral});
    ASSERT_TRUE(backend) << backend.error().message();
    // The reference stays good after the unique_ptr is moved into the app, since the backend
    // object itself does not move.
    Backend& gtk = **backend;

    // Declared before the app and therefore destroyed after it, as the handlers hold it by
    // reference.
    std::optional<Json> report;
    AppBuilder builder;
    builder.invoke_handler(
        [&](const Invocation& call) { return take_report(call, report) || handle_job(call); });
    // Turns a close request into a hide, so the window and its page live on.
    builder.on_window_event([](const WindowHandle& window, WindowEvent& e) {
        if (e.kind != WindowEventKind::CloseRequested) return;
        e.prevent_close();
        (void)window.hide();
    });
    // Other run events pass through untouched; the checks start once, at Ready.
    builder.on_run_event([&](const AppHandle& app, RunEvent& e) {
        if (e.kind != RunEventKind::Ready) return;
        const bool reported = pump_until([&] { return report.has_value(); }, 60s);
        EXPECT_TRUE(reported) << "the page never reported; it shows "
                              << internal::page_uri(gtk, "main");
        // The later checks all need a loaded page, so the run ends here with code 1, which the
        // comparison with 0 below also catches.
        if (!reported) return app.exit(1);

        // A screenshot of the page as it stands, kept for people to look at.
        const std::filesystem::path dir = WEBVIEW_ARTEFACT_DIR;
        std::filesystem::create_directories(dir);
        std::optional<bool> shot;
        ASSERT_TRUE(internal::snapshot(gtk, "main", (dir / "window-main.png").string(),
                                       [&](bool ok) { shot = ok; }));
        EXPECT_TRUE(pump_until([&] { return shot.has_value(); }, 20s));
        EXPECT_TRUE(shot.value_or(false));

        // Close hides; show brings back the same page.
        auto main = app.window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->state()->visible);
        EXPECT_TRUE(main->close());
        // The request reaches the window-event handler through the loop, so hiding is waited for
        // rather than checked at once.
        EXPECT_TRUE(pump_until([&] { return !main->state()->visible; }, 5s));
        // The window is still registered under its label, so it was hidden and not destroyed.
        ASSERT_TRUE(app.window("main"));
        EXPECT_TRUE(main->show());
        EXPECT_TRUE(main->state()->visible);
        EXPECT_EQ(evaluate(gtk, "String(window.reportSent === true)"), "true");

        // The page cannot navigate away from our scheme.
        evaluate(gtk, "location.href = 'https://example.com/'; 'ok'");
        evaluate(gtk, "location.href = 'file:///etc/passwd'; 'ok'");
        // A condition that never holds simply runs the loop for 300 ms, giving a navigation time
        // to take effect if it were let through.
        pump_until([] { return false; }, 300ms);
        EXPECT_EQ(internal::page_uri(gtk, "main"), "app://localhost/index.html");
        // The unchanged address alone could also mean that the page was loaded again; the marker
        // rules that out.
        EXPECT_EQ(evaluate(gtk, "String(window.reportSent === true)"), "true");

        // The bridge lives in the top frame only, even for a frame of our own content.
        EXPECT_EQ(
            evaluate(gtk, "typeof document.getElementById('frame').contentWindow.__WEBVIEW__"),
            "undefined");
        // Shows that the frame did load its document, so the "undefined" above is not merely the
        // result of an empty frame.
        EXPECT_EQ(
            evaluate(gtk, "document.getElementById('frame').contentDocument.body.textContent"),
            "frame");

        // Drag regions as the page script sees presses.
        EXPECT_EQ(
            evaluate(gtk,
                     R"(['top','button','title','inner','deep','deepChild','link','off','offChild',
                                     'tab','tabChild','role','roleChild','status']
              .map(id => id + '=' + __WEBVIEW__.internals.isDragRegion(document.getElementById(id))).join(' '))"),
            "top=true button=false title=true inner=false deep=true deepChild=true link=false "
            "off=false "
            "offChild=false tab=true tabChild=true role=false roleChild=false status=false");
        // Ends the loop, so that run returns 0 to the test body.
        app.exit(0);
    });
    auto app = std::move(builder).build(test_config(), std::move(*backend));
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(app->run(), 0);

    ASSERT_TRUE(report);
    // One ordered list holds both events and the answer, so an answer overtaking a tick would show
    // up here.
    EXPECT_EQ((*report)["order"],
              Json::parse(R"(["event:0","event:1","event:2","event:3","event:4","answer:5"])"));
    EXPECT_EQ((*report)["secure"], true);
    // The page sends null when crypto.randomUUID is absent, which is why the type is checked
    // before the length. A UUID in text form has 36 characters.
    EXPECT_TRUE((*report)["uuid"].is_string() && (*report)["uuid"].get<std::string>().size() == 36);
    // One entry for each failing call, in the order the script made them: unknown command, missing
    // grant, wrong argument type.
    EXPECT_EQ(
        (*report)["errors"],
        Json::parse(R"(["Command nope not found", "Command webview:window.close not allowed by ACL",
                               "invalid args `count` for command `run_job`: invalid type: string \"x\", expected u64"])"));
}

// The page's process ends: the window-event handler hears it, a reload runs
// the page again, and a plain document can take its place.
TEST(GtkWindow, AnEndedPageProcessIsToldAndThePageLoadsAgain) {
    auto backend = make_backend(BackendOptions{DataStore::Ephemeral});
    ASSERT_TRUE(backend) << backend.error().message();
    Backend& gtk = **backend;

    std::optional<Json> report;
    int ended = 0;
    AppBuilder builder;
    builder.invoke_handler(
        [&](const Invocation& call) { return take_report(call, report) || handle_job(call); });
    builder.on_window_event([&](const WindowHandle&, WindowEvent& e) {
        if (e.kind == WindowEventKind::PageEnded) ++ended;
    });
    builder.on_run_event([&](const AppHandle& app, RunEvent& e) {
        if (e.kind != RunEventKind::Ready) return;
        if (!pump_until([&] { return report.has_value(); }, 60s)) return app.exit(1);
        auto main = app.window("main");
        ASSERT_TRUE(main);

        ASSERT_TRUE(internal::end_page_process(gtk, "main"));
        // The end of the process is told through the loop, and the handler above counts it.
        EXPECT_TRUE(pump_until([&] { return ended == 1; }, 20s));
        // Clears the first load's report, so that only a report from the reloaded page can satisfy
        // the wait below.
        report.reset();
        EXPECT_TRUE(main->reload());
        EXPECT_TRUE(pump_until([&] { return report.has_value(); }, 60s))
            << "the reloaded page never reported";

        EXPECT_TRUE(main->show_document("<!DOCTYPE html><p>plain</p>"));
        EXPECT_TRUE(pump_until(
            [&] {
                return internal::page_uri(gtk, "main") == "app://localhost/__webview__/document";
            },
            20s));
        // The address can change before the new body is in place, so the text is asked for again
        // until it matches. Each try turns the loop itself inside evaluate.
        EXPECT_TRUE(
            pump_until([&] { return evaluate(gtk, "document.body.textContent") == "plain"; }, 20s));
        app.exit(0);
    });
    auto app = std::move(builder).build(test_config(), std::move(*backend));
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(app->run(), 0);
    // Exactly one: neither the reload nor the change of document may count as an ended page.
    EXPECT_EQ(ended, 1);
}

// The page asks for answers of every size at once, small ones between large
// ones, and an event before each: it must see them in the order they were
// sent, equal to what it builds itself, under a policy that allows
// connections only to the framework's bulk address.
constexpr const char* kBulkScript = R"(
const B = window.__WEBVIEW__;
const expected = (n, count) => {
  const items = [];
  for (let i = 0; i < count; ++i) items.push({ i, path: '/x/"q"\\b/\u00fc\u2028\u{1F600}\t' + i, pad: 'x'.repeat(4000) });
  return { n, items };
};
const out = { order: [], equal: [], strange: null };
const stop = await B.listen('test://big', (e) => out.order.push('event:' + e.payload.n));
// About 10 MB, 20 B, 3 MB, 4 KB, 20 KB, 20 KB, 20 B, 5 MB and 8 MB of JSON;
// the last is the bare list of items.
const counts = [2500, 0, 750, 1, 5, 5, 0, 1250, 2000];
await Promise.all(counts.map((count, n) => B.invoke('big', { n, count, bare: n === 8 }).then((value) => {
  out.order.push('answer:' + n);
  const whole = expected(n, count);
  out.equal.push(JSON.stringify(value) === JSON.stringify(n === 8 ? whole.items : whole));
})));
await stop();
try {
  await fetch('/__webview__/bulk/0123456789abcdef0123456789abcdef');
  out.strange = 'served';
} catch (e) {
  out.strange = 'refused';
}
await B.invoke('report', out);
)";

// Checks order, content and transport of answers from a few bytes to about 10 MB. The page
// compares each value with one it builds itself and reports only the verdicts.
TEST(GtkWindow, LargeAnswersComeThroughTheSchemeInOrderAndWhole) {
    auto backend = make_backend(BackendOptions{DataStore::Ephemeral});
    ASSERT_TRUE(backend) << backend.error().message();
    Backend& gtk = **backend;
    std::optional<Json> report;
    AppBuilder builder;
    // Each request is served in full before the handler returns: first its event, then its answer.
    // So the sending order is event:0, answer:0, event:1 and so on, and a small answer behind a
    // large one has to wait its turn on the way to the page.
    builder.invoke_handler([&](const Invocation& call) {
        if (take_report(call, report)) return true;
        if (call.command() != "big") return false;
        const auto n = call.arg<std::uint64_t>("n").value_or(0);
        const auto count = call.arg<std::uint64_t>("count").value_or(0);
        // Starts as an array so that a count of 0 gives an empty list, as in the page's own copy.
        Json items = Json::array();
        for (std::uint64_t i = 0; i < count; ++i) {
            // The page compares serialised text, so the keys must keep its order: i, path, pad.
            // The path mixes quotes, a backslash, a tab, U+2028 and characters of several bytes,
            // which would expose a slip in escaping or encoding.
            items.push_back({{"i", i},
                             {"path", "/x/\"q\"\\b/\u00fc\u2028\U0001F600\t" + std::to_string(i)},
                             {"pad", std::string(4000, 'x')}});
        }
        (void)call.app().emit("test://big", Json{{"n", n}});
        // Only request 8 asks for the bare list, so that a large array at the top level is covered
        // as well as large objects.
        call.responder().resolve(call.arg<bool>("bare").value_or(false)
                                     ? std::move(items)
                                     : Json{{"n", n}, {"items", std::move(items)}});
        return true;
    });
    AppConfig config = test_config();
    // Parts from 4 MiB on, so that three of the answers come in parts.
    config.bulk.parts_above = std::size_t{4} << 20;
    // connect-src names only the bulk address, so an answer fetched from anywhere else would be
    // blocked.
    const std::string policy =
        "default-src 'none'; script-src 'self'; connect-src app://localhost/__webview__/bulk/";
    // Takes the shared page through the original lookup, which is replaced a few lines below.
    auto page = config.assets("/index.html");
    ASSERT_TRUE(page);
    Asset script{{kBulkScript, kBulkScript + std::strlen(kBulkScript)}, "text/javascript", {}};
    script.headers.emplace_back("Content-Security-Policy", policy);
    page->headers.emplace_back("Content-Security-Policy", policy);
    // Page and script are copied into the lambda, since it outlives the local variables' use here.
    // The frame's document is not served in this test.
    config.assets = [page = *page, script](std::string_view path) -> Result<Asset> {
        if (path == "/assets/app.js") return script;
        if (path == "/" || path == "/index.html") return page;
        return fail(Error::asset_not_found(path));
    };
    builder.on_run_event([&](const AppHandle& app, RunEvent& e) {
        if (e.kind != RunEventKind::Ready) return;
        const bool reported = pump_until([&] { return report.has_value(); }, 120s);
        EXPECT_TRUE(reported) << "the page never reported";
        // The exit code repeats the outcome, so the run also fails when the report never came.
        app.exit(reported ? 0 : 1);
    });
    auto app = std::move(builder).build(std::move(config), std::move(*backend));
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(app->run(), 0);
    ASSERT_TRUE(report);
    std::vector<std::string> order;
    // Builds event:0, answer:0 up to event:8, answer:8, one pair for each of the nine requests.
    for (std::size_t n = 0; n < 9; ++n) {
        order.push_back("event:" + std::to_string(n));
        order.push_back("answer:" + std::to_string(n));
    }
    EXPECT_EQ((*report)["order"], Json(order));
    EXPECT_EQ((*report)["equal"], Json(std::vector<bool>(9, true)));
    // fetch rejects when the request itself fails, while an error status would still resolve and
    // read "served". So an identifier that was never handed out must fail outright.
    EXPECT_EQ((*report)["strange"], "refused");
    // The 10, 5 and 8 MB answers came in parts of about 2 MiB and their heads
    // (15), the others of over 8 KiB as one body each (3).
    EXPECT_GE(internal::bodies_served(gtk), 15u);
}

TEST(GtkWindow, TrayMenuAndReopenReachTheLoop) {
    auto backend = make_backend(BackendOptions{DataStore::Ephemeral});
    ASSERT_TRUE(backend) << backend.error().message();
    Backend& gtk = **backend;
    std::vector<std::string> seen;
    AppBuilder builder;
    // The tray is created during setup, so it exists before the Ready handler activates its items.
    builder.setup([&](const AppHandle& app) -> Result<void> {
        TraySettings tray_settings;
        tray_settings.id = "webview-test-tray";
        tray_settings.icon = *app.default_window_icon();
        tray_settings.tooltip = "Test";
        tray_settings.menu = {MenuItem::item("open", "打开"), MenuItem::separator(),
                              MenuItem::item("quit", "退出")};
        // The app handle is copied into the callback, because the reference passed to setup does
        // not last as long as the tray.
        tray_settings.on_menu_event = [&, app](const MenuEvent& e) {
            seen.push_back("menu " + e.id);
            if (e.id == "open") (void)app.window("main")->show();
            if (e.id == "quit") app.exit(0);
        };
        return app.create_tray(std::move(tray_settings));
    });
    // Reopen arrives while the Ready branch is still running, since that branch turns the loop. It
    // records what it was told and shows a hidden window.
    builder.on_run_event([&](const AppHandle& app, RunEvent& e) {
        if (e.kind == RunEventKind::Reopen) {
            seen.push_back(e.has_visible_windows ? "reopen visible" : "reopen hidden");
            if (!e.has_visible_windows) (void)app.window("main")->show();
        }
        if (e.kind != RunEventKind::Ready) return;
        auto main = app.window("main");
        EXPECT_TRUE(main->hide());
        // The window is hidden, so this records "reopen hidden" and the handler shows it. The
        // second call then finds it visible and records "reopen visible".
        app.reopen();
        EXPECT_TRUE(pump_until([&] { return main->state()->visible; }, 5s));
        app.reopen();
        EXPECT_TRUE(pump_until([&] { return seen.size() == 2; }, 5s));
        // Hidden again, so that the "open" item has something to show. The next check does not
        // turn the loop, so the item's callback must have run by the time activate_tray_item
        // returns.
        EXPECT_TRUE(main->hide());
        EXPECT_TRUE(internal::activate_tray_item(gtk, "open"));
        EXPECT_TRUE(main->state()->visible);
        // An unknown id runs no callback and so adds nothing to seen.
        EXPECT_FALSE(internal::activate_tray_item(gtk, "missing"));
        // The item's callback calls app.exit(0), which is what ends this run.
        EXPECT_TRUE(internal::activate_tray_item(gtk, "quit"));
    });
    auto app = std::move(builder).build(test_config(), std::move(*backend));
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(app->run(), 0);
    // The full list also proves that no event came twice.
    EXPECT_EQ(seen, (std::vector<std::string>{"reopen hidden", "reopen visible", "menu open",
                                              "menu quit"}));
}

}  // namespace
}  // namespace webview::gtk
