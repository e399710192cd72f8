// The dispatcher: exact command names, argument errors that stop a command
// before it registers anything, and the job table's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandDispatch, OnlyExactNamesSelectACommand) {
    CommandHost h;
    for (const std::string name :
         {"Bootstrap", "bootstrap ", " cancel_job", "cancel-job", "update_checks", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.call(name, {{"jobId", "j"}}).error(), "Command " + name + " not found");
    }
    // Every known name is handled: none of them answers "not found".
    for (const auto name : app::command_names()) {
        SCOPED_TRACE(name);
        auto answer = h.call(std::string(name), Json::object());
        if (!answer) {
            // A refusal made as a message carries its English as "message".
            const Json& refused = answer.error();
            const std::string text =
                refused.is_string() ? refused.get<std::string>() : refused.value("message", "");
            EXPECT_EQ(text.find("not found"), std::string::npos);
        }
    }
}

// The nine job commands, each with valid arguments besides its "jobId".
std::vector<std::pair<const char*, Json>> job_calls(const CommandHost& h) {
    return {
        {"cleanup_scan", {{"categories", Json::array()}, {"orphans", false}}},
        {"cleanup_delete", {{"scanId", "s"}, {"selected", Json::array()}, {"mode", "trash"}}},
        {"purge_scan", {{"roots", Json::array()}, {"force", false}}},
        {"purge_delete", {{"scanId", "s"}, {"selected", Json::array()}, {"mode", "trash"}}},
        {"apps_scan", Json::object()},
        {"app_plan", {{"appKey", "com.example.editor"}}},
        {"app_uninstall", {{"planId", "p"}, {"selected", Json::array()}, {"mode", "trash"}}},
        {"storage_explore", {{"path", h.home.root().string()}}},
        {"storage_largest_files", {{"path", h.home.root().string()}}},
    };
}

struct ArgumentCase {
    const char* command;
    Json args;
    const char* key;
    std::string reason;
};

