// The check against a feed of this test on 127.0.0.1 (signed, unsigned,
// refused), and the start-up check's daily rule with the day given.
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "testing/test_keys.hpp"
#include "testing/updater_test_support.hpp"

namespace palvo_updater::check {
namespace {

using prefs::UpdatePrefs;
using testing_support::LoopbackServer;

const std::string kManifest =
    R"({"schema": 1, "version": "0.2.0", "date": "2026-12-01", "notes": "Faster",
 "artifacts": {"macos": {"file": "Palvo-0.2.0.dmg", "sha256": ")" +
    std::string(64, 'A') + R"(", "size": 3}}})";

TEST(StartupCheck, RunsAtMostOncePerUtcDay) {
    using std::chrono::seconds;
    const std::chrono::system_clock::time_point epoch;
    const std::int64_t before_1970 = prefs::utc_day_number(epoch - seconds(1));
    ASSERT_EQ(before_1970, -1);
    // 23:59 UTC and two minutes later lie on two days.
    const auto late = epoch + seconds(20'439 * 86'400 + 86'340);
    ASSERT_EQ(prefs::utc_day_number(late) + 1, prefs::utc_day_number(late + seconds(120)));

    struct Case {
        const char* name;
        UpdatePrefs stored;
        std::int64_t today;
        bool due;
    };
    const Case cases[] = {
        {"never checked", {true, 0}, 20'439, true},
        {"same day", {true, 20'439}, 20'439, false},
        {"next day", {true, 20'439}, 20'440, true},
        {"a day in the future (clock set back)", {true, 20'445}, 20'440, true},
        {"a far future day (clock once years ahead)", {true, 47'482}, 20'440, true},
        {"the future day has passed", {true, 20'445}, 20'446, true},
        {"a negative clock against the default day", {true, 0}, before_1970, true},
        {"a negative clock on its own day", {true, -1}, before_1970, false},
        {"a negative clock against an older negative day", {true, -5}, before_1970, true},
        {"a negative stored day is long past", {true, -4}, 20'440, true},
        {"disabled", {false, 0}, 20'440, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        palvo_testing::TempHome home;
        ASSERT_TRUE(prefs::save_prefs(c.stored));
        EXPECT_EQ(startup_check_due(c.stored, c.today), c.due);
        status::UpdateState first_start;
        EXPECT_EQ(claim_daily_check(first_start, c.today), c.due);
        // A due check records its day first and keeps the flag; one not due writes nothing.
        const UpdatePrefs expected =
            c.due ? UpdatePrefs{c.stored.update_check_enabled, c.today} : c.stored;
        EXPECT_EQ(prefs::load_prefs(), expected);
        // Neither the same start (the interface's own check) nor the next one claims it again.
        EXPECT_FALSE(claim_daily_check(first_start, c.today));
        status::UpdateState next_start;
        EXPECT_FALSE(claim_daily_check(next_start, c.today));
    }
}

// Without a file to record the day in, each start checks once: the
// interface's check of the same start finds the day claimed.
TEST(StartupCheck, AnUnwritableFileLetsEachStartCheckOnce) {
    palvo_testing::TempHome home;
    home.dir(prefs::prefs_path());  // a folder where the file should be
    for (int start = 0; start < 2; ++start) {
        status::UpdateState state;
        EXPECT_TRUE(claim_daily_check(state, 20'440));
        EXPECT_FALSE(claim_daily_check(state, 20'440));
        EXPECT_TRUE(claim_daily_check(state, 20'441));
    }
}

// A feed on 127.0.0.1 with the manifest at /feed/palvo-update.json.
struct Feed {
    explicit Feed(std::map<std::string, std::string> files) : server(std::move(files)) {}
    palvo_testing::TempHome home;
    LoopbackServer server;
    palvo_testing::EnvOverride url{"PALVO_UPDATE_URL", server.url("/feed/palvo-update.json")};
};

TEST(Check, ASignedFeedIsRememberedWithItsFlag) {
    const testing_keys::KeyPair keys;
    Feed feed({{"/feed/palvo-update.json", kManifest},
               {"/feed/palvo-update.sig", keys.sign_base64(kManifest)}});
    status::UpdateState state(testing_support::offline_seams(transfer::kCurl, keys.public_hex()));
    auto checked = check_feed(state);
    ASSERT_TRUE(checked) << checked.error().code;
    EXPECT_TRUE(checked->is_signed);
    EXPECT_EQ(checked->manifest.version, "0.2.0");
    EXPECT_EQ(status::remembered_release(state), *checked);
    const auto shown = status_of_check(checked);
    EXPECT_EQ(shown.state, "available");
    EXPECT_TRUE(shown.is_signed);
    EXPECT_EQ(feed.server.requested(),
              (std::vector<std::string>{"/feed/palvo-update.json", "/feed/palvo-update.sig"}));
}

TEST(Check, AMissingSignatureIsUnsignedWithoutAKeyAndRefusedWithOne) {
    Feed feed({{"/feed/palvo-update.json", kManifest}});
    status::UpdateState unkeyed(testing_support::offline_seams(transfer::kCurl));
    auto checked = check_feed(unkeyed);
    ASSERT_TRUE(checked) << checked.error().code;
    EXPECT_FALSE(checked->is_signed);

    // With a key, the refusal leaves the release of the last good check.
    const testing_keys::KeyPair keys;
    status::UpdateState keyed(testing_support::offline_seams(transfer::kCurl, keys.public_hex()));
    status::remember(keyed, *checked);
    const auto refused = check_feed(keyed);
    EXPECT_EQ(refused, std::unexpected(palvo_core::message::make(
                           "update-unsigned",
                           "This feed has no palvo-update.sig, but this build requires a signed "
                           "manifest.")));
    EXPECT_EQ(status::remembered_release(keyed), *checked);
    const auto shown = status_of_check(refused);
    EXPECT_EQ(shown.state, "error");
    EXPECT_EQ(shown.failure, refused.error());
    EXPECT_EQ(shown.message, palvo_core::message::english(refused.error()));

    // A signature by another key does not verify either.
    const testing_keys::KeyPair other;
    feed.server.set_file("/feed/palvo-update.sig", other.sign_base64(kManifest));
    EXPECT_EQ(check_feed(keyed),
              std::unexpected(palvo_core::message::make(
                  "update-unsigned", "The manifest signature does not match the release key.")));
}

TEST(Check, AFeedThatCannotBeFetchedIsUnreachableWithCurlsWordsAsItsDetail) {
    Feed feed({});
    status::UpdateState state(testing_support::offline_seams(transfer::kCurl));
    EXPECT_EQ(check_feed(state),
              std::unexpected(palvo_core::message::make(
                  "update-unreachable", "curl: (22) The requested URL returned error: 404")));
    EXPECT_EQ(status::remembered_release(state), std::nullopt);
}

}  // namespace
}  // namespace palvo_updater::check
