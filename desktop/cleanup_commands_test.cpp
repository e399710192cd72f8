// The cleanup and deep-clean commands over a fixture home: progress before
// the answer, cancellation, the selection rule and the scan cache's life.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fs_native.hpp"
#include "core/ledger.hpp"
#include "core/runner.hpp"
#include "core/settings.hpp"
#include "desktop/commands.hpp"
#include "desktop/progress_reporter.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

Json scan_args(const std::string& job, Json categories = Json::array({"caches"})) {
    return {{"jobId", job},
            {"categories", std::move(categories)},
            {"minAgeDays", nullptr},
            {"orphans", false}};
}

Json delete_args(const std::string& job, const std::string& scan, Json selected,
                 const char* mode = "trash") {
    return {{"jobId", job}, {"scanId", scan}, {"selected", std::move(selected)}, {"mode", mode}};
}

// The index of the item with that path in a scan view.
std::optional<std::size_t> index_of(const Json& view, const std::filesystem::path& p) {
    for (std::size_t i = 0; i < view["items"].size(); ++i) {
        if (view["items"][i]["path"] == p.string()) return i;
    }
    return std::nullopt;
}

bool cached(CommandHost& h, const std::string& scan) {
    auto cache = h.state->scan_cache.lock();
    return cache && (**cache).contains(scan);
}

TEST(CommandCleanup, AScansProgressArrivesBeforeItsAnswer) {
    CommandHost h;
    h.home.file("Library/Caches/com.example.one/blob", 40000);
    h.home.file("Library/Caches/com.example.two/blob", 9000);
    h.home.file(".cache/tool/x", 100);
    auto view = h.call("cleanup_scan", scan_args("scan-1"));
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["scanId"], "scan-1");
    EXPECT_TRUE(index_of(*view, h.home.home() / "Library/Caches/com.example.one"));
    EXPECT_GE((*view)["total"].get<std::uint64_t>(), 49000u);

    std::uint64_t answer_seq = 0;
    for (const auto& r : h.host->records()) {
        if (r.kind == webview::Outgoing::Kind::Reply && r.name == "cleanup_scan")
            answer_seq = r.seq;
    }
    std::set<std::string> kinds;
    std::vector<std::string> phases;
    std::size_t events = 0;
    for (const auto& e : h.host->events("palvo://progress")) {
        if (e.value["jobId"] != "scan-1") continue;
        ++events;
        EXPECT_LT(e.seq, answer_seq);
        EXPECT_EQ(e.value["kind"], "cleanup");
        EXPECT_EQ(e.value.size(), 10u);
        kinds.insert(e.value["event"].get<std::string>());
        if (e.value["event"] == "phase") phases.push_back(e.value["phase"]);
        if (e.value["event"] == "bucket") {
            EXPECT_EQ(e.value["detail"].get<std::string>().rfind("caches:", 0), 0u);
        }
    }
    EXPECT_GT(events, 3u);
    EXPECT_EQ(phases, (std::vector<std::string>{"match", "measure"}));
    EXPECT_TRUE(kinds.contains("tick") && kinds.contains("bucket"));
    EXPECT_EQ(h.running_jobs(), 0u);
    EXPECT_TRUE(cached(h, "scan-1"));
}

TEST(CommandCleanup, CancellingARunningScanEndsItAndItsRegistration) {
    CommandHost h;
    h.home.file("Library/Caches/com.example.one/blob", 100);
    h.gate->close();
    const auto call = h.host->invoke("cleanup_scan", scan_args("busy"));
    ASSERT_TRUE(h.gate->wait_held());
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "busy"}}).value(), true);
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "busy"}}).value(), true);
    h.gate->release();
    auto reply = h.host->wait_reply(call, "main", 30s);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, refusal("operation cancelled", "cancelled"));
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "busy"}}).value(), false);
    EXPECT_EQ(h.running_jobs(), 0u);
    EXPECT_FALSE(cached(h, "busy"));
}

// The page sends cancel_job right after the command: the job is registered
// before the command's task is queued, so the cancel always finds it.
TEST(CommandCleanup, ACancelRightAfterItsCommandAlwaysFindsTheJob) {
    CommandHost h;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "scan-" + std::to_string(i);
        // Closed, the gate holds a registered scan, so it cannot end before the cancel.
        h.gate->close();
        const auto call = h.host->invoke("cleanup_scan", scan_args(id));
        auto cancelled = h.call("cancel_job", {{"jobId", id}});
        h.gate->release();
        auto reply = h.host->wait_reply(call, "main", 30s);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(cancelled) << cancelled.error();
        EXPECT_EQ(*cancelled, true) << id;
        EXPECT_EQ(reply->value, refusal("operation cancelled", "cancelled")) << id;
    }
    EXPECT_EQ(h.running_jobs(), 0u);
}

// With one worker for tasks, later jobs wait in its queue: a cancel or a quit
// reaches them there, and a deletion cancelled so removes nothing.
TEST(CommandCleanup, JobsStillWaitingForAWorkerAreCancelled) {
    CommandHost h(default_fixture(), offline_seams, {.max_workers = 1, .max_blocking = 8});
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    const auto view = h.call("cleanup_scan", scan_args("scan")).value();
    const auto index = index_of(view, one);
    ASSERT_TRUE(index);

    // A scan held at the gate keeps the one worker busy.
    h.gate->close();
    const auto holder = h.host->invoke("cleanup_scan", scan_args("holder"));
    ASSERT_TRUE(h.gate->wait_held());
    const auto deletion = h.host->invoke("cleanup_delete", delete_args("delete", "scan", {*index}));
    const auto queued = h.host->invoke("cleanup_scan", scan_args("queued"));
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "delete"}}).value(), true);
    // Quitting cancels every job, the ones still queued too.
    EXPECT_FALSE(h.state->cancel_all_and_wait(std::chrono::steady_clock::now()));
    h.gate->release();

    for (const auto call : {holder, queued}) {
        auto reply = h.host->wait_reply(call, "main", 30s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value, refusal("operation cancelled", "cancelled"));
    }
    auto removed = h.host->wait_reply(deletion, "main", 30s);
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->ok) << removed->value;
    EXPECT_EQ(removed->value["cancelled"], true);
    EXPECT_EQ(removed->value["removed"], 0);
    EXPECT_TRUE(std::filesystem::exists(one / "blob"));
    EXPECT_TRUE(h.state->cancel_all_and_wait(std::chrono::steady_clock::now() + 10s));
}

