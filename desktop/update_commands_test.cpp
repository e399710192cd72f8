// The update commands that read and reset what the updater keeps, and the
// answers of check, download and install while this build fetches nothing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/atomic_file.hpp"
#include "desktop/command_test_support.hpp"
#include "updater/prefs.hpp"

namespace palvo_desktop_lib::testing {
namespace {

std::string read_text(const std::filesystem::path& file) { return palvo_core::atomic_file::read(file).value(); }

namespace status = palvo_updater::status;
using palvo_updater::prefs::UpdatePrefs;

std::shared_ptr<update::UpdateState> update_state(CommandHost& h) {
    return h.host->app().state<update::UpdateState>();
}

// A "ready" status naming `file`, stored as a download would store it.
status::UpdateStatus store_ready(CommandHost& h, const std::filesystem::path& file) {
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "0.2.0", .date = "2026-12-01", .notes = "Faster", .artifacts = {}};
    manifest.artifacts["macos"] = {.file = file.filename().string(), .sha256 = std::string(64, 'A'), .size = 4};
    status::UpdateStatus ready = status::status_for(manifest, file, false);
    ready.state = "ready";
    ready.message = std::string(64, 'a');
    return update::publish(h.host->app(), ready);
}

TEST(CommandUpdate, StatusAnswersWhatWasLastPublished) {
    CommandHost h;
    EXPECT_EQ(h.call("update_status").value(), nullptr);

    auto checked = h.call("update_check");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["downloadReady"], false);
    const Json& published = (*checked)["status"];
    EXPECT_EQ(
        published.dump(),
        R"({"state":"error","currentVersion":"0.1.3","availableVersion":"","fileName":"","size":0,"sha256":"","notes":"","date":"","path":null,"message":"Update checks are not available in this build.","feedUrl":"https://updates.palvo.example/palvo-update.json","signed":false,"artifactKey":""})");
    EXPECT_EQ(h.host->events("update://status").back().value, published);
    EXPECT_EQ(h.call("update_status").value(), published);

    const auto file = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg", 4);
    const auto ready = store_ready(h, file);
    EXPECT_EQ(h.call("update_status").value(), Json(ready));
    EXPECT_EQ(h.call("update_status").value()["path"], file.string());

    EXPECT_EQ(h.call("update_download").error(), "Run a check for updates first.");
    EXPECT_EQ(h.call("update_install").error(), "Download and verify an update first.");
}

TEST(CommandUpdate, ClearDeletesOnlyTheFileOfTheStoredStatusAndAlwaysEmitsNull) {
    CommandHost h;
    const auto file = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.2.0.dmg", 4);
    const auto other = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.1.9.dmg", 4);
    (void)store_ready(h, file);

    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
    EXPECT_EQ(h.call("update_status").value(), nullptr);
    auto events = h.host->events("update://status");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value, nullptr);

    // Nothing stored: nothing deleted, null emitted again.
    const std::size_t before = events.size();
    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_EQ(h.host->events("update://status").size(), before + 1);
    EXPECT_EQ(h.host->events("update://status").back().value, nullptr);

    // A file already removed by hand, or a folder in its place, is no failure.
    (void)store_ready(h, file);
    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    h.home.dir(file);
    (void)store_ready(h, file);
    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(file));

    // A check replaced the ready status: its file stays on disk.
    const auto kept = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.3.0.dmg", 4);
    (void)store_ready(h, kept);
    ASSERT_TRUE(h.call("update_check"));
    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(CommandUpdate, APoisonedStatusReadsAsNoneWhileEventsStillGoOut) {
    CommandHost h;
    const auto file = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.2.0.dmg", 4);
    (void)store_ready(h, file);
    auto state = update_state(h);
    EXPECT_THROW(
        {
            auto held = state->status.lock();
            throw std::runtime_error("broken while storing");
        },
        std::runtime_error);

    EXPECT_EQ(h.call("update_status").value(), nullptr);
    auto checked = h.call("update_check");
    ASSERT_TRUE(checked);
    EXPECT_EQ(h.host->events("update://status").back().value, (*checked)["status"]);
    EXPECT_EQ(h.call("update_status").value(), nullptr);

    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_EQ(h.host->events("update://status").back().value, nullptr);
    EXPECT_TRUE(std::filesystem::exists(file));  // the clear skipped the deletion
}

TEST(CommandUpdate, TheAutomaticCheckSwitchKeepsTheDayAndWritesTheFileForm) {
    CommandHost h;
    const auto file = h.home.config_dir() / "updates.json";

    // A missing file: the defaults, then the switch.
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(read_text(file), "{\n  \"updateCheckEnabled\": false,\n  \"lastUpdateCheckDay\": 0\n}");

    // An invalid file counts as the defaults too.
    h.home.text_file(file, "{\"updateCheckEnabled\": 1}");
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), (UpdatePrefs{false, 0}));

    h.home.text_file(file, R"({"lastUpdateCheckDay": -4})");
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", true}}).value(), true);
    EXPECT_EQ(read_text(file), "{\n  \"updateCheckEnabled\": true,\n  \"lastUpdateCheckDay\": -4\n}");

    // What bootstrap reports follows the file.
    EXPECT_EQ(h.call("bootstrap").value()["updateCheckEnabled"], true);
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(h.call("bootstrap").value()["updateCheckEnabled"], false);

    // A folder in the file's place reads as the defaults; writing over it fails with the system's text.
    std::filesystem::remove(file);
    h.home.dir(file);
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), UpdatePrefs{});
    auto refused = h.call("set_update_check_enabled", {{"enabled", true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
}

TEST(CommandUpdate, TheSwitchFailsWithTheTextOfAFolderThatCannotBeMade) {
    CommandHost h;
    // A file where the configuration folder should be.
    std::filesystem::remove_all(h.home.config_dir());
    h.home.text_file(h.home.config_dir(), "not a folder");
    auto refused = h.call("set_update_check_enabled", {{"enabled", false}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
