// The application and storage commands: the inventory, removal plans and
// their cache, and the clamps of the storage commands.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "desktop/progress_reporter.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

// Builds an inventory entry in memory only. Nothing is written to disk, so a test that plans or
// removes the application must also create files at the same path. An empty bundle id makes the
// path serve as the application's key.
palvo_core::AppInfo app_info(std::string name, std::optional<std::string> bundle_id,
                             std::filesystem::path path, std::uint64_t size) {
    palvo_core::AppInfo a;
    a.name = std::move(name);
    a.bundle_id = std::move(bundle_id);
    a.path = std::move(path);
    a.size = palvo_core::Bytes{size};
    a.source = "Applications";
    return a;
}

// Two installs of one bundle id and a third application, all inside the home.
class CommandApps : public ::testing::Test {
  protected:
    // The platform's list and the files on disk are set up separately and have to agree: scans
    // take names and sizes from the list, while an uninstall removes real files. The listed sizes
    // add up to 300 + 100 + 50 = 450, the total a test expects.
    void SetUp() override {
        h = std::make_unique<CommandHost>(default_fixture());
        const auto apps = h->home.home() / "Applications";
        // Two entries share one bundle id on purpose. Editor has to stay ahead of Editor Beta in
        // the inventory, because the tests expect the shared key to select it.
        h->world->platform.set_apps(
            {app_info("Editor", "com.example.editor", apps / "Editor.app", 300),
             app_info("Editor Beta", "com.example.editor", apps / "Beta/Editor.app", 100),
             app_info("Viewer", std::nullopt, apps / "Viewer.app", 50)});
        h->home.file("Applications/Editor.app/Contents/MacOS/Editor", 300);
        h->home.file("Applications/Beta/Editor.app/Contents/MacOS/Editor", 100);
        h->home.file("Applications/Viewer.app/Contents/MacOS/Viewer", 50);
    }
    std::unique_ptr<CommandHost> h;
};

// Follows the inventory through its states: none yet, filled by a scan, kept after a failed scan,
// and emptied by a successful one. Each app_plan call shows which inventory is in force at that
// point.
TEST_F(CommandApps, PlansComeOnlyFromTheLastInventory) {
    EXPECT_EQ(h->call("app_plan", {{"jobId", "p"}, {"appKey", "com.example.editor"}}).error(),
              refusal("That application is no longer in the inventory.", "app-gone"));
    // A refused command must not leave its job registered: cancelling the id finds nothing and
    // answers false.
    EXPECT_EQ(h->call("cancel_job", {{"jobId", "p"}}).value(), false);

    auto apps = h->call("apps_scan", {{"jobId", "a"}});
    ASSERT_TRUE(apps) << apps.error();
    ASSERT_EQ((*apps)["apps"].size(), 3u);
    EXPECT_EQ((*apps)["total"], 450);
    // The kind comes from the command's row in the dispatcher's table, JobKind::Apps for
    // apps_scan, not from anything the page sends.
    for (const auto& e : h->progress_of("a")) EXPECT_EQ(e["kind"], "apps");

    // The key is compared exactly, so the same bundle id in capitals matches nothing, even though
    // the inventory is now filled.
    EXPECT_EQ(h->call("app_plan", {{"jobId", "p"}, {"appKey", "COM.EXAMPLE.EDITOR"}}).error(),
              refusal("That application is no longer in the inventory.", "app-gone"));
    auto plan = h->call("app_plan", {{"jobId", "p"}, {"appKey", "com.example.editor"}});
    ASSERT_TRUE(plan) << plan.error();
    // The plan takes its id from the job that built it. This is the value a later app_uninstall
    // passes as its planId.
    EXPECT_EQ((*plan)["planId"], "p");
    EXPECT_EQ((*plan)["app"]["name"], "Editor");  // the first install with that key
    ASSERT_FALSE((*plan)["items"].empty());
    EXPECT_EQ((*plan)["items"][0]["path"], (h->home.home() / "Applications/Editor.app").string());
    // Viewer has no bundle id, so it is looked up by its full path.
    auto viewer = h->call(
        "app_plan",
        {{"jobId", "v"}, {"appKey", (h->home.home() / "Applications/Viewer.app").string()}});
    ASSERT_TRUE(viewer) << viewer.error();

    // A failed scan keeps the previous inventory.
    h->world->platform.set_list_apps_error(palvo_core::PalvoError::other("the disk went away"));
    EXPECT_EQ(h->call("apps_scan", {{"jobId", "a2"}}).error(), failed("the disk went away"));
    EXPECT_TRUE(h->call("app_plan", {{"jobId", "p2"}, {"appKey", "com.example.editor"}}));

    // A successful scan replaces it.
    h->world->platform.set_list_apps_error(std::nullopt);
    // The error is cleared first so that this scan succeeds. An empty list is a valid result and
    // is stored, unlike the failure above, so the key that still worked for p2 is gone for p3.
    h->world->platform.set_apps({});
    EXPECT_EQ(h->call("apps_scan", {{"jobId", "a3"}}).value()["apps"], Json::array());
    EXPECT_EQ(h->call("app_plan", {{"jobId", "p3"}, {"appKey", "com.example.editor"}}).error(),
              refusal("That application is no longer in the inventory.", "app-gone"));
}

