// Settings, whitelist, history and bootstrap as the interface calls them,
// over a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/ledger.hpp"
#include "core/message.hpp"
#include "core/settings.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandSettings, SaveAppliesThePatchAndWritesTheFile) {
    CommandHost h;
    auto view = h.call(
        "settings_save",
        {{"patch", {{"historyKeep", 1000}, {"language", " zh "}, {"deleteMode", "permanent"}}}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["historyKeep"], 500);
    EXPECT_EQ((*view)["language"], "zh");
    EXPECT_EQ((*view)["deleteMode"], "permanent");
    const auto saved = palvo_core::Settings::load();
    EXPECT_EQ(saved.settings.history_keep, 500u);
    EXPECT_EQ(saved.settings.language, "zh");
    EXPECT_EQ(saved.settings.delete_mode, palvo_core::DeleteMode::Permanent);

    // The array encoding sets only what it names.
    view =
        h.call("settings_save", {{"patch", Json::array({nullptr, "", nullptr, 9, nullptr, true})}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["language"], nullptr);
    EXPECT_EQ((*view)["purgeMinAgeDays"], 9);
    EXPECT_EQ((*view)["setupReviewed"], true);
    EXPECT_EQ((*view)["historyKeep"], 500);
}

TEST(CommandSettings, InvalidPatchesWriteNothing) {
    CommandHost h;
    for (const Json& patch : {Json{{"historyKeep", -1}}, Json{{"purgeMinAgeDays", 1.5}},
                              Json::array({nullptr, nullptr, nullptr, nullptr, nullptr})}) {
        SCOPED_TRACE(patch.dump());
        auto answer = h.call("settings_save", {{"patch", patch}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().value("code", ""), "invalid-args");
        EXPECT_EQ(answer.error()
                      .value("message", "")
                      .rfind("invalid args `patch` for command `settings_save`: ", 0),
                  0u);
    }
    EXPECT_FALSE(std::filesystem::exists(palvo_core::Settings::path()));
}

// A settings file that exists but cannot be read may hold the user's
// whitelist: no command saves over it, the page is told why, and the file
// keeps every byte.
TEST(CommandSettings, ASettingsFileThatCannotBeReadIsNeverSavedOver) {
    const std::string keep = "# caf\xE9\nwhitelist = [\"~/Keep\", \"~/Also\"]\n";
    struct Case {
        const char* name;
        std::function<void(palvo_testing::TempHome&)> make;
        const char* code;  // why, as the page reads it beside the error
    };
    const Case cases[] = {
        {"one Latin-1 byte",
         [&](palvo_testing::TempHome& home) { home.text_file(palvo_core::Settings::path(), keep); },
         "not-utf8"},
        {"bad TOML",
         [](palvo_testing::TempHome& home) {
             home.text_file(palvo_core::Settings::path(), "whitelist = [\"~/Keep\",\n");
         },
         "syntax"},
        {"a symbolic link",
         [](palvo_testing::TempHome& home) {
             home.text_file(home.config_dir() / "real.toml", "whitelist = [\"~/Keep\"]\n");
             home.link(palvo_core::Settings::path(), "real.toml");
         },
         "link"},
    };
    const std::pair<const char*, Json> changes[] = {
        {"whitelist_add", {{"path", "~/New"}}},
        {"whitelist_remove", {{"pattern", "~/Keep"}}},
        {"settings_save", {{"patch", {{"historyKeep", 100}}}}},
    };
    for (const Case& c : cases) {
        CommandHost h;
        c.make(h.home);
        const std::filesystem::path file = palvo_core::Settings::path();
        const std::string before = palvo_testing::read_text(file);
        auto boot = h.call("bootstrap");
        ASSERT_TRUE(boot) << boot.error();
        ASSERT_EQ((*boot)["settings"]["errors"].size(), 1U) << c.name;
        EXPECT_TRUE((*boot)["settings"]["errors"][0].get<std::string>().starts_with(file.string()))
            << c.name;
        const Json& coded = (*boot)["settings"]["errorCodes"];
        ASSERT_EQ(coded.size(), 1U) << c.name;
        EXPECT_EQ(coded[0]["code"], c.code) << c.name;
        EXPECT_EQ(coded[0]["args"][0], file.string()) << c.name;
        for (const auto& [command, args] : changes) {
            auto refused = h.call(command, args);
            ASSERT_FALSE(refused) << c.name << ": " << command;
            // The refusal goes as a message with its English.
            EXPECT_EQ(refused.error()["code"], "settings-not-saved");
            EXPECT_EQ(refused.error()["args"][0], file.string());
            const std::string text = refused.error()["message"].get<std::string>();
            EXPECT_TRUE(text.starts_with("Settings were not saved: " + file.string() +
                                         " could not be read ("))
                << text;
            EXPECT_NE(text.find("fix the file or move it away"), std::string::npos) << text;
            EXPECT_EQ(palvo_testing::read_text(file), before) << c.name << ": " << command;
        }
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".bak")) << c.name;
    }
}

