// Faults found in review: an older signed release is downloaded and handed
// over unattended, so a replayed manifest can put an older build in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/fixture.hpp"
#include "testing/updater_test_support.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater {
namespace {

namespace fs = std::filesystem;

// Both tests feed the updater a signed release 0.1.0, older than the running build, and require
// that it goes no further: the first at the planning of a download, the second at the install. The
// install test swaps the shell and the executable path through UpdaterSeams, so it runs against a
// fake bundle in a temporary home.
manifest::ReleaseManifest older_release(const std::string& digest) {
    manifest::ReleaseManifest m{
        .schema = 1, .version = "0.1.0", .date = "", .notes = "", .artifacts = {}};
    m.artifacts["macos"] = {.file = "Palvo 0.1.0.dmg", .sha256 = digest, .size = 4};
    return m;
}

TEST(ReviewFaults, AnOlderSignedReleaseIsNotOfferedForDownload) {
    palvo_testing::TempHome home;
    status::UpdateState state;
    // The release is remembered as already checked and signed, so its age is the remaining ground
    // for refusing it. The digest only needs the right length, as nothing is downloaded.
    status::remember(state, {.manifest = older_release(std::string(64, 'a')), .is_signed = true});
    // The check calls this release "current"; the download must not take it.
    EXPECT_EQ(status::status_for(older_release(std::string(64, 'a')), std::nullopt, true).state,
              "current");
    EXPECT_FALSE(download::plan_download(state)) << "an older release was planned for download";
}

TEST(ReviewFaults, AnOlderSignedReleaseIsNeverHandedOverUnattended) {
    palvo_testing::TempHome home;
    const fs::path sh_log = home.root() / "sh.log";
    const fs::path fake_sh = home.text_file(
        home.root() / "fake-sh", "#!/bin/sh\necho \"$1\" >> '" + sh_log.string() + "'\n");
    ::chmod(fake_sh.c_str(), 0755);
    home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");

    UpdaterSeams seams = testing_support::offline_seams("/nonexistent/curl");
    seams.programs.sh = fake_sh;
    seams.executable = [bundle = home.home() / "Applications/Palvo.app/Contents/MacOS/palvo"] {
        return std::expected<fs::path, std::string>(bundle);
    };
    status::UpdateState state(std::move(seams));

    const fs::path image = home.text_file(home.tmp_dir() / "Palvo Updates" / "Palvo 0.1.0.dmg", "old!");
    // The digest is taken from the image itself, and its four bytes match the size in the
    // manifest, so a mismatch cannot be what stops the install.
    const std::string digest = transfer::sha256_of(image).value();
    status::UpdateStatus ready = status::status_for(older_release(digest), image, true);
    // The state and message are set by hand to those of a finished download, which takes the test
    // straight to install_update without the download step.
    ready.state = "ready";
    ready.message = digest;

    auto installed = install::install_update(state, ready);
    // Either an error or another kind of handling passes; only HandedOff fails the test.
    ASSERT_TRUE(!installed || installed->handling != install::Handling::HandedOff)
        << "release " << ready.available_version << " replaced running "
        << ready.current_version << " unattended";
}

}  // namespace
}  // namespace palvo_updater