TEST(CommandCleanup, AnAbnormalEndOfTheWorkAnswersTheCommandsLabel) {
    CommandHost h;
    h.gate->throw_on_pass(true);
    EXPECT_EQ(h.call("cleanup_scan", scan_args("boom")).error(),
              failed("Cleanup scan failed: task panicked: the platform broke down"));
    EXPECT_EQ(h.call("apps_scan", {{"jobId", "boom"}}).error(),
              failed("Application scan failed: task panicked: the platform broke down"));
    EXPECT_EQ(h.running_jobs(), 0u);
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "boom"}}).value(), false);
}

TEST(CommandCleanup, CategoriesAreParsedOnceEachAndUnknownOnesEndTheJob) {
    using palvo_core::Category;
    EXPECT_EQ(app::parse_categories({"app-caches", "CACHES", "Logs", "logs"}).value(),
              (std::vector<Category>{Category::AppCaches, Category::Logs}));
    EXPECT_EQ(app::parse_categories({}).value(), std::vector<Category>{});
    EXPECT_EQ(app::parse_categories({"logs", " Cachez "}).error(),
              "Unknown cleanup category:  Cachez ");

    CommandHost h;
    const std::string unknown = "Unknown cleanup category: gadgets";
    EXPECT_EQ(h.call("cleanup_scan", scan_args("cat", Json::array({"logs", "gadgets"}))).error(),
              refusal("invalid args `categories` for command `cleanup_scan`: " + unknown,
                      "invalid-args", {"categories", "cleanup_scan", unknown}));
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "cat"}}).value(), false);
    EXPECT_TRUE(h.progress_of("cat").empty());  // no scan started
}

TEST(CommandCleanup, SelectionTable) {
    auto items = [] {
        std::vector<palvo_core::CleanupItem> v(3);
        v[0].selected = false;
        v[1].lock = palvo_core::LockReason::Whitelisted;
        v[2].selected = true;
        return v;
    };
    struct Case {
        std::vector<std::uint64_t> indices;
        std::vector<bool> selected;  // empty: refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {{2, 2, 0}, {true, false, true}, ""},
        {{1}, {false, false, false}, ""},
        {{}, {false, false, false}, ""},
        {{0, 1, 2}, {true, false, true}, ""},
        {{3}, {}, "3"},
        {{0, 2, 7}, {}, "7"},
    };
    for (const auto& c : cases) {
        auto v = items();
        auto done = app::select_indices(v, c.indices, "not-in-scan");
        if (c.selected.empty()) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), palvo_core::message::make("not-in-scan", c.error));
            EXPECT_EQ(v[2].selected, true);  // untouched
            continue;
        }
        ASSERT_TRUE(done);
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].selected, c.selected[i]) << i;
    }
}

TEST(CommandCleanup, TheScanCacheKeepsAReportUntilADeletionRuns) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    const auto kept = h.home.file("Library/Caches/com.example.kept/blob", 5000).parent_path();
    h.call("whitelist_add", {{"path", kept.string()}}).value();

    EXPECT_EQ(h.call("cleanup_delete", delete_args("d0", "never-scanned", {0})).error(),
              refusal("This scan has expired. Run it again.", "scan-expired"));
    auto view = h.call("cleanup_scan", scan_args("s1")).value();
    const auto i_one = index_of(view, one);
    const auto i_kept = index_of(view, kept);
    ASSERT_TRUE(i_one && i_kept);
    EXPECT_EQ(view["items"][*i_kept]["lock"], "whitelisted");
    EXPECT_EQ(view["items"][*i_kept]["selected"], false);

    // Errors before or from the deletion keep the report.
    // "nothing to do" comes as a message, for the page to say in its language.
    const Json nothing =
        Json{{"message", "nothing to do"}, {"code", "nothing-to-do"}, {"args", Json::array()}};
    EXPECT_EQ(h.call("cleanup_delete", delete_args("d1", "s1", Json::array())).error(), nothing);
    EXPECT_EQ(h.call("cleanup_delete", delete_args("d2", "s1", {*i_kept})).error(), nothing);
    const auto past_end = view["items"].size();
    EXPECT_EQ(h.call("cleanup_delete", delete_args("d3", "s1", {0, past_end})).error(),
              refusal("Selected item " + std::to_string(past_end) + " is not in this scan.",
                      "not-in-scan", {std::to_string(past_end)}));
    EXPECT_TRUE(cached(h, "s1"));
    EXPECT_EQ(h.running_jobs(), 0u);

    // A second scan (or plan) under a kept id is refused, like a running job's
    // id: a deletion chosen from the first list must never reach the second.
    const auto two = h.home.file("Library/Caches/com.example.two/blob", 5000).parent_path();
    for (const char* command : {"cleanup_scan", "purge_scan"}) {
        SCOPED_TRACE(command);
        const Json args = std::string(command) == "purge_scan" ? Json{{"jobId", "s1"},
                                                                      {"roots", Json::array()},
                                                                      {"minAgeDays", nullptr},
                                                                      {"force", false}}
                                                               : scan_args("s1");
        EXPECT_EQ(h.call(command, args).error(),
                  refusal("The identifier \"s1\" still names a kept scan or removal plan; use a "
                          "new one.",
                          "job-id-kept", {"s1"}));
    }
    {
        auto cache = h.state->scan_cache.lock();
        ASSERT_TRUE(cache);
        EXPECT_EQ((**cache).find("s1")->items.size(), view["items"].size());
    }
    EXPECT_EQ(h.running_jobs(), 0u);
    view = h.call("cleanup_scan", scan_args("s2")).value();
    const auto i_two = index_of(view, two);
    ASSERT_TRUE(i_two);

    // purge_delete takes a cleanup scan's id, and its run is recorded under its own label.
    auto result = h.call("purge_delete", delete_args("d4", "s2", {*i_two, *i_two}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["removed"], 1);
    EXPECT_EQ((*result)["mode"], "trash");
    EXPECT_FALSE(std::filesystem::exists(two));
    EXPECT_TRUE(std::filesystem::exists(one));
    EXPECT_FALSE(cached(h, "s2"));
    EXPECT_EQ(h.call("cleanup_delete", delete_args("d5", "s2", {*i_two})).error(),
              refusal("This scan has expired. Run it again.", "scan-expired"));
    auto history = h.call("history_list").value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["command"], "Palvo · Deep Clean");
    EXPECT_EQ(history[0]["id"], (*result)["sessionId"]);
}

