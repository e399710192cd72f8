// The records the commands answer with: totals, key order, lossy paths, the
// settings patch in both encodings and its clamps, and glob escaping.
#include "desktop/views.hpp"

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "desktop/args.hpp"
#include "desktop/commands.hpp"

namespace palvo_desktop_lib::app {
namespace {

// Builds one item for the tests below. The size is half the allocated figure, so an expectation
// reading the wrong one of the two fails: 4096 allocated gives a size of 2048. The lock defaults
// to none, which leaves the item free to count as selected.
CleanupItem item(std::string path, std::uint64_t allocated, bool selected,
                 std::optional<LockReason> lock = std::nullopt) {
    CleanupItem it;
    it.path = path;
    it.label = "label";
    it.rule_id = "rule";
    it.size = allocated / 2;
    it.allocated = allocated;
    it.selected = selected;
    it.lock = lock;
    it.category = Category::Logs;
    return it;
}

TEST(CommandViews, ScanViewCountsOnlySelectedUnlockedItems) {
    ScanReport report;
    report.items = {item("/opt/a", 100, true), item("/opt/b", 200, true, LockReason::Whitelisted),
                    item("/opt/c", 300, false), item("/opt/d", 5, true)};
    // Items that met unreadable entries, each counted once however many.
    report.items[0].unreadable = 1;
    report.items[1].unreadable = 7;
    report.items[3].unreadable = 2;
    const Json view = scan_view("scan-1", report, 17);
    EXPECT_EQ(view["scanId"], "scan-1");
    // The total takes in every item, selected or not and locked or not: 100 + 200 + 300 + 5 = 605.
    EXPECT_EQ(view["total"], 605);
    // Being selected isn't enough: /opt/b is selected but locked and /opt/c is not selected, which
    // leaves 100 + 5. The count below follows the same rule.
    EXPECT_EQ(view["totalSelected"], 105);
    EXPECT_EQ(view["selectedCount"], 2);
    // This is a number of items, not the sum 1 + 7 + 2 = 10. The locked /opt/b is included, so the
    // selection rule doesn't apply here.
    EXPECT_EQ(view["unreadable"], 3);
    EXPECT_EQ(view["elapsedMs"], 17);
    EXPECT_EQ(view["items"].size(), 4u);

    const Json empty = scan_view("e", ScanReport{}, 0);
    // Comparing the dumped text pins the key order as well as the values, and shows that an empty
    // report still gives every key, with an empty array for the items.
    EXPECT_EQ(
        empty.dump(),
        R"({"scanId":"e","items":[],"total":0,"totalSelected":0,"selectedCount":0,"unreadable":0,"elapsedMs":0})");

    ScanReport huge;
    // A plain unsigned sum would wrap round to 9; the total has to stop at UINT64_MAX instead.
    huge.items = {item("/a", UINT64_MAX, true), item("/b", 10, true)};
    EXPECT_EQ(Json(scan_view("h", huge, 0))["totalSelected"], UINT64_MAX);
}

TEST(CommandViews, TotalsCountAnItemInsideAnotherOnce) {
    ScanReport report;
    // The inner pip folder is listed before its outer one, while the kept pair comes outer first,
    // so the totals can't depend on the order of the items.
    report.items = {item("/h/.cache/pip/http", 5'400'000, true),
                    item("/h/.cache/pip", 14'800'000, true),
                    // The outer one locked: the inner one is all the selection frees.
                    item("/h/Caches/kept", 1000, true, LockReason::Whitelisted),
                    item("/h/Caches/kept/junk", 100, true),
                    // Beside, not inside.
                    item("/h/.cache/pipx", 7, true)};
    const Json view = scan_view("n", report, 0);
    // The 5,400,000 of pip/http already lies within pip's 14,800,000 and adds nothing. The locked
    // folder drops out, so its junk counts for itself, and pipx shares only the start of its name
    // with pip, so its 7 is added.
    EXPECT_EQ(view["totalSelected"], 14'800'000 + 100 + 7);
    // Locks don't matter to the full total, so here the kept folder's 1000 covers the 100 of the
    // junk inside it.
    EXPECT_EQ(view["total"], 14'800'000 + 1000 + 7);
    // Nesting affects the sums but not this count: http, pip, junk and pipx are each selected and
    // unlocked, so all four count.
    EXPECT_EQ(view["selectedCount"], 4);

    // A plan follows the same nesting and lock rules as a scan, but its answer names the selected
    // sum selectedTotal, not totalSelected.
    palvo_core::UninstallPlan plan;
    plan.items = report.items;
    const Json planned = plan_view("p", plan);
    EXPECT_EQ(planned["selectedTotal"], 14'800'000 + 100 + 7);
    EXPECT_EQ(planned["total"], 14'800'000 + 1000 + 7);
}

TEST(CommandViews, ItemViewKeepsEveryKeyInOrderAndShowsBadBytesAsReplacements) {
    // The lone byte E9 is not valid UTF-8, and the JSON library's dump throws on such text by
    // default. The view must therefore hold a cleaned path before it is dumped: the byte becomes
    // EF BF BD, the replacement character.
    CleanupItem it = item(std::string("/opt/caf\xE9/x"), 4096, false, LockReason::AppRunning);
    it.notes = {palvo_core::message::make("running", "Safari"),
                palvo_core::message::make("review")};
    it.kind = ItemKind::Contents;
    // The two messages appear twice: joined by a middle dot into the one English note, and as
    // separate codes with their arguments under notes. A message without arguments still gets an
    // empty array.
    EXPECT_EQ(Json(CleanupItemView::from(it)).dump(),
              "{\"path\":\"/opt/caf\xEF\xBF\xBD/x\",\"displayPath\":\"/opt/caf\xEF\xBF\xBD/"
              "x\",\"kind\":\"contents\","
              "\"size\":2048,\"allocated\":4096,\"onDisk\":4096,\"category\":\"logs\",\"label\":"
              "\"label\","
              "\"ruleId\":\"rule\",\"selected\":false,\"lock\":\"app-running\",\"note\":\"Safari "
              "is running · review before deleting\",\"notes\":[{\"code\":\"running\",\"args\":["
              "\"Safari\"]},{\"code\":\"review\",\"args\":[]}]}");
    EXPECT_EQ(Json(CleanupItemView::from(item("/opt/y", 0, true)))["lock"], nullptr);
}

TEST(CommandViews, PlanWarningsGoAsMessagesWithTheirEnglish) {
    palvo_core::UninstallPlan plan;
    // The argument contains the same middle dot that joins the notes of an item, yet the warning
    // must stay one array element and its argument one string.
    plan.warnings = {palvo_core::message::make("app-running", "Editor · Pro")};
    const Json view = plan_view("p", plan);
    EXPECT_EQ(view["warnings"],
              Json::array({"Editor · Pro is running — quit it before uninstalling"}));
    EXPECT_EQ(view["warningCodes"].dump(), R"([{"code":"app-running","args":["Editor · Pro"]}])");
}

TEST(CommandViews, DeleteResultViewCopiesTheSummary) {
    CleanSummary summary;
    summary.errors = {"~/x: io error"};
    summary.session_id = "20240101-101010-abcd";
    summary.logical_freed = 10;
    summary.allocated_freed = 4096;
    summary.removed = 1;
    summary.failed = 1;
    summary.mode = DeleteMode::Permanent;
    // Each skipped item is given here as a bare path and reason, with no detail to go with it. Its
    // code and subject therefore come out as empty strings and its reasonCode as null.
    const Json view = DeleteResultView::from_parts(summary, {{"/opt/w", "whitelisted"}});
    EXPECT_EQ(
        view.dump(),
        R"({"freed":10,"freedAllocated":4096,"removed":1,"failed":1,"errors":["~/x: io error"],"errorCodes":[],"mode":"permanent","sessionId":"20240101-101010-abcd","skipped":[{"path":"/opt/w","reason":"whitelisted","code":"","subject":"","reasonCode":null}],"cancelled":false,"warnings":[],"warningCodes":[],"removedWith":0,"refused":0,"permanent":0})");
    // A default summary has no mode or session, and both keys are still written, as null. The
    // warning is passed as plain text, so it appears under warnings while warningCodes stays
    // empty.
    EXPECT_EQ(
        Json(DeleteResultView::from_parts(
                 CleanSummary{}, {}, {"cancelled — the items already removed stay removed"}, true))
            .dump(),
        R"({"freed":0,"freedAllocated":0,"removed":0,"failed":0,"errors":[],"errorCodes":[],"mode":null,"sessionId":null,"skipped":[],"cancelled":true,"warnings":["cancelled — the items already removed stay removed"],"warningCodes":[],"removedWith":0,"refused":0,"permanent":0})");
}

TEST(CommandViews, DeleteResultViewCountsWhatBecameOfEveryChosenItem) {
    namespace del = palvo_engine::delete_;
    del::DeleteOutcome outcome;
    outcome.summary.removed = 2;
    outcome.skipped = {{"/h/c/Google/Chrome", "removed with ~/c/Google"},
                       {"/h/c/pip", "contains an item you kept: ~/c/pip/http-v2"},
                       {"/h/c/kept", "whitelisted"}};
    using palvo_core::message::make;
    // The details match the skipped entries by position: the second one here supplies the code,
    // subject and reasonCode of /h/c/pip below. Keep both lists in the same order when adding a
    // case.
    outcome.skip_details = {
        {std::string(del::kSkipRemovedWith), "~/c/Google", make("removed-with", "~/c/Google")},
        {std::string(del::kSkipHoldsKept), "~/c/pip/http-v2",
         make("holds-kept", "~/c/pip/http-v2")},
        {std::string(del::kSkipRefused), "", make("whitelisted")}};
    outcome.permanent = 1;
    const Json view = DeleteResultView::from_outcome(std::move(outcome));
    EXPECT_EQ(view["removedWith"], 1);
    // An item held back because it contains a kept one counts as refused, together with the
    // whitelisted one. The item that went with its parent folder is counted apart, in removedWith.
    EXPECT_EQ(view["refused"], 2);
    EXPECT_EQ(view["permanent"], 1);
    EXPECT_EQ(
        view["skipped"][1].dump(),
        R"({"path":"/h/c/pip","reason":"contains an item you kept: ~/c/pip/http-v2","code":"holds-kept","subject":"~/c/pip/http-v2",)"
        R"("reasonCode":{"code":"holds-kept","args":["~/c/pip/http-v2"]}})");
}

struct PatchCase {
    const char* name;
    // Either encoding fits here: an object with named keys or an array read by position.
    Json patch;
    // Expected settings after applying the patch to the defaults.
    std::function<void(palvo_core::Settings&)> expect;
};

// An undo's answer keeps its first keys and adds, apart, the entries removed
// for good and what came back leaving a copy behind, paths in their "~" form;
// beside each reason in English goes its message, for the page.
TEST(CommandViews, UndoResultViewCountsThePermanentApartAndCarriesTheCodes) {
    namespace ledger = palvo_core::ledger;
    // The paths are built from the real home folder, so the expected "~" forms hold on whichever
    // machine runs the test.
    const auto home = palvo_core::paths::home_dir();
    ledger::RestoreCounts counts;
    counts.restored = 2;
    counts.skipped = 2;
    counts.permanent = 3;
    counts.skipped_items = {{home / "a.log", palvo_core::message::make(ledger::kPlaceTaken)},
                            {home / "b", ledger::folder_not_made("Not a directory")}};
    counts.warnings = {
        {home / "Project",
         ledger::copy_left("~/.Trash/Project", palvo_core::PalvoError::other("busy"))}};
    // The error behind the leftover copy becomes two arguments after the path, its kind "failed"
    // and its text "busy", while the English reason shows only the text.
    EXPECT_EQ(
        Json(UndoResultView::from_counts(counts)).dump(),
        R"({"restored":2,"skipped":2,"skippedItems":[{"path":"~/a.log","reason":)"
        R"("something else is at its place","reasonCode":{"code":"undo-place-taken","args":[]}},)"
        R"({"path":"~/b","reason":"could not make its folder: Not a directory","reasonCode":)"
        R"({"code":"undo-folder-not-made","args":["Not a directory"]}}],"permanent":3,)"
        R"("warnings":[{"path":"~/Project","reason":)"
        R"("Put back, but a copy remains in the Trash at ~/.Trash/Project: busy","reasonCode":)"
        R"({"code":"undo-copy-left","args":["~/.Trash/Project","failed","busy"]}}]})");
}

TEST(CommandViews, SettingsPatchTable) {
    // Numbers out of range are pulled to the nearest limit, not refused: 5000 days becomes 3650,
    // and a history of 0 or 2 becomes 5 and 1000 becomes 500. An age of 0 is valid and stays.
    // Unknown keys such as "extra" are ignored. In the array form the position picks the setting,
    // with the language at index 1 and the reviewed flag at index 5, and null skips a place.
    const std::vector<PatchCase> cases = {
        {"empty object", Json::object(), [](palvo_core::Settings&) {}},
        {"min age capped",
         {{"purgeMinAgeDays", 5000}},
         [](auto& s) { s.purge_min_age_days = 3650; }},
        {"min age kept", {{"purgeMinAgeDays", 0}}, [](auto& s) { s.purge_min_age_days = 0; }},
        {"history 2", {{"historyKeep", 2}}, [](auto& s) { s.history_keep = 5; }},
        {"history 0", {{"historyKeep", 0}}, [](auto& s) { s.history_keep = 5; }},
        {"history 1000", {{"historyKeep", 1000}}, [](auto& s) { s.history_keep = 500; }},
        {"history 60", {{"historyKeep", 60}}, [](auto& s) { s.history_keep = 60; }},
        {"language trimmed", {{"language", "  zh \t"}}, [](auto& s) { s.language = "zh"; }},
        {"unknown language kept", {{"language", "tlh"}}, [](auto& s) { s.language = "tlh"; }},
        {"mode and flags",
         {{"deleteMode", "permanent"},
          {"showAllocated", false},
          {"setupReviewed", true},
          {"extra", 1}},
         [](auto& s) {
             s.delete_mode = DeleteMode::Permanent;
             s.show_allocated = false;
             s.desktop_setup_reviewed = true;
         }},
        {"nulls change nothing",
         {{"deleteMode", nullptr}, {"language", nullptr}, {"historyKeep", nullptr}},
         [](palvo_core::Settings&) {}},
        {"array form", Json::array({nullptr, "zh", nullptr, nullptr, nullptr, true}),
         [](auto& s) {
             s.language = "zh";
             s.desktop_setup_reviewed = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = SettingsPatch::read(c.patch);
        // The assertion ends the test on a refused patch, since the lines below dereference the
        // result and need a value there.
        ASSERT_TRUE(patch) << patch.error();
        palvo_core::Settings actual;
        patch->apply_to(actual);
        // The expected settings also start from the defaults and get only the case's own edits, so
        // a patch that touches any other compared setting fails.
        palvo_core::Settings expected;
        c.expect(expected);
        EXPECT_EQ(actual, expected);
    }

    // A blank language removes a stored one; null leaves it.
    palvo_core::Settings stored;
    stored.language = "en";
    // The null case must run first, while "en" is still stored; the blank one after it clears the
    // same object.
    SettingsPatch::read({{"language", nullptr}})->apply_to(stored);
    EXPECT_EQ(stored.language, "en");
    SettingsPatch::read({{"language", "   "}})->apply_to(stored);
    EXPECT_EQ(stored.language, std::nullopt);
}

TEST(CommandViews, InvalidSettingsPatchesAreRefusedWithTheReadersReason) {
    // A negative or fractional number is refused, unlike one that is merely too large, which is
    // clamped. The reasons differ as well: -1 is an invalid value, 2.5 an invalid type. An array
    // that is too short and one that is too long also get different wording.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"trash", "invalid type: string \"trash\", expected struct SettingsPatch"},
        {5, "invalid type: integer `5`, expected struct SettingsPatch"},
        {Json::array({nullptr, "zh", nullptr, nullptr, true}),
         "invalid length 5, expected struct SettingsPatch with 6 elements"},
        {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
         "invalid length 7, expected fewer elements in array"},
        {{{"historyKeep", -1}}, "invalid value: integer `-1`, expected u64"},
        {{{"purgeMinAgeDays", 2.5}}, "invalid type: floating point `2.5`, expected u64"},
        {{{"deleteMode", "bin"}}, "unknown variant `bin`, expected `trash` or `permanent`"},
        {{{"showAllocated", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        {{{"language", 3}}, "invalid type: integer `3`, expected a string"},
    };
    for (const auto& [patch, reason] : cases) {
        SCOPED_TRACE(patch.dump());
        EXPECT_EQ(SettingsPatch::read(patch).error(), reason);
    }
}

TEST(CommandViews, SettingsViewShowsTheEightValuesAndTheErrors) {
    palvo_core::Settings s;
    // The stored pattern has single backslashes; the expected JSON shows them doubled because JSON
    // escapes each one.
    s.whitelist = {"~/Photos \\[old\\]"};
    s.purge_roots = {"~/Code"};
    s.language = "zh";
    // The mode, the minimum age of 7, the allocated flag, the history of 60 and the reviewed flag
    // aren't set above, so they are the defaults of Settings. Changing one of those defaults means
    // changing this text too.
    EXPECT_EQ(
        Json(SettingsView::from_settings(s, {"bad file"})).dump(),
        R"({"deleteMode":"trash","whitelist":["~/Photos \\[old\\]"],"purgeRoots":["~/Code"],"purgeMinAgeDays":7,"showAllocated":true,"language":"zh","historyKeep":60,"setupReviewed":false,"errors":["bad file"],"errorCodes":[],"whitelistWarnings":[]})");
}

TEST(CommandViews, EscapeGlobMarksTheEightSpecialCharacters) {
    EXPECT_EQ(escape_glob("~/Photos [old]"), "~/Photos \\[old\\]");
    EXPECT_EQ(escape_glob("a!b*c?d{e}f"), "a\\!b\\*c\\?d\\{e\\}f");
    // The backslash is itself one of the eight, so one already in a path is doubled and stays a
    // literal character. Spaces and parentheses pass through unchanged.
    EXPECT_EQ(escape_glob("back\\slash (x)"), "back\\\\slash (x)");
}

}  // namespace
}  // namespace palvo_desktop_lib::app