// Every command reads its arguments through one reader, so every refusal is
// the same coded message: "invalid-args" with the argument's key, the command
// and the reader's words (cut as an echoed value is), whose English is the
// framework's own error. The window says it in its language by the code
// (the exact English shows the code is in the one table, whose build check
// gives each code its Chinese).
TEST(CommandDispatch, ArgumentErrorsAnswerBeforeAnyJobIsRegistered) {
    const auto missing = [](const char* command, const char* key) {
        return std::string("command ") + command + " missing required key " + key;
    };
    const std::string nul_path = "invalid value: a string holding a NUL byte, expected a path";
    const std::string with_nul("/tmp\0/x", 7);
    const std::string logs_nul("logs\0", 5);
    const std::string long_name(1000, 'c');
    const auto categories = [](const Json& names) {
        return Json{{"jobId", "j"}, {"categories", names}, {"orphans", false}};
    };
    CommandHost h;
    std::vector<ArgumentCase> cases = {
        {"cancel_job", Json::object(), "jobId", missing("cancel_job", "jobId")},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", Json::array()}, {"minAgeDays", -1}, {"orphans", false}},
         "minAgeDays",
         "invalid value: integer `-1`, expected u64"},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", Json::array()}, {"minAgeDays", 2.5}, {"orphans", false}},
         "minAgeDays",
         "invalid type: floating point `2.5`, expected u64"},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", Json::array()}, {"minAgeDays", 1e20}, {"orphans", false}},
         "minAgeDays",
         "invalid type: floating point `1e+20`, expected u64"},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", Json::array()}, {"minAgeDays", "3"}, {"orphans", false}},
         "minAgeDays",
         "invalid type: string \"3\", expected u64"},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", "caches"}, {"orphans", false}},
         "categories",
         "invalid type: string \"caches\", expected a sequence"},
        {"cleanup_scan",
         {{"jobId", "j"}, {"categories", Json::array()}},
         "orphans",
         missing("cleanup_scan", "orphans")},
        {"cleanup_delete",
         {{"jobId", "j"}, {"scanId", "s"}, {"selected", {0, -1}}, {"mode", "trash"}},
         "selected",
         "invalid value: integer `-1`, expected usize"},
        {"cleanup_delete",
         {{"jobId", "j"}, {"scanId", "s"}, {"selected", {0}}, {"mode", "Trash"}},
         "mode",
         "unknown variant `Trash`, expected `trash` or `permanent`"},
        {"storage_explore",
         {{"jobId", "j"}, {"depth", "3"}},
         "depth",
         "invalid type: string \"3\", expected usize"},
        {"history_list", {{"limit", -5}}, "limit", "invalid value: integer `-5`, expected usize"},
        {"app_uninstall",
         {{"jobId", "j"}, {"planId", 7}, {"selected", Json::array()}, {"mode", "trash"}},
         "planId",
         "invalid type: integer `7`, expected a string"},
        {"stop_process",
         {{"process", {{"pid", 5}, {"cpu", 0.5}, {"memory", 1}}}},
         "process",
         "missing field `name`"},
        {"stop_process",
         {{"process", {{"pid", 5}, {"name", "x"}, {"cpu", 0.5}, {"memory", 1}}}},
         "process",
         "missing field `start_time`"},
        {"set_update_check_enabled",
         {{"enabled", "yes"}},
         "enabled",
         "invalid type: string \"yes\", expected a boolean"},
        // The waits and looks a page makes after it starts afresh.
        {"undo_wait", Json::object(), "sessionId", missing("undo_wait", "sessionId")},
        {"undo_wait",
         {{"sessionId", 5}},
         "sessionId",
         "invalid type: integer `5`, expected a string"},
        {"history_in_trash", Json::object(), "sessionId", missing("history_in_trash", "sessionId")},
        {"history_in_trash",
         {{"sessionId", Json::array()}},
         "sessionId",
         "invalid type: sequence, expected a string"},
        {"deletion_wait", Json::object(), "jobId", missing("deletion_wait", "jobId")},
        {"deletion_wait",
         {{"jobId", true}},
         "jobId",
         "invalid type: boolean `true`, expected a string"},
        {"reveal_path", Json::object(), "path", missing("reveal_path", "path")},
        {"reveal_path", {{"path", 7}}, "path", "invalid type: integer `7`, expected a string"},
        {"reveal_path",
         {{"path", "/tmp"}, {"pathKey", 7}},
         "pathKey",
         "invalid type: integer `7`, expected a string"},
        // A path holding a NUL byte: every look would read a shorter path.
        {"reveal_path", {{"path", with_nul}}, "path", nul_path},
        {"reveal_path", {{"path", "/tmp"}, {"pathKey", with_nul}}, "pathKey", nul_path},
        {"whitelist_add", {{"path", with_nul}}, "path", nul_path},
        {"storage_explore", {{"jobId", "j"}, {"path", with_nul}}, "path", nul_path},
        {"storage_explore", {{"jobId", "j"}, {"pathKey", with_nul}}, "pathKey", nul_path},
        {"storage_largest_files", {{"jobId", "j"}, {"path", with_nul}}, "path", nul_path},
        {"purge_scan",
         {{"jobId", "j"}, {"roots", {"/tmp", with_nul}}, {"force", false}},
         "roots",
         nul_path},
        // A category no scan knows, one that holds a NUL byte, and one so long
        // that the answer quotes it cut.
        {"cleanup_scan", categories(Json::array({"logs", "gadgets"})), "categories",
         "Unknown cleanup category: gadgets"},
        {"cleanup_scan", categories(Json::array({logs_nul})), "categories",
         "Unknown cleanup category: " + logs_nul},
        {"cleanup_scan", categories(Json::array({long_name})), "categories",
         palvo_core::message::echoed("Unknown cleanup category: " + long_name)},
        // A text quoted by the reader's words is cut alike.
        {"storage_explore",
         {{"jobId", "j"}, {"depth", long_name}},
         "depth",
         palvo_core::message::echoed("invalid type: string \"" + long_name + "\", expected usize")},
    };
    // A blank job id, for every job command.
    for (const auto& [command, rest] : job_calls(h)) {
        for (const char* blank : {"", " \t"}) {
            Json args = {{"jobId", blank}};
            args.update(rest);
            cases.push_back({command, args, "jobId", "A job identifier is required."});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const std::string english = std::string("invalid args `") + c.key + "` for command `" +
                                    c.command + "`: " + c.reason;
        EXPECT_EQ(h.call(c.command, c.args).error(),
                  refusal(english, "invalid-args", {c.key, c.command, c.reason}));
        EXPECT_EQ(h.running_jobs(), 0u);
        EXPECT_EQ(h.call("cancel_job", {{"jobId", "j"}}).value(), false);
    }
    // The process argument was refused before the sampler was asked anything,
    // and no path holding a NUL byte was shown.
    EXPECT_TRUE(h.source->process_lookups.empty());
    EXPECT_TRUE(h.world->opener->calls().empty());
}

