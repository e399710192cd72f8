// Tests of the history ledger: JSON forms, session ids, writing and pruning, listing,
// and the exclusive rename and atomic writes it stands on.
#include "core/ledger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/ledger_running.hpp"
#include "core/os_rename.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "testing/fixture.hpp"
#include "testing/ledger_test_support.hpp"

namespace palvo_core::ledger {
namespace {

namespace fs = std::filesystem;
using json::Json;
using palvo_testing::TempHome;
using namespace test_support;

// The exact text `to_pretty_json` gives for `sample_session()`. Indent, key order and the lack of
// a newline after the last brace all count, since it is compared byte for byte. The read tests
// also parse it as the valid base they change, so `sample_session()` and this text must be edited
// together.
constexpr const char* kSampleFile = R"({
  "id": "20240102-030405-0a1b",
  "started": "2024-01-02T03:04:05.123+01:00",
  "command": "Palvo · Cleanup",
  "mode": "trash",
  "logical_freed": 1500,
  "allocated_freed": 8192,
  "removed": 2,
  "failed": 1,
  "entries": [
    {
      "path": "/Users/a/Library/Caches/com.x \"q\"",
      "kind": "path",
      "logical": 1000,
      "allocated": 4096,
      "trash_path": "/Users/a/.Trash/com.x \"q\"",
      "category": "caches"
    },
    {
      "path": "/Users/a/Library/Logs/x.log",
      "kind": "file",
      "logical": 500,
      "allocated": 4096,
      "trash_path": null,
      "category": null
    }
  ],
  "duration_ms": 42,
  "restored": false
})";

// Compares both written forms with fixed text rather than only reading them back: a changed key
// order or spacing would survive a round trip but not this.
TEST(LedgerJson, GoldenForms) {
    const Session s = sample_session();
    auto pretty = to_pretty_json(s);
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(*pretty, kSampleFile);

    auto compact = to_compact_json(s);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(
        *compact,
        R"({"id":"20240102-030405-0a1b","started":"2024-01-02T03:04:05.123+01:00","command":"Palvo · Cleanup",)"
        R"("mode":"trash","logical_freed":1500,"allocated_freed":8192,"removed":2,"failed":1,"entries":[)"
        R"({"path":"/Users/a/Library/Caches/com.x \"q\"","kind":"path","logical":1000,"allocated":4096,)"
        R"("trash_path":"/Users/a/.Trash/com.x \"q\"","category":"caches"},)"
        R"({"path":"/Users/a/Library/Logs/x.log","kind":"file","logical":500,"allocated":4096,)"
        R"("trash_path":null,"category":null}],"duration_ms":42,"restored":false})");
    // A list is the compact sessions joined by bare commas, with no space or newline between them.
    auto list = to_compact_json(std::vector<Session>{s, s});
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, "[" + *compact + "," + *compact + "]");

    // An empty list must stay on one line as `[]`, not open over two lines, and `restored` must be
    // the last key with nothing after the closing brace.
    Session empty = s;
    empty.entries.clear();
    empty.restored = true;
    auto empty_text = to_pretty_json(empty);
    ASSERT_TRUE(empty_text.has_value());
    EXPECT_NE(empty_text->find("\n  \"entries\": [],\n"), std::string::npos) << *empty_text;
    EXPECT_TRUE(empty_text->ends_with("\"restored\": true\n}"));

    // Both the filled and the empty session must come back equal, so no field is lost when there
    // are no entries to carry it.
    for (const Session& x : {s, empty}) {
        auto back = read_session(*to_pretty_json(x));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, x);
    }
}

// A path is bytes and may not be UTF-8, which JSON text must be. It is therefore written twice:
// once readable with the bad bytes replaced, once whole in a `_bytes` key. The command has no such
// second form, so a bad one fails the whole session.
TEST(LedgerJson, PathsThatAreNotUtf8KeepTheirBytesOtherTextIsRefused) {
    Session s = sample_session();
    // The bad path and the bad Trash path sit in different entries, so the checks below can see
    // each byte key appear alone, just where it is needed.
    s.entries[1].path = fs::path("/Users/a/caf\xE9");
    s.entries[0].trash_path = fs::path("/Users/a/.Trash/\xFF");
    auto compact = to_compact_json(s);
    ASSERT_TRUE(compact.has_value());
    // EF BF BD is U+FFFD, the replacement character. The original byte cannot be recovered from
    // it, so the readable form alone would not do for an undo.
    EXPECT_NE(compact->find("\"path\":\"/Users/a/caf\xEF\xBF\xBD\""), std::string::npos)
        << *compact;
    EXPECT_NE(compact->find("\"trash_path\":\"/Users/a/.Trash/\xEF\xBF\xBD\""), std::string::npos)
        << *compact;
    // The closing brace in the searched text matters: it shows the byte form comes last in the
    // entry, and that this entry, whose Trash path is null, got no `trash_path_bytes`.
    EXPECT_NE(compact->find(R"("category":null,"path_bytes":"L1VzZXJzL2EvY2Fm6Q=="})"),
              std::string::npos);
    EXPECT_NE(
        compact->find(R"("category":"caches","trash_path_bytes":"L1VzZXJzL2EvLlRyYXNoL/8="})"),
        std::string::npos);
    // Equality here depends on the byte keys: a path read from the replaced text would differ from
    // the one in `s`.
    auto back = read_session(*to_pretty_json(s));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);

    // C3 opens a two-byte sequence that the string ends without completing. Both the pretty and
    // the compact form must refuse it, with a message to show.
    Session bad_command = sample_session();
    bad_command.command = "x\xC3";
    auto text = to_pretty_json(bad_command);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), error::ErrorKind::Other);
    EXPECT_FALSE(text.error().message().empty());
    EXPECT_FALSE(to_compact_json(bad_command).has_value());
}

