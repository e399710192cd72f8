// The update commands through the framework: a check and a download against a
// feed of this test on 127.0.0.1 signed by a test key, with their events;
// status, clear and the automatic-check switch; the start-up check; and the
// install with fake programs (the shell only records that it was started).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "testing/command_test_support.hpp"
#include "testing/test_keys.hpp"
#include "updater/prefs.hpp"
#include "updater/transfer.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
namespace status = palvo_updater::status;
using palvo_updater::prefs::UpdatePrefs;
using palvo_updater::testing_support::LoopbackServer;

using palvo_testing::read_text;

std::shared_ptr<update::UpdateState> update_state(CommandHost& h) {
    return h.host->app().state<update::UpdateState>();
}

std::string sha256_text(const fs::path& file) {
    return palvo_updater::transfer::sha256_of(file).value();
}

// A "ready" status naming `file`, stored as a download would store it.
status::UpdateStatus store_ready(CommandHost& h, const fs::path& file, bool is_signed = false,
                                 std::string version = "0.2.0") {
    const std::string digest = fs::is_regular_file(file) ? sha256_text(file) : std::string(64, 'a');
    palvo_updater::manifest::ReleaseManifest manifest{.schema = 1,
                                                      .version = std::move(version),
                                                      .date = "2026-12-01",
                                                      .notes = "Faster",
                                                      .artifacts = {}};
    manifest.artifacts["macos"] = {.file = file.filename().string(),
                                   .sha256 = palvo_updater::testing_keys::upper(digest),
                                   .size = 4};
    status::UpdateStatus ready = status::status_for(manifest, file, is_signed);
    ready.state = "ready";
    ready.message = digest;
    return update::publish(h.host->app(), ready);
}

const std::string kOffline = "curl: (7) Failed to connect to the feed: Connection refused";

// A refusal as the page receives it: the English, the code and its values.
Json said(const std::string& code, std::vector<std::string> args = {}) {
    const palvo_core::Message message{code, std::move(args)};
    return Json{{"message", palvo_core::message::english(message)},
                {"code", message.code},
                {"args", message.args}};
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
        R"({"state":"error","currentVersion":"0.1.3","availableVersion":"","fileName":"","size":0,"sha256":"","notes":"","date":"","path":null,"message":"Could not reach the update server: )" +
            kOffline +
            R"(.","feedUrl":"https://updates.palvo.example/palvo-update.json","signed":false,"artifactKey":"","failure":{"code":"update-unreachable","args":[")" +
            kOffline + R"("]}})");
    EXPECT_EQ(h.host->events("update://status").back().value, published);
    EXPECT_EQ(h.call("update_status").value(), published);

    const auto file = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg", 4);
    const auto ready = store_ready(h, file);
    EXPECT_EQ(h.call("update_status").value(), Json(ready));
    EXPECT_EQ(h.call("update_status").value()["path"], file.string());

    // A failed check remembers no manifest to download.
    EXPECT_EQ(h.call("update_download").error(), said("update-not-checked"));
}

TEST(CommandUpdate, ClearDeletesOnlyTheFileOfTheStoredStatusAndAlwaysEmitsNull) {
    CommandHost h;
    const auto file = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.2.0.dmg", 4);
    const auto other = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.1.9.dmg", 4);
    (void)store_ready(h, file);

    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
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
    EXPECT_TRUE(fs::is_directory(file));

    // A check replaced the ready status: its file stays on disk.
    const auto kept = h.home.file(h.home.tmp_dir() / "Palvo Updates" / "Palvo-0.3.0.dmg", 4);
    (void)store_ready(h, kept);
    ASSERT_TRUE(h.call("update_check"));
    EXPECT_EQ(h.call("update_clear").value(), nullptr);
    EXPECT_TRUE(fs::exists(kept));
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
    EXPECT_TRUE(fs::exists(file));  // the clear skipped the deletion
    EXPECT_EQ(h.call("update_install").error(), said("update-nothing-downloaded"));
}

