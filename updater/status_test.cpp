// Status records, their JSON, and the state they are kept in.
#include "updater/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "testing/fixture.hpp"

namespace palvo_updater::status {
namespace {

using manifest::Artifact;

// Checks the status records, their exact JSON and the behaviour of UpdateState under poisoned
// locks, competing threads and clearing. The manifests come from one small builder that can leave
// out the macOS artifact but keeps a Linux one, so that a missing platform differs from an empty
// list. Events are collected by a Recorder passed as the Emit callback. The expected texts assume
// a build of version 0.1.3 for macOS and the default feed address.
ReleaseManifest release(std::string version, bool with_mac) {
    ReleaseManifest m{.schema = 1,
                      .version = std::move(version),
                      .date = "2026-12-01",
                      .notes = "Notes",
                      .artifacts = {}};
    m.artifacts["linux"] = Artifact{"Palvo.tar", std::string(64, 'b'), 9};
    if (with_mac) m.artifacts["macos"] = Artifact{"Palvo-0.2.0.dmg", std::string(64, 'A'), 1234};
    return m;
}

TEST(Status, StateAndFieldsFollowTheManifest) {
    // The same version as the build: nothing to offer, yet the artifact's fields are filled.
    const auto same = status_for(release("0.1.3", true), std::nullopt, true);
    EXPECT_EQ(same.state, "current");
    EXPECT_EQ(same.file_name, "Palvo-0.2.0.dmg");
    EXPECT_EQ(same.size, 1234u);
    EXPECT_EQ(same.sha256, std::string(64, 'A'));
    EXPECT_EQ(same.artifact_key, "macos");
    EXPECT_TRUE(same.is_signed);

    const auto available = status_for(release("0.2.0", true), std::nullopt, false);
    EXPECT_EQ(available.state, "available");
    EXPECT_TRUE(outcome_of(available).download_ready);

    // The leading space is ignored when versions are compared, so this counts as newer than 0.1.3,
    // but it is kept in the record. That is why the expected message has two spaces after
    // "Release".
    const auto missing = status_for(release(" 0.2.0", false), std::nullopt, false);
    EXPECT_EQ(
        Json(outcome_of(missing)).dump(),
        R"({"status":{"state":"unavailable","currentVersion":"0.1.3","availableVersion":" 0.2.0","fileName":"",)"
        R"("size":0,"sha256":"","notes":"Notes","date":"2026-12-01","path":null,)"
        R"("message":"Release  0.2.0 has no artifact for this platform (macos).",)"
        R"("feedUrl":"https://updates.palvo.example/palvo-update.json","signed":false,"artifactKey":"",)"
        R"("failure":{"code":"update-no-artifact","args":[" 0.2.0","macos"]}},)"
        R"("downloadReady":false})");

    // Older and without a macOS file: the version decides first, so there is no "unavailable" and
    // no message.
    const auto older = status_for(release("0.1.2", false), std::nullopt, false);
    EXPECT_EQ(older.state, "current");
    EXPECT_EQ(older.message, "");

    // The byte FF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD. JSON text could
    // not carry the raw byte.
    const auto downloaded =
        status_for(release("0.2.0", true), std::filesystem::path("/tmp/P\xFF.dmg"), false);
    EXPECT_EQ(Json(downloaded)["path"], "/tmp/P\xEF\xBF\xBD.dmg");
}

TEST(Status, ErrorStatusAndProgressKeepTheirKeyOrder) {
    EXPECT_EQ(
        Json(error_status(palvo_core::message::make("failed", "Boom."))).dump(),
        R"({"state":"error","currentVersion":"0.1.3","availableVersion":"","fileName":"","size":0,"sha256":"",)"
        R"("notes":"","date":"","path":null,"message":"Boom.",)"
        R"("feedUrl":"https://updates.palvo.example/palvo-update.json","signed":false,"artifactKey":"",)"
        R"("failure":{"code":"failed","args":["Boom."]}})");
    // The largest 64-bit value, 2^64 - 1, has to come out digit for digit; passing through a
    // double or a signed integer would change it.
    EXPECT_EQ(Json(UpdateProgress{18446744073709551615ULL, 0, "downloading"}).dump(),
              R"({"downloaded":18446744073709551615,"total":0,"state":"downloading"})");
}

// The callback holds a pointer to its Recorder, which must therefore stay in place and outlive it.
// The vector has no lock, so events have to come from one thread.
struct Recorder {
    std::vector<std::pair<std::string, Json>> events;
    Emit emit() {
        return [this](std::string_view event, const Json& payload) {
            events.emplace_back(event, payload);
        };
    }
};

TEST(Status, PublishStoresThenEmitsAndAPoisonedLockTakesNoStore) {
    UpdateState state;
    Recorder recorder;
    const auto first =
        publish(state, recorder.emit(), error_status(palvo_core::message::make("failed", "one")));
    EXPECT_EQ(stored_status(state), first);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].first, "update://status");
    EXPECT_EQ(recorder.events[0].second, Json(first));

