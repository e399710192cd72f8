// The real curl against an HTTP server of this test on 127.0.0.1: a signed
// feed fetched, verified and read; an HTTP error; a server too slow; a file
// name with a space.
#include <gtest/gtest.h>

#include "testing/fixture.hpp"
#include "testing/test_keys.hpp"
#include "testing/updater_test_support.hpp"
#include "updater/feed.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater {
namespace {

using namespace std::chrono_literals;

using testing_support::LargestFileSeen;
using testing_support::LoopbackServer;

const std::string kManifest =
    "{\r\n  \"schema\": 1,\r\n  \"version\": \"0.2.0\",\r\n  \"date\": \"2026-12-01\",\r\n  "
    "\"notes\": \"Faster\","
    "\r\n  \"artifacts\": {\"macos\": {\"file\": \"Palvo 0.2.0.dmg\", \"sha256\": "
    "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\", \"size\": 3}}\r\n}\r\n";

TEST(FeedOverHttp, ASignedFeedIsFetchedVerifiedAndRead) {
    palvo_testing::TempHome home;
    const testing_keys::KeyPair keys;
    LoopbackServer server({{"/feed/palvo-update.json", kManifest},
                           {"/feed/palvo-update.sig", keys.sign_base64(kManifest) + "\n"},
                           {"/feed/Palvo%200.2.0.dmg", "abc"}});
    const transfer::Transfers transfers;
    const std::string manifest_url = server.url("/feed/palvo-update.json");

    const auto text = transfers.fetch_text(manifest_url, {.max_bytes = transfer::kManifestCap});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, kManifest);
    const auto signature = transfers.fetch_text(server.url("/feed/palvo-update.sig"),
                                                {.max_bytes = transfer::kSignatureCap});
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature::verify_manifest_with(keys.public_hex(), *text, *signature), true);
    const auto manifest = manifest::parse_manifest(*text);
    ASSERT_TRUE(manifest) << manifest.error();

    // The file name with a space reaches the server encoded.
    const auto& file = manifest->artifacts.at("macos").file;
    const auto target = home.tmp_dir() / "Palvo Updates" / file;
    ASSERT_TRUE(transfers.download(feed::raw_asset_url_for(manifest_url, file), target, 600s, [] {},
                                   {.max_bytes = manifest->artifacts.at("macos").size}));
    EXPECT_EQ(transfer::sha256_of(target), manifest->artifacts.at("macos").sha256);
    EXPECT_EQ(server.requested().back(), "/feed/Palvo%200.2.0.dmg");
}

TEST(FeedOverHttp, AnHttpErrorIsCurlsOwnLine) {
    palvo_testing::TempHome home;
    LoopbackServer server({});
    EXPECT_EQ(transfer::Transfers().fetch_text(server.url("/feed/palvo-update.sig"), {}),
              std::unexpected(std::string("curl: (22) The requested URL returned error: 404")));
    // The failed fetch leaves no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.tmp_dir()), {}), 0);
}

// A feed that streams without end, or announces more than the limit, is
// stopped: the manifest and signature at their small fixed caps, the file at
// the size its manifest declares. Streamed as fast as curl takes it, nothing
// past the cap ever reaches the disk, not even for a moment.
TEST(FeedOverHttp, AFeedThatSendsTooMuchIsStopped) {
    palvo_testing::TempHome home;
    LoopbackServer server({{"/big.sig", std::string(transfer::kSignatureCap + 1, 's')}});
    server.endless("/endless.json", {.piece = 64 * 1024, .pause = 10ms});
    server.endless("/endless.dmg", {.piece = 64 * 1024, .pause = 10ms});
    server.endless("/flood.json", {.piece = 256 * 1024});
    server.endless("/flood.dmg", {.piece = 256 * 1024});
    const transfer::Transfers transfers(std::filesystem::path(transfer::kCurl),
                                        transfer::Watch{.grace = 10s, .poll = 50ms});
    const auto target = home.tmp_dir() / "Palvo Updates" / "Palvo.dmg";
    for (const std::string name : {"endless", "flood"}) {
        SCOPED_TRACE(name);
        LargestFileSeen manifest_seen(home.tmp_dir());
        EXPECT_EQ(transfers.fetch_text(server.url("/" + name + ".json"),
                                       {.max_bytes = transfer::kManifestCap}),
                  std::unexpected(
                      palvo_core::message::english(transfer::too_large(transfer::kManifestCap))));
        EXPECT_LE(manifest_seen.stop(), transfer::kManifestCap);

        LargestFileSeen file_seen(home.tmp_dir());
        EXPECT_EQ(transfers.download(server.url("/" + name + ".dmg"), target, 600s, [] {},
                                     {.max_bytes = 1000}),
                  std::unexpected(transfer::too_large(1000)));
        EXPECT_LE(file_seen.stop(), 1000u);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(transfers.fetch_text(server.url("/big.sig"), {.max_bytes = transfer::kSignatureCap}),
              std::unexpected(
                  palvo_core::message::english(transfer::too_large(transfer::kSignatureCap))));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.tmp_dir()), {}), 1);
}

TEST(FeedOverHttp, AServerThatNeverAnswersEndsWithinTheLimit) {
    palvo_testing::TempHome home;
    LoopbackServer server({});
    const auto start = std::chrono::steady_clock::now();
    const auto text =
        transfer::Transfers(std::filesystem::path(transfer::kCurl), transfer::Watch{.grace = 5s})
            .fetch_text(server.url("/slow"), {}, 1s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("curl: (28) ")) << text.error();
    EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace palvo_updater
