// The update commands as this build answers them, the feed address and the
// updater's preferences file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/command_test_support.hpp"
#include "desktop/update_prefs.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using update::UpdatePrefs;

// Checks manifest_url_for and read_prefs with tables of input and expected result, then drives the
// commands through a CommandHost. In the command tests the order of steps matters: what one call
// leaves in updates.json or in the stored status is what the following expectations read.
TEST(CommandUpdate, FeedAddressComesFromTheVariableWhenUsable) {
    // Must match the PALVO_UPDATE_FEED_URL the program is built with, or the fallback cases fail.
    const std::string builtin = "https://updates.palvo.example/palvo-update.json";
    // The first four cases fall back: unset, empty, blank, and a byte 0xFF, which never occurs in
    // UTF-8. The last one shows spaces and the line break trimmed off a usable address.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, builtin},
        {"", builtin},
        {" \t\n", builtin},
        {std::string("https://x.test/\xFF"), builtin},
        {"  https://feed.test/m.json\n", "https://feed.test/m.json"},
    };
    for (const auto& [variable, url] : cases) {
        EXPECT_EQ(update::manifest_url_for(variable ? std::optional<std::string_view>(*variable)
                                                    : std::nullopt),
                  url);
    }
}

TEST(CommandUpdate, PreferencesReadWhatTheyCanAndFallBackWhole) {
    // An expected nullopt means the whole text is refused, which differs from [] giving the
    // defaults. A negative day is accepted, while a repeated key is refused instead of letting the
    // last one win.
    const std::vector<std::pair<std::string, std::optional<UpdatePrefs>>> cases = {
        {R"({"updateCheckEnabled": false})", UpdatePrefs{false, 0}},
        {R"({"lastUpdateCheckDay": 5})", UpdatePrefs{true, 5}},
        {R"({"lastUpdateCheckDay": -3, "other": [1], "updateCheckEnabled": true})",
         UpdatePrefs{true, -3}},
        {R"([false, 19000])", UpdatePrefs{false, 19000}},
        {R"([false])", UpdatePrefs{false, 0}},
        {R"([])", UpdatePrefs{true, 0}},
        {R"({"lastUpdateCheckDay": 1.5})", std::nullopt},
        {R"({"updateCheckEnabled": "no"})", std::nullopt},
        {R"({"updateCheckEnabled": null})", std::nullopt},
        {R"({"updateCheckEnabled": true, "updateCheckEnabled": false})", std::nullopt},
        {R"([true, 1, 2])", std::nullopt},
        {R"({"updateCheckEnabled": false} x)", std::nullopt},
        {"\xEF\xBB\xBF{\"updateCheckEnabled\": false}", std::nullopt},
        {"", std::nullopt},
        {"7", std::nullopt},
    };
    for (const auto& [text, prefs] : cases) {
        // Names the input in a failure message, since the compared values alone do not tell which
        // row failed.
        SCOPED_TRACE(text);
        EXPECT_EQ(update::read_prefs(text), prefs);
    }
}

TEST(CommandUpdate, TheAutomaticCheckSwitchKeepsTheDayAndWritesTheFileForm) {
    CommandHost h;
    EXPECT_EQ(update::load_prefs(), UpdatePrefs{});  // no file yet
    // The seed holds only the day, so the switch starts from its default of true. The call must
    // turn it to false and still carry -4 through the rewrite.
    h.home.text_file(h.home.config_dir() / "updates.json", R"({"lastUpdateCheckDay": -4})");
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    std::ifstream in(h.home.config_dir() / "updates.json");
    std::stringstream text;
    text << in.rdbuf();
    // Compared as exact text to pin the key order, the two-space indent and the missing final line
    // break.
    EXPECT_EQ(text.str(), "{\n  \"updateCheckEnabled\": false,\n  \"lastUpdateCheckDay\": -4\n}");

    // A folder in the file's place reads as the defaults, and writing over it fails with the
    // system's text.
    std::filesystem::remove(h.home.config_dir() / "updates.json");
    h.home.dir(h.home.config_dir() / "updates.json");
    EXPECT_EQ(update::load_prefs(), UpdatePrefs{});
    // The parent folder exists, so the save gets as far as opening the file; opening a directory
    // for writing fails with EISDIR, 21 on Linux, and that text travels through the task to the
    // rejection.
    auto refused = h.call("set_update_check_enabled", {{"enabled", true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
}

TEST(CommandUpdate, StubCommandsAnswerWithoutAFeed) {
    CommandHost h;
    EXPECT_EQ(h.call("update_status").value(), nullptr);
    auto checked = h.call("update_check");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["downloadReady"], false);
    const Json& status = (*checked)["status"];
    // Comparing the dumped text fixes the key order as well as the values. feedUrl comes from
    // manifest_url, so this needs PALVO_UPDATE_URL to be unset or unusable.
    EXPECT_EQ(
        status.dump(),
        R"({"state":"error","currentVersion":"0.1.3","availableVersion":"","fileName":"","size":0,"sha256":"","notes":"","date":"","path":null,"message":"Update checks are not available in this build.","feedUrl":"https://updates.palvo.example/palvo-update.json","signed":false,"artifactKey":""})");
    // The same status must arrive by three routes: the reply, the newest event and the stored
    // copy.
    EXPECT_EQ(h.host->events("update://status").back().value, status);
    EXPECT_EQ(h.call("update_status").value(), status);

    // A check has already run here, yet the rejection stays the same, because the command looks at
    // no state.
    EXPECT_EQ(h.call("update_download").error(), "Run a check for updates first.");
    EXPECT_EQ(h.call("update_install").error(), "Download and verify an update first.");

    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    // Clearing emits null as well as emptying the stored status, so listeners learn of it without
    // asking.
    EXPECT_EQ(h.host->events("update://status").back().value, nullptr);
    EXPECT_EQ(h.call("update_status").value(), nullptr);
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
