// The shell's assembly and handlers over the framework's window-less host:
// registration order, the tray menu, close, reopen, second launch, a missing
// icon, and quitting while a deletion runs.
#include "desktop/shell/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/ledger.hpp"
#include "core/settings.hpp"
#include "desktop/host/fixture.hpp"
#include "desktop/shell/run.hpp"
#include "testing/fixture.hpp"
#include "testing/updater_test_support.hpp"
#include "updater/transfer.hpp"
#include "webview/test_host.hpp"

namespace palvo_desktop_lib {
namespace {

using namespace std::chrono_literals;
using webview::WindowRequest;
using webview::testing::TestHost;
namespace fs = std::filesystem;

// Records what the assembly registers, in order.
struct RecordingBuilder {
    std::vector<std::string> calls;
    void plugin(std::unique_ptr<webview::Plugin> p) { calls.push_back("plugin " + p->name()); }
    template <class T>
    void manage(std::shared_ptr<T>) {
        // The type is told apart at compile time. A state of another type is recorded as "state
        // ?", which makes the comparison of the whole list fail.
        if constexpr (std::is_same_v<T, app::AppState>)
            calls.emplace_back("state AppState");
        else if constexpr (std::is_same_v<T, update::UpdateState>)
            calls.emplace_back("state UpdateState");
        else
            calls.emplace_back("state ?");
    }
    void on_window_event(webview::WindowEventHandler) { calls.emplace_back("window events"); }
    void invoke_handler(webview::InvokeHandler) { calls.emplace_back("commands"); }
    void setup(webview::SetupHook) { calls.emplace_back("setup"); }
    void on_run_event(webview::RunEventHandler) { calls.emplace_back("run events"); }
};

TEST(ShellAssembly, RegistersInStartUpOrder) {
    RecordingBuilder builder;
    StartupParts parts;
    parts.make_state = [&builder] {
        // Recorded when the factory is called, not when it is handed over, so the list shows that
        // the state is built after the window events are registered and just before it is managed.
        builder.calls.emplace_back("build AppState");
        return std::shared_ptr<app::AppState>();
    };
    register_parts(builder, std::move(parts));
    EXPECT_THAT(builder.calls,
                ::testing::ElementsAre("plugin single-instance", "plugin dialog", "plugin opener",
                                       "window events", "build AppState", "state AppState",
                                       "state UpdateState", "commands", "setup", "run events"));
}

TEST(ShellAssembly, TheContextThreadHasAnEightMebibyteStack) {
    std::size_t stack = 0;
    auto ran = run_on_big_stack([&] {
        pthread_attr_t attr;
        // A failed assertion in here leaves only the lambda. The stack size then stays 0, and the
        // check at the end of the test fails as well.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(ran) << ran.error();
    // At least, not exactly: the thread library may round a stack up. 8 shifted left by 20 is
    // 8388608 bytes.
    EXPECT_GE(stack, std::size_t{8} << 20);
}

// A context with only what start-up needs.
context::AppContext small_context() {
    // Static, so the bytes stay valid for as long as a context made from them lives. Four bytes
    // are one RGBA pixel, which matches the 1 by 1 size below.
    static const std::uint8_t pixel[4] = {0, 0, 0, 0};
    return context::inner({}, context::EmbeddedIcon{1, 1, pixel});
}

TEST(ShellStartUp, ASecondLaunchHandsOverAndEndsWithZero) {
    palvo_testing::TempHome home;
    // The test plays the first launch: it listens on the socket that run_application works out
    // from the same folder and identifier, so the program started below finds an instance already
    // there.
    const auto socket = webview::single_instance::socket_path("app.yub.palvo", home.tmp_dir());
    auto listener = webview::single_instance::Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(listener) << listener.error().message();
    std::promise<std::string> received;
    std::thread serving([&] {
        bool first = true;
        (*listener)->serve([&](std::string message) {
            // A promise can be set only once and throws the second time, so only the first message
            // is passed on.
            if (std::exchange(first, false)) received.set_value(std::move(message));
        });
    });

    bool state_built = false;
    StartupParts parts;
    parts.make_state = [&] {
        state_built = true;
        return std::shared_ptr<app::AppState>();
    };
    // Folder, working directory and arguments are given here, so the hand-over depends neither on
    // the real user's socket nor on how the test itself was started.
    parts.instance.dir = home.tmp_dir();
    parts.instance.self = {"/work", {"palvo", "--flag"}};
    const int code = run_application(
        std::move(parts), std::make_unique<webview::testing::FakeBackend>(),
        [] { return std::expected<context::AppContext, std::string>(small_context()); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(state_built);  // the state is built before the hand-over, as start-up orders it
    auto message = received.get_future();
    ASSERT_EQ(message.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(webview::single_instance::decode(message.get()),
              (webview::single_instance::Launch{"/work", {"palvo", "--flag"}}));
    (*listener)->stop();
    // The join returns only once serve has ended, so the listener has to be stopped first.
    serving.join();
}

TEST(ShellStartUp, AContextThatCannotBeBuiltEndsWith101) {
    palvo_testing::TempHome home;
    StartupParts parts;
    parts.make_state = [] { return std::shared_ptr<app::AppState>(); };
    parts.instance.dir = home.tmp_dir();
    ::testing::internal::CaptureStderr();
    const int code =
        run_application(std::move(parts), std::make_unique<webview::testing::FakeBackend>(), [] {
            // The error text is expected on standard error exactly as given here, with nothing but
            // a newline added, and the status is 101.
            return std::expected<context::AppContext, std::string>(std::unexpected(
                "unable to create thread with 8MiB stack: Resource temporarily unavailable"));
        });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
}

// The shell's handlers in a TestHost over a temporary home and a fixture
// platform, with the window "main" and, unless told otherwise, the icon.
class ShellHost {
  public:
    enum class Icon { Present, Missing };

    // The updater's seams of the host; by default it reaches no network and starts no program.
    using MakeSeams = std::function<palvo_updater::UpdaterSeams(const palvo_testing::TempHome&)>;

    // Builds everything a test needs and starts the host. The members get their values in the
    // order of use: services, then the state over them, then the host that is given the state.
    explicit ShellHost(Icon icon = Icon::Present, std::function<void(app::Services&)> adjust = {},
                       MakeSeams make_seams = {}) {
        testing::Fixture fixture;
        fixture.user_ids = palvo_engine::UserIds{.euid = 1000, .uid = 0};
        world = testing::make_fixture_services(fixture);
        // Changes have to be made before AppState is built below, since it is given the services
        // at that point.
        if (adjust) adjust(world->services);
        state = std::make_shared<app::AppState>(world->services,
                                                testing::make_fixture_sampler(world->platform));

        webview::AppBuilder builder;
        StartupParts parts;
        parts.make_state = [this] { return state; };
        // make_seams is a constructor parameter captured by reference, so this factory must have
        // run before the constructor returns.
        parts.make_update_state = [this, &make_seams] {
            using namespace palvo_updater::testing_support;
            return std::make_shared<update::UpdateState>(
                make_seams ? make_seams(home)
                           : offline_seams(unreachable_curl(home.root() / "offline-bin")));
        };
        // A picker that does nothing, so a test cannot open a real file dialog.
        parts.picker = [](auto&&...) {};
        parts.instance.dir = home.tmp_dir();
        // Reads the member at each call, so a test moves the time forward by adding to now instead
        // of sleeping.
        parts.now = [this] { return now; };
        register_parts(builder, std::move(parts));
        webview::AppConfig config;
        config.identity = {"Palvo", "0.1.3", "app.yub.palvo.test"};
        // Default settings are enough: they make the window that the tests look up as "main".
        config.windows.push_back(webview::WindowSettings{});
        if (icon == Icon::Present)
            config.default_window_icon = webview::Image{1, 1, {255, 0, 0, 255}};
        auto started = TestHost::start(std::move(builder), std::move(config));
        // Only a host that could not start ends here. A failing setup hook does not throw: it ends
        // the application with a status, which the missing-icon test reads with wait_exit.
        if (!started) throw std::runtime_error(started.error().message());
        host = std::move(*started);
    }

    std::vector<WindowRequest> requests() { return host->window("main").value().requests; }
    std::vector<std::string> navigations() {
        std::vector<std::string> pages;
        for (const auto& e : host->events(shell::kNavigateEvent))
            pages.push_back(e.value.get<std::string>());
        return pages;
    }

    // Members are destroyed in reverse order, so the host goes first, then the state, the services
    // and at last the temporary home they work in.
    palvo_testing::TempHome home;
    std::unique_ptr<testing::FixtureServices> world;
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<TestHost> host;
    shell::Instant now{std::chrono::hours(1)};  // the window-event handler's clock
};

// The three requests of show_main_window, in the order it makes them. The tests compare whole
// lists, so another order fails too.
const std::vector<WindowRequest> kShow = {WindowRequest::Show, WindowRequest::Unminimize,
                                          WindowRequest::Focus};

TEST(ShellTray, SetupMakesTheTrayWithItsSevenEntries) {
    ShellHost h;
    const auto tray = h.host->tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "palvo-tray");
    EXPECT_EQ(tray->tooltip, "Palvo");
    // create_tray sets no title, so the default stays empty.
    EXPECT_EQ(tray->title, "");
    EXPECT_TRUE(tray->menu_on_left_click);
    EXPECT_EQ(tray->icon.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    std::vector<std::string> entries;
    for (const auto& item : tray->menu) {
        EXPECT_TRUE(item.enabled);
        // Separators become "-", so the expected list below shows the order and the grouping of
        // the menu in one look.
        entries.push_back(
            item.kind == webview::MenuItem::Kind::Separator ? "-" : item.id + " " + item.label);
    }
    EXPECT_THAT(entries, ::testing::ElementsAre("open 打开 Palvo", "-", "cleanup 日常清理",
                                                "applications 应用卸载", "purge 深度清理", "-",
                                                "quit 退出 Palvo"));
}

TEST(ShellTray, EachMenuItemShowsOrNavigates) {
    struct Case {
        std::string id;
        std::vector<WindowRequest> requests;
        std::vector<std::string> pages;
    };
    // The last two cases are ids that handle_tray_menu does not know, one of them empty: they must
    // neither touch the window nor navigate.
    const std::vector<Case> cases = {
        {"open", kShow, {}},
        {"cleanup", kShow, {"cleanup"}},
        {"applications", kShow, {"applications"}},
        {"purge", kShow, {"purge"}},
        {"settings", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ShellHost h;
        h.host->user_close("main");  // hidden first: the page items must bring it back
        // Closing has already recorded a Hide request. Only the requests after this count belong
        // to the menu item.
        const auto before = h.requests().size();
        h.host->activate_menu(c.id);
        // An empty task run on the loop: once it is done, the work queued by the menu item before
        // it has been done too.
        ASSERT_TRUE(h.host->on_loop([] {}));
        const auto all = h.requests();
        EXPECT_EQ(std::vector<WindowRequest>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                             all.end()),
                  c.requests);
        EXPECT_EQ(h.navigations(), c.pages);
        if (!c.requests.empty()) {
            EXPECT_TRUE(h.host->window("main")->state.visible);
        }
    }
}

TEST(ShellTray, QuitExitsWithZero) {
    ShellHost h;
    h.host->activate_menu("quit");
    EXPECT_EQ(h.host->wait_exit(), 0);
}

TEST(ShellWindow, ClosingHidesTheWindowAndKeepsItsPage) {
    ShellHost h;
    EXPECT_TRUE(h.host->user_close("main"));
    const auto window = h.host->window("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->state.visible);
    EXPECT_EQ(window->requests, std::vector<WindowRequest>{WindowRequest::Hide});
    // An empty result means that the application was still running after 100 ms, so closing its
    // only window did not end it.
    EXPECT_FALSE(h.host->wait_exit(100ms));
}

TEST(ShellWindow, ReopenShowsTheWindowOnlyWhenNoneIsVisible) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        ShellHost h;
        // In the first round the window stays visible and the reopen must request nothing. In the
        // second it is hidden, and the three show requests are expected.
        if (hidden) h.host->user_close("main");
        const auto before = h.requests().size();
        h.host->reopen();
        const auto all = h.requests();
        EXPECT_EQ(std::vector<WindowRequest>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                             all.end()),
                  hidden ? kShow : std::vector<WindowRequest>{});
        EXPECT_TRUE(h.host->window("main")->state.visible);
    }
}

TEST(ShellWindow, ASecondLaunchShowsTheWindowAndIgnoresItsArguments) {
    ShellHost h;
    h.host->user_close("main");
    shell::handle_second_launch(h.host->app(), {"/somewhere", {"palvo", "--whatever"}});
    // Waits for the loop, so the show requests have been handled before the window's state is
    // read.
    ASSERT_TRUE(h.host->on_loop([] {}));
    EXPECT_TRUE(h.host->window("main")->state.visible);
    EXPECT_TRUE(h.navigations().empty());
}

TEST(ShellWindow, NavigationEmitsThePageId) {
    ShellHost h;
    // Unlike the menu test, this calls navigate_to directly, on the loop's own thread.
    ASSERT_TRUE(h.host->on_loop([&] {
        auto app = h.host->app();
        shell::navigate_to(app, "purge");
    }));
    EXPECT_EQ(h.navigations(), std::vector<std::string>{"purge"});
}

// The page's process ends (a crash, a kill from outside, the memory limit):
// the window loads its page again; a second end soon after that reload shows
// the error page instead of reloading in a loop, and then nothing more.
TEST(ShellWindow, AnEndedPageIsReloadedOnceThenTheErrorPageShows) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        std::vector<std::chrono::seconds> gaps;  // the time before each end
        std::string steps;                       // per end: r reload, e error page, - nothing
    };
    // The cases fix the limit: an end 10 s after the last reload still counts as soon, one at 11 s
    // gets a new reload. In the last case the second end, after 30 s, reloads, and the third is
    // measured from that reload: 2 s, so the error page.
    const std::vector<Case> cases = {
        {"one end", {0s}, "r"},
        {"a second end 3 s after the reload", {0s, 3s}, "re"},
        {"a second end 10 s after the reload", {0s, 10s}, "re"},
        {"a second end 11 s after the reload", {0s, 11s}, "rr"},
        {"ends after the error page", {0s, 1s, 1s, 60s}, "re--"},
        {"a quick end after a late one", {0s, 30s, 2s}, "rre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHost h;
        std::string steps;
        for (const auto gap : c.gaps) {
            // The clock is moved before the page ends, so a case with a gap of 60 s costs no real
            // time.
            h.now += gap;
            // Both looks at the window are copies, so what the end of the page caused is the
            // difference between them.
            const auto before = h.host->window("main").value();
            h.host->end_page("main");
            const auto after = h.host->window("main").value();
            const auto reloads = [](const webview::testing::FakeWindow& w) {
                return std::count(w.requests.begin(), w.requests.end(), WindowRequest::Reload);
            };
            const bool reloaded = reloads(after) > reloads(before);
            // A reload is seen as a request, the error page as one more document handed to the
            // window. That is how the two outcomes are told apart.
            const bool error_page = after.documents.size() > before.documents.size();
            steps += reloaded && !error_page ? 'r' : error_page && !reloaded ? 'e' : '-';
            // Both at once give "-!", which no case expects, so doing the two together is always a
            // failure.
            if (reloaded && error_page) steps += '!';
        }
        EXPECT_EQ(steps, c.steps);
        // Only the window's page went: the application and its state stay.
        EXPECT_FALSE(h.host->wait_exit(0ms));
        EXPECT_TRUE(h.host->window("main")->state.visible);
    }
}

TEST(ShellWindow, TheErrorPageSpeaksTheInterfaceLanguage) {
    using namespace std::chrono_literals;
    for (const std::string language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        ShellHost h;
        palvo_core::Settings settings;
        settings.language = language;
        // Saved after the host has started, so the page must take the language from the settings
        // as they are then, not as they were at start-up.
        ASSERT_TRUE(settings.save());
        h.host->end_page("main");
        // One second after the reload is within the 10 s limit, so the second end brings the error
        // page.
        h.now += 1s;
        h.host->end_page("main");
        const auto documents = h.host->window("main")->documents;
        // The first end only reloads and adds no document, so the single one here is the error
        // page.
        ASSERT_EQ(documents.size(), 1u);
        const std::string& page = documents.front();
        EXPECT_THAT(page,
                    ::testing::HasSubstr(language == "zh" ? "lang=\"zh-CN\"" : "lang=\"en\""));
        EXPECT_THAT(page,
                    ::testing::HasSubstr(language == "zh" ? "请从菜单栏图标退出 Palvo"
                                                          : "Quit Palvo from its menu-bar icon"));
        EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("<script")));
    }
}

TEST(ShellSetup, AMissingIconFailsSetupWithStatus101) {
    ::testing::internal::CaptureStderr();
    // Standard error is already being captured at this point, because setup runs while the host
    // starts and its message would otherwise be missed.
    ShellHost h(ShellHost::Icon::Missing);
    const auto code = h.host->wait_exit();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_THAT(err, ::testing::HasSubstr(
                         "Failed to setup app: error encountered during setup hook: asset not "
                         "found: default window icon"));
    EXPECT_TRUE(h.host->window("main"));  // the window was made before setup ran
    EXPECT_EQ(shell::missing_icon_error().message(), "asset not found: default window icon");
}

// Each removal asks for the Trash folders: slowed down, a quit arrives in the
// middle of a deletion.
void slow_removals(app::Services& services) {
    // The old function is copied first. The replacement has to call this copy, since calling
    // services.engine_options from inside itself would never end.
    auto base = services.engine_options;
    services.engine_options = [base] {
        auto options = base();
        options.trash_roots = [inner = options.trash_roots](const fs::path& p) {
            // With one such wait for each removal, 40 folders take at least 40 times 40 ms, that
            // is 1.6 s, which leaves time to quit after the first one.
            std::this_thread::sleep_for(40ms);
            return inner(p);
        };
        return options;
    };
}

// Starts a deletion of 40 cache folders and waits until it has removed one;
// answers the number of items.
std::size_t start_deletion(ShellHost& h) {
    // Each folder has its own name, so the scan can list them as separate items.
    for (int i = 0; i < 40; ++i)
        h.home.file("Library/Caches/com.example.app" + std::to_string(i) + "/blob", 4096);
    // The scan's job id "s" is what the deletion below names as its scanId. The call waits for the
    // result, as the deletion needs the finished list.
    auto scan = h.host->call(
        "cleanup_scan",
        {{"jobId", "s"}, {"categories", {"caches"}}, {"minAgeDays", nullptr}, {"orphans", false}},
        {}, 60s);
    if (!scan) throw std::runtime_error(scan.error().dump());
    std::vector<std::size_t> all;
    // Items are selected by their position in the scan's list, so 0 up to the size less one
    // selects everything.
    for (std::size_t i = 0; i < (*scan)["items"].size(); ++i) all.push_back(i);
    // invoke does not wait for the command to finish, unlike call above, so the test can go on
    // while the deletion runs.
    h.host->invoke("cleanup_delete",
                   {{"jobId", "d"}, {"scanId", "s"}, {"selected", all}, {"mode", "trash"}});
    // Waits for the first "deleted" progress event. From then on the Trash holds something, and a
    // quit arrives neither too early nor after a fixed guess of time.
    if (!h.host->wait_until(
            [](const auto& records) {
                for (const auto& r : records) {
                    if (r.name == "palvo://progress" && r.value["event"] == "deleted") return true;
                }
                return false;
            },
            30s)) {
        throw std::runtime_error("the deletion removed nothing");
    }
    return all.size();
}

// The run ended early, and every item it put in the Trash is in its history.
void expect_complete_history(ShellHost& h, std::size_t items) {
    // What lies in the Trash folder is taken as the truth, and the history is then measured
    // against it.
    std::vector<fs::path> trashed;
    for (const auto& entry : fs::directory_iterator(h.home.home() / ".Trash"))
        trashed.push_back(entry.path());
    ASSERT_FALSE(trashed.empty());
    // Were all 40 items in the Trash, the run would have ended by itself and the test would prove
    // nothing about cancelling.
    EXPECT_LT(trashed.size(), items);  // the quit did stop the run
    // Up to ten sessions may be returned, so a second one written by mistake would be noticed.
    const auto sessions = palvo_core::ledger::load_sessions(10);
    ASSERT_EQ(sessions.size(), 1u);
    // An item moved but not recorded makes this count too small. An entry for an item that never
    // moved makes it too large, or fails the look at its path below.
    EXPECT_EQ(sessions[0].entries.size(), trashed.size());
    for (const auto& entry : sessions[0].entries) {
        ASSERT_TRUE(entry.trash_path);
        EXPECT_TRUE(fs::exists(*entry.trash_path)) << *entry.trash_path;
    }
}

// Quitting while a deletion moves items to the Trash: the run is cancelled
// and its history written before the loop ends, so every item in the Trash
// can be put back.
TEST(ShellQuit, QuitDuringADeletionLeavesACompleteHistory) {
    ShellHost h(ShellHost::Icon::Present, &slow_removals);
    const std::size_t items = start_deletion(h);
    // The quit item calls exit, whose Exit event cancels the jobs and waits for them in
    // handle_reopen, so the history has to be complete once wait_exit returns.
    h.host->activate_menu("quit");
    ASSERT_EQ(h.host->wait_exit(), 0);
    // Right after the loop ended (the application still exists): the history is there.
    expect_complete_history(h, items);
}

// The exit after an update's hand-off is the tray's quit: a deletion still
// running is cancelled and records its history before the program ends.
TEST(ShellQuit, TheExitAfterAHandOffLeavesACompleteHistory) {
    // Declared outside, because the path is known only inside the function below, which runs while
    // the host is being built, and is needed again at the end.
    fs::path sh_log;
    ShellHost h(
        ShellHost::Icon::Present, &slow_removals, [&sh_log](const palvo_testing::TempHome& home) {
            auto seams = palvo_updater::testing_support::offline_seams(
                palvo_updater::testing_support::unreachable_curl(home.root() / "offline-bin"));
            sh_log = home.root() / "sh.log";
            seams.programs.sh =
                palvo_testing::write_script(home.root() / "fake-bin", "sh",
                                            "printf '%s\\n' \"$@\" > '" + sh_log.string() + "'");
            // An application bundle inside the temporary home, so the update never points at the
            // program that runs the test.
            const fs::path executable =
                home.home() / "Applications" / "Palvo.app" / "Contents" / "MacOS" / "palvo";
            seams.executable = [executable] {
                return std::expected<fs::path, std::string>(executable);
            };
            // Day 0 has had its check: the start-up check publishes nothing over the download's
            // status.
            seams.now = [] { return std::chrono::system_clock::time_point{}; };
            return seams;
        });
    h.home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");
    // The file holds the five letters of "image", which is the size given in the manifest, and its
    // checksum is taken from the file itself, so both agree with it.
    const fs::path image =
        h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.2.0.dmg", "image");
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "0.2.0", .date = "", .notes = "", .artifacts = {}};
    manifest.artifacts["macos"] = {.file = "Palvo-0.2.0.dmg",
                                   .sha256 = palvo_updater::transfer::sha256_of(image).value(),
                                   .size = 5};
    auto ready = palvo_updater::status::status_for(manifest, image, true);
    // The status is set to ready by hand and published, so update_install has a finished download
    // to work with although none took place.
    ready.state = "ready";
    (void)update::publish(h.host->app(), ready);