// Arguments that are no object are refused whole, by every command, before
// any of them is read or a job registered: "invalid-args" for the key "args".
// Left out or null, they are an empty object.
TEST(CommandDispatch, ArgumentsThatAreNoObjectAreRefusedWhole) {
    CommandHost h;
    const std::vector<std::pair<Json, std::string>> shapes = {
        {Json::array({"jobId", "j"}), "invalid type: sequence, expected a map"},
        {"j", "invalid type: string \"j\", expected a map"},
        {7, "invalid type: integer `7`, expected a map"},
        {false, "invalid type: boolean `false`, expected a map"},
    };
    for (const auto name : app::command_names()) {
        const std::string command(name);
        for (const auto& [args, reason] : shapes) {
            SCOPED_TRACE(command + " " + args.dump());
            EXPECT_EQ(h.call(command, args).error(),
                      refusal("invalid args `args` for command `" + command + "`: " + reason,
                              "invalid-args", {"args", command, reason}));
        }
    }
    EXPECT_EQ(h.running_jobs(), 0u);
    EXPECT_TRUE(h.world->opener->calls().empty());
    EXPECT_TRUE(h.source->process_lookups.empty());
    EXPECT_FALSE(std::filesystem::exists(palvo_core::Settings::path()));

    for (const auto name : app::command_names()) {
        SCOPED_TRACE(name);
        const auto answer = h.call(std::string(name), nullptr);
        if (!answer && answer.error().is_object()) {
            const Json& values = answer.error().at("args");
            EXPECT_TRUE(values.empty() || values.at(0) != "args") << answer.error();
        }
    }
    EXPECT_EQ(h.call("history_list", nullptr).value(), Json::array());
    const std::string missing = "command cancel_job missing required key jobId";
    EXPECT_EQ(h.call("cancel_job", nullptr).error(),
              refusal("invalid args `jobId` for command `cancel_job`: " + missing, "invalid-args",
                      {"jobId", "cancel_job", missing}));
}

TEST(CommandDispatch, BlankJobIdsAreRefusedAndOthersKeptExactly) {
    CommandHost h;
    for (const std::string blank : {"", "   ", "\t\n"}) {
        EXPECT_EQ(palvo_core::message::english(h.state->begin(blank).error()),
                  "A job identifier is required.");
        // The commands that only look a job up know none under a blank id:
        // a cancel never fails.
        EXPECT_EQ(h.call("cancel_job", {{"jobId", blank}}).value(), false);
        EXPECT_EQ(h.call("deletion_wait", {{"jobId", blank}}).value(), nullptr);
        EXPECT_EQ(h.call("deletion_seen", {{"jobId", blank}, {"part", "toast"}}).value(), false);
    }
    auto token = h.state->begin(" a ");
    ASSERT_TRUE(token);
    EXPECT_FALSE(h.state->cancel_job("a"));
    EXPECT_TRUE(h.state->cancel_job(" a "));
    EXPECT_TRUE(h.state->cancel_job(" a "));  // a second cancel of a running job answers true again
    EXPECT_TRUE(token->is_cancelled());
    h.state->finish(" a ", *token);
    EXPECT_FALSE(h.state->cancel_job(" a "));
}