// An entry's `identity` and `restored` are written only when set, which is why the golden text has
// neither. When present they follow `category`, in that order.
TEST(LedgerJson, IdentityAndRestoredMarkFollowTheCategory) {
    Session s = sample_session();
    // The negative time stands for a moment before 1970, so times must be written and read as
    // signed numbers, unlike device, inode and size.
    s.entries[0].identity =
        Identity{.device = 2049, .inode = 77, .type = "folder", .size = 4096, .modified_ns = -5};
    s.entries[0].restored = true;
    auto compact = to_compact_json(s);
    ASSERT_TRUE(compact.has_value());
    // With `born_ns` unset the identity closes right after `modified_ns`: an unknown birth time is
    // left out, not written as null or 0.
    EXPECT_NE(
        compact->find(R"("category":"caches","identity":{"device":2049,"inode":77,"type":"folder",)"
                      R"("size":4096,"modified_ns":-5},"restored":true},)"),
        std::string::npos)
        << *compact;
    auto back = read_session(*to_pretty_json(s));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);

    // The birth time follows the modification time when it is known.
    s.entries[0].identity->born_ns = -7;
    compact = to_compact_json(s);
    ASSERT_TRUE(compact.has_value());
    EXPECT_NE(compact->find(R"("modified_ns":-5,"born_ns":-7},)"), std::string::npos) << *compact;
    back = read_session(*to_pretty_json(s));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
}