    // The deletion must be under way before the installation is asked for, or the exit would have
    // nothing to cancel.
    const std::size_t items = start_deletion(h);
    const auto asked = std::chrono::steady_clock::now();
    const auto installed = h.host->call("update_install");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, image.string());
    ASSERT_EQ(h.host->wait_exit(), 0);
    // Measured from before the command was sent: the program must not end sooner than 600 ms after
    // the request.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 600ms);
    EXPECT_TRUE(fs::exists(sh_log));  // the hand-off was started
    expect_complete_history(h, items);
}

// SIGTERM takes the tray's way out: a download still running is ended (curl
// and its partial file) before the program ends with 0.
TEST(ShellQuit, SigtermDuringADownloadEndsCurlAndTheProgram) {
    fs::path pid_file;
    ShellHost h(ShellHost::Icon::Present, {}, [&pid_file](const palvo_testing::TempHome& home) {
        pid_file = home.root() / "curl.pid";
        // The script writes its own process id, sends four bytes and then becomes sleep through
        // exec. The id stays the same, so the number in the file is that of the process which must
        // be gone at the end.
        auto seams = palvo_updater::testing_support::offline_seams(palvo_testing::write_script(
            home.root() / "slow-bin", "curl",
            "echo $$ > '" + pid_file.string() + "'; printf 'part'; exec sleep 60"));
        seams.now = [] { return std::chrono::system_clock::time_point{}; };
        return seams;
    });
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "0.2.0", .date = "", .notes = "", .artifacts = {}};
    // Neither the checksum nor the size of 1000 is ever reached: only the four bytes of "part"
    // arrive before the download is stopped.
    manifest.artifacts["macos"] = {
        .file = "Palvo 0.2.0.dmg", .sha256 = std::string(64, 'a'), .size = 1000};
    // Puts the manifest into the update state directly, so update_download finds a release without
    // a check over the network.
    palvo_updater::status::remember(*h.host->app().state<update::UpdateState>(),
                                    {.manifest = manifest, .is_signed = true});
    const fs::path target = h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg";
    h.host->invoke("update_download");
    const auto written = [&target] {
        std::error_code ec;
        // For a missing file file_size returns the largest value, which is above 0, so the error
        // code has to be looked at as well.
        return fs::file_size(target, ec) > 0 && !ec;
    };
    // Looks every 10 ms, at most 6000 times, so it gives up after about a minute.
    for (int i = 0; i < 6000 && !written(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(written());
    // The script writes its id before it sends any data, so once the partial file has content the
    // id can be read.
    const pid_t curl = std::stoi(palvo_testing::read_text(pid_file));
    // The name follows from the identifier given to the host, app.yub.palvo.test, with underscores
    // for the dots and an ending added. That it is a socket now gives the last check its meaning.
    const fs::path socket = h.home.tmp_dir() / "app_yub_palvo_test_si.sock";
    ASSERT_TRUE(fs::is_socket(socket));

    // The signal goes to the whole test process, which survives only because setup has routed
    // SIGTERM through end_on_signals.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(h.host->wait_exit(60s), 0);
    EXPECT_FALSE(fs::exists(target));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still exists, so this also shows that curl was collected.
    EXPECT_NE(::kill(curl, 0), 0) << "curl outlived the program";
    // symlink_status looks at the entry itself without following a link, so whatever is left under
    // this name is noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the instance socket stayed";
}

}  // namespace
}  // namespace palvo_desktop_lib
