// The preferences file updates.json: what reads as what, its written form,
// and changes that neither tear the file nor lose each other.
#include "updater/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/fixture.hpp"

namespace palvo_updater::prefs {
namespace {

using palvo_testing::read_text;

// The tests go from text alone to real files and then to threads. The first one feeds strings to
// read_prefs, while the others work in a temporary home, so that even the functions without a path
// argument stay inside it. Expected values mostly differ from the defaults (enabled, day 0),
// because a failed load also gives the defaults and would otherwise look like a success.
TEST(Prefs, TextReadsWhatItCanAndFallsBackWhole) {
    const std::vector<std::pair<std::string, std::optional<UpdatePrefs>>> cases = {
        {R"({"updateCheckEnabled": false})", UpdatePrefs{false, 0}},
        {R"({"lastUpdateCheckDay": 5})", UpdatePrefs{true, 5}},
        {R"({"lastUpdateCheckDay": -3, "other": [1], "updateCheckEnabled": true})",
         UpdatePrefs{true, -3}},
        {R"({"lastUpdateCheckDay": -9223372036854775808})", UpdatePrefs{true, INT64_MIN}},
        {R"([false, 19000])", UpdatePrefs{false, 19000}},
        {R"([false])", UpdatePrefs{false, 0}},
        {R"([])", UpdatePrefs{true, 0}},
        {" {} \n", UpdatePrefs{true, 0}},
        {R"({"lastUpdateCheckDay": 1.5})", std::nullopt},
        {R"({"lastUpdateCheckDay": 9223372036854775808})", std::nullopt},
        {R"({"updateCheckEnabled": "no"})", std::nullopt},
        {R"({"updateCheckEnabled": null})", std::nullopt},
        {R"({"updateCheckEnabled": true, "updateCheckEnabled": false})", std::nullopt},
        {R"([true, 1, 2])", std::nullopt},
        {R"([1, true])", std::nullopt},
        {R"({"updateCheckEnabled": false} x)", std::nullopt},
        {"\xEF\xBB\xBF{\"updateCheckEnabled\": false}", std::nullopt},
        {"{\"x\": \"\xFF\"}", std::nullopt},
        {"", std::nullopt},
        {"7", std::nullopt},
    };
    // Whole optionals are compared, so a rejected text (nullopt) is kept apart from an accepted
    // one that yields the defaults, such as [].
    for (const auto& [text, prefs] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_prefs(text), prefs);
    }
}

TEST(Prefs, FilesThatCannotBeReadGiveTheDefaults) {
    palvo_testing::TempHome home;
    const auto file = home.config_dir() / "updates.json";
    // Shows that the temporary home is in effect before load_prefs(), which takes no path, is
    // relied on below.
    EXPECT_EQ(prefs_path(), file);
    EXPECT_EQ(load_prefs(), UpdatePrefs{});  // missing
    home.text_file(file, "");
    EXPECT_EQ(load_prefs(), UpdatePrefs{});
    // A valid file with non-default values shows that load_prefs really reads this path, so the
    // defaults around it come from the state of the file.
    home.text_file(file, R"({"updateCheckEnabled": false, "lastUpdateCheckDay": 7})");
    EXPECT_EQ(load_prefs(), (UpdatePrefs{false, 7}));
    std::filesystem::remove(file);
    // A plain blocking open of a pipe for reading waits until a writer appears. None ever does
    // here, so a loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // a pipe must not hold the reader
    EXPECT_EQ(load_prefs(), UpdatePrefs{});
    std::filesystem::remove(file);
    home.dir(file);
    EXPECT_EQ(load_prefs(), UpdatePrefs{});
}

TEST(Prefs, SavingWritesTheIndentedFormInPlaceOfTheOldFile) {
    palvo_testing::TempHome home;
    // The folder "deeper" is not created by the test, so the first save has to make it.
    const auto file = home.config_dir() / "deeper" / "updates.json";
    ASSERT_TRUE(save_prefs_to({true, 0}, file));
    EXPECT_EQ(read_text(file),
              "{\n  \"updateCheckEnabled\": true,\n  \"lastUpdateCheckDay\": 0\n}");
    // The second save replaces the file by renaming a new one over it, so the mode set here
    // survives only if the write carries it over.
    std::filesystem::permissions(file, std::filesystem::perms(0600));
    ASSERT_TRUE(save_prefs_to({false, -4}, file));
    EXPECT_EQ(read_text(file),
              "{\n  \"updateCheckEnabled\": false,\n  \"lastUpdateCheckDay\": -4\n}");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    // A regular file stands where the parent folder should be, so making the folder fails and its
    // error text must reach the caller.
    home.text_file(home.root() / "blocker", "a file");
    EXPECT_EQ(save_prefs_to({}, home.root() / "blocker" / "updates.json"),
              std::unexpected(std::string("Not a directory (os error 20)")));
}

TEST(Prefs, ReadersNeverSeeAHalfWrittenFile) {
    palvo_testing::TempHome home;
    const auto file = home.config_dir() / "updates.json";
    // Each save in this test has the flag off, so no saved state equals the defaults. A load that
    // returns the defaults can then only mean that the file was missing, torn or unreadable at
    // that moment.
    ASSERT_TRUE(save_prefs_to({false, 1}, file));
    std::atomic<bool> stop{false};
    std::atomic<int> defaults_seen{0};
    std::thread reader([&] {
        while (!stop) {
            if (load_prefs_from(file) == UpdatePrefs{}) ++defaults_seen;
        }
    });
    for (std::int64_t day = 2; day < 200; ++day) ASSERT_TRUE(save_prefs_to({false, day}, file));
    stop = true;
    // The reader is joined before the counter is checked, so its last load is counted too.
    reader.join();
    EXPECT_EQ(defaults_seen, 0);
}

TEST(Prefs, ChangesAtTheSameTimeAreAllKept) {
    palvo_testing::TempHome home;
    const auto file = home.config_dir() / "updates.json";
    std::vector<std::thread> threads;
    // Six threads add one 20 times each to a day that starts at 0 in a missing file, so 6 * 20 =
    // 120 is reached only if no load-change-save overlaps another. A single lost update would
    // leave 119 or less.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&file] {
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(
                    modify_prefs_at(file, [](UpdatePrefs& p) { ++p.last_update_check_day; }));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_prefs_from(file), (UpdatePrefs{true, 120}));
}

TEST(Prefs, NoteRecordsTodayAndKeepsTheFlag) {
    palvo_testing::TempHome home;
    // Both values differ from what a fresh file would give: the flag must come through unchanged,
    // and day -20 must be replaced.
    ASSERT_TRUE(save_prefs({false, -20}));
    note_update_check();
    EXPECT_EQ(load_prefs(), (UpdatePrefs{false, utc_day_number(std::chrono::system_clock::now())}));

    using std::chrono::seconds;
    // A default-constructed system_clock time point is the epoch itself, so the sums below are
    // plain seconds since 1970.
    const std::chrono::system_clock::time_point epoch;
    EXPECT_EQ(utc_day_number(epoch + seconds(86'399)), 0);
    EXPECT_EQ(utc_day_number(epoch + seconds(86'400)), 1);
    EXPECT_EQ(utc_day_number(epoch + seconds(2 * 86'400 - 1)), 1);
    // 20439 * 86400 = 1765929600, which leaves 70400 seconds, so the moment lies within day 20439
    // and is rounded down to it.
    EXPECT_EQ(utc_day_number(epoch + seconds(1'766'000'000)), 20'439);
}

}  // namespace
}  // namespace palvo_updater::prefs