TEST(CommandSettings, WhitelistStoresEscapedHomeFormsOnce) {
    CommandHost h;
    const std::string photos = (h.home.home() / "Photos [old]").string();
    auto view = h.call("whitelist_add", {{"path", photos}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["whitelist"], Json::array({"~/Photos \\[old\\]"}));
    view = h.call("whitelist_add", {{"path", "~/Photos [old]"}});
    EXPECT_EQ((*view)["whitelist"], Json::array({"~/Photos \\[old\\]"}));
    view = h.call("whitelist_add", {{"path", "/opt/data*"}});
    EXPECT_EQ((*view)["whitelist"], Json::array({"~/Photos \\[old\\]", "/opt/data\\*"}));
    // The pattern matches the folder itself, literally.
    const auto loaded = palvo_core::Settings::load().settings;
    EXPECT_TRUE(loaded.is_whitelisted(photos, loaded.whitelist_matchers()));
    EXPECT_FALSE(loaded.is_whitelisted(h.home.home() / "Photos o", loaded.whitelist_matchers()));

    for (const std::string blank : {"", "   ", "\n"}) {
        EXPECT_EQ(h.call("whitelist_add", {{"path", blank}}).error(),
                  (Json{{"message", "Choose a path to protect."},
                        {"code", "protect-empty"},
                        {"args", Json::array()}}));
    }
    // A relative path would never match a whole path: refused, nothing stored.
    for (const std::string relative : {"Documents", "./Documents", "~user"}) {
        const auto refused = h.call("whitelist_add", {{"path", relative}});
        ASSERT_FALSE(refused) << relative;
        EXPECT_EQ(refused.error()["message"],
                  "Protect a full path: it starts with / or ~, such as ~/Documents.");
        EXPECT_EQ(refused.error()["code"], "protect-full-path");
    }
    EXPECT_EQ(palvo_core::Settings::load().settings.whitelist.size(), 2u);
    // Removal compares with the stored, escaped form.
    view = h.call("whitelist_remove", {{"pattern", "~/Photos [old]"}});
    EXPECT_EQ((*view)["whitelist"].size(), 2u);
    view = h.call("whitelist_remove", {{"pattern", "~/Photos \\[old\\]"}});
    EXPECT_EQ((*view)["whitelist"], Json::array({"/opt/data\\*"}));
}

// A path is stored in the one form paths are matched in, in the home or not,
// and any spelling of a stored entry removes it.
TEST(CommandSettings, WhitelistStoresAndRemovesOneFormOfEachPath) {
    CommandHost h;
    const struct {
        std::string typed;
        std::string stored;
    } cases[] = {
        {"/Applications/Foo.app/", "/Applications/Foo.app"},
        {"/opt//data/./keep", "/opt/data/keep"},
        {"~/Library/Caches/com.keep/", "~/Library/Caches/com.keep"},
        {(h.home.home() / "Library//Caches/./com.other/").string(), "~/Library/Caches/com.other"},
    };
    for (const auto& c : cases) {
        auto view = h.call("whitelist_add", {{"path", c.typed}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["whitelist"].back(), c.stored) << c.typed;
    }
    auto view = h.call("whitelist_add", {{"path", "/Applications/Foo.app"}});
    EXPECT_EQ((*view)["whitelist"].size(), 4u);
    // Hand-written spellings of the stored entries remove them.
    for (const std::string spelling :
         {"/Applications/Foo.app/", "/opt/data//keep", "~/Library/Caches/./com.keep",
          "$HOME/Library/Caches/com.other/"}) {
        view = h.call("whitelist_remove", {{"pattern", spelling}});
        ASSERT_TRUE(view) << view.error();
    }
    EXPECT_EQ((*view)["whitelist"], Json::array());
}

// An entry written by hand that can match no full path is named on the page.
TEST(CommandSettings, EntriesThatProtectNothingAreWarnedOf) {
    CommandHost h;
    h.home.text_file(palvo_core::Settings::path(),
                     "whitelist = [\"Library/Caches/x\", \"~/ok/\", \"~/bad[\", \"\", \"*/x\", "
                     "\"~/a/x/../ok\", \"~/a/*/../x\"]\n");
    auto view = h.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["settings"]["errors"], Json::array());
    EXPECT_EQ((*view)["settings"]["whitelistWarnings"],
              Json::parse(R"([{"code":"entry-relative","args":["Library/Caches/x"]},
                              {"code":"entry-invalid","args":["~/bad["]},
                              {"code":"entry-relative","args":[""]},
                              {"code":"entry-dot-dot","args":["~/a/*/../x"]}])"));
}

// Spaces and tabs at the ends of a name are part of it: the entry keeps
// them and protects that folder.
TEST(CommandSettings, WhitelistedNamesKeepTheirOwnSpacesAndTabs) {
    CommandHost h;
    for (const std::string name : {"com.keep ", "com.keep\t", " com.lead"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = h.home.dir("Library/Caches/" + name);
        auto view = h.call("whitelist_add", {{"path", "~/Library/Caches/" + name}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["whitelist"].back(), "~/Library/Caches/" + name);
        const auto loaded = palvo_core::Settings::load().settings;
        const auto matchers = loaded.whitelist_matchers();
        EXPECT_TRUE(loaded.is_whitelisted(folder, matchers));
        // A picked folder arrives as its full path, with the same result.
        view = h.call("whitelist_add", {{"path", folder.string()}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["whitelist"].back(), "~/Library/Caches/" + name);
    }
    EXPECT_EQ(palvo_core::Settings::load().settings.whitelist.size(), 3U);
}

// A backslash in a folder's name is part of the name: the stored pattern
// protects that folder, and not the name without it.
TEST(CommandSettings, WhitelistedPathsWithBackslashesProtectThemselves) {
    CommandHost h;
    struct Case {
        std::string name;
        std::string stored;
        std::string unprotected;
    };
    for (const Case& c : std::vector<Case>{{"a\\b", "~/a\\\\b", "ab"},
                                           {"ends-with\\", "~/ends-with\\\\", "ends-with"},
                                           {"x\\*y", "~/x\\\\\\*y", "x\\zy"}}) {
        SCOPED_TRACE(c.name);
        auto view = h.call("whitelist_add", {{"path", (h.home.home() / c.name).string()}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["whitelist"].back(), c.stored);
        const auto loaded = palvo_core::Settings::load().settings;
        const auto matchers = loaded.whitelist_matchers();
        EXPECT_TRUE(loaded.is_whitelisted(h.home.home() / c.name, matchers));
        EXPECT_FALSE(loaded.is_whitelisted(h.home.home() / c.unprotected, matchers));
    }
    // An entry stored before backslashes were escaped is still removed by its text.
    h.home.text_file(palvo_core::Settings::path(), "whitelist = [\"~/old\\\\b\"]\n");
    auto view = h.call("whitelist_remove", {{"pattern", "~/old\\b"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["whitelist"], Json::array());
}

TEST(CommandSettings, ConcurrentSettingsChangesAreNeverLost) {
    CommandHost h;
    constexpr int kChanges = 12;
    std::vector<std::uint64_t> calls;
    for (int i = 0; i < kChanges; ++i) {
        calls.push_back(
            h.host->invoke("whitelist_add", {{"path", "/opt/keep-" + std::to_string(i)}}));
    }
    calls.push_back(h.host->invoke("settings_save", {{"patch", {{"historyKeep", 77}}}}));
    for (const auto id : calls) {
        auto reply = h.host->wait_reply(id, "main", 30s);
        ASSERT_TRUE(reply && reply->ok);
    }
    const auto loaded = palvo_core::Settings::load().settings;
    EXPECT_EQ(loaded.whitelist.size(), static_cast<std::size_t>(kChanges));
    EXPECT_EQ(loaded.history_keep, 77u);
}

TEST(CommandSettings, HistoryListClampsItsLimit) {
    CommandHost h;
    // Writing a session prunes the history to the kept number.
    h.home.text_file(palvo_core::Settings::path(), "history_keep = 500\n");
    for (int i = 0; i < 62; ++i) {
        palvo_core::ledger::Session s;
        char id[32];
        std::snprintf(id, sizeof id, "20240101-%06d-abcd", i);
        s.id = id;
        s.started = "2024-01-01T00:00:00+00:00";
        s.command = "Palvo · Cleanup";
        ASSERT_TRUE(palvo_core::ledger::write_session(s, palvo_core::ledger::WriteMode::Rewrite));
    }
    h.home.text_file(palvo_core::ledger::history_dir() / "20991231-235959-ffff.json",
                     "{ not a session");
    const std::vector<std::pair<Json, std::size_t>> cases = {
        {Json::object(), 60},     {{{"limit", nullptr}}, 60}, {{{"limit", 0}}, 1},
        {{{"limit", 10000}}, 62}, {{{"limit", 3}}, 3},
    };
    for (const auto& [args, count] : cases) {
        SCOPED_TRACE(args.dump());
        auto list = h.call("history_list", args);
        ASSERT_TRUE(list) << list.error();
        ASSERT_EQ(list->size(), count);
        EXPECT_EQ((*list)[0]["id"],
                  "20240101-000061-abcd");  // newest first, the broken file left out
        EXPECT_EQ((*list)[0]["restored"], false);
    }
}

// Reading the history is a task's work: while a long run is read, the
// window's thread answers a light command sent after it.
TEST(CommandSettings, ALongHistoryIsReadOffTheWindowsThread) {
    CommandHost h;
    palvo_core::ledger::Session run;
    run.id = "20240101-000000-abcd";
    run.started = "2024-01-01T00:00:00+00:00";
    run.command = "Palvo · Cleanup";
    palvo_core::ledger::LedgerEntry entry;
    entry.path = h.home.home() / "Library/Caches/com.example/item";
    entry.trash_path = h.home.home() / ".Trash/item";
    entry.logical = 1;
    entry.allocated = 2;
    run.entries.assign(30'000, entry);
    run.logical_freed = 30'000;
    run.allocated_freed = 60'000;
    // The last entry was put back by an undo.
    run.entries.back().restored = true;
    run.restored = true;
    ASSERT_TRUE(palvo_core::ledger::write_session(run));

    const auto list = h.host->invoke("history_list", {{"limit", 5}});
    const auto light = h.host->invoke("cancel_job", {{"jobId", "none"}});
    // Hang guards only: a sanitized build on a loaded machine reads 30,000
    // entries in well over a minute; the order of the answers is the test.
    const auto listed = h.host->wait_reply(list, "main", std::chrono::minutes{10});
    const auto answered = h.host->wait_reply(light, "main", std::chrono::minutes{10});
    ASSERT_TRUE(listed && answered);
    EXPECT_LT(answered->seq, listed->seq);
    ASSERT_TRUE(listed->ok) << listed->value;
    EXPECT_EQ(listed->value.at(0)["entries"].size(), 30'000U);
    EXPECT_EQ(listed->value.at(0)["entry_count"], 30'000U);

    // A window asks for the first entries of each run only; the counts still count all.
    auto first = h.call("history_list", {{"limit", 5}, {"entryLimit", 200}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at(0)["entries"].size(), 200U);
    EXPECT_EQ(first->at(0)["entry_count"], 30'000U);
    EXPECT_EQ(first->at(0)["trash_entry_count"], 30'000U);
    // What stays freed counts every entry too, also those past the listed ones.
    EXPECT_EQ(first->at(0)["kept_logical_freed"], 29'999U);
    EXPECT_EQ(first->at(0)["kept_allocated_freed"], 59'998U);
}

// The first screen's record asks the system's own tools: while they take
// their time, the window's thread answers other commands.
TEST(CommandSettings, TheFirstScreensRecordIsReadOffTheWindowsThread) {
    CommandHost h;
    h.gate->close();
    const auto record = h.host->invoke("bootstrap");
    ASSERT_TRUE(h.gate->wait_held());
    EXPECT_TRUE(h.call("cancel_job", {{"jobId", "none"}}).has_value());
    h.gate->release();
    const auto answered = h.host->wait_reply(record, "main", std::chrono::seconds{30});
    ASSERT_TRUE(answered && answered->ok) << (answered ? answered->value.dump() : "no reply");
    EXPECT_EQ(answered->value["platform"], "macos");
}

// What left the Trash since the run (emptied, or put back by an undo the
// history could not record) is no longer offered, whatever the file says.
TEST(CommandSettings, HistoryMarksWhatIsNoLongerInTheTrashFromTheDisk) {
    CommandHost h;
    namespace ledger = palvo_core::ledger;
    const auto kept = h.home.text_file(".Trash/kept.log", "kept");
    const auto emptied = h.home.text_file(".Trash/emptied.log", "emptied");
    ledger::Session run;
    run.id = "20240101-000000-abcd";
    run.started = "2024-01-01T00:00:00+00:00";
    run.command = "Palvo · Cleanup";
    for (const auto& item : {kept, emptied}) {
        run.entries.push_back({h.home.home() / "Library/Logs" / item.filename(),
                               palvo_core::model::ItemKind::File, 4, 4096, item, "logs",
                               ledger::Identity::of(item), false});
    }
    run.entries.push_back({h.home.home() / "gone.log", palvo_core::model::ItemKind::File, 1, 1,
                           std::nullopt, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(ledger::write_session(run));
    std::filesystem::remove(emptied);

    auto list = h.call("history_list");
    ASSERT_TRUE(list) << list.error();
    const Json& listed = (*list)[0];
    EXPECT_EQ(listed["restorable"], true);
    EXPECT_EQ(listed["entries"][0]["in_trash"], true);
    EXPECT_EQ(listed["entries"][1]["in_trash"], false);
    EXPECT_FALSE(listed["entries"][2].contains("in_trash"));
    // Its paths as the other pages write them.
    EXPECT_EQ(listed["entries"][2]["display_path"], "~/gone.log");

    // Another item in the kept one's place is not the item the run moved.
    std::filesystem::remove(kept);
    h.home.text_file(kept, "someone else's");
    list = h.call("history_list");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[0]["restorable"], false);
    EXPECT_EQ((*list)[0]["entries"][0]["in_trash"], false);
    EXPECT_EQ((*list)[0]["restored"], false);
}

// A Trash that cannot be looked at is its own state, apart from an item
// that is gone, whether the page lists a run from its summary (an entry
// limit) or whole; a run whose record may lack entries says so.
TEST(CommandSettings, HistoryTellsATrashAwayFromAnItemGoneAndMarksAnIncompleteRecord) {
    CommandHost h;
    namespace ledger = palvo_core::ledger;
    const auto item = h.home.text_file(".Trash/kept.log", "kept");
    ledger::Session run;
    run.id = "20240101-000000-abcd";
    run.started = "2024-01-01T00:00:00+00:00";
    run.command = "Palvo · Cleanup";
    run.entries.push_back({h.home.home() / "Library/Logs/kept.log",
                           palvo_core::model::ItemKind::File, 4, 4096, item, "logs",
                           ledger::Identity::of(item), false});
    run.incomplete = true;
    ASSERT_TRUE(ledger::write_session(run));
    ledger::Session permanent = run;
    permanent.id = "20230101-000000-abcd";
    permanent.mode = palvo_core::model::DeleteMode::Permanent;
    permanent.incomplete = false;
    permanent.entries[0].trash_path.reset();
    permanent.entries[0].identity.reset();
    ASSERT_TRUE(ledger::write_session(permanent));

    // The run's state, whether it is restorable, and its listed entry's
    // state and in_trash; then why, when unknown, of the run and the entry.
    auto state_of = [&](const Json& args) {
        auto list = h.call("history_list", args);
        EXPECT_TRUE(list) << list.error();
        if (!list || list->size() != 2) return std::vector<Json>{};
        const Json& listed = (*list)[0];
        EXPECT_EQ((*list)[1]["trash_state"], nullptr);
        EXPECT_FALSE((*list)[1]["entries"][0].contains("trash_state"));
        EXPECT_EQ((*list)[1]["incomplete"], false);
        const Json& entry = listed["entries"][0];
        return std::vector<Json>{listed["trash_state"],
                                 listed["restorable"],
                                 entry["trash_state"],
                                 entry["in_trash"],
                                 listed.value("unknown", Json(nullptr)),
                                 entry.value("unknown", Json(nullptr))};
    };
    const std::string trash = (h.home.home() / ".Trash").string();
    const auto said = [](std::string_view code) { return Json(palvo_core::message::make(code)); };
    const Json none(nullptr);
    const std::vector<std::tuple<std::string, std::function<void()>, std::vector<Json>>> cases = {
        {"in the Trash", [] {}, {"in-trash", true, "in-trash", true, none, none}},
        // The Trash folder gone: nothing can be looked at, nothing is said lost.
        {"Trash away",
         [&] { std::filesystem::rename(trash, trash + ".away"); },
         {"unknown", true, "unknown", true, said(ledger::kTrashAway), said(ledger::kTrashAway)}},
        // A file where the Trash folder was.
        {"Trash not a folder",
         [&] { h.home.text_file(trash, "a file"); },
         {"unknown", true, "unknown", true, said(ledger::kTrashNotFolder),
          said(ledger::kTrashNotFolder)}},
        // Back again, but the item taken out of it.
        {"item gone",
         [&] {
             std::filesystem::remove(trash);
             std::filesystem::rename(trash + ".away", trash);
             std::filesystem::remove(item);
         },
         {"gone", false, "gone", false, none, none}},
    };
    for (const auto& [name, change, want] : cases) {
        SCOPED_TRACE(name);
        change();
        EXPECT_EQ(state_of(Json::object()), want);
        EXPECT_EQ(state_of({{"entryLimit", 40}}), want);
        // Listed without its entries, another run's card open: the same state.
        auto other = h.call("history_list", {{"entryLimit", 40}, {"entriesOf", permanent.id}});
        ASSERT_TRUE(other) << other.error();
        ASSERT_EQ(other->size(), 2U);
        EXPECT_EQ((*other)[0]["entries"], Json::array());
        EXPECT_EQ((*other)[1]["entries"].size(), permanent.entries.size());
        EXPECT_EQ((std::vector<Json>{(*other)[0]["trash_state"], (*other)[0]["restorable"]}),
                  (std::vector<Json>{want[0], want[1]}));
    }
    // What an undo would find says the same: an entry whose Trash is away is
    // counted apart, not as found, by its cause.
    std::filesystem::rename(trash, trash + ".away");
    auto found = h.call("history_in_trash", {{"sessionId", run.id}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["count"], 0);
    EXPECT_EQ((*found)["unknown"], 1);
    EXPECT_EQ((*found)["unknown_causes"],
              Json::parse(R"([{"code": "undo-trash-away", "count": 1}])"));

    // The run whose last write failed keeps saying that more may have left.
    auto whole = h.call("history_list");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ((*whole)[0]["incomplete"], true);
}

TEST(CommandSettings, HistoryOfAMissingFolderIsEmptyAndUndoOfAnUnknownRunFails) {
    CommandHost h;
    EXPECT_EQ(h.call("history_list").value(), Json::array());
    // The window says that the record is gone, in its own language: never
    // the id it asked with, of whatever length.
    const Json gone =
        refusal("The record of this cleanup is gone, so nothing can be restored from it.",
                "history-run-gone");
    namespace ledger = palvo_core::ledger;
    ledger::Session removed;
    removed.id = "20240101-000000-abcd";
    removed.started = "2024-01-01T00:00:00+00:00";
    removed.command = "Palvo · Cleanup";
    ASSERT_TRUE(ledger::write_session(removed));
    ASSERT_TRUE(h.call("history_in_trash", {{"sessionId", removed.id}}));
    std::filesystem::remove(ledger::session_path(removed.id));
    for (const std::string& id :
         {removed.id, std::string("../../etc/passwd"), std::string(1 << 20, 'a')}) {
        SCOPED_TRACE(id.substr(0, 20));
        EXPECT_EQ(h.call("history_in_trash", {{"sessionId", id}}).error(), gone);
        EXPECT_EQ(h.call("history_undo", {{"sessionId", id}}).error(), gone);
    }
}

TEST(CommandSettings, PipesAndEndlessFilesInOurFoldersNeitherHangNorExhaustMemory) {
    // Each of these read by a plain open and read blocks the dispatching
    // thread forever (a pipe) or reads until memory runs out (/dev/zero).
    CommandHost h;
    const auto fifo = [](const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    };
    fifo(palvo_core::Settings::path());
    fifo(h.home.config_dir() / "updates.json");
    fifo(h.home.config_dir() / "rules" / "a.toml");
    (void)h.home.link(h.home.config_dir() / "rules" / "b.toml", "/dev/zero");
    fifo(palvo_core::ledger::history_dir() / "20240101-000000-abcd.json");
    (void)h.home.link(palvo_core::ledger::history_dir() / "20240101-000001-abcd.json", "/dev/zero");

    auto view = h.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["updateCheckEnabled"], true);
    EXPECT_EQ(h.call("history_list").value(), Json::array());
    auto scan =
        h.call("cleanup_scan", {{"jobId", "s"}, {"categories", Json::array()}, {"orphans", false}});
    EXPECT_TRUE(scan) << scan.error();
}

TEST(CommandSettings, BootstrapDescribesTheProgramAndTheSettings) {
    CommandHost h;
    h.home.text_file(palvo_core::Settings::path(), "language = \"zh\"\nwhitelist = [\"~/Keep\"]\n");
    h.home.text_file(h.home.config_dir() / "updates.json", R"({"updateCheckEnabled": false})");
    ::setenv("PALVO_UPDATE_URL", "  https://feed.test/palvo-update.json ", 1);
    auto view = h.call("bootstrap");
    ::unsetenv("PALVO_UPDATE_URL");
    ASSERT_TRUE(view) << view.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : view->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "osName", "osVersion",
                                              "hardware", "arch", "device", "language", "binNoun",
                                              "configPath", "historyPath", "updateFeedUrl",
                                              "updateCheckEnabled", "settings"}));
    EXPECT_EQ((*view)["version"], "0.1.3");
    EXPECT_EQ((*view)["platform"], "macos");
    EXPECT_EQ((*view)["osName"], "macOS");
    EXPECT_EQ((*view)["osVersion"], "macOS 14.0 (23A344)");
    EXPECT_EQ((*view)["arch"], "x86_64");
    EXPECT_EQ((*view)["device"], "mac");
    EXPECT_EQ((*view)["binNoun"], "trash");
    EXPECT_EQ((*view)["language"], "zh");
    EXPECT_EQ((*view)["configPath"], (h.home.config_dir() / "config.toml").string());
    EXPECT_EQ((*view)["historyPath"], (h.home.state_dir() / "history").string());
    EXPECT_EQ((*view)["updateFeedUrl"], "https://feed.test/palvo-update.json");
    EXPECT_EQ((*view)["updateCheckEnabled"], false);
    EXPECT_EQ((*view)["settings"]["whitelist"], Json::array({"~/Keep"}));

    h.world->platform.set_codes(palvo_platform::PlatformId::MacOs,
                                static_cast<palvo_platform::Device>(7),
                                palvo_platform::BinNoun::RecycleBin);
    view = h.call("bootstrap");
    EXPECT_EQ((*view)["device"], "machine");
    EXPECT_EQ((*view)["binNoun"], "recycle-bin");
    EXPECT_EQ((*view)["updateFeedUrl"], "https://updates.palvo.example/palvo-update.json");
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