TEST(CommandCleanup, DeletionEventsCarryTheDeleteKind) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto i = index_of(view, one);
    ASSERT_TRUE(i);
    auto result = h.call("cleanup_delete", delete_args("del", "s", {*i}, "permanent"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["mode"], "permanent");
    const auto events = h.progress_of("del");
    ASSERT_FALSE(events.empty());
    bool deleted = false;
    for (const auto& e : events) {
        EXPECT_EQ(e["kind"], "delete");
        if (e["event"] == "deleted") {
            deleted = true;
            EXPECT_EQ(e["detail"], "~/Library/Caches/com.example.one");
        }
    }
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(std::filesystem::exists(one));
}

TEST(CommandCleanup, APurgeScanListsArtefactsLargestFirst) {
    CommandHost h;
    h.home.text_file("Code/app/package.json", "{}");
    h.home.file("Code/app/node_modules/left-pad/index.js", 30000);
    h.home.text_file("Code/tool/Cargo.toml", "");
    h.home.file("Code/tool/target/debug/tool", 90000);
    auto view = h.call("purge_scan",
                       {{"jobId", "p"}, {"roots", {"~/Code"}}, {"minAgeDays", 0}, {"force", true}});
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ((*view)["items"].size(), 2u);
    EXPECT_EQ((*view)["items"][0]["path"], (h.home.home() / "Code/tool/target").string());
    EXPECT_EQ((*view)["items"][1]["path"], (h.home.home() / "Code/app/node_modules").string());
    for (const auto& e : h.progress_of("p")) {
        EXPECT_EQ(e["kind"], "purge");
        EXPECT_NE(e["event"], "bucket");
    }
    EXPECT_TRUE(cached(h, "p"));

    // Named roots are searched alone: one that is no folder is passed over
    // with a warning, and when none is a folder there is nothing to do, even
    // with Force on and artefacts in the default places.
    h.home.text_file("Elsewhere/site/package.json", "{}");
    h.home.file("Elsewhere/site/node_modules/x/index.js", 5000);
    struct Case {
        Json roots;
        std::size_t found;  // 0: the scan has nothing to do
        std::vector<std::string> warnings;
    };
    const std::string none = "none of the folders to search exists — choose folders that exist";
    const Case cases[] = {
        {Json::array({"~/no-such-folder", "/no/such/root"}),
         0,
         {"~/no-such-folder is not a folder that exists — not searched",
          "/no/such/root is not a folder that exists — not searched", none}},
        {Json::array({"~/Code/app/package.json"}),
         0,
         {"~/Code/app/package.json is not a folder that exists — not searched", none}},
        {Json::array({"~/no-such-folder", "~/Elsewhere"}),
         1,
         {"~/no-such-folder is not a folder that exists — not searched"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots.dump());
        const std::string job = "q" + std::to_string(&c - cases);
        auto found = h.call(
            "purge_scan", {{"jobId", job}, {"roots", c.roots}, {"minAgeDays", 0}, {"force", true}});
        if (c.found == 0) {
            EXPECT_EQ(found.error()["code"], "nothing-to-do");
            EXPECT_FALSE(cached(h, job));
        } else {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ((*found)["items"].size(), c.found);
        }
        std::vector<std::string> warned;
        for (const auto& e : h.progress_of(job)) {
            if (e["event"] == "warning") warned.push_back(e["detail"]);
        }
        EXPECT_EQ(warned, c.warnings);
    }
    EXPECT_TRUE(std::filesystem::exists(h.home.home() / "Code/app/node_modules"));
}

// The window's deep clean locks a git-tracked build folder whatever git or
// the program's environment says about another repository.
TEST(CommandCleanup, APurgeScanLocksTheTrackedFolderWhenGitCouldAnswerForAnotherRepository) {
    CommandHost h;
    auto git = [&h](const std::filesystem::path& repo, std::vector<std::string> args) {
        palvo_core::runner::Command command{
            .program = "git",
            .args = {"-c", "user.name=t", "-c", "user.email=t@example.com", "-C", repo.native()}};
        command.args.insert(command.args.end(), args.begin(), args.end());
        auto out = palvo_core::runner::system_runner().run(command);
        ASSERT_TRUE(out && out->success()) << (out ? out->err_text() : "git not started");
    };
    const std::filesystem::path app = h.home.dir("Code/app");
    h.home.file("Code/app/Podfile", 10);
    h.home.file("Code/app/Pods/lib.a", 4000);
    git(app, {"init", "-q"});
    git(app, {"add", "Podfile", "Pods"});
    git(app, {"commit", "-q", "-m", "fixture"});
    const std::filesystem::path other = h.home.dir("Other");
    git(other, {"init", "-q"});
    // A copy of the project whose ".git" leads nowhere.
    h.home.file("Moved/app/Podfile", 10);
    h.home.file("Moved/app/Pods/lib.a", 4000);
    std::filesystem::create_symlink(h.home.home() / "gone/.git", h.home.home() / "Moved/app/.git");
    for (const char* pods : {"Code/app/Pods", "Moved/app/Pods"})
        h.home.age(h.home.resolve(pods), 400);
    const std::filesystem::path bin = h.home.dir("bin");
    palvo_testing::write_script(bin, "git", "/bin/cat >/dev/null\nexit 0\n");

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        const char* root;
    };
    const std::string path_with_silent_git = bin.string() + ":" + std::getenv("PATH");
    const Case cases[] = {
        {"GIT_DIR names another repository", {{"GIT_DIR", (other / ".git").string()}}, "~/Code"},
        {"a git that exits 0 and prints nothing", {{"PATH", path_with_silent_git}}, "~/Code"},
        {"a .git link that leads nowhere", {}, "~/Moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<palvo_testing::EnvOverride>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<palvo_testing::EnvOverride>(name, value));
        const std::string job = "g" + std::to_string(&c - cases);
        auto view = h.call("purge_scan", {{"jobId", job},
                                          {"roots", Json::array({c.root})},
                                          {"minAgeDays", 7},
                                          {"force", false}});
        ASSERT_TRUE(view) << view.error();
        ASSERT_EQ((*view)["items"].size(), 1u);
        const Json& pods = (*view)["items"][0];
        EXPECT_EQ(pods["label"], "Pods/");
        EXPECT_EQ(pods["lock"], "protected");
        EXPECT_EQ(pods["selected"], false);
        EXPECT_EQ((*view)["totalSelected"], 0);
    }
}

// Two dozen scans keep only the newest few of each kind; an evicted scan
// answers as an expired one, and a scan a deletion uses stays while it runs.
TEST(CommandCleanup, TheScanCacheKeepsOnlyTheNewestScansOfEachKind) {
    CommandHost h;
    h.home.file("Library/Caches/com.example.one/blob", 5000);
    constexpr std::size_t kept = app::KeptResults<palvo_core::ScanReport>::kKeptPerKind;
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(h.call("cleanup_scan", scan_args("c" + std::to_string(i))));
        if (i < 2) {
            ASSERT_TRUE(h.call("purge_scan", {{"jobId", "p" + std::to_string(i)},
                                              {"roots", Json::array()},
                                              {"minAgeDays", nullptr},
                                              {"force", false}}));
        }
    }
    {
        auto cache = h.state->scan_cache.lock();
        ASSERT_TRUE(cache);
        EXPECT_EQ((**cache).size(), kept + 2);  // the cleanup scans no longer push out the others
    }
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(cached(h, "c" + std::to_string(i)), i >= 24 - static_cast<int>(kept)) << i;
    EXPECT_TRUE(cached(h, "p0") && cached(h, "p1"));
    EXPECT_EQ(h.call("cleanup_delete", delete_args("d0", "c0", {0})).error(),
              refusal("This scan has expired. Run it again.", "scan-expired"));

    // In use by a deletion: kept even when newer scans arrive meanwhile, on
    // top of the newest four, which it never pushes out.
    {
        auto cache = h.state->scan_cache.lock();
        ASSERT_TRUE(cache);
        ASSERT_TRUE((**cache).use("c20"));
        for (int i = 0; i < 6; ++i)
            (**cache).store("n" + std::to_string(i), "cleanup", palvo_core::ScanReport{});
        EXPECT_TRUE((**cache).contains("c20"));
        EXPECT_FALSE((**cache).contains("c21"));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ((**cache).contains("n" + std::to_string(i)), i >= 6 - static_cast<int>(kept))
                << i;
        EXPECT_EQ((**cache).size(), kept + 1 + 2);
        (**cache).release("c20");
        EXPECT_EQ((**cache).size(), kept + 2);
        (**cache).store("n6", "cleanup", palvo_core::ScanReport{});
        EXPECT_FALSE((**cache).contains("c20"));  // the oldest once no deletion uses it
    }
}