// Each case makes one change to the JSON and the matching change to the expected session. An
// `expect` that does nothing says the reader must not notice the change at all.
TEST(LedgerRead, AcceptsWhatTheFormAllows) {
    const Json base = json::parse_strict(kSampleFile).value();
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::function<void(Session&)> expect;
    };
    const Case cases[] = {
        {"no restored", [](Json& j) { j.erase("restored"); }, [](Session&) {}},
        {"no trash_path or category",
         [](Json& j) {
             // Entry 0 has both values in the sample, so erasing them must show. An absent key
             // reads as an empty optional, the same as the null that entry 1 carries.
             j["entries"][0].erase("trash_path");
             j["entries"][0].erase("category");
         },
         [](Session& s) {
             s.entries[0].trash_path.reset();
             s.entries[0].category.reset();
         }},
        {"unknown keys",
         [](Json& j) {
             // Unknown keys are passed over at both levels, the session's and an entry's, so a
             // file with additional keys remains readable.
             j["theme"] = {1, 2};
             j["entries"][1]["note"] = "x";
         },
         [](Session&) {}},
        {"keys in another order",
         [](Json& j) {
             // The keys are gathered first and then inserted from last to first. `j` is replaced
             // only after the loop, because the loop still reads the values from it. Only the top
             // level is turned round; the entries keep their own order.
             Json flipped = Json::object();
             std::vector<std::string> keys;
             for (auto& [k, v] : j.items()) keys.push_back(k);
             for (auto k = keys.rbegin(); k != keys.rend(); ++k) flipped[*k] = j[*k];
             j = flipped;
         },
         [](Session&) {}},
        {"restored true", [](Json& j) { j["restored"] = true; },
         [](Session& s) { s.restored = true; }},
        {"incomplete true", [](Json& j) { j["incomplete"] = true; },
         [](Session& s) { s.incomplete = true; }},
        {"null byte forms, identity and entry mark",
         [](Json& j) {
             // For these four optional keys of an entry, null means the same as absent. The
             // session's own `restored` is stricter: null there is refused, as the next test
             // shows.
             for (const char* key : {"path_bytes", "trash_path_bytes", "identity", "restored"})
                 j["entries"][0][key] = nullptr;
         },
         [](Session&) {}},
        {"byte forms decide the paths",
         [](Json& j) {
             // The readable fields are left in disagreement on purpose: `path` still holds the
             // sample's path and `trash_path` is null. The expected session has `/x` and `/y`, so
             // the byte form wins over a different text and over null.
             j["entries"][1]["path_bytes"] = "L3g=";
             j["entries"][1]["trash_path_bytes"] = "L3k=";
         },
         [](Session& s) {
             s.entries[1].path = "/x";
             s.entries[1].trash_path = fs::path("/y");
         }},
        {"permanent, largest count",
         [](Json& j) {
             j["mode"] = "permanent";
             // This is 2^64 - 1, the top of an unsigned 64-bit count. Reading it through a signed
             // integer or a double would change it or refuse it.
             j["duration_ms"] = 18446744073709551615ULL;
         },
         [](Session& s) {
             s.mode = model::DeleteMode::Permanent;
             s.duration_ms = 18446744073709551615ULL;
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that no change carries over into the next one.
        Json j = base;
        c.change(j);
        Session expected = sample_session();
        c.expect(expected);
        // An indent of one and trailing white space both differ from what the ledger writes. The
        // reader must accept any JSON layout, though not other text after the object, which is
        // refused below.
        auto read = read_session(j.dump(1) + " \n\t");
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
        EXPECT_EQ(*read, expected) << c.name;
    }
}

// Every refusal starts from the valid sample and spoils one thing, so a failure to refuse points
// at that one rule. The changes are gathered with a name first and run in one loop.
TEST(LedgerRead, RefusesMalformedSessions) {
    const Json base = json::parse_strict(kSampleFile).value();
    std::vector<std::pair<std::string, std::function<void(Json&)>>> changes;
    // The ten keys a session must have. `restored` and `incomplete` are not among them: a file
    // without them is read, as the sample itself has no `incomplete`.
    for (const char* key : {"id", "started", "command", "mode", "logical_freed", "allocated_freed",
                            "removed", "failed", "entries", "duration_ms"}) {
        // The key is captured by value because the change runs after this loop has ended, when a
        // reference to the loop variable would dangle.
        changes.emplace_back(std::string("missing ") + key, [key](Json& j) { j.erase(key); });
    }
    for (const char* key : {"path", "kind", "logical", "allocated"}) {
        changes.emplace_back(std::string("entry missing ") + key,
                             [key](Json& j) { j["entries"][1].erase(key); });
    }
    // The JSON type is judged as well as the value. `1e3` is a whole number but a double, so it is
    // written as 1000.0 and refused as a count; `Trash` differs from the accepted mode only in its
    // capital letter.
    const std::pair<const char*, Json> wrong_values[] = {
        {"id", 5},
        {"started", nullptr},
        {"command", Json::array()},
        {"mode", "Trash"},
        {"mode", nullptr},
        {"logical_freed", -1},
        {"allocated_freed", 1.5},
        {"removed", "2"},
        {"failed", 1e3},
        {"duration_ms", true},
        {"entries", Json::object()},
        {"entries", Json::array({1})},
        {"restored", "yes"},
        {"restored", nullptr},
        {"restored", 0},
        {"incomplete", "yes"},
    };
    for (const auto& [key, value] : wrong_values) {
        changes.emplace_back(std::string(key) + " = " + value.dump(),
                             [key, value](Json& j) { j[key] = value; });
    }
    // An identity is taken whole or not at all: one without `size` and `modified_ns` is refused,
    // while `born_ns` may be absent but must be a number when given. `L3g` is the form accepted
    // above as `L3g=` without its padding, so the padding is required.
    const std::pair<const char*, Json> wrong_entry_values[] = {
        {"path", nullptr},
        {"path", 3},
        {"kind", "folder"},
        {"kind", "Path"},
        {"logical", -5},
        {"allocated", 0.5},
        {"trash_path", 7},
        {"trash_path", false},
        {"category", Json::array()},
        {"path_bytes", "L3g"},
        {"path_bytes", 5},
        {"trash_path_bytes", "*"},
        {"identity", "x"},
        {"identity", Json{{"device", 1}, {"inode", 2}, {"type", "file"}}},
        {"identity",
         Json{{"device", -1}, {"inode", 2}, {"type", "file"}, {"size", 0}, {"modified_ns", 0}}},
        {"identity",
         Json{{"device", 1}, {"inode", 2}, {"type", "file"}, {"size", 0}, {"modified_ns", 0.5}}},
        {"identity", Json{{"device", 1},
                          {"inode", 2},
                          {"type", "folder"},
                          {"size", 0},
                          {"modified_ns", 0},
                          {"born_ns", "yesterday"}}},
        {"restored", "yes"},
    };
    // These go into entry 0, while the missing keys above were taken from entry 1, so checks that
    // looked at only one of the entries would be noticed.
    for (const auto& [key, value] : wrong_entry_values) {
        changes.emplace_back(std::string("entry ") + key + " = " + value.dump(),
                             [key, value](Json& j) { j["entries"][0][key] = value; });
    }
    for (const auto& [name, change] : changes) {
        Json j = base;
        change(j);
        EXPECT_FALSE(read_session(j.dump()).has_value()) << name;
    }

    // Faults that lie in the text and cannot be made by changing a parsed object: nothing at all,
    // another top-level type, text after the end, a missing last brace and a repeated key. A
    // parser that let the last of two equal keys win would accept the final one.
    const std::string text = kSampleFile;
    const std::string texts[] = {
        "",
        "[]",
        "null",
        text + " x",
        text + "{}",
        text.substr(0, text.size() - 1),
        "{\"id\": \"a\", " + text.substr(1),  // the key "id" twice
    };
    for (const auto& t : texts) EXPECT_FALSE(read_session(t).has_value()) << t;
}

// An id is the local date and time followed by four hex digits from `session_suffix`. Fixed values
// are used because ids name the files on disk and newest-first listing goes by those names.
TEST(LedgerSessionId, FormAndVector) {
    EXPECT_EQ(session_suffix(1700000000, 123456789), "3100");

    // The value is copied into a string at once: the pointer from `getenv` may no longer be valid
    // after the `setenv` below.
    const char* old_tz = std::getenv("TZ");
    const std::optional<std::string> saved =
        old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The cast is needed because the system clock may tick more coarsely than a nanosecond. In
    // microseconds, 123456789 ns becomes 123456000 ns, and the id must end in 3100 all the same.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::nanoseconds(123456789));
    const std::string id = new_session_id(when);
    // The zone is put back before the checks, so the rest of the process runs in its own. A
    // variable that was not set is removed again, since an empty TZ does not mean the same as
    // none.
    if (saved) {
        ::setenv("TZ", saved->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, hence the need for a fixed
    // zone above.
    EXPECT_EQ(id, "20231114-221320-3100");
    EXPECT_TRUE(is_session_id(new_session_id()));

    for (const char* good :
         {"20231114-221320-3100", "19991231-235959-ffff", "20240101-000000-0a9f"}) {
        EXPECT_TRUE(is_session_id(good)) << good;
    }
    // Several of these have the 20 characters of a real id, such as the one with a leading slash
    // and a three-digit suffix, so a check of length alone would not do. Ids become file names,
    // which is why slashes and upper-case hex must fail.
    for (const char* bad :
         {"", "notes", "20231114-221320-310", "20231114-221320-31000", "20231114-221320-310G",
          "20231114-221320-ABCD", "2023111a-221320-3100", "20231114_221320-3100", "../history/x",
          "20231114-221320/3100", "a/b", "20231114-221320-3100.json", "/20231114-221320-310"}) {
        EXPECT_FALSE(is_session_id(bad)) << bad;
    }
}

TEST(LedgerWrite, WritesIndentedFileAndNeverReplacesAnother) {
    TempHome home;
    Session s = sample_session();
    auto written = write_session(s);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, home.state_dir() / "history" / "20240102-030405-0a1b.json");
    EXPECT_EQ(history_dir(), home.state_dir() / "history");
    EXPECT_EQ(read_text(*written), kSampleFile);

    // A second new session under the same id gets another suffix of the same second.
    Session other = sample_session();
    // A different command makes the two files tell apart, so the later check can show that the
    // first one was not overwritten.
    other.command = "palvo uninstall";
    auto second = write_session(other);
    ASSERT_TRUE(second.has_value());
    // `write_session` changes the id in the caller's session when the name is taken. The caller
    // must use that id from then on, as `session_path` and `load_session` do below.
    EXPECT_NE(other.id, s.id);
    EXPECT_TRUE(other.id.starts_with("20240102-030405-"));
    EXPECT_TRUE(is_session_id(other.id));
    EXPECT_EQ(*second, session_path(other.id));
    EXPECT_EQ(read_text(*written), kSampleFile);
    EXPECT_EQ(load_session(other.id), other);

    // A rewrite replaces the session's own file.
    s.restored = true;
    // `Rewrite` keeps the id and replaces the file. The default mode would have found the name
    // taken and written a second file under another suffix.
    ASSERT_TRUE(write_session(s, WriteMode::Rewrite).has_value());
    EXPECT_EQ(load_session(s.id), s);

    // Only the history files are left: no temporary files.
    EXPECT_EQ(names_in(history_dir()).size(), 2U);
}

// The three blocks share one home, and the last must stay last: it points the state folder
// elsewhere for the rest of the test.
TEST(LedgerWrite, Refusals) {
    TempHome home;
    {
        Session s = sample_session();
        // The id becomes part of a file name, so one with path steps must fail before anything is
        // written, even in the mode that may replace files.
        s.id = "../../escape";
        auto written = write_session(s, WriteMode::Rewrite);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind(), error::ErrorKind::Other);
        EXPECT_FALSE(fs::exists(home.root() / "escape.json"));
    }
    {
        Session s = sample_session();
        s.command = "x\xFF";
        auto written = write_session(s);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind(), error::ErrorKind::Other);
        // The session is turned into text before a file is left behind: the refusal leaves neither
        // a history file nor a temporary one.
        EXPECT_TRUE(names_in(history_dir()).empty());
    }
    {
        // An ordinary file stands where the state folder should be, so the history folder cannot
        // be made inside it.
        home.file(home.root() / "blocked", 0);
        ::setenv("PALVO_STATE_DIR", (home.root() / "blocked").c_str(), 1);
        Session s = sample_session();
        auto written = write_session(s);
        ASSERT_FALSE(written.has_value());
        // The file in the way is named, with what to do.
        EXPECT_EQ(
            written.error().coded(),
            message::make("folder-in-the-way", palvo_core::paths::pretty(home.root() / "blocked")));
    }
}