TEST(CommandUpdate, TheAutomaticCheckSwitchKeepsTheDayAndWritesTheFileForm) {
    CommandHost h;
    const auto file = h.home.config_dir() / "updates.json";

    // A missing file: the defaults, then the switch.
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(read_text(file),
              "{\n  \"updateCheckEnabled\": false,\n  \"lastUpdateCheckDay\": 0\n}");

    // An invalid file counts as the defaults too.
    h.home.text_file(file, "{\"updateCheckEnabled\": 1}");
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), (UpdatePrefs{false, 0}));

    h.home.text_file(file, R"({"lastUpdateCheckDay": -4})");
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", true}}).value(), true);
    EXPECT_EQ(read_text(file),
              "{\n  \"updateCheckEnabled\": true,\n  \"lastUpdateCheckDay\": -4\n}");

    // What bootstrap reports follows the file.
    EXPECT_EQ(h.call("bootstrap").value()["updateCheckEnabled"], true);
    EXPECT_EQ(h.call("set_update_check_enabled", {{"enabled", false}}).value(), false);
    EXPECT_EQ(h.call("bootstrap").value()["updateCheckEnabled"], false);

    // A folder in the file's place reads as the defaults; writing over it fails with the system's
    // text.
    fs::remove(file);
    h.home.dir(file);
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), UpdatePrefs{});
    auto refused = h.call("set_update_check_enabled", {{"enabled", true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), failed("Is a directory (os error 21)"));
}

TEST(CommandUpdate, TheSwitchFailsWithTheTextOfAFolderThatCannotBeMade) {
    CommandHost h;
    // A file where the configuration folder should be.
    fs::remove_all(h.home.config_dir());
    h.home.text_file(h.home.config_dir(), "not a folder");
    auto refused = h.call("set_update_check_enabled", {{"enabled", false}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), failed("Not a directory (os error 20)"));
}

// A release feed on 127.0.0.1 signed by a test key: the manifest names
// "Palvo 0.2.0.dmg" of `body`'s size and digest; the file itself is served
// from `served` (the body unless a test tampers with it), in pieces.
class SignedFeed {
  public:
    explicit SignedFeed(std::string body, std::optional<std::string> served = std::nullopt,
                        std::optional<std::uint64_t> size = std::nullopt)
        : body_(std::move(body)), server_({}) {
        const std::string manifest = manifest_for(*this, size.value_or(body_.size()));
        server_.set_file("/feed/palvo-update.json", manifest);
        server_.set_file("/feed/palvo-update.sig", keys_.sign_base64(manifest));
        server_.set_file("/feed/Palvo%200.2.0.dmg", served.value_or(body_));
        server_.pace("/feed/Palvo%200.2.0.dmg",
                     {.piece = 16 * 1024, .pause = std::chrono::milliseconds(40)});
    }

    // The seams of a host that reads this feed with the real curl.
    MakeSeams seams() const {
        return [key = keys_.public_hex()](const palvo_testing::TempHome&) {
            auto seams =
                palvo_updater::testing_support::offline_seams(palvo_updater::transfer::kCurl, key);
            return seams;
        };
    }
    [[nodiscard]] std::string url() const { return server_.url("/feed/palvo-update.json"); }
    [[nodiscard]] std::string digest() const { return digest_; }
    LoopbackServer& server() { return server_; }

  private:
    static std::string manifest_for(SignedFeed& feed, std::uint64_t size) {
        palvo_testing::TempHome scratch;
        const auto file = scratch.text_file("body", feed.body_);
        feed.digest_ = sha256_text(file);
        return R"({"schema": 1, "version": "0.2.0", "date": "2026-12-01", "notes": "Faster", "artifacts": {"macos": )"
               R"({"file": "Palvo 0.2.0.dmg", "sha256": ")" +
               palvo_updater::testing_keys::upper(feed.digest_) + R"(", "size": )" +
               std::to_string(size) + "}}}";
    }

    std::string body_;
    std::string digest_;
    palvo_updater::testing_keys::KeyPair keys_;
    LoopbackServer server_;
};

std::vector<Json> payloads(CommandHost& h, std::string_view event) {
    std::vector<Json> out;
    for (const auto& e : h.host->events(event)) out.push_back(e.value);
    return out;
}