// Which removal jobs a HeldDeletions holds: every one, or the first only.
enum class Holding : std::uint8_t { Every, First };

// Holds removal jobs before their work, after one tick of progress, until
// released: what a page reloaded meanwhile asks for can be looked at.
class HeldDeletions {
  public:
    explicit HeldDeletions(Holding holding = Holding::Every) {
        app::set_job_progress_seam(
            [this, holding](app::JobKind kind, const palvo_core::Progress& progress) {
                if (kind != app::JobKind::Delete) return;
                progress.tick(1, 4, std::nullopt);
                std::unique_lock lock(mutex_);
                if (holding == Holding::First && held_) return;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
                if (fail_) throw std::runtime_error("the disk went away");
            });
    }
    ~HeldDeletions() {
        release();
        app::set_job_progress_seam({});
    }
    HeldDeletions(const HeldDeletions&) = delete;
    HeldDeletions& operator=(const HeldDeletions&) = delete;
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The held run fails once released.
    void fail_after_release() {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
    bool fail_ = false;
};

// An application installed in the home folder, with its bundle id.
palvo_core::AppInfo editor_app(const std::filesystem::path& bundle) {
    palvo_core::AppInfo app;
    app.name = "Editor";
    app.bundle_id = "com.example.editor";
    app.path = bundle;
    app.size = palvo_core::Bytes{300};
    app.source = "Applications";
    return app;
}

// While Daily cleanup removes an application's cache, the Uninstall plan does
// not offer it and an uninstall chosen before refuses it; the other way round
// too. Either way the cache is removed once and History lists it once.
TEST(CommandCleanup, AnItemIsRemovedByOneDeletionWhicheverWorkspaceStartsFirst) {
    for (const bool cleanup_first : {true, false}) {
        SCOPED_TRACE(cleanup_first ? "cleanup first" : "uninstall first");
        auto h = std::make_unique<CommandHost>();
        const auto home = h->home.home();
        const auto apps = home / "Applications";
        h->world->platform.set_apps({editor_app(apps / "Editor.app")});
        h->home.file("Applications/Editor.app/Contents/MacOS/Editor", 300);
        h->world->platform.set_leftover_roots(
            {{home / "Library/Caches", 0, palvo_platform::leftovers::MatchBy::BundleId,
              palvo_core::Category::AppCaches}});
        const auto cache = home / "Library/Caches/com.example.editor";
        h->home.file("Library/Caches/com.example.editor/blob", 4000);
        ASSERT_TRUE(h->call("apps_scan", {{"jobId", "a"}}));
        auto scan = h->call("cleanup_scan", {{"jobId", "s"},
                                             {"categories", Json::array({"caches"})},
                                             {"minAgeDays", nullptr},
                                             {"orphans", false}});
        ASSERT_TRUE(scan) << scan.error();
        auto plan = h->call("app_plan", {{"jobId", "p"}, {"appKey", "com.example.editor"}});
        ASSERT_TRUE(plan) << plan.error();
        const auto in_scan = index_of(*scan, cache);
        const auto in_plan = index_of(*plan, cache);
        ASSERT_TRUE(in_scan && in_plan);
        ASSERT_EQ((*plan)["items"][*in_plan]["lock"], nullptr);

        HeldDeletions held(Holding::First);
        const Json cleanup_delete = {
            {"jobId", "d"}, {"scanId", "s"}, {"selected", {*in_scan}}, {"mode", "trash"}};
        const Json uninstall = {
            {"jobId", "u"}, {"planId", "p"}, {"selected", {0, *in_plan}}, {"mode", "trash"}};
        const auto first = cleanup_first ? h->host->invoke("cleanup_delete", cleanup_delete)
                                         : h->host->invoke("app_uninstall", uninstall);
        ASSERT_TRUE(held.wait_held());

        // Neither workspace offers the item the other is removing.
        if (cleanup_first) {
            auto again = h->call("app_plan", {{"jobId", "p2"}, {"appKey", "com.example.editor"}});
            ASSERT_TRUE(again) << again.error();
            const Json& row = (*again)["items"][*index_of(*again, cache)];
            EXPECT_EQ(row["lock"], "being-removed");
            EXPECT_EQ(row["selected"], false);
        } else {
            auto again = h->call("cleanup_scan", {{"jobId", "s2"},
                                                  {"categories", Json::array({"caches"})},
                                                  {"minAgeDays", nullptr},
                                                  {"orphans", false}});
            ASSERT_TRUE(again) << again.error();
            const Json& row = (*again)["items"][*index_of(*again, cache)];
            EXPECT_EQ(row["lock"], "being-removed");
            EXPECT_EQ(row["selected"], false);
        }
        // A removal chosen before refuses it, as a skip with its cause.
        if (cleanup_first) {
            auto second = h->call("app_uninstall", uninstall);
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ((*second)["removed"], 1);
            EXPECT_EQ((*second)["failed"], 0);
            ASSERT_EQ((*second)["skipped"].size(), 1u);
            EXPECT_EQ((*second)["skipped"][0]["code"], "being-removed");
            // Its summary tells of a run that has ended.
            EXPECT_EQ((*second)["skipped"][0]["reasonCode"]["code"], "was-being-removed");
            EXPECT_EQ((*second)["skipped"][0]["reason"], "Another cleanup was removing it");
        } else {
            // Every chosen item is the other run's: refused whole, the scan kept.
            EXPECT_EQ(h->call("cleanup_delete", cleanup_delete).error(),
                      refusal("Another cleanup is removing every item you chose; try again when "
                              "it ends.",
                              "all-being-removed"));
        }
        held.release();
        const auto answered = h->host->wait_reply(first, "main", std::chrono::seconds{30});
        ASSERT_TRUE(answered && answered->ok) << (answered ? answered->value.dump() : "no answer");
        EXPECT_EQ(answered->value["failed"], 0);
        EXPECT_FALSE(std::filesystem::exists(cache));

        std::size_t listed = 0;
        for (const auto& session : palvo_core::ledger::load_sessions(10)) {
            for (const auto& entry : session.entries) listed += entry.path == cache ? 1 : 0;
        }
        EXPECT_EQ(listed, 1u);
        // Both have ended, and with them what they owned.
        auto slots = h->state->deletion_slots();
        ASSERT_TRUE(slots);
        for (const auto& slot : *slots) EXPECT_FALSE(slot.running);
    }
}

// A page reloaded while a deletion runs finds it running (its mode, the
// chosen items of its scan, its progress), cannot scan what is being removed
// nor start another deletion there, and waits for its end, which answers as
// the deletion did; the outcome stays until the page has left its summary.
TEST(CommandCleanup, AReloadedPageFindsTheRunningDeletionAndItsOutcome) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    h.home.file("Library/Caches/com.example.two/blob", 3000);
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto i = index_of(view, one);
    ASSERT_TRUE(i);
    const auto nothing = h.call("deletion_state").value();
    for (const char* workspace : {"cleanup", "purge", "apps"}) {
        EXPECT_EQ(nothing[workspace],
                  (Json{{"running", nullptr}, {"outcome", nullptr}, {"inventory", nullptr}}));
    }