// Checks which attempts use up a plan: one with an index outside it leaves it cached, a successful
// one drops it. The order of the calls matters, since u2 works only because u1 did not consume the
// plan.
TEST_F(CommandApps, APlanStaysCachedUntilAnUninstallOfItSucceeds) {
    ASSERT_TRUE(h->call("apps_scan", {{"jobId", "a"}}));
    auto plan = h->call("app_plan", {{"jobId", "plan"}, {"appKey", "com.example.editor"}}).value();
    // Items are numbered from 0, so the count itself is the first index outside the plan: with n
    // items the valid ones are 0 to n - 1.
    const auto count = plan["items"].size();
    // Each use names the same plan and differs only in job id and selection. The braces at the
    // calls build a JSON list, so {0} arrives as a list holding one index.
    auto uninstall = [&](const std::string& job, Json selected) {
        return h->call("app_uninstall", {{"jobId", job},
                                         {"planId", "plan"},
                                         {"selected", std::move(selected)},
                                         {"mode", "trash"}});
    };
    // An id that was never cached gets the same answer as a plan already used up; the page is told
    // to build it again in both cases.
    EXPECT_EQ(h->call("app_uninstall",
                      {{"jobId", "u0"}, {"planId", "other"}, {"selected", {0}}, {"mode", "trash"}})
                  .error(),
              refusal("This removal plan has expired. Build it again.", "plan-expired"));
    EXPECT_EQ(h->call("cancel_job", {{"jobId", "u0"}}).value(), false);
    EXPECT_EQ(uninstall("u1", {count}).error(),
              refusal("Selected item " + std::to_string(count) + " is not in this plan.",
                      "not-in-plan", {std::to_string(count)}));

    // Index 0 is sent twice but counts once: one item is removed and the second mention is not
    // reported as a failure.
    auto removed = uninstall("u2", {0, 0});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ((*removed)["removed"], 1);
    EXPECT_FALSE(std::filesystem::exists(h->home.home() / "Applications/Editor.app"));
    EXPECT_EQ(uninstall("u3", {0}).error(),
              refusal("This removal plan has expired. Build it again.", "plan-expired"));
    EXPECT_EQ(h->call("cancel_job", {{"jobId", "u3"}}).value(), false);
    // The removed installation leaves the inventory; the other one with its bundle id stays.
    auto again = h->call("app_plan", {{"jobId", "again"}, {"appKey", "com.example.editor"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["app"]["name"], "Editor Beta");
}

// A page reloaded while an uninstall runs finds it with its plan and the
// list it came from; the list is not read again until the uninstall ends.
TEST_F(CommandApps, AReloadedPageFindsTheRunningUninstall) {
    ASSERT_TRUE(h->call("apps_scan", {{"jobId", "a"}}));
    auto plan = h->call("app_plan", {{"jobId", "plan"}, {"appKey", "com.example.editor"}}).value();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
    // Holds the uninstall at its first progress event until the test sets open. Other job kinds
    // pass straight through, so only a deletion can block here. The function captures this test's
    // locals by reference, so it must be taken out before they go.
    app::set_job_progress_seam([&](app::JobKind kind, const palvo_core::Progress&) {
        if (kind != app::JobKind::Delete) return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    });
    // Starts the uninstall without waiting for its answer, which cannot come while the progress
    // function holds the job. The returned handle is used for the reply further down.
    const auto call =
        h->host->invoke("app_uninstall",
                        {{"jobId", "u"}, {"planId", "plan"}, {"selected", {0}}, {"mode", "trash"}});
    {
        // Once held is true the job is inside its deletion, so the state read next is that of a
        // running uninstall and does not depend on timing.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds{30}, [&] { return held; }));
    }
    const auto state = h->call("deletion_state").value()["apps"];
    EXPECT_EQ(state["running"]["jobId"], "u");
    EXPECT_EQ(state["running"]["mode"], "trash");
    EXPECT_EQ(state["running"]["plan"], plan);
    // An uninstall works from a plan, so the running entry carries the plan and its scan is null.
    EXPECT_EQ(state["running"]["scan"], nullptr);
    EXPECT_EQ(state["inventory"]["apps"].size(), 3u);
    EXPECT_EQ(
        h->call("apps_scan", {{"jobId", "a2"}}).error(),
        refusal("Palvo is still removing items here; try again when it ends.", "deletion-running"));
    {
        // The flag changes under the mutex, so the waiting job cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    // The reply is awaited before the progress function is removed, since until then the job may
    // still be calling it.
    const auto answered = h->host->wait_reply(call, "main", std::chrono::seconds{30});
    app::set_job_progress_seam({});
    ASSERT_TRUE(answered && answered->ok);
    const auto ended = h->call("deletion_state").value()["apps"];
    EXPECT_EQ(ended["running"], nullptr);
    EXPECT_EQ(ended["outcome"]["result"], answered->value);
    // The summary's list no longer holds the removed installation.
    EXPECT_EQ(ended["inventory"]["apps"].size(), 2u);
    // With the deletion over, the scan refused as a2 is accepted again.
    EXPECT_TRUE(h->call("apps_scan", {{"jobId", "a3"}}));
}

// The order of the two breaks shows which lock app_plan needs first. With only the plan cache
// broken it gets past the inventory and reports the cache; with both broken it reports the
// inventory.
TEST_F(CommandApps, BrokenInventoryAndPlanLocksAnswerTheirMessages) {
    ASSERT_TRUE(h->call("apps_scan", {{"jobId", "a"}}));
    ASSERT_TRUE(h->call("app_plan", {{"jobId", "plan"}, {"appKey", "com.example.editor"}}));
    // An exception that leaves the scope while the guard is held marks the lock as broken, and
    // later users get a refusal instead of the value. The catch only keeps the exception from
    // ending the test.
    try {
        auto cache = h->state->plan_cache.lock();
        throw std::runtime_error("broken");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(h->call("app_uninstall",
                      {{"jobId", "u"}, {"planId", "plan"}, {"selected", {0}}, {"mode", "trash"}})
                  .error(),
              refusal("The removal plan cache is unavailable.", "plan-cache-unavailable"));
    EXPECT_EQ(h->call("app_plan", {{"jobId", "p2"}, {"appKey", "com.example.editor"}}).error(),
              refusal("The removal plan cache is unavailable.", "plan-cache-unavailable"));
    try {
        auto inventory = h->state->app_inventory.lock();
        throw std::runtime_error("broken");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(h->call("app_plan", {{"jobId", "p3"}, {"appKey", "com.example.editor"}}).error(),
              refusal("The application inventory is unavailable.", "inventory-unavailable"));
    // Storing a new inventory is skipped; the scan still answers.
    EXPECT_TRUE(h->call("apps_scan", {{"jobId", "a2"}}));
    // Neither the refused calls nor the completed scans leave a job registered.
    EXPECT_EQ(h->running_jobs(), 0u);
}

// The depth of the deepest listed child below a node.
int listed_depth(const Json& node) {
    int deepest = 0;
    for (const auto& child : node["children"]) deepest = std::max(deepest, 1 + listed_depth(child));
    return deepest;
}

TEST_F(CommandApps, StorageExploreResolvesItsRootAndClampsItsLevels) {
    // The chain a/b/c/d/e goes deeper than the limit of three levels, so a depth of 7 that was not
    // cut would show as more than 3.
    h->home.file("Docs/a/b/c/d/e/file", 100);
    h->home.file("Docs/second", 10);
    // Each row holds the arguments, the expected root below the home folder and the expected
    // depth. A missing depth means 1, 0 is raised to 1 and 7 is cut to 3. A blank or null path
    // selects the home folder itself, written here as an empty root.
    const std::vector<std::tuple<Json, std::string, int>> cases = {
        {{{"path", "~/Docs"}}, "Docs", 1},
        {{{"path", "~/Docs"}, {"depth", 0}}, "Docs", 1},
        {{{"path", "~/Docs"}, {"depth", 7}}, "Docs", 3},
        {{{"path", "  "}, {"depth", 1}}, "", 1},
        {{{"path", nullptr}}, "", 1},
    };
    for (const auto& [args, root, depth] : cases) {
        SCOPED_TRACE(args.dump());
        Json call_args = args;
        call_args["jobId"] = "st";
        auto node = h->call("storage_explore", call_args);
        ASSERT_TRUE(node) << node.error();
        EXPECT_EQ((*node)["path"],
                  (root.empty() ? h->home.home() : h->home.home() / root).string());
        EXPECT_EQ(listed_depth(*node), depth);
    }
    // Docs has two entries, a and second; a top of 0 is raised to 1, so one of them is listed.
    auto one = h->call("storage_explore", {{"jobId", "st"}, {"path", "~/Docs"}, {"top", 0}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)["children"].size(), 1u);

    // A path that is no folder is named from the home folder; one that is not
    // there (any more) says so.
    const std::vector<std::tuple<std::string, Json>> refused = {
        {"~/Docs/second",
         refusal("~/Docs/second is not a folder.", "not-a-folder", {"~/Docs/second"})},
        {"~/Gone", refusal("~/Gone no longer exists.", "no-longer-exists", {"~/Gone"})},
        {"~/Docs/second/inside", refusal("~/Docs/second/inside no longer exists.",
                                         "no-longer-exists", {"~/Docs/second/inside"})},
    };
    // The last row looks beneath a regular file. That counts as a path that does not exist, not as
    // one that is no folder.
    for (const auto& [path, said] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(h->call("storage_explore", {{"jobId", "st"}, {"path", path}}).error(), said);
    }
    EXPECT_EQ(h->call("cancel_job", {{"jobId", "st"}}).value(), false);
}

TEST_F(CommandApps, LargestFilesClampsItsLimit) {
    const auto big = h->home.dir("Big");
    // 201 files are one more than the upper limit of 200, so the cut is visible. Resizing gives
    // each its length without writing the data, and no two are equal in size.
    for (int i = 0; i < 201; ++i) {
        const auto file = h->home.file(big / ("f" + std::to_string(i)), 0);
        std::filesystem::resize_file(file, 1'000'000 + static_cast<std::uintmax_t>(i));
    }
    h->home.file(big / "small", 999'999);
    // A missing or null limit means 40, 0 is raised to 1 and 1000 is cut to 200.
    const std::vector<std::pair<Json, std::size_t>> cases = {
        {Json::object(), 40},
        {{{"limit", 0}}, 1},
        {{{"limit", 1000}}, 200},
        {{{"limit", nullptr}}, 40},
    };
    for (const auto& [args, count] : cases) {
        SCOPED_TRACE(args.dump());
        Json call_args = args;
        call_args["jobId"] = "lf";
        call_args["path"] = "~/Big";
        auto files = h->call("storage_largest_files", call_args);
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(files->size(), count);
    }
    // A folder that is not there gives an empty list here, while storage_explore refuses such a
    // path.
    EXPECT_EQ(
        h->call("storage_largest_files", {{"jobId", "lf"}, {"path", "~/nothing-here"}}).value(),
        Json::array());
}

// Two folders whose names differ only by an invalid byte and U+FFFD look the
// same as text; each answer's key keeps the bytes, so exploring, listing the
// largest files and revealing by key act on the entry it came from.
TEST_F(CommandApps, StorageEntriesAreActedOnByTheirKeys) {
    // The byte FF never occurs in valid UTF-8, so as text it is replaced by U+FFFD, whose own
    // UTF-8 bytes are EF BF BD. Both names therefore read the same.
    const std::string invalid = "a\xff";
    const std::string replacement = "a\xef\xbf\xbd";
    struct Sibling {
        std::string name;
        std::uint64_t logical;
    };
    // The totals differ so that each folder can be recognised by size. Each is split into whole
    // millions for big and the rest for blob: 3,080,000 becomes 3,000,000 and 80,000, and
    // 2,010,000 becomes 2,000,000 and 10,000.
    const std::vector<Sibling> siblings = {{invalid, 3'080'000}, {replacement, 2'010'000}};
    for (const auto& [name, logical] : siblings) {
        h->home.file(std::filesystem::path("Odd") / name / "blob",
                     logical - (logical / 1000000) * 1000000);
        const auto big = h->home.file(std::filesystem::path("Odd") / name / "big", 0);
        std::filesystem::resize_file(big, (logical / 1000000) * 1000000);
    }
    auto odd = h->call("storage_explore", {{"jobId", "st"}, {"path", "~/Odd"}});
    ASSERT_TRUE(odd) << odd.error();
    ASSERT_EQ((*odd)["children"].size(), 2u);
    const Json& first = (*odd)["children"][0];
    const Json& second = (*odd)["children"][1];
    EXPECT_EQ(first["path"], second["path"]);  // alike as text
    EXPECT_NE(first["path_key"], second["path_key"]);

    for (const auto& [name, logical] : siblings) {
        SCOPED_TRACE(logical);
        const auto exact = h->home.home() / "Odd" / name;
        const Json* child = nullptr;
        // The path text cannot tell the two children apart, so the match is made on the logical
        // size.
        for (const Json& c : (*odd)["children"]) {
            if (c["logical"] == logical) child = &c;
        }
        ASSERT_NE(child, nullptr);
        const std::string key = (*child)["path_key"];

        auto opened = h->call("storage_explore",
                              {{"jobId", "in"}, {"path", (*child)["path"]}, {"pathKey", key}});
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ((*opened)["path_key"], key);
        EXPECT_EQ((*opened)["logical"], logical);

        auto files = h->call("storage_largest_files",
                             {{"jobId", "lf"}, {"path", (*child)["path"]}, {"pathKey", key}});
        ASSERT_TRUE(files) << files.error();
        // Only big is listed; blob, with 80,000 or 10,000 bytes, is left out.
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ((*files)[0]["logical"], (logical / 1000000) * 1000000);
        const std::string file_key = (*files)[0]["path_key"];

        EXPECT_EQ(h->call("reveal_path", {{"path", (*child)["path"]}, {"pathKey", key}}).value(),
                  nullptr);
        EXPECT_EQ(
            h->call("reveal_path", {{"path", (*files)[0]["path"]}, {"pathKey", file_key}}).value(),
            nullptr);
        // The two reveals above ran in order, folder then file, so they are the opener's last two
        // calls. Comparing native paths checks the exact bytes, which the displayed text would
        // hide.
        const auto calls = h->world->opener->calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2].target, exact.native());
        EXPECT_EQ(calls.back().target, (exact / "big").native());
    }

    // A key that cannot be read, or names a relative path, names nothing.
    for (const std::string key : {"%zz", "Odd/a%FF"}) {
        SCOPED_TRACE(key);
        const Json not_a_folder = refusal(key + " is not a folder.", "not-a-folder", {key});
        EXPECT_EQ(h->call("storage_explore", {{"jobId", "st"}, {"pathKey", key}}).error(),
                  not_a_folder);
        // The path alone would be a valid folder. A bad key is refused all the same, with no fall
        // back to the path.
        EXPECT_EQ(
            h->call("storage_largest_files", {{"jobId", "lf"}, {"path", "~"}, {"pathKey", key}})
                .error(),
            not_a_folder);
        // Here the refusal names the path the page displayed, while the storage commands name the
        // key.
        EXPECT_EQ(h->call("reveal_path", {{"path", "shown"}, {"pathKey", key}}).error(),
                  refusal("shown no longer exists.", "no-longer-exists", {"shown"}));
    }
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