TEST(CommandUpdate, ASignedReleaseIsCheckedDownloadedAndVerified) {
    const std::string body(200 * 1024, 'p');
    SignedFeed feed(body);
    CommandHost h(default_fixture(), feed.seams());
    palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());

    auto checked = h.call("update_check");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["downloadReady"], true);
    EXPECT_EQ((*checked)["status"]["state"], "available");
    EXPECT_EQ((*checked)["status"]["signed"], true);
    EXPECT_EQ((*checked)["status"]["feedUrl"], feed.url());

    // A second download while the first runs is refused at once.
    const auto first = h.host->invoke("update_download");
    ASSERT_TRUE(h.host->wait_until([](const auto& records) {
        for (const auto& r : records) {
            if (r.name == "update://progress") return true;
        }
        return false;
    }));
    EXPECT_EQ(h.call("update_download").error(), said("update-already-downloading"));
    EXPECT_EQ(h.call("update_download").error()["message"],
              "An update is already downloading. Wait until it has finished.");
    const auto reply = h.host->wait_reply(first, "main", 60s);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << reply->value;
    const Json& ready = reply->value;

    const fs::path target = h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg";
    EXPECT_EQ(ready["state"], "ready");
    EXPECT_EQ(ready["path"], target.string());
    EXPECT_EQ(ready["message"], feed.digest());
    EXPECT_EQ(ready["sha256"], palvo_updater::testing_keys::upper(feed.digest()));
    EXPECT_EQ(ready["signed"], true);
    EXPECT_EQ(read_text(target), body);
    // The answer is the last status event and the stored status.
    EXPECT_EQ(payloads(h, "update://status").back(), ready);
    EXPECT_EQ(h.call("update_status").value(), ready);
    struct stat folder {};
    ASSERT_EQ(::stat(target.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    const auto progress = payloads(h, "update://progress");
    ASSERT_GE(progress.size(), 3u);
    const std::uint64_t total = body.size();
    EXPECT_EQ(progress.front(),
              (Json{{"downloaded", 0}, {"total", total}, {"state", "downloading"}}));
    EXPECT_EQ(progress.back(),
              (Json{{"downloaded", total}, {"total", total}, {"state", "verifying"}}));
    std::uint64_t last = 0;
    std::size_t growing = 0;
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["state"], "downloading");
        EXPECT_GT(progress[i]["downloaded"].get<std::uint64_t>(), last);
        last = progress[i]["downloaded"].get<std::uint64_t>();
        ++growing;
    }
    EXPECT_GE(growing, 1u);  // the file's growth was reported while it arrived
}