// Pruning keeps the newest `history_keep` history files by name, the run
// just recorded always among them, whatever they have left in the Trash and
// whatever their files record; a run whose lock is held (going, starting or
// being put back) and files that are not sessions of their name never go.
TEST(LedgerPrune, TheNewestByNameRemainWithTheRunJustRecordedAmongThem) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // ids of the history files there
        std::string written;              // the run written now
        Kept how;
        std::vector<std::string> held;  // runs whose lock is held
        std::vector<std::string> remain;
    };
    // Six runs a day apart, oldest first. With a new run written they make seven, two more than
    // the settings below keep.
    const std::vector<std::string> seven = {"20240101-000000-0001", "20240102-000000-0002",
                                            "20240103-000000-0003", "20240104-000000-0004",
                                            "20240105-000000-0005", "20240106-000000-0006"};
    // The `n` newest ids, which are at the end because the list is in order of name.
    auto last = [&](std::size_t n) {
        return std::vector<std::string>(seven.end() - n, seven.end());
    };
    // Takes the list by value, so calls can be nested without touching the original. It sorts
    // again because the result is compared, order included, with `session_ids()`.
    auto plus = [](std::vector<std::string> v, const std::string& id) {
        v.push_back(id);
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::string newest = "20240107-000000-0007";
    const std::string back = "20000101-000000-0000";  // named by a clock put back
    // With five kept, `AmongNewest` gives the written run one of the five places, leaving four for
    // the others. `Beside` gives it none: the newest five stay and it makes a sixth. A held run
    // also takes no place, so two held runs, four others and the new one leave all seven.
    const Case cases[] = {
        {"a new run: the newest five remain, the new one among them",
         seven,
         newest,
         Kept::AmongNewest,
         {},
         plus(last(4), newest)},
        {"a new run named by a clock put back stays, the oldest others go",
         seven,
         back,
         Kept::AmongNewest,
         {},
         plus(last(4), back)},
        {"an old run put back stays beside the newest five",
         seven,
         seven[0],
         Kept::Beside,
         {},
         plus(last(5), seven[0])},
        {"a run whose lock is held stays beside the newest five, in none's place",
         seven,
         newest,
         Kept::AmongNewest,
         {seven[0]},
         plus(plus(last(4), seven[0]), newest)},
        {"two held runs stay beside the newest five",
         seven,
         newest,
         Kept::AmongNewest,
         {seven[0], seven[1]},
         plus(seven, newest)},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path dir = home.dir(home.state_dir() / "history");
        home.text_file(settings::Settings::path(), "history_keep = 5\n");
        for (const auto& id : c.before) {
            Session x = sample_session();
            x.id = id;
            home.text_file(dir / (id + ".json"), *to_pretty_json(x));
            // A run with something left to undo goes like any other.
            home.text_file(dir / (id + ".journal"), "");
            home.text_file(dir / (id + ".summary"), "{}");
        }
        // It has the extension of a history file but its name is not a session id, so pruning must
        // neither count it nor remove it.
        home.text_file(dir / "notes.json", "{}");
        // The locks live in this vector so that they are still held while `record_session` prunes;
        // they end with this turn of the loop.
        std::vector<RunLock> locks;
        for (const auto& id : c.held) locks.push_back(lock_run(id, LockWait::Refuse));
        Session s = sample_session();
        s.id = c.written;
        // `Rewrite` keeps the id as given even if its file is there already, as when `seven[0]` is
        // put back. With `New` that run would have been given another id and the case would test
        // something else.
        ASSERT_TRUE(record_session(s, WriteMode::Rewrite, c.how).has_value()) << c.what;
        EXPECT_EQ(session_ids(), c.remain) << c.what;
        EXPECT_TRUE(fs::exists(dir / "notes.json")) << c.what;
        // The journal and the summary must share the fate of their history file in both
        // directions: gone with it, and untouched when it stays.
        for (const auto& id : c.before) {
            const bool kept = std::find(c.remain.begin(), c.remain.end(), id) != c.remain.end();
            for (const auto which : {RunFile::Journal, RunFile::Summary})
                EXPECT_EQ(fs::exists(run_file(id, which)), kept) << c.what << " " << id;
            // Its lock file is removed by the pruning that held it.
            if (!kept) {
                EXPECT_FALSE(fs::exists(run_file(id, RunFile::Lock))) << c.what << " " << id;
            }
        }
    }
}

