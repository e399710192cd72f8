// A whole session through the dispatcher over a fixture home: a cleanup
// scan, a deletion by index into the Trash, the history, and the undo.
#include <gtest/gtest.h>

#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using palvo_testing::read_text;

// Drives one cache folder through its whole life by command calls alone: found by a scan, moved to
// the Trash, listed in the history, put back, then refused a second undo. Each step feeds the
// next, the scan's job id and an item index into the deletion and the deletion's session id into
// the undo, so the order of the calls is fixed.
TEST(CommandEndToEnd, ScanDeleteByIndexListHistoryAndUndo) {
    CommandHost h;
    const auto cache = h.home.dir("Library/Caches/com.example.editor");
    h.home.text_file(cache / "index.db", "cached index");
    h.home.file(cache / "shards/a.bin", 20000);
    // A second cache that is never selected; it must still exist after the deletion, which shows
    // that only the chosen index was acted on.
    const auto other = h.home.file("Library/Caches/com.example.other/blob", 3000).parent_path();

    auto scan = h.call("cleanup_scan", {{"jobId", "scan"},
                                        {"categories", {"app-caches"}},
                                        {"minAgeDays", nullptr},
                                        {"orphans", false}});
    ASSERT_TRUE(scan) << scan.error();
    std::optional<std::size_t> index;
    // The item is looked up by path, so the test does not depend on the order in which the scan
    // lists the two caches.
    for (std::size_t i = 0; i < (*scan)["items"].size(); ++i) {
        if ((*scan)["items"][i]["path"] == cache.string()) index = i;
    }
    ASSERT_TRUE(index);
    EXPECT_EQ((*scan)["items"][*index]["displayPath"], "~/Library/Caches/com.example.editor");
    EXPECT_EQ((*scan)["items"][*index]["lock"], nullptr);

    // scanId repeats the jobId of the scan above, and selected holds positions in that scan's
    // items, not paths.
    auto deleted = h.call(
        "cleanup_delete",
        {{"jobId", "delete"}, {"scanId", "scan"}, {"selected", {*index}}, {"mode", "trash"}});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ((*deleted)["removed"], 1);
    EXPECT_EQ((*deleted)["failed"], 0);
    // Allocated space depends on the file system's block size, so only a lower bound is checked:
    // the 20000 bytes of a.bin.
    EXPECT_GE((*deleted)["freedAllocated"].get<std::uint64_t>(), 20000u);
    const std::string session = (*deleted)["sessionId"];
    const auto trashed = h.home.home() / ".Trash/com.example.editor";
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(read_text(trashed / "index.db"), "cached index");
    EXPECT_TRUE(std::filesystem::exists(other));

    auto history = h.call("history_list", {{"limit", 10}});
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["id"], session);
    EXPECT_EQ((*history)[0]["command"], "Palvo · Cleanup");
    EXPECT_EQ((*history)[0]["restored"], false);
    ASSERT_EQ((*history)[0]["entries"].size(), 1u);
    EXPECT_EQ((*history)[0]["entries"][0]["path"], cache.string());
    EXPECT_EQ((*history)[0]["entries"][0]["trash_path"], trashed.string());
    EXPECT_EQ((*history)[0]["entries"][0]["category"], "caches");
    EXPECT_EQ((*history)[0]["entries"][0]["in_trash"], true);
    EXPECT_EQ((*history)[0]["restorable"], true);

    auto undone = h.call("history_undo", {{"sessionId", session}});
    ASSERT_TRUE(undone) << undone.error();
    // Comparing the dumped text also pins the order of the keys and rules out extra ones.
    EXPECT_EQ(undone->dump(),
              R"({"restored":1,"skipped":0,"skippedItems":[],"permanent":0,"warnings":[]})");
    EXPECT_EQ(read_text(cache / "index.db"), "cached index");
    EXPECT_EQ(std::filesystem::file_size(cache / "shards/a.bin"), 20000u);
    EXPECT_FALSE(std::filesystem::exists(trashed));
    // The undo keeps the session in the history and only changes its flags.
    EXPECT_EQ(h.call("history_list").value()[0]["restored"], true);
    EXPECT_EQ(h.call("history_list").value()[0]["restorable"], false);

    // A second undo puts nothing back, and says why.
    EXPECT_EQ(
        h.call("history_undo", {{"sessionId", session}}).value().dump(),
        R"({"restored":0,"skipped":1,"skippedItems":[{"path":"~/Library/Caches/com.example.editor",)"
        R"("reason":"already restored","reasonCode":{"code":"undo-already-restored","args":[]}}],)"
        R"("permanent":0,"warnings":[]})");
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