    HeldDeletions hold;
    const auto deletion =
        h.host->invoke("cleanup_delete", delete_args("del", "s", {*i}, "permanent"));
    ASSERT_TRUE(hold.wait_held());
    Json running;
    for (int tries = 0; tries < 3000 && running["progress"].is_null(); ++tries) {
        running = h.call("deletion_state").value()["cleanup"]["running"];
        if (running["progress"].is_null()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(running["jobId"], "del");
    EXPECT_EQ(running["mode"], "permanent");
    EXPECT_EQ(running["selected"], Json::array({*i}));
    EXPECT_EQ(running["scan"]["scanId"], "s");
    EXPECT_EQ(running["scan"]["items"], view["items"]);
    EXPECT_EQ(running["plan"], nullptr);
    EXPECT_EQ(running["progress"]["event"], "tick");
    EXPECT_EQ(running["progress"]["done"], 1);

    // Nothing that would offer or remove the items again meanwhile; the other places go on.
    const Json busy =
        refusal("Palvo is still removing items here; try again when it ends.", "deletion-running");
    EXPECT_EQ(h.call("cleanup_scan", scan_args("again")).error(), busy);
    EXPECT_EQ(h.call("cleanup_delete", delete_args("del-2", "s", {*i})).error(), busy);
    EXPECT_TRUE(h.call(
        "purge_scan",
        {{"jobId", "p"}, {"roots", Json::array()}, {"minAgeDays", nullptr}, {"force", false}}));

    const auto wait = h.host->invoke("deletion_wait", {{"jobId", "del"}});
    hold.release();
    const auto answered = h.host->wait_reply(deletion, "main", 30s);
    const auto waited = h.host->wait_reply(wait, "main", 30s);
    ASSERT_TRUE(answered && waited);
    ASSERT_TRUE(answered->ok && waited->ok);
    EXPECT_EQ(waited->value, answered->value);
    EXPECT_FALSE(std::filesystem::exists(one));

    auto ended = h.call("deletion_state").value()["cleanup"];
    EXPECT_EQ(ended["running"], nullptr);
    EXPECT_EQ(ended["outcome"], (Json{{"jobId", "del"},
                                      {"result", answered->value},
                                      {"error", nullptr},
                                      {"toasted", false}}));
    // A wait after the end answers at once; one for a deletion nobody knows answers null.
    EXPECT_EQ(h.call("deletion_wait", {{"jobId", "del"}}).value(), answered->value);
    EXPECT_EQ(h.call("deletion_wait", {{"jobId", "nobody"}}).value(), nullptr);

    EXPECT_EQ(h.call("deletion_seen", {{"jobId", "del"}, {"part", "toast"}}).value(), true);
    EXPECT_EQ(h.call("deletion_state").value()["cleanup"]["outcome"]["toasted"], true);
    EXPECT_EQ(h.call("deletion_seen", {{"jobId", "del"}, {"part", "summary"}}).value(), true);
    EXPECT_EQ(h.call("deletion_state").value()["cleanup"]["outcome"], nullptr);
    EXPECT_EQ(h.call("deletion_seen", {{"jobId", "del"}, {"part", "summary"}}).value(), false);
    // An unknown part is said back cut to a sane length.
    EXPECT_EQ(
        h.call("deletion_seen", {{"jobId", "del"}, {"part", "everything"}}).error(),
        refusal("Unknown part of an outcome: everything", "unknown-outcome-part", {"everything"}));
    const auto long_part =
        h.call("deletion_seen", {{"jobId", "del"}, {"part", std::string(100000, 'p')}});
    ASSERT_FALSE(long_part);
    EXPECT_EQ(long_part.error()["args"],
              Json::array({palvo_core::message::echoed(std::string(100000, 'p'))}));
    EXPECT_LT(long_part.error()["args"][0].get<std::string>().size(), 1000U);
    // Scans are offered again.
    EXPECT_TRUE(h.call("cleanup_scan", scan_args("again")));
}

// A page reloaded again and again during one long deletion leaves a wait for
// its end each time. The waits hold no thread: with few workers, every other
// command still answers (a scan of the same place is refused, not queued),
// and every wait answers as the deletion did once it ends.
TEST(CommandCleanup, WaitsForADeletionsEndHoldNoThread) {
    CommandHost h(default_fixture(), offline_seams,
                  webview::RuntimeOptions{.max_workers = 4, .max_blocking = 4});
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto i = index_of(view, one);
    ASSERT_TRUE(i);

    HeldDeletions hold;
    const auto deletion = h.host->invoke("cleanup_delete", delete_args("del", "s", {*i}));
    ASSERT_TRUE(hold.wait_held());
    std::vector<std::uint64_t> waits;
    for (int n = 0; n < 100; ++n)
        waits.push_back(h.host->invoke("deletion_wait", {{"jobId", "del"}}));

    EXPECT_EQ(
        h.call("cleanup_scan", scan_args("again")).error(),
        refusal("Palvo is still removing items here; try again when it ends.", "deletion-running"));
    EXPECT_TRUE(h.call("history_list"));
    EXPECT_TRUE(h.call("deletion_state"));
    EXPECT_TRUE(h.call("undo_wait", {{"sessionId", "none"}}));
    EXPECT_TRUE(h.call(
        "purge_scan",
        {{"jobId", "p"}, {"roots", Json::array()}, {"minAgeDays", nullptr}, {"force", false}}));
    EXPECT_EQ(h.call("deletion_wait", {{"jobId", "nobody"}}).value(), nullptr);

    hold.release();
    const auto answered = h.host->wait_reply(deletion, "main", 30s);
    ASSERT_TRUE(answered && answered->ok);
    for (const std::uint64_t wait : waits) {
        const auto waited = h.host->wait_reply(wait, "main", 30s);
        ASSERT_TRUE(waited && waited->ok);
        EXPECT_EQ(waited->value, answered->value);
    }
}

// Holds every undo before its work until released.
class HeldUndos {
  public:
    HeldUndos() {
        app::set_undo_seam([this](std::string_view /*session*/) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~HeldUndos() {
        release();
        app::set_undo_seam({});
    }
    HeldUndos(const HeldUndos&) = delete;
    HeldUndos& operator=(const HeldUndos&) = delete;
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// An undo that runs is known to a page reloaded meanwhile: its session lists
// as restoring, a second undo of it is refused, and a wait for its end
// answers as the undo did; after the end nothing of it is kept.
TEST(CommandHistory, AnUndoThatRunsIsKnownUntilItEnds) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto i = index_of(view, one);
    ASSERT_TRUE(i);
    const auto deleted = h.call("cleanup_delete", delete_args("del", "s", {*i}, "trash"));
    ASSERT_TRUE(deleted);
    const std::string session = (*deleted)["sessionId"];
    const auto restoring = [&h]() {
        std::map<std::string, Json> by_id;
        const Json list = h.call("history_list").value();
        for (const Json& s : list) by_id[s["id"]] = s["restoring"];
        return by_id;
    };
    EXPECT_EQ(restoring(), (std::map<std::string, Json>{{session, false}}));
    EXPECT_EQ(h.call("undo_wait", {{"sessionId", session}}).value(), nullptr);

    HeldUndos hold;
    const auto undo = h.host->invoke("history_undo", {{"sessionId", session}});
    ASSERT_TRUE(hold.wait_held());
    EXPECT_EQ(restoring(), (std::map<std::string, Json>{{session, true}}));
    const auto second = h.call("history_undo", {{"sessionId", session}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().value("code", ""), palvo_core::ledger::kUndoUnderWay);
    const std::vector<std::uint64_t> waits = {
        h.host->invoke("undo_wait", {{"sessionId", session}}),
        h.host->invoke("undo_wait", {{"sessionId", session}})};
    EXPECT_EQ(h.call("undo_wait", {{"sessionId", "20240101-000000-abcd"}}).value(), nullptr);

    hold.release();
    const auto answered = h.host->wait_reply(undo, "main", 30s);
    ASSERT_TRUE(answered && answered->ok);
    EXPECT_EQ(answered->value["restored"], 1);
    for (const std::uint64_t wait : waits) {
        const auto waited = h.host->wait_reply(wait, "main", 30s);
        ASSERT_TRUE(waited && waited->ok);
        EXPECT_EQ(waited->value, answered->value);
    }
    EXPECT_TRUE(std::filesystem::exists(one));
    EXPECT_EQ(restoring(), (std::map<std::string, Json>{{session, false}}));
    EXPECT_EQ(h.call("undo_wait", {{"sessionId", session}}).value(), nullptr);
}

// A failed undo answers its waits with its failure and leaves nothing behind.
TEST(CommandHistory, AFailedUndoAnswersItsWaitsWithItsFailure) {
    CommandHost h;
    const std::string session = "20240101-000000-abcd";
    HeldUndos hold;
    const auto undo = h.host->invoke("history_undo", {{"sessionId", session}});
    ASSERT_TRUE(hold.wait_held());
    const auto wait = h.host->invoke("undo_wait", {{"sessionId", session}});
    // Calls are handled in order: once this one answered, the wait is kept.
    EXPECT_EQ(h.call("undo_wait", {{"sessionId", "other"}}).value(), nullptr);
    hold.release();
    const auto undone = h.host->wait_reply(undo, "main", 30s);
    const auto waited = h.host->wait_reply(wait, "main", 30s);
    ASSERT_TRUE(undone && waited);
    EXPECT_FALSE(undone->ok);
    EXPECT_FALSE(waited->ok);
    EXPECT_EQ(waited->value, undone->value);
    EXPECT_EQ(h.call("undo_wait", {{"sessionId", session}}).value(), nullptr);
}

// A deletion that fails keeps its failure for the page, as it answered it.
TEST(CommandCleanup, AFailedDeletionKeepsItsFailureAsItsOutcome) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto i = index_of(view, one);
    ASSERT_TRUE(i);
    app::set_job_progress_seam([](app::JobKind kind, const palvo_core::Progress&) {
        if (kind == app::JobKind::Delete) throw std::runtime_error("the disk went away");
    });
    const auto answered = h.call("cleanup_delete", delete_args("del", "s", {*i}));
    app::set_job_progress_seam({});
    ASSERT_FALSE(answered);
    const auto outcome = h.call("deletion_state").value()["cleanup"]["outcome"];
    EXPECT_EQ(outcome["result"], nullptr);
    EXPECT_EQ(outcome["error"], answered.error());
    const auto waited = h.call("deletion_wait", {{"jobId", "del"}});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), answered.error());
    EXPECT_TRUE(std::filesystem::exists(one));
}

// What a running deletion owns, by place on disk: the item itself under any
// spelling (a trailing separator, ".", a folder reached through a link),
// what lies inside it and a folder holding it; not a neighbour sharing the
// start of its name, nor, on a volume where names differ by case, a folder
// named like it in another case, nor a link to it (removing the link leaves
// it). A second deletion finds those of its chosen items locked and keeps
// them chosen, to report them; a scan offers them unselected; both end with
// the run that owned them.
TEST(CommandCleanup, ARunningDeletionOwnsItsItemsWhatTheyHoldAndWhatHoldsThem) {
    using palvo_core::CleanupItem;
    using palvo_core::DeleteMode;
    using palvo_core::LockReason;
    CommandHost h;
    const auto home = h.home.home();
    const auto caches = home / "Library/Caches";
    const auto owned = h.home.file("Library/Caches/com.example.editor/blob", 10).parent_path();
    h.home.file("Library/Caches/COM.EXAMPLE.EDITOR/blob", 10);
    h.home.file("Library/Caches/other/blob", 10);
    std::filesystem::create_directory_symlink(caches, home / "CachesLink");
    std::filesystem::create_directory_symlink(owned, caches / "editor-link");
    ASSERT_TRUE(palvo_core::fs::native::case_sensitive_volume(caches));
    auto item = [](const std::filesystem::path& p, bool selected) {
        CleanupItem it;
        it.path = p;
        it.selected = selected;
        return it;
    };
    std::vector<CleanupItem> first{item(owned, true), item(caches / "other", false)};
    auto run =
        h.state->begin_deletion(app::Workspace::Cleanup, "one", DeleteMode::Trash, "s", {0}, first);
    ASSERT_TRUE(run);
    EXPECT_EQ(first[0].lock, std::nullopt);

    const std::vector<std::pair<std::filesystem::path, bool>> cases = {
        {owned, true},
        {caches / "com.example.editor/", true},
        {caches / "." / "com.example.editor", true},
        {home / "CachesLink/com.example.editor", true},
        {home / "CachesLink/com.example.editor/blob", true},
        {owned / "blob", true},
        {caches, true},
        {home, true},
        {caches / "COM.EXAMPLE.EDITOR", false},
        {caches / "editor-link", false},
        {caches / "com.example.editor2", false},
        {caches / "other", false},
    };
    std::vector<CleanupItem> offered;
    std::vector<CleanupItem> chosen{item(caches / "other", true)};
    for (const auto& [p, owned_by_first] : cases) {
        offered.push_back(item(p, true));
        chosen.push_back(item(p, true));
    }
    const auto marks = h.state->mark_being_removed(offered);
    std::size_t locked = 0;
    for (const auto& [p, owned_by_first] : cases) locked += owned_by_first ? 1 : 0;
    EXPECT_EQ(marks.rows.size(), locked);
    for (const auto& row : marks.rows) {
        EXPECT_EQ(row.lock, std::nullopt);
        EXPECT_TRUE(row.selected);
    }
    auto second =
        h.state->begin_deletion(app::Workspace::Apps, "two", DeleteMode::Trash, "p", {}, chosen);
    ASSERT_TRUE(second);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const bool owned_by_first = cases[i].second;
        EXPECT_EQ(offered[i].lock == LockReason::BeingRemoved, owned_by_first);
        EXPECT_EQ(offered[i].selected, !owned_by_first);
        EXPECT_EQ(chosen[i + 1].lock == LockReason::BeingRemoved, owned_by_first);
        EXPECT_TRUE(chosen[i + 1].selected);
    }
    EXPECT_EQ(chosen[0].lock, std::nullopt);

    // What the second owns is refused to a third; every chosen item of it is:
    // the whole deletion is refused and registers nothing.
    std::vector<CleanupItem> third{item(home / "CachesLink/other", true)};
    auto refused =
        h.state->begin_deletion(app::Workspace::Purge, "three", DeleteMode::Trash, "q", {}, third);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "all-being-removed");
    EXPECT_FALSE(h.state->deletion_running(app::Workspace::Purge));

