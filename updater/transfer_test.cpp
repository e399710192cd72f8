// Transfers with fake curl scripts: the arguments curl gets, every way it can
// end, the deadline, text fetches, digests and the private update folder.
#include "updater/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "testing/fixture.hpp"
#include "testing/updater_test_support.hpp"

namespace palvo_updater::transfer {
namespace {

using namespace std::chrono_literals;

using palvo_testing::read_text;

using palvo_core::message::english;
using palvo_core::message::make;
using palvo_testing::TempHome;
using palvo_testing::write_script;
using testing_support::LargestFileSeen;

const std::function<void()> kNoTick = [] {};

std::vector<std::filesystem::path> listing(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path());
    return out;
}

// A fake curl whose standard output is what it fetched.
Transfers fake(const TempHome& home, std::string_view body, Watch watch = {}) {
    return Transfers(write_script(home.root() / "bin", "curl", body), watch);
}

TEST(Transfer, CurlGetsExactlyItsArguments) {
    TempHome home;
    const auto log = home.root() / "argv";
    const auto curl = fake(home, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                     log.string() + "'\nprintf 'body'\n");
    const auto target = home.tmp_dir() / "Palvo Updates" / "Palvo 0.2.0.dmg";
    ASSERT_TRUE(curl.download("https://feed.test/Palvo%200.2.0.dmg", target, 600s, kNoTick, {}));
    EXPECT_EQ(read_text(log),
              "--fail\n--silent\n--show-error\n--location\n--max-time\n600\n--output\n-\n"
              "https://feed.test/Palvo%200.2.0.dmg\n");
    EXPECT_EQ(read_text(target), "body");

    // A size limit reaches curl too.
    ASSERT_TRUE(
        curl.download("https://feed.test/x.dmg", target, 600s, kNoTick, {.max_bytes = 1500}));
    EXPECT_EQ(read_text(log),
              "--fail\n--silent\n--show-error\n--location\n--max-time\n600\n--max-filesize\n"
              "1500\n--output\n-\nhttps://feed.test/x.dmg\n");
}

TEST(Transfer, EveryEndingBecomesOneMessage) {
    TempHome home;
    const auto target = home.tmp_dir() / "out.bin";
    // curl's own words are the value; a code of ours says the rest.
    const std::vector<std::pair<std::string, palvo_core::Message>> cases = {
        {"printf '  curl: (22) The requested URL returned error: 404\\n\\n' >&2; exit 22",
         make("update-download-failed", "curl: (22) The requested URL returned error: 404")},
        {"kill -KILL $$", make("update-download-exit", "-1")},
        {"exit 7", make("update-download-exit", "7")},
        {"printf ' \\n\\t ' >&2; exit 6", make("update-download-exit", "6")},
        {"printf 'bad \\377\\376 bytes' >&2; exit 35", make("update-download-exit", "35")},
        {"printf 'part'; echo 'curl: (18) transfer closed' >&2; exit 18",
         make("update-download-failed", "curl: (18) transfer closed")},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        std::filesystem::remove_all(target);
        EXPECT_EQ(fake(home, body).download("https://feed.test/x", target, 20s, kNoTick, {}),
                  std::unexpected(message));
    }
    // What curl wrote before it failed is gone with the failure.
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Output past the limit (a server that streams without end, with no size for
// curl to refuse) never reaches the disk: the transfer ends before the piece
// that would pass the limit is written, and what was written goes.
TEST(Transfer, OutputPastItsLimitIsNeverWritten) {
    TempHome home;
    const auto target = home.tmp_dir() / "out.bin";
    const auto endless = fake(home, "exec head -c 100000000 /dev/zero");
    LargestFileSeen seen(home.tmp_dir());
    EXPECT_EQ(endless.download("u", target, 600s, kNoTick, {.max_bytes = 200000}),
              std::unexpected(make("update-too-large", "200000")));
    EXPECT_EQ(english(too_large(200000)), "The download exceeded 200000 bytes and was stopped.");
    EXPECT_LE(seen.stop(), 200000u);
    EXPECT_FALSE(std::filesystem::exists(target));

    // curl's own refusal of an announced size says the same; one byte past
    // the limit is refused, the limit itself is taken.
    EXPECT_EQ(fake(home, "echo 'curl: (63) Maximum file size exceeded' >&2; exit 63")
                  .download("u", target, 20s, kNoTick, {.max_bytes = 10}),
              std::unexpected(too_large(10)));
    EXPECT_EQ(
        fake(home, "printf '12345678901'").download("u", target, 20s, kNoTick, {.max_bytes = 10}),
        std::unexpected(too_large(10)));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(fake(home, "printf '12345'; printf '67890'")
                    .download("u", target, 20s, kNoTick, {.max_bytes = 10}));
    EXPECT_EQ(read_text(target), "1234567890");
}

// A cancelled transfer ends curl (with what it started) and leaves no file.
TEST(Transfer, ACancelledTransferEndsCurlAndLeavesNoFile) {
    TempHome home;
    const auto target = home.tmp_dir() / "out.bin";
    const auto pid_file = home.root() / "curl.pid";
    const auto slow =
        fake(home, "echo $$ > '" + pid_file.string() + "'; printf 'x'; exec sleep infinity",
             Watch{.grace = 10s, .poll = 50ms});
    palvo_core::CancelToken token;
    std::thread cancel([&] {
        std::error_code ec;
        while (std::filesystem::file_size(target, ec) == 0 || ec) std::this_thread::sleep_for(10ms);
        token.cancel();
    });
    // Only the cancel can end it: curl never ends by itself.
    const auto cancelled =
        slow.download("u", target, 600s, kNoTick, {.max_bytes = 100, .cancel = token});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), make("update-download-cancelled"));
    // The page recognises a stopped download by this English.
    EXPECT_EQ(english(cancelled.error()), kCancelled);
    cancel.join();
    EXPECT_FALSE(std::filesystem::exists(target));
    const pid_t curl = std::stoi(read_text(pid_file));
    EXPECT_NE(::kill(curl, 0), 0) << "curl still runs";

    // Cancelled before it starts: curl never runs.
    std::filesystem::remove(pid_file);
    EXPECT_EQ(slow.download("u", target, 600s, kNoTick, {.max_bytes = 100, .cancel = token}),
              std::unexpected(make("update-download-cancelled")));
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST(Transfer, AnEarlierFileIsGoneBeforeCurlStarts) {
    TempHome home;
    const auto target = home.tmp_dir() / "out.bin";
    home.text_file(target, "old");
    EXPECT_EQ(fake(home, "test -s '" + target.string() + "' && exit 3; exit 4")
                  .download("u", target, 20s, kNoTick, {}),
              std::unexpected(make("update-download-exit", "4")));

    home.text_file(target, "old");
    EXPECT_EQ(Transfers(home.root() / "no-curl").download("u", target, 20s, kNoTick, {}),
              std::unexpected(
                  make("update-download-not-started", "No such file or directory (os error 2)")));
    EXPECT_FALSE(std::filesystem::exists(target));

    home.text_file(home.tmp_dir() / "blocker", "a file");
    EXPECT_EQ(
        fake(home, "exit 0").download("u", home.tmp_dir() / "blocker" / "out", 20s, kNoTick, {}),
        std::unexpected(make("update-download-failed", "Not a directory (os error 20)")));
}

TEST(Transfer, CurlStillRunningPastTheDeadlineIsKilled) {
    TempHome home;
    // Never ends by itself, however slowly the machine runs: only the kill ends it.
    const auto curl =
        fake(home, "printf 'x'; exec sleep infinity", Watch{.grace = 0s, .poll = 250ms});
    std::atomic<int> ticks{0};
    EXPECT_EQ(curl.download("u", home.tmp_dir() / "out", 1s, [&] { ++ticks; }, {}),
              std::unexpected(make("update-download-stalled", "1")));
    // At least the look at once.
    EXPECT_GE(ticks, 1);
}

TEST(Transfer, ErrorOutputIsReadWhileCurlRuns) {
    // More than a pipe holds: curl would block on it, and seem to stall, if
    // nobody read it until curl ended.
    TempHome home;
    const auto curl = fake(home, "head -c 1048576 /dev/zero | tr '\\0' 'e' >&2; printf 'ok'",
                           Watch{.grace = 0s, .poll = 250ms});
    EXPECT_TRUE(curl.download("u", home.tmp_dir() / "out", 5s, kNoTick, {}));
}

TEST(Transfer, TheTickRunsOnlyWhileCurlRuns) {
    TempHome home;
    std::atomic<int> ticks{0};
    const auto curl = fake(home, "sleep 1; printf 'ok'");
    ASSERT_TRUE(curl.download("u", home.tmp_dir() / "out", 20s, [&] { ++ticks; }, {}));
    const int seen = ticks;
    EXPECT_GE(seen, 1);
}

TEST(Transfer, TextFetchesGoThroughTheirOwnTemporaryFile) {
    TempHome home;
    const auto log = home.root() / "outputs";
    // While curl runs, the temporary folder holds the one file being written.
    const auto text =
        fake(home, "ls \"$TMPDIR\" >> '" + log.string() + "'; printf '{\"a\": \"\\303\\251\"}\\n'");
    EXPECT_EQ(text.fetch_text("u", {}), std::string("{\"a\": \"\xC3\xA9\"}\n"));
    EXPECT_EQ(text.fetch_text("u", {}), std::string("{\"a\": \"\xC3\xA9\"}\n"));
    std::istringstream outputs(read_text(log));
    std::string first;
    std::string second;
    std::getline(outputs, first);
    std::getline(outputs, second);
    EXPECT_NE(first, second);
    const std::string prefix = "palvo-manifest-" + std::to_string(::getpid()) + "-";
    for (const auto& output : {first, second}) {
        ASSERT_TRUE(output.starts_with(prefix)) << output;
        const std::string uuid = output.substr(prefix.size(), 36);
        EXPECT_EQ(output.substr(prefix.size() + 36), ".json");
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    }
    EXPECT_TRUE(listing(home.tmp_dir()).empty());

    EXPECT_EQ(fake(home, ":").fetch_text("u", {}), std::string());
    EXPECT_TRUE(listing(home.tmp_dir()).empty());

    // No failure leaves its temporary file behind either.
    EXPECT_EQ(fake(home, "printf '\\377'").fetch_text("u", {}),
              std::unexpected(std::string("stream did not contain valid UTF-8")));
    EXPECT_TRUE(listing(home.tmp_dir()).empty());
    EXPECT_EQ(fake(home, "printf 'part'; exit 18").fetch_text("u", {}),
              std::unexpected(std::string("The download failed (exit 18).")));
    EXPECT_TRUE(listing(home.tmp_dir()).empty());
    EXPECT_EQ(fake(home, "printf 'x'; exec sleep infinity", Watch{.grace = 0s, .poll = 50ms})
                  .fetch_text("u", {}, 1s),
              std::unexpected(std::string("The download stalled for 1s.")));
    EXPECT_TRUE(listing(home.tmp_dir()).empty());
}

TEST(Transfer, Sha256StreamsTheFile) {
    TempHome home;
    EXPECT_EQ(sha256_of(home.text_file(home.root() / "empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_of(home.text_file(home.root() / "abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_of(home.text_file(home.root() / "million", std::string(1'000'000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256_of(home.root() / "missing"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
    EXPECT_EQ(sha256_of(home.dir(home.root() / "folder")),
              std::unexpected(std::string("Is a directory (os error 21)")));
}

TEST(Transfer, TheUpdateFolderIsPrivate) {
    TempHome home;
    const auto folder = home.tmp_dir() / "Palvo Updates";
    EXPECT_EQ(temp_folder(), home.tmp_dir());
    ASSERT_EQ(update_folder(), folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // One of ours left open to others is narrowed.
    ::chmod(folder.c_str(), 0777);
    ASSERT_TRUE(update_folder());
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::filesystem::remove(folder);
    home.link(folder, home.dir(home.root() / "elsewhere"));
    EXPECT_EQ(update_folder(), std::unexpected(make("update-folder-link", folder.string())));
    EXPECT_EQ(
        english(update_folder().error()),
        "The update folder " + folder.string() + " is a symbolic link. Remove it and try again.");
    std::filesystem::remove(folder);
    home.text_file(folder, "x");
    EXPECT_EQ(update_folder(), std::unexpected(make("update-folder-not-folder", folder.string())));

    if (::geteuid() == 0) {
        std::filesystem::remove(folder);
        home.dir(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(update_folder(), std::unexpected(make("update-folder-foreign", folder.string())));
    }
}

}  // namespace
}  // namespace palvo_updater::transfer