TEST(CommandUpdate, AWrongSizeOrATamperedFileIsDiscarded) {
    struct Case {
        const char* name;
        std::optional<std::string> served;
        std::optional<std::uint64_t> size;
        std::function<Json(const SignedFeed&)> refusal;
    };
    const std::string body = "release";
    const Case cases[] = {
        {"a file shorter than the manifest says", std::nullopt, body.size() + 1,
         [&](const SignedFeed&) {
             return said("update-size-mismatch", {"8", "7"});
         }},
        {"a file of the right size but other bytes", std::string("RELEASE"), std::nullopt,
         [&](const SignedFeed& feed) {
             palvo_testing::TempHome scratch;
             return said("update-digest-mismatch",
                         {palvo_updater::testing_keys::upper(feed.digest()),
                          sha256_text(scratch.text_file("t", "RELEASE"))});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignedFeed feed(body, c.served, c.size);
        CommandHost h(default_fixture(), feed.seams());
        palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());
        auto checked = h.call("update_check");
        ASSERT_TRUE(checked);
        const Json available = (*checked)["status"];

        EXPECT_EQ(h.call("update_download").error(), c.refusal(feed));
        EXPECT_FALSE(fs::exists(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg"));
        EXPECT_EQ(h.call("update_status").value(), available);
        EXPECT_EQ(payloads(h, "update://status").back(), available);
        const bool size_failed = c.size.has_value();
        EXPECT_EQ(payloads(h, "update://progress").back()["state"],
                  size_failed ? "downloading" : "verifying");
    }
}

TEST(CommandUpdate, TheStartUpCheckRunsWhenTheDayHasComeAndRecordsIt) {
    SignedFeed feed("release");
    const std::chrono::system_clock::time_point epoch;
    const auto today = epoch + std::chrono::days(20'440) + std::chrono::hours(23);
    CommandHost h(default_fixture(), [&](const palvo_testing::TempHome& home) {
        auto seams = feed.seams()(home);
        seams.now = [today] { return today; };
        return seams;
    });
    palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());

    // Disabled: nothing is fetched, nothing recorded.
    ASSERT_TRUE(palvo_updater::prefs::save_prefs({false, 3}));
    update::spawn_startup_check(h.host->app());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(feed.server().requested().empty());
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), (UpdatePrefs{false, 3}));

    // Checked yesterday: due today, recorded before the check.
    ASSERT_TRUE(palvo_updater::prefs::save_prefs({true, 20'439}));
    update::spawn_startup_check(h.host->app());
    ASSERT_TRUE(h.host->wait_until([](const auto& records) {
        for (const auto& r : records) {
            if (r.name == "update://status") return true;
        }
        return false;
    }));
    EXPECT_EQ(payloads(h, "update://status").back()["state"], "available");
    EXPECT_EQ(palvo_updater::prefs::load_prefs(), (UpdatePrefs{true, 20'440}));
    EXPECT_EQ(feed.server().requested().size(), 2u);  // the manifest and its signature
}

// The start-up check and the interface's automatic check follow one daily
// rule: two starts on one day ask the feed once between them, whichever of
// the two checks comes first; the next day asks again.
TEST(CommandUpdate, TwoStartsOnOneDayAskTheFeedOnce) {
    SignedFeed feed("release");
    std::int64_t day = 20'440;
    const MakeSeams seams = [&](const palvo_testing::TempHome& home) {
        auto made = feed.seams()(home);
        made.now = [&day] {
            return std::chrono::system_clock::time_point{} + std::chrono::days(day) + 9h;
        };
        return made;
    };
    palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());
    const auto asked = [&feed] {
        return feed.server().requested().size() / 2;
    };  // manifest, signature
    const auto status_arrived = [](const auto& records) {
        for (const auto& r : records) {
            if (r.name == "update://status") return true;
        }
        return false;
    };
    std::string recorded;  // updates.json as a start leaves it

    {  // The first start: the start-up check asks; the interface's check 1.2 s later does not.
        CommandHost h(default_fixture(), seams);
        update::spawn_startup_check(h.host->app());
        ASSERT_TRUE(h.host->wait_until(status_arrived));
        const Json published = payloads(h, "update://status").back();
        EXPECT_EQ(published["state"], "available");
        EXPECT_EQ(h.call("update_auto_check").value(), published);
        EXPECT_EQ(asked(), 1u);
        recorded = read_text(palvo_updater::prefs::prefs_path());
    }
    {  // A second start the same day: neither asks, and nothing is known yet.
        CommandHost h(default_fixture(), seams);
        h.home.text_file(palvo_updater::prefs::prefs_path(), recorded);
        update::spawn_startup_check(h.host->app());
        EXPECT_EQ(h.call("update_auto_check").value(), Json(nullptr));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(h.call("update_auto_check").value(), Json(nullptr));
        EXPECT_EQ(asked(), 1u);
    }
    {  // The next day, the interface's check comes first: it asks, the start-up check does not.
        ++day;
        CommandHost h(default_fixture(), seams);
        h.home.text_file(palvo_updater::prefs::prefs_path(), recorded);
        EXPECT_EQ(h.call("update_auto_check").value()["state"], "available");
        update::spawn_startup_check(h.host->app());
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(asked(), 2u);
        EXPECT_EQ(palvo_updater::prefs::load_prefs(), (UpdatePrefs{true, day}));
    }
}

// An installed program at <home>/Applications/Palvo.app whose install runs
// fake programs: `sh` records its arguments and a copy of the script it got,
// `open` records its argument.
class InstallStage {
  public:
    explicit InstallStage(std::string executable = {}) : executable_(std::move(executable)) {}

    MakeSeams seams() {
        return [this](const palvo_testing::TempHome& home) {
            auto seams = offline_seams(home);
            const fs::path bin = home.root() / "fake-bin";
            sh_log = home.root() / "sh.log";
            open_log = home.root() / "open.log";
            seams.programs.sh =
                palvo_testing::write_script(bin, "sh",
                                            "printf '%s\\n' \"$@\" >> '" + sh_log.string() +
                                                "'; cp \"$1\" '" + sh_log.string() + ".script'");
            seams.programs.open = palvo_testing::write_script(
                bin, "open", "printf '%s\\n' \"$@\" >> '" + open_log.string() + "'");
            const fs::path executable =
                executable_.empty()
                    ? home.home() / "Applications" / "Palvo.app" / "Contents" / "MacOS" / "palvo"
                    : fs::path(executable_);
            seams.executable = [executable] {
                return std::expected<fs::path, std::string>(executable);
            };
            return seams;
        };
    }

    // Waits until the fake shell has recorded its start.
    bool wait_started() {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(sh_log.string() + ".script")) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    fs::path sh_log;
    fs::path open_log;

  private:
    std::string executable_;
};

TEST(CommandUpdate, InstallNeedsAVerifiedDownload) {
    InstallStage stage;
    CommandHost h(default_fixture(), stage.seams());
    EXPECT_EQ(h.call("update_install").error(), said("update-nothing-downloaded"));
    // An "available" status names no file.
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "0.2.0", .date = "", .notes = "", .artifacts = {}};
    manifest.artifacts["macos"] = {.file = "Palvo.dmg", .sha256 = std::string(64, 'a'), .size = 4};
    (void)update::publish(h.host->app(), status::status_for(manifest, std::nullopt, true));
    EXPECT_EQ(h.call("update_install").error(), said("update-nothing-downloaded"));

    // A file changed after its check is refused before anything is started.
    h.home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");
    const auto image = h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo.dmg", "good");
    const auto ready = store_ready(h, image, true);
    h.home.text_file(image, "evil");
    EXPECT_EQ(h.call("update_install").error(), said("update-changed", {ready.sha256}));
    EXPECT_EQ(h.call("update_install").error()["message"],
              "The downloaded update has changed since it was verified (SHA256 " + ready.sha256 +
                  "). Download it again.");
    EXPECT_FALSE(fs::exists(stage.sh_log));
    EXPECT_FALSE(fs::exists(stage.open_log));
    EXPECT_FALSE(h.host->wait_exit(100ms));
}

TEST(CommandUpdate, ASignedDownloadIsHandedOverAndTheProgramEnds) {
    InstallStage stage;
    CommandHost h(default_fixture(), stage.seams());
    h.home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");
    const fs::path folder = h.home.tmp_dir() / "Palvo Updates";
    const auto image = h.home.text_file(folder / "Palvo 0.2.0.dmg", "good");
    h.home.text_file(folder / "Palvo-update.sh", "echo leftover\n");
    (void)store_ready(h, image, true);

    const auto answered_at = std::chrono::steady_clock::now();
    EXPECT_EQ(h.call("update_install").value(), image.string());
    // Until the program has ended, a second request starts nothing.
    EXPECT_EQ(h.call("update_install").error(), said("update-install-pending"));
    ASSERT_TRUE(stage.wait_started());
    EXPECT_EQ(read_text(stage.sh_log), (folder / "Palvo-update.sh").string() + "\n");
    const std::string script = read_text(stage.sh_log.string() + ".script");
    EXPECT_NE(
        script.find("\nbundle='" + (h.home.home() / "Applications" / "Palvo.app").string() + "'\n"),
        std::string::npos)
        << script;
    EXPECT_NE(script.find("\nimage='" + image.string() + "'\n"), std::string::npos);
    EXPECT_NE(script.find("\nlog='" + (folder / "handoff.log").string() + "'\n"),
              std::string::npos);
    EXPECT_NE(script.find("\npid='" + std::to_string(::getpid()) + "'\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(stage.open_log));

    ASSERT_EQ(h.host->wait_exit(60s), 0);  // a hang guard, not a measure
    EXPECT_GE(std::chrono::steady_clock::now() - answered_at, 600ms);
}

TEST(CommandUpdate, AnUnsignedDownloadOrAProgramOutsideABundleIsOpenedForTheUser) {
    struct Case {
        const char* name;
        std::string executable;
        bool is_signed;
    };
    const Case cases[] = {
        {"an unsigned release from a bundle", "", false},
        {"a signed release outside a bundle", "/opt/palvo/bin/palvo", true},
        {"a folder named contents in lower case", "/Applications/Palvo.app/contents/MacOS/palvo",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallStage stage(c.executable);
        CommandHost h(default_fixture(), stage.seams());
        h.home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");
        const auto image =
            h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg", "good");
        (void)store_ready(h, image, c.is_signed);

        EXPECT_EQ(h.call("update_install").value(), image.string());
        EXPECT_EQ(read_text(stage.open_log), image.string() + "\n");
        EXPECT_FALSE(fs::exists(stage.sh_log));
        EXPECT_FALSE(fs::exists(h.home.tmp_dir() / "Palvo Updates" / "Palvo-update.sh"));
        EXPECT_FALSE(h.host->wait_exit(900ms));  // the program keeps running
        EXPECT_EQ(h.call("update_status").value()["state"], "ready");
        // Opened, not installed: a later request may open it again.
        EXPECT_TRUE(h.call("update_install"));
    }
}

TEST(CommandUpdate, AnImageThatOpenCannotOpenFailsTheInstall) {
    InstallStage stage;
    CommandHost h(default_fixture(), [&](const palvo_testing::TempHome& home) {
        auto seams = stage.seams()(home);
        seams.programs.open = palvo_testing::write_script(
            home.root() / "failing-bin", "open", "echo 'The disk image is damaged.' >&2; exit 1");
        return seams;
    });
    const auto image =
        h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg", "good");
    (void)store_ready(h, image, false);
    EXPECT_EQ(h.call("update_install").error(),
              said("update-not-opened", {"open failed (exit 1): The disk image is damaged."}));
    EXPECT_EQ(h.call("update_status").value()["state"], "ready");
    EXPECT_FALSE(h.host->wait_exit(100ms));
}

TEST(CommandUpdate, AReleaseNoNewerThanTheRunningOneIsNeitherDownloadedNorInstalled) {
    // A replayed older signed manifest, remembered by a later check while the
    // page still offers the newer release, or a status naming such a release.
    for (const std::string version : {"0.1.0", "0.1.3"}) {
        for (const bool is_signed : {true, false}) {
            SCOPED_TRACE(version + (is_signed ? " signed" : " unsigned"));
            InstallStage stage;
            CommandHost h(default_fixture(), stage.seams());
            h.home.text_file("Applications/Palvo.app/Contents/MacOS/palvo", "program");
            const Json refused = said("update-not-newer", {version, "0.1.3"});
            const auto image = h.home.text_file(
                h.home.tmp_dir() / "Palvo Updates" / ("Palvo " + version + ".dmg"), "old!");

            palvo_updater::manifest::ReleaseManifest manifest{
                .schema = 1, .version = version, .date = "", .notes = "", .artifacts = {}};
            manifest.artifacts["macos"] = {
                .file = image.filename().string(), .sha256 = sha256_text(image), .size = 4};
            status::remember(*update_state(h), {.manifest = manifest, .is_signed = is_signed});
            EXPECT_EQ(h.call("update_download").error(), refused);

            (void)store_ready(h, image, is_signed, version);
            EXPECT_EQ(h.call("update_install").error(), refused);
            EXPECT_FALSE(fs::exists(stage.sh_log));
            EXPECT_FALSE(fs::exists(stage.open_log));
            EXPECT_FALSE(fs::exists(h.home.tmp_dir() / "Palvo Updates" / "Palvo-update.sh"));
            EXPECT_FALSE(h.host->wait_exit(100ms));
            // The refusal leaves no install pending.
            EXPECT_EQ(h.call("update_install").error(), refused);
        }
    }
}

TEST(CommandUpdate, ABundleThatCannotBeReplacedIsRefusedWithItsFolder) {
    InstallStage stage("/nonexistent/Apps/Palvo.app/Contents/MacOS/palvo");
    CommandHost h(default_fixture(), stage.seams());
    const auto image = h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo.dmg", "good");
    (void)store_ready(h, image, true);
    EXPECT_EQ(h.call("update_install").error(),
              said("update-cannot-replace", {"/nonexistent/Apps"}));
    EXPECT_EQ(h.call("update_install").error()["message"],
              "Palvo cannot replace itself in /nonexistent/Apps. Open the downloaded installer to "
              "update by hand.");
    EXPECT_FALSE(fs::exists(h.home.tmp_dir() / "Palvo Updates" / "Palvo-update.sh"));
    EXPECT_FALSE(fs::exists(stage.sh_log));
    // The refusal leaves the way open for another try.
    EXPECT_NE(h.call("update_install").error()["code"], "update-install-pending");
}

// A release whose file is neither a disk image nor a zip is never fetched,
// and a stored status naming such a file is never opened: an unsigned
// "Palvo 9.0.0.command" would run in a terminal at once.
TEST(CommandUpdate, AFileThatIsNoDiskImageOrZipIsNeitherFetchedNorOpened) {
    InstallStage stage;
    CommandHost h(default_fixture(), stage.seams());
    const auto image =
        h.home.text_file(h.home.tmp_dir() / "Palvo Updates" / "Palvo 9.0.0.command", "echo hi");
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "9.0.0", .date = "", .notes = "", .artifacts = {}};
    manifest.artifacts["macos"] = {
        .file = image.filename().string(), .sha256 = sha256_text(image), .size = 7};
    status::remember(*update_state(h), {.manifest = manifest, .is_signed = false});
    const Json refused = said("update-not-installable", {"Palvo 9.0.0.command"});
    EXPECT_EQ(refused["message"], palvo_updater::manifest::not_installable("Palvo 9.0.0.command"));
    EXPECT_EQ(h.call("update_download").error(), refused);

    (void)store_ready(h, image, false, "9.0.0");
    EXPECT_EQ(h.call("update_install").error(), refused);
    EXPECT_FALSE(fs::exists(stage.open_log));
}

// Each refusal of a download or an install reaches the page as its code with
// its values, and keeps its English for the logs.
TEST(CommandUpdate, TheRefusalsOfDownloadAndInstallReachThePageAsCodesWithValues) {
    using palvo_updater::manifest::Artifact;
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        std::optional<std::string> remembered;  // the version of the release a check found
        std::map<std::string, Artifact> artifacts;
        const char* command;
        Json refusal;
        const char* english;
    };
    const Case cases[] = {
        {"a download before any check",
         std::nullopt,
         {},
         "update_download",
         said("update-not-checked"),
         "Run a check for updates first."},
        {"a download of a release with no file for this computer",
         "0.2.0",
         {{"linux", {"p.tar", digest, 3}}},
         "update_download",
         said("update-no-file", {"0.2.0"}),
         "Release 0.2.0 has no artifact for this platform."},
        {"a download of a file of no stated size",
         "0.2.0",
         {{"macos", {"Palvo 0.2.0.dmg", digest, 0}}},
         "update_download",
         said("update-no-size", {"0.2.0"}),
         "Release 0.2.0 does not give the size of its file."},
        {"a download of an older release",
         "0.1.0",
         {{"macos", {"Palvo 0.1.0.dmg", digest, 4}}},
         "update_download",
         said("update-not-newer", {"0.1.0", "0.1.3"}),
         "Release 0.1.0 is not newer than this version (0.1.3)."},
        {"an install with nothing downloaded",
         "0.2.0",
         {{"macos", {"Palvo 0.2.0.dmg", digest, 4}}},
         "update_install",
         said("update-nothing-downloaded"),
         "Download and verify an update first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandHost h;
        if (c.remembered) {
            status::remember(*update_state(h), {.manifest = {.schema = 1,
                                                             .version = *c.remembered,
                                                             .date = "",
                                                             .notes = "",
                                                             .artifacts = c.artifacts},
                                                .is_signed = true});
        }
        const auto refused = h.call(c.command);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        EXPECT_EQ(refused.error()["message"], c.english);
    }
}

// The sizes of a download that does not fit go to the page as numbers, for it
// to write in its own units.
TEST(CommandUpdate, ADownloadThatDoesNotFitSaysTheSizesAsNumbers) {
    CommandHost h;
    palvo_updater::manifest::ReleaseManifest manifest{
        .schema = 1, .version = "0.2.0", .date = "", .notes = "", .artifacts = {}};
    manifest.artifacts["macos"] = {
        .file = "Palvo 0.2.0.dmg", .sha256 = std::string(64, 'a'), .size = std::uint64_t{1} << 62};
    status::remember(*update_state(h), {.manifest = manifest, .is_signed = true});
    const auto refused = h.call("update_download");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["code"], "update-no-room");
    const Json& args = refused.error()["args"];
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "4611686018427387904");
    EXPECT_EQ(args[1], (h.home.tmp_dir() / "Palvo Updates").string());
    EXPECT_LT(std::stoull(args[2].get<std::string>()), std::uint64_t{1} << 62);
    EXPECT_FALSE(fs::exists(h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg"));
}

// curl's own words are only the value of a failed download: the code says
// the sentence, and the English stays curl's words as they came.
TEST(CommandUpdate, CurlsWordsAreOnlyTheValueOfAFailedDownload) {
    // Larger than the server's answer of 404, which curl then reports.
    SignedFeed feed(std::string(1000, 'p'));
    CommandHost h(default_fixture(), feed.seams());
    palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());
    ASSERT_TRUE(h.call("update_check"));
    // The file's address now leads nowhere on the server.
    palvo_testing::EnvOverride moved("PALVO_UPDATE_URL",
                                     feed.server().url("/gone/palvo-update.json"));
    const auto refused = h.call("update_download");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["code"], "update-download-failed");
    ASSERT_EQ(refused.error()["args"].size(), 1u);
    const std::string words = refused.error()["args"][0];
    EXPECT_TRUE(words.starts_with("curl: (22) ")) << words;
    EXPECT_NE(words.find("404"), std::string::npos) << words;
    EXPECT_EQ(refused.error()["message"], words);
}

// Waits until the download has written part of its file.
bool wait_for_bytes(CommandHost& h) {
    return h.host->wait_until(
        [](const auto& records) {
            for (const auto& r : records) {
                if (r.name == "update://progress" && r.value["downloaded"].template get<int>() > 0)
                    return true;
            }
            return false;
        },
        30s);
}

// Discard, or a new check, while a slow download runs: curl is ended, its
// partial file removed before the answer, and nothing lands afterwards.
TEST(CommandUpdate, DiscardOrANewCheckStopsASlowDownloadAndLeavesNoFile) {
    for (const std::string stop : {"update_clear", "update_check"}) {
        SCOPED_TRACE(stop);
        SignedFeed feed(std::string(4 * 1024 * 1024, 'p'));  // 16 KiB per 40 ms: over ten seconds
        CommandHost h(default_fixture(), feed.seams());
        palvo_testing::EnvOverride url("PALVO_UPDATE_URL", feed.url());
        ASSERT_TRUE(h.call("update_check"));
        const fs::path target = h.home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg";

        const auto download = h.host->invoke("update_download");
        ASSERT_TRUE(wait_for_bytes(h));
        ASSERT_TRUE(fs::exists(target));
        ASSERT_TRUE(h.call(stop));
        // A stop that let the download run its course would see it succeed:
        // the answer below says it was cut short, however long either took.
        const auto reply = h.host->wait_reply(download, "main", 60s);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, said("update-download-cancelled"));
        // The page knows a stopped download by this English.
        EXPECT_EQ(reply->value["message"], "The download was cancelled.");
        EXPECT_FALSE(fs::exists(target));
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fs::exists(target)) << "curl wrote on after it was stopped";
        EXPECT_EQ(h.call("update_status").value().is_null(), stop == "update_clear");
        // The slot is free again.
        EXPECT_FALSE(update_state(h)->downloading.load());
    }
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