    // Ended (any way), a run owns nothing any more.
    run->succeed(Json::object());
    second->fail("stopped", std::nullopt);
    std::vector<CleanupItem> later{item(owned, true)};
    EXPECT_TRUE(h.state->mark_being_removed(later).rows.empty());
    EXPECT_EQ(later[0].lock, std::nullopt);
    EXPECT_TRUE(later[0].selected);
}

// How a held deletion ends.
enum class Ending : std::uint8_t { Done, Failed, Cancelled };

// A scan made while an uninstall removes an application's cache, and a plan
// made while Daily cleanup removes it, lock its row; when that run ends the
// row is offered again as it was before the claim (failed, cancelled), or
// leaves the list (done): the result is then kept under a new id, so that
// indices chosen from the old list reach nothing. The page reads it again
// by its first id.
TEST(CommandCleanup, AClaimEndsWithItsRunAndTheKeptListsFollow) {
    for (const bool cleanup_holds : {true, false}) {
        for (const Ending ending : {Ending::Done, Ending::Failed, Ending::Cancelled}) {
            SCOPED_TRACE(std::string(cleanup_holds ? "cleanup holds" : "uninstall holds") + ", " +
                         std::to_string(static_cast<int>(ending)));
            auto h = std::make_unique<CommandHost>();
            const auto home = h->home.home();
            h->world->platform.set_apps({editor_app(home / "Applications/Editor.app")});
            h->home.file("Applications/Editor.app/Contents/MacOS/Editor", 300);
            h->world->platform.set_leftover_roots(
                {{home / "Library/Caches", 0, palvo_platform::leftovers::MatchBy::BundleId,
                  palvo_core::Category::AppCaches}});
            const auto cache =
                h->home.file("Library/Caches/com.example.editor/blob", 4000).parent_path();
            ASSERT_TRUE(h->call("apps_scan", {{"jobId", "a"}}));
            const Json scan = h->call("cleanup_scan", scan_args("s")).value();
            const Json plan =
                h->call("app_plan", {{"jobId", "p"}, {"appKey", "com.example.editor"}}).value();
            const auto in_scan = index_of(scan, cache);
            const auto in_plan = index_of(plan, cache);
            ASSERT_TRUE(in_scan && in_plan);

            HeldDeletions held(Holding::First);
            if (ending == Ending::Failed) held.fail_after_release();
            const std::uint64_t run =
                cleanup_holds ? h->host->invoke("cleanup_delete", delete_args("d", "s", {*in_scan}))
                              : h->host->invoke("app_uninstall", {{"jobId", "d"},
                                                                  {"planId", "p"},
                                                                  {"selected", {0, *in_plan}},
                                                                  {"mode", "trash"}});
            ASSERT_TRUE(held.wait_held());
            // The other workspace's list made now, and the row it had before.
            const std::string other = cleanup_holds ? "p2" : "s2";
            const Json made =
                cleanup_holds
                    ? h->call("app_plan", {{"jobId", other}, {"appKey", "com.example.editor"}})
                          .value()
                    : h->call("cleanup_scan", scan_args(other)).value();
            const Json before = cleanup_holds ? plan["items"][*in_plan] : scan["items"][*in_scan];
            const auto row = index_of(made, cache);
            ASSERT_TRUE(row);
            EXPECT_EQ(made["items"][*row]["lock"], "being-removed");
            EXPECT_EQ(made["items"][*row]["selected"], false);

            if (ending == Ending::Cancelled) {
                ASSERT_TRUE(h->call("cancel_job", {{"jobId", "d"}}));
            }
            held.release();
            const auto answered = h->host->wait_reply(run, "main", 30s);
            ASSERT_TRUE(answered);
            EXPECT_EQ(answered->ok, ending != Ending::Failed);
            EXPECT_EQ(std::filesystem::exists(cache), ending != Ending::Done);

            const Json now = h->call("kept_view", {{"jobId", other}}).value();
            ASSERT_TRUE(now.is_object());
            const std::string id = now.value(cleanup_holds ? "planId" : "scanId", "");
            if (ending == Ending::Done) {
                EXPECT_FALSE(index_of(now, cache));
                EXPECT_EQ(now["items"].size(), made["items"].size() - 1);
                EXPECT_NE(id, other);
                // The old id's indices reach nothing; the new id's do.
                const auto stale = cleanup_holds
                                       ? h->call("app_uninstall", {{"jobId", "x"},
                                                                   {"planId", other},
                                                                   {"selected", {0}},
                                                                   {"mode", "trash"}})
                                       : h->call("cleanup_delete", delete_args("x", other, {0}));
                ASSERT_FALSE(stale);
                EXPECT_EQ(stale.error().value("code", ""),
                          cleanup_holds ? "plan-expired" : "scan-expired");
                EXPECT_EQ(h->call("kept_view", {{"jobId", id}}).value(), now);
            } else {
                EXPECT_EQ(id, other);
                const auto again = index_of(now, cache);
                ASSERT_TRUE(again);
                EXPECT_EQ(now["items"][*again], before);
                EXPECT_EQ(now["items"].size(), made["items"].size());
            }
            // Every other row is as it was made, whole.
            for (const Json& row : now["items"]) {
                if (row["path"] == cache.string()) continue;
                const auto was = index_of(made, row["path"].get<std::string>());
                ASSERT_TRUE(was);
                EXPECT_EQ(row, made["items"][*was]);
            }
            EXPECT_EQ(h->call("kept_view", {{"jobId", "never"}}).value(), nullptr);
        }
    }
}