// A run whose lock another process holds (going there, or being put back)
// stays beside the newest five and takes none's place; once its lock ends,
// the next write prunes it like any other.
TEST(LedgerPrune, ARunHeldByAnotherProcessStaysBesideTheNewestUntilItsLockEnds) {
    TempHome home;
    const fs::path dir = home.dir(home.state_dir() / "history");
    home.text_file(settings::Settings::path(), "history_keep = 5\n");
    std::vector<std::string> ids;
    for (int n = 1; n <= 6; ++n) {
        Session x = sample_session();
        x.id = "2024010" + std::to_string(n) + "-000000-000" + std::to_string(n);
        home.text_file(dir / (x.id + ".json"), *to_pretty_json(x));
        ids.push_back(x.id);
    }
    // Two pipes set the order of the two processes. On `held` the child says whether it got the
    // lock, so the parent does not prune too early; on `done` the parent lets it end.
    int held[2];
    int done[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit` on each path. Returning would run the rest of the test a
    // second time, along with the clean-up of the home the parent still uses.
    if (child == 0) {
        const RunLock lock = lock_run(ids[0], LockWait::Refuse);
        char byte = lock.state == LockState::Held ? 'y' : 'n';
        if (::write(held[1], &byte, 1) != 1) ::_exit(1);
        // Held until the parent has pruned.
        ::_exit(::read(done[0], &byte, 1) == 1 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    Session first = sample_session();
    first.id = "20240107-000000-0007";
    ASSERT_TRUE(record_session(first, WriteMode::New, Kept::AmongNewest).has_value());
    // `ids[0]` stays for its lock and takes no place. The five places go to `first` and `ids[2]`
    // to `ids[5]`, so `ids[1]` is the one removed although it is newer than `ids[0]`.
    EXPECT_EQ(session_ids(),
              (std::vector<std::string>{ids[0], ids[2], ids[3], ids[4], ids[5], first.id}));
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child's end is what makes the next step certain: its lock goes with the
    // process, and only then may the second write find the run free.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], done[0], done[1]}) ::close(fd);

    Session second = sample_session();
    second.id = "20240108-000000-0008";
    ASSERT_TRUE(record_session(second, WriteMode::New, Kept::AmongNewest).has_value());
    // Seven runs stand before this pruning and none is held, so the two oldest go: `ids[0]`, now
    // without its lock, and `ids[2]`.
    EXPECT_EQ(session_ids(),
              (std::vector<std::string>{ids[3], ids[4], ids[5], first.id, second.id}));
    EXPECT_EQ(names_in(dir).size(), 5u) << "the five history files, and no lock left";
}

// The files of a run with no history file (a kill while pruning removed it,
// or while a run started) go with the next pruning, unless a run holds its
// lock: one that has made its lock and journal and is about to write its file.
TEST(LedgerPrune, FilesOfARunWithoutItsHistoryFileGoWithTheNextPruning) {
    TempHome home;
    const fs::path dir = home.dir(home.state_dir() / "history");
    home.text_file(settings::Settings::path(), "history_keep = 5\n");
    // None of these runs has a history file, and the run recorded below is the only one that does.
    // The limit of five is thus not reached, and what goes does so for want of a history file, not
    // for its age.
    struct Case {
        const char* what;
        std::string id;
        std::vector<RunFile> files;
        bool held;
    };
    const Case cases[] = {
        {"pruned up to its lock and summary",
         "20240101-000000-0001",
         {RunFile::Lock, RunFile::Summary},
         false},
        {"pruned up to its lock", "20240101-000000-0002", {RunFile::Lock}, false},
        {"a summary alone", "20240101-000000-0003", {RunFile::Summary}, false},
        {"killed while it started",
         "20240101-000000-0004",
         {RunFile::Lock, RunFile::Journal},
         false},
        {"an undo's mark", "20240101-000000-0005", {RunFile::Undo, RunFile::Lock}, false},
        {"starting now", "20240101-000000-0006", {RunFile::Lock, RunFile::Journal}, true},
    };
    // A file lock made with `flock` ends when its descriptor is closed, so the descriptors are
    // kept here until the test is over.
    std::vector<Fd> locks;
    for (const Case& c : cases) {
        for (const RunFile which : c.files) home.text_file(run_file(c.id, which), "");
        if (c.held) {
            locks.emplace_back(::open(run_file(c.id, RunFile::Lock).c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
        }
    }
    home.text_file(dir / "notes.txt", "not ours");
    Session s = sample_session();
    s.id = "20240102-000000-0007";
    ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value());
    for (const Case& c : cases) {
        // Goes through all kinds of run file, not just those the case made, so a lock file that
        // the pruning itself created and left behind would be found too.
        for (const RunFile which : kRunFiles) {
            const bool stays =
                c.held && std::find(c.files.begin(), c.files.end(), which) != c.files.end();
            EXPECT_EQ(exists_no_follow(run_file(c.id, which)), stays)
                << c.what << " " << run_file(c.id, which).filename();
        }
    }
    EXPECT_TRUE(exists_no_follow(dir / "notes.txt"));
    EXPECT_TRUE(exists_no_follow(session_path(s.id)));
}

// A pruning killed at any moment leaves no file that outlives its run: the
// next pruning takes what it left.
TEST(LedgerPrune, APruningKilledMidwayLeavesNothingTheNextOneKeeps) {
    TempHome home;
    const fs::path dir = home.dir(home.state_dir() / "history");
    home.text_file(settings::Settings::path(), "history_keep = 5\n");
    // Many runs make the pruning long enough for the kill to land within it. The number fills the
    // last four digits of the time, so the names are in order: 0 gives 000000, 399 gives 000399.
    for (int n = 0; n < 400; ++n) {
        char id[32];
        std::snprintf(id, sizeof id, "20240101-00%04d-00aa", n);
        Session x = sample_session();
        x.id = id;
        home.text_file(dir / (x.id + ".json"), *to_pretty_json(x));
        home.text_file(run_file(x.id, RunFile::Summary), "{}");
        home.text_file(run_file(x.id, RunFile::Lock), "");
    }
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The byte is sent before the pruning starts, so the parent's wait for the first removal
        // does not include the time the child took to get going.
        if (::write(started[1], "x", 1) != 1) ::_exit(1);
        prune_history("", Kept::AmongNewest);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    // Killed once the pruning is under way (its oldest run gone), or at once
    // should it have ended: what it leaves holds either way.
    for (int i = 0; i < 10'000 && exists_no_follow(session_path("20240101-000000-00aa")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    // The status is not checked, since the child may have been killed or have finished. The wait
    // is still needed: afterwards it changes no more files and holds no lock that would protect a
    // run from the next pruning.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(started[0]);
    ::close(started[1]);

    Session s = sample_session();
    s.id = "20240102-000000-0007";
    ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value());
    const auto ids = session_ids();
    ASSERT_EQ(ids.size(), 5u);
    for (const auto& file : fs::directory_iterator(dir)) {
        // The name without its extension is the run's id for the history file, summary and lock
        // alike. One look at each file in the folder thus finds leftovers of every kind, including
        // those with a name no run has.
        const std::string id = file.path().stem().native();
        EXPECT_TRUE(std::find(ids.begin(), ids.end(), id) != ids.end())
            << file.path().filename() << " outlived its run";
    }
}

TEST(LedgerWrite, AnUnreadableSettingsFilePrunesNothing) {
    TempHome home;
    const fs::path dir = home.dir(home.state_dir() / "history");
    for (int i = 0; i < 70; ++i) {
        Session x = sample_session();
        // The padding keeps the seconds field at two digits, so the id has its required form: 9
        // gives 000009 and 69 gives 000069.
        x.id = "20240101-0000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "-000a";
        home.text_file(dir / (x.id + ".json"), *to_pretty_json(x));
    }
    // The user's kept number is in a file that is not UTF-8: the default of 60
    // must not stand in for it.
    home.text_file(settings::Settings::path(), "history_keep = 500 # caf\xE9\n");
    Session s = sample_session();
    s.id = "20240102-000000-000b";
    ASSERT_TRUE(record_session(s, WriteMode::New, Kept::AmongNewest).has_value());
    // All 70 earlier files and the new one. With the default of 60, eleven would have gone. The
    // recording itself still succeeds: settings that cannot be read stop the pruning, not the
    // write.
    EXPECT_EQ(names_in(dir).size(), 71u);
}

TEST(LedgerLoad, ListsNewestReadableSessions) {
    TempHome home;
    // There is no history folder yet; that is an empty history, not an error.
    EXPECT_TRUE(load_sessions(10).empty());

    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        Session s = sample_session();
        s.id = "20240101-00000" + std::to_string(i) + "-00" + std::to_string(i) + "a";
        ids.push_back(s.id);
        auto text = to_pretty_json(s);
        home.text_file(home.state_dir() / "history" / (s.id + ".json"), *text);
    }
    const fs::path dir = home.state_dir() / "history";
    // The unusable files get names from 2025, newer than the good ones, so a listing meets them
    // first. They must be passed over without using up the limit.
    home.text_file(dir / "20250101-000000-0000.json", "{not json");
    Json no_duration = json::parse_strict(kSampleFile).value();
    no_duration.erase("duration_ms");
    no_duration["id"] = "20250101-000000-0001";
    home.text_file(dir / "20250101-000000-0001.json", no_duration.dump(2));
    Session upper = sample_session();
    upper.id = "20250101-000000-0002";
    home.text_file(dir / "20250101-000000-0002.JSON", *to_pretty_json(upper));
    home.dir(dir / "20250101-000000-0003.json");
    // A readable session without `restored`, named to sort just before `ids[0]`: its suffix 0000
    // is lower than 000a. It must therefore come last in the full list.
    Json unrestored = json::parse_strict(kSampleFile).value();
    unrestored.erase("restored");
    unrestored["id"] = "20240101-000000-0000";
    home.text_file(dir / "20240101-000000-0000.json", unrestored.dump(2));

    EXPECT_TRUE(load_sessions(0).empty());
    // Four good sessions, `ids[9]` down to `ids[6]`, although unusable entries with newer names
    // stand before them.
    const auto four = load_sessions(4);
    ASSERT_EQ(four.size(), 4U);
    EXPECT_EQ(four[0].id, ids[9]);
    EXPECT_EQ(four[3].id, ids[6]);

    const auto all = load_sessions(100);
    // The ten sessions of the loop and the one without `restored`; the broken text, the missing
    // duration, the upper-case extension and the folder add nothing.
    ASSERT_EQ(all.size(), 11U);
    EXPECT_EQ(all.back().id, "20240101-000000-0000");
    EXPECT_FALSE(all.back().restored);
    // A file whose inner id is not its name stands for nothing.
    home.text_file(dir / "20260101-000000-0000.json", *to_pretty_json(upper));
    EXPECT_EQ(load_sessions(100).size(), 11U);
    EXPECT_FALSE(load_session("20260101-000000-0000").has_value());

    EXPECT_EQ(load_session(ids[3])->id, ids[3]);
    EXPECT_FALSE(load_session("20250101-000000-0000").has_value());
    EXPECT_FALSE(load_session("20250101-000000-0001").has_value());
    // Only session ids name files: not "notes", nor a way out of the folder.
    EXPECT_FALSE(load_session("notes").has_value());
    // A real file one folder above the history gives the name with `..` something to lead to. The
    // second path below even leads back to a good session, and must be refused for its form.
    home.text_file(home.state_dir() / "20240101-000009-009a.json",
                   *to_pretty_json(sample_session()));
    EXPECT_FALSE(load_session("../20240101-000009-009a").has_value());
    EXPECT_FALSE(load_session("history/../" + ids[3]).has_value());
}

// A long history lists without reading all of it: files are read newest name
// first, and reading stops once the limit is met; a bad file on the way is
// passed over as before.
TEST(LedgerLoad, ALongHistoryIsReadOnlyAsFarAsTheLimitAsks) {
    TempHome home;
    const fs::path dir = home.state_dir() / "history";
    Session big = sample_session();
    // One entry repeated 24,000 times makes each file over 5 MB, so reading all ten instead of the
    // few needed would be a real cost.
    big.entries.assign(24'000, big.entries[0]);
    const std::string text = to_pretty_json(big).value();
    const std::string inner_id = "\"id\": \"" + big.id + "\"";
    ASSERT_NE(text.find(inner_id), std::string::npos);
    std::size_t bytes = 0;
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "20240101-0000" + std::to_string(10 + i) + "-00aa";
        std::string file = text;
        // The text is made once and only its id replaced, which saves writing out 24,000 entries
        // ten times. The inner id has to match the file name, or the session would not be listed.
        file.replace(file.find(inner_id), inner_id.size(), "\"id\": \"" + id + "\"");
        home.text_file(dir / (id + ".json"), file);
        bytes += file.size();
        ids.push_back(id);
    }
    ASSERT_GT(bytes, 50'000'000U);
    home.text_file(dir / "20250101-000000-0000.json", "{not json");

    ListingStats stats;
    const auto newest = load_sessions(2, &stats);
    ASSERT_EQ(newest.size(), 2U);
    EXPECT_EQ(newest[0].id, ids[9]);
    EXPECT_EQ(newest[1].id, ids[8]);
    EXPECT_EQ(newest[1].entries.size(), 24'000U);
    // Three reads: the broken file with the newest name, then the two sessions asked for. The
    // other eight are not opened.
    EXPECT_EQ(stats.files_read, 3U);
}

TEST(LedgerFiles, ExclusiveRenameAndAtomicWrites) {
    TempHome home;
    const fs::path a = home.text_file("a", "A");
    const fs::path b = home.text_file("b", "B");
    // The link's target does not exist. A check that followed the link would find the name free,
    // but the link itself takes it, and the rename must not replace it.
    const fs::path link = home.link("link", home.home() / "nowhere");

    // Both an ordinary file and a dangling link must stop the rename with EEXIST, and the error
    // names the destination, the path that was in the way.
    for (const fs::path& to : {b, link}) {
        auto moved = os::rename_noreplace(a, to);
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().path(), to);
        EXPECT_EQ(moved.error().io_error().errnum(), EEXIST);
    }
    EXPECT_EQ(read_text(a), "A");
    EXPECT_EQ(read_text(b), "B");
    ASSERT_TRUE(os::rename_noreplace(a, home.home() / "c").has_value());
    EXPECT_EQ(read_text(home.home() / "c"), "A");
    // `a` became `c` just above, so this one fails for want of a source, with the destination
    // free.
    EXPECT_FALSE(os::rename_noreplace(a, home.home() / "d").has_value());

    ::chmod(b.c_str(), 0600);
    ASSERT_TRUE(atomic_file::write(b, "B2").has_value());
    EXPECT_EQ(read_text(b), "B2");
    struct stat st {};
    ASSERT_EQ(::stat(b.c_str(), &st), 0);
    // A replaced file keeps its permissions: `b` was made private before the write and must still
    // be so, though its content is new. The mask leaves out the file type, which `st_mode` also
    // holds.
    EXPECT_EQ(st.st_mode & 07777, 0600U);

    // With `Existing::Keep` a file already there is an error rather than something to replace, and
    // its content stays as it was.
    auto kept = atomic_file::write(b, "B3", atomic_file::Existing::Keep);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().io_error().errnum(), EEXIST);
    EXPECT_EQ(read_text(b), "B2");

    // A missing folder is not created for the file; the write fails.
    EXPECT_FALSE(atomic_file::write(home.home() / "missing" / "x", "x").has_value());
    // The full list shows both things at once: `a` moved to `c` and `d` was not made, and neither
    // the good writes nor the refused ones left a temporary file.
    EXPECT_EQ(names_in(home.home()), (std::vector<std::string>{"b", "c", "link"}));
}

}  // namespace
}  // namespace palvo_core::ledger