    // The exception leaves the block while the guard is alive, and that is what poisons the lock.
    EXPECT_THROW(
        {
            auto held = state.status.lock();
            throw std::runtime_error("broken");
        },
        std::runtime_error);
    // Publishing still returns and emits the new status. Reading then gives none, not even the
    // first status that was stored before the lock broke.
    const auto second =
        publish(state, recorder.emit(), error_status(palvo_core::message::make("failed", "two")));
    EXPECT_EQ(second.message, "two");
    EXPECT_EQ(recorder.events.back().second, Json(second));
    EXPECT_EQ(stored_status(state), std::nullopt);

    // The release has a lock of its own, so it still takes this store although the status lock is
    // poisoned.
    remember(state, {release("0.2.0", true), true});
    EXPECT_THROW(
        {
            auto held = state.release.lock();
            throw std::runtime_error("broken");
        },
        std::runtime_error);
    remember(state, {release("0.3.0", true), false});
    EXPECT_EQ(remembered_release(state), std::nullopt);
}

TEST(Status, ARememberedManifestNeverMeetsAnotherChecksFlag) {
    // Two checks store at the same time, one signed and one not; every reader
    // must see one check's manifest with that same check's flag.
    UpdateState state;
    const RememberedRelease signed_release{release("0.2.0", true), true};
    const RememberedRelease unsigned_release{release("0.3.0", true), false};
    // Atomic because the writers read it while this thread sets it.
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread a([&] {
        while (!stop) remember(state, signed_release);
    });
    std::thread b([&] {
        while (!stop) remember(state, unsigned_release);
    });
    for (int i = 0; i < 20000; ++i) {
        // Empty until one of the writers has stored for the first time; such a read proves nothing
        // and is skipped.
        if (const auto seen = remembered_release(state)) {
            // Version 0.2.0 goes with true and 0.3.0 with false, so the two sides differ exactly
            // when a manifest is paired with the other check's flag.
            if ((seen->manifest.version == "0.2.0") != seen->is_signed) ++mixed;
        }
    }
    // Must come before the joins, since the writers loop until they see it.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(mixed, 0);
}

TEST(Status, ClearDeletesTheNamedFileOnceAndEmitsNull) {
    palvo_testing::TempHome home;
    const auto file = home.file(home.tmp_dir() / "Palvo Updates" / "Palvo-0.2.0.dmg", 3);
    const auto folder = file.parent_path();

    UpdateState state;
    Recorder recorder;
    // status_for calls this "available" even with a path; "ready" is set by hand, as for a
    // finished download.
    auto ready = status_for(release("0.2.0", true), file, false);
    ready.state = "ready";
    (void)publish(state, recorder.emit(), ready);
    clear_status(state, recorder.emit());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Just the file goes; its folder stays for later downloads.
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_EQ(stored_status(state), std::nullopt);
    EXPECT_EQ(recorder.events.back().second, nullptr);
    // Nothing is stored any more, so no file is touched, but null is emitted again. The three
    // events are one from publish and one from each clear.
    clear_status(state, recorder.emit());
    EXPECT_EQ(recorder.events.size(), 3u);
}

}  // namespace
}  // namespace palvo_updater::status
