// The download's plan and its one slot; the transfer itself runs end to end
// in the command layer's tests against a feed on 127.0.0.1.
#include "updater/download.hpp"

#include <gtest/gtest.h>

#include "testing/fixture.hpp"
#include "updater/transfer.hpp"
#include "updater/version.hpp"

namespace palvo_updater::download {
namespace {

using palvo_core::message::english;
using palvo_core::message::make;

manifest::ReleaseManifest release_with(std::map<std::string, manifest::Artifact> artifacts) {
    return {.schema = 1,
            .version = "0.2.0",
            .date = "",
            .notes = "",
            .artifacts = std::move(artifacts)};
}

TEST(Download, ThePlanNeedsARememberedReleaseWithThisPlatformsFile) {
    palvo_testing::TempHome home;
    status::UpdateState state;
    EXPECT_EQ(plan_download(state), std::unexpected(make("update-not-checked")));
    EXPECT_EQ(english(plan_download(state).error()), "Run a check for updates first.");

    status::remember(state,
                     {.manifest = release_with({{"linux", {"p.tar", std::string(64, 'a'), 3}}}),
                      .is_signed = true});
    EXPECT_EQ(plan_download(state), std::unexpected(make("update-no-file", "0.2.0")));
    EXPECT_EQ(english(plan_download(state).error()),
              "Release 0.2.0 has no artifact for this platform.");

    // A file that is no disk image or zip, or of no stated size, is refused.
    status::remember(
        state,
        {.manifest = release_with({{"macos", {"Palvo 0.2.0.command", std::string(64, 'a'), 3}}}),
         .is_signed = false});
    EXPECT_EQ(plan_download(state),
              std::unexpected(make("update-not-installable", "Palvo 0.2.0.command")));
    EXPECT_EQ(english(plan_download(state).error()),
              manifest::not_installable("Palvo 0.2.0.command"));
    status::remember(
        state, {.manifest = release_with({{"macos", {"Palvo 0.2.0.dmg", std::string(64, 'a'), 0}}}),
                .is_signed = true});
    EXPECT_EQ(plan_download(state), std::unexpected(make("update-no-size", "0.2.0")));
    EXPECT_EQ(english(plan_download(state).error()),
              "Release 0.2.0 does not give the size of its file.");

    const manifest::Artifact file{"Palvo 0.2.0.dmg", std::string(64, 'B'), 3};
    status::remember(state, {.manifest = release_with({{"macos", file}}), .is_signed = true});
    auto plan = plan_download(state);
    ASSERT_TRUE(plan) << english(plan.error());
    EXPECT_EQ(plan->artifact, file);
    EXPECT_TRUE(plan->release.is_signed);
    EXPECT_EQ(plan->target, home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg");
    EXPECT_FALSE(std::filesystem::exists(plan->target.parent_path()));  // nothing made yet
}

TEST(Download, OnlyAReleaseNewerThanTheRunningOneIsPlanned) {
    palvo_testing::TempHome home;
    // A replayed older (or the same) signed release must not be fetched, even
    // though the feed signed it once.
    const std::pair<const char*, bool> cases[] = {
        {"0.1.0", false},      {"0.1.3", false},       {"v0.1.3", false},
        {"0.1.3-rc.1", false}, {"0.1.3+build", false}, {"0.0.9", false},
        {"0.1.3.1", true},     {"0.1.4", true},        {"1.0.0-beta", true},
    };
    for (const auto& [version, planned] : cases) {
        status::UpdateState state;
        manifest::ReleaseManifest release = release_with(
            {{"macos", {"Palvo " + std::string(version) + ".dmg", std::string(64, 'a'), 4}}});
        release.version = version;
        status::remember(state, {.manifest = release, .is_signed = true});
        if (planned) {
            EXPECT_TRUE(plan_download(state)) << version;
        } else {
            EXPECT_EQ(plan_download(state),
                      std::unexpected(make("update-not-newer", version, version::kCurrentVersion)));
            EXPECT_EQ(english(plan_download(state).error()),
                      "Release " + std::string(version) + " is not newer than this version (" +
                          std::string(version::kCurrentVersion) + ").");
        }
    }
}

TEST(Download, OneDownloadAtATime) {
    status::UpdateState state;
    {
        auto first = DownloadClaim::take(state);
        ASSERT_TRUE(first);
        EXPECT_EQ(DownloadClaim::take(state), std::unexpected(make("update-already-downloading")));
        auto moved = std::move(*first);
        EXPECT_FALSE(DownloadClaim::take(state));
    }
    EXPECT_TRUE(DownloadClaim::take(state));
}

// The free space is read once, by a reader the test controls: another
// program on the machine changes the real figure between any two readings.
TEST(Download, TheFileMustFitOnTheUpdateFoldersVolume) {
    const std::filesystem::path folder = "/volume/updates";
    std::vector<std::filesystem::path> asked;
    const FreeBytes free_bytes =
        [&asked](const std::filesystem::path& p) -> std::expected<std::uint64_t, std::string> {
        asked.push_back(p);
        return 5000;
    };
    EXPECT_TRUE(enough_room(folder, 5000, free_bytes));
    const auto refused = enough_room(folder, 5001, free_bytes);
    ASSERT_FALSE(refused);
    // The sizes as numbers, for the page to write in its own units.
    EXPECT_EQ(refused.error(), make("update-no-room", "5001", "/volume/updates", "5000"));
    EXPECT_EQ(english(refused.error()),
              "There is not enough free space for the update: it needs 5001 bytes, and the "
              "volume of /volume/updates has 5000 bytes free.");
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{folder, folder}));

    // The system's own reader: a real folder's volume answers, a missing
    // folder's cannot be asked (the system's words).
    palvo_testing::TempHome home;
    EXPECT_TRUE(enough_room(home.tmp_dir(), 1));
    const auto huge = enough_room(home.tmp_dir(), std::uint64_t{1} << 62);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, "update-no-room");
    EXPECT_EQ(
        enough_room(home.root() / "missing", 1),
        std::unexpected(make("update-room-unknown", "No such file or directory (os error 2)")));
}

TEST(Download, DigestsCompareWithoutRegardToCase) {
    EXPECT_TRUE(same_digest("ba7816bf", "BA7816BF"));
    EXPECT_FALSE(same_digest("ba7816bf", "ba7816b"));
    EXPECT_FALSE(same_digest("ba7816bf", "ba7816bg"));
}

}  // namespace
}  // namespace palvo_updater::download