TEST(CommandDispatch, TheWindowRefusesTheRequestsTheStrictReaderRefuses) {
    CommandHost h;
    const auto answer = [&](std::uint64_t id, const std::string& text) {
        h.host->post_message(text);
        auto reply = h.host->wait_reply(id, "main", 30s);
        return reply ? reply->value : Json("no reply");
    };
    // A repeated key would otherwise keep its last value.
    EXPECT_EQ(
        answer(
            900001,
            R"({"id":900001,"method":"settings_save","params":{"patch":{"historyKeep":2,"historyKeep":600}}})"),
        "invalid message: duplicate key \"historyKeep\" at line 1, column 74");
    EXPECT_FALSE(std::filesystem::exists(palvo_core::Settings::path()));
    // 50,000 levels would overflow the stack when the arguments are copied.
    std::string deep = R"({"id":900002,"method":"history_list","params":{"limit":)";
    for (int i = 0; i < 50000; ++i) deep += "[";
    deep += std::string(50000, ']') + "}}";
    EXPECT_EQ(answer(900002, deep),
              "invalid message: nesting deeper than 128 levels at line 1, column 182");
    // A string cut inside a character (a lone surrogate escape) is answered, and nothing runs.
    EXPECT_EQ(
        answer(900003,
               R"({"id":900003,"method":"whitelist_add","params":{"path":"/opt/a\ud800"}})"),
        R"(invalid message: parse error at line 1, column 69: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '"/opt/a\ud800"')");
    EXPECT_FALSE(std::filesystem::exists(palvo_core::Settings::path()));
    // The program still answers.
    EXPECT_EQ(h.call("history_list").value(), Json::array());
}

TEST(CommandJobs, AJobIdThatIsStillRunningIsRefused) {
    CommandHost h;
    auto first = h.state->begin("job");
    ASSERT_TRUE(first);
    const std::string english = "A job with the identifier \"job\" is already running.";
    EXPECT_EQ(h.state->begin("job").error(), palvo_core::message::make("job-id-running", "job"));
    // Every job command under the running id is refused once its arguments
    // are read, before it does any work, and the refusal does not end the
    // running job.
    for (const auto& [command, rest] : job_calls(h)) {
        SCOPED_TRACE(command);
        Json args = {{"jobId", "job"}};
        args.update(rest);
        EXPECT_EQ(h.call(command, args).error(), refusal(english, "job-id-running", {"job"}));
    }
    EXPECT_EQ(h.running_jobs(), 1u);
    // An id of any length is quoted cut.
    const std::string huge(100000, 'j');
    auto held = h.state->begin(huge);
    ASSERT_TRUE(held);
    EXPECT_EQ(h.state->begin(huge).error(),
              palvo_core::message::make("job-id-running", palvo_core::message::echoed(huge)));
    h.state->finish(huge, *held);
    EXPECT_TRUE(h.state->cancel_job("job"));
    EXPECT_TRUE(first->is_cancelled());
    h.state->finish("job", *first);
    EXPECT_FALSE(h.state->cancel_job("job"));
    // Once the job has ended its id may be used again.
    auto again = h.state->begin("job");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->is_cancelled());
    h.state->finish("job", *again);
}

TEST(CommandJobs, APoisonedJobTableRefusesJobsAndCancelsNothing) {
    CommandHost h;
    auto token = h.state->begin("running");
    ASSERT_TRUE(token);
    try {
        auto jobs = h.state->running_jobs.lock();
        throw std::runtime_error("failure while the table is held");
    } catch (const std::runtime_error&) {
    }
    const std::string unavailable = "The application state is unavailable; restart Palvo.";
    EXPECT_EQ(palvo_core::message::english(h.state->begin("next").error()), unavailable);
    EXPECT_FALSE(h.state->cancel_job("running"));
    h.state->finish("running", *token);  // ignored, no crash
    EXPECT_EQ(h.call("cancel_job", {{"jobId", "running"}}).value(), false);
    EXPECT_EQ(h.call("apps_scan", {{"jobId", "x"}}).error(),
              refusal(unavailable, "state-unavailable"));
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