// A scan marked while a run was still going, kept after that run ended, is
// judged again as it is kept: its answer already offers the row.
TEST(CommandCleanup, AScanMarkedBeforeARunEndedIsJudgedWhenKept) {
    using palvo_core::CleanupItem;
    CommandHost h;
    const auto owned = h.home.file("Library/Caches/com.example.one/blob", 10).parent_path();
    CleanupItem chosen;
    chosen.path = owned;
    chosen.selected = true;
    std::vector<CleanupItem> running{chosen};
    auto run = h.state->begin_deletion(app::Workspace::Apps, "u", palvo_core::DeleteMode::Trash,
                                       "p", {0}, running);
    ASSERT_TRUE(run);
    palvo_core::ScanReport report;
    report.items = {chosen};
    auto marks = h.state->mark_being_removed(report.items);
    ASSERT_EQ(marks.rows.size(), 1u);
    run->fail("stopped", std::nullopt);
    {
        auto cache = h.state->scan_cache.lock();
        ASSERT_TRUE(cache && (**cache).store("late", "cleanup", std::move(report)));
    }
    h.state->keep_claimed("late", std::move(marks));
    const auto read = h.call("kept_view", {{"jobId", "late"}});
    ASSERT_TRUE(read) << read.error().dump();
    const Json now = *read;
    EXPECT_EQ(now["items"][0]["lock"], nullptr);
    EXPECT_EQ(now["items"][0]["selected"], true);
}

// An undo that takes an item out of the Trash takes its row out of the open
// scans that listed it there.
TEST(CommandHistory, AnUndoDropsTheRowsOfTheTrashItemsItTookAway) {
    CommandHost h;
    const auto one = h.home.file("Library/Caches/com.example.one/blob", 5000).parent_path();
    auto view = h.call("cleanup_scan", scan_args("s")).value();
    const auto deleted =
        h.call("cleanup_delete", delete_args("del", "s", {*index_of(view, one)}, "trash"));
    ASSERT_TRUE(deleted);
    const Json trash = h.call("cleanup_scan", scan_args("t", Json::array({"trash"}))).value();
    ASSERT_GE(trash["items"].size(), 1u);
    ASSERT_TRUE(h.call("history_undo", {{"sessionId", (*deleted)["sessionId"]}}));
    ASSERT_TRUE(std::filesystem::exists(one));
    const Json now = h.call("kept_view", {{"jobId", "t"}}).value();
    ASSERT_TRUE(now.is_object());
    EXPECT_EQ(now["items"].size(), trash["items"].size() - 1);
    EXPECT_NE(now["scanId"], "t");
    for (const Json& row : now["items"]) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(row["path"].get<std::string>())));
    }
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
