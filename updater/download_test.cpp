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

TEST(Download, TheFileMustFitOnTheUpdateFoldersVolume) {
    palvo_testing::TempHome home;
    EXPECT_TRUE(enough_room(home.tmp_dir(), 1));
    const auto refused = enough_room(home.tmp_dir(), std::uint64_t{1} << 62);
    ASSERT_FALSE(refused);
    // The sizes as numbers, for the page to write in its own units.
    ASSERT_EQ(refused.error().code, "update-no-room");
    ASSERT_EQ(refused.error().args.size(), 3u);
    EXPECT_EQ(refused.error().args[0], "4611686018427387904");
    EXPECT_EQ(refused.error().args[1], home.tmp_dir().string());
    EXPECT_EQ(refused.error().args[2],
              std::to_string(transfer::free_bytes(home.tmp_dir()).value()));
    EXPECT_TRUE(english(refused.error())
                    .starts_with("There is not enough free space for the update: it needs "
                                 "4611686018427387904 bytes, and the volume of " +
                                 home.tmp_dir().string() + " has "))
        << english(refused.error());
    // A folder whose volume cannot be asked: the system's words.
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
