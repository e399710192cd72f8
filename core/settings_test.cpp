// Tests of the settings file, the program's folders, the whitelist and the interface language.
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "testing/fixture.hpp"

namespace palvo_core::settings {
namespace {

namespace fs = std::filesystem;
using palvo_testing::FakeRunner;
using palvo_testing::TempHome;

// Sets (or unsets, with none) environment variables while it lives.
class EnvGuard {
  public:
    // Each old value is read and copied into a string before the variable is changed, because a
    // later setenv may invalidate the pointer getenv returned. The names in one list must differ:
    // a repeated name would overwrite the saved original with the value this guard has just set.
    EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // An unset variable is saved as none and not as an empty string, so the destructor can
            // unset it again. The two states differ for code that tests only whether the variable
            // exists.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    // The variables go back to the values seen at construction, whatever was done to them in
    // between, so a test may call setenv directly on a guarded name. Nested guards unwind
    // correctly because the inner one is destroyed first.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) set(name.c_str(), value);
    }
    // A copy would restore the same variables a second time, at a moment when another test may
    // rely on different values.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    // The last argument of setenv asks it to overwrite; with 0 an existing value would stay and
    // the guard would have no effect.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A failed read becomes a marked text instead of stopping the test, so a comparison with the
// expected content fails and prints the reason.
std::string read_text(const fs::path& p) {
    auto text = atomic_file::read(p);
    return text ? *text : "<unreadable: " + text.error().message() + ">";
}

// The listing is not recursive and includes folders as well as files, so tests compare it whole to
// notice stray temporary or backup files. Sorting is needed because directory_iterator gives
// entries in no specified order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The exact bytes that saving a default Settings must produce, including key order and
// indentation. There is no language line, since that key is written only when a language is set.
// WritesTheFixedLayout derives its second expected text from this one by editing it.
constexpr const char* kDefaultFile =
    "delete_mode = \"trash\"\n"
    "whitelist = []\n"
    "disabled_rules = []\n"
    "purge_roots = [\n"
    "    \"~/code\",\n"
    "    \"~/Code\",\n"
    "    \"~/dev\",\n"
    "    \"~/Dev\",\n"
    "    \"~/develop\",\n"
    "    \"~/projects\",\n"
    "    \"~/Projects\",\n"
    "    \"~/repos\",\n"
    "    \"~/Repos\",\n"
    "    \"~/src\",\n"
    "    \"~/work\",\n"
    "    \"~/Work\",\n"
    "    \"~/Desktop\",\n"
    "    \"~/Documents\",\n"
    "    \"~/.codex/worktrees\",\n"
    "]\n"
    "purge_min_age_days = 7\n"
    "purge_max_entries = 200000\n"
    "show_allocated = true\n"
    "history_keep = 60\n"
    "desktop_setup_reviewed = false\n";

// Whole records are compared, so a key that a file leaves out must also keep its default. An
// unknown key is accepted without a warning, whereas a known key with a wrong value is refused in
// the tests below.
TEST(SettingsLoad, AcceptedFiles) {
    Settings keep10;
    keep10.history_keep = 10;
    Settings full;
    full.delete_mode = model::DeleteMode::Permanent;
    full.whitelist = {"~/a", "/b/*"};
    full.disabled_rules = {"xcode-derived"};
    full.purge_roots = {"~/p"};
    full.purge_min_age_days = 0;
    // The largest count the loader takes for this key; 4294967296, one more, is refused in
    // ExistingFilesThatCannotBeReadFailClosed.
    full.purge_max_entries = 4294967295U;
    full.show_allocated = false;
    full.language = "zh";
    full.history_keep = 5;  // 0 in the file, brought into range
    full.desktop_setup_reviewed = true;
    Settings keep500;
    // The history count is the one number brought into range on load instead of being refused:
    // 100000 becomes 500 here, and 0 becomes 5 in the full file.
    keep500.history_keep = 500;

    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file at all
        Settings expected;
    };
    // In the extra key case, history_keep has to stand before [extra], because TOML assigns the
    // keys after a table header to that table. The full file also mixes single-quoted and
    // double-quoted strings, which must load alike.
    const Case cases[] = {
        {"missing file", std::nullopt, Settings{}},
        {"empty file", "", Settings{}},
        {"partial file", "history_keep = 10\n", keep10},
        {"extra key", "theme = \"dark\"\nhistory_keep = 10\n[extra]\nx = 1\n", keep10},
        {"history count above its range", "history_keep = 100000\n", keep500},
        {"every key, any order",
         "desktop_setup_reviewed = true\nhistory_keep = 0\nlanguage = \"zh\"\nshow_allocated = "
         "false\n"
         "purge_max_entries = 4294967295\npurge_min_age_days = 0\npurge_roots = ['~/p']\n"
         "disabled_rules = [\"xcode-derived\"]\nwhitelist = [\"~/a\", \"/b/*\"]\ndelete_mode = "
         "\"permanent\"\n",
         full},
    };
    for (const Case& c : cases) {
        TempHome home;
        if (c.content) home.text_file(home.config_dir() / "config.toml", *c.content);
        const Loaded loaded = Settings::load();
        EXPECT_EQ(loaded.settings, c.expected) << c.name;
        EXPECT_TRUE(loaded.warnings.empty())
            << c.name << ": " << (loaded.warnings.empty() ? "" : loaded.warnings[0]);
    }
}

// Every way an existing settings file can fail to be read leaves its
// protections unknown: the load says so, naming the file and the reason.
// Pipes and devices must not hang the load nor exhaust memory.
TEST(SettingsLoad, ExistingFilesThatCannotBeReadFailClosed) {
    struct Case {
        const char* name;
        // Prepares the failing state at the given path, which is that of config.toml. A
        // std::function is used because some of the lambdas capture the whitelist text and others
        // capture nothing.
        std::function<void(TempHome&, const fs::path&)> make;
        const char* reason;  // a part of Loaded::unreadable
        const char* code;
        // Its values; none where they are the TOML reader's (checked by count).
        std::optional<std::vector<std::string>> args;
    };
    using Args = std::vector<std::string>;
    // A line that is valid by itself. Combined with a defect elsewhere in the file, it shows that
    // a whitelist which could have been parsed is not returned in part: the expected record is
    // still the plain default.
    const auto whitelist = std::string("whitelist = [\"~/Keep\"]\n");
    const Case cases[] = {
        {"one Latin-1 byte in a comment",
         [&](TempHome& h, const fs::path& f) { h.text_file(f, "# caf\xE9\n" + whitelist); },
         "not valid UTF-8", "not-utf8", Args{}},
        {"a symbolic link to a good file",
         [&](TempHome& h, const fs::path& f) {
             // The target holds a good file and the link is relative to its own folder, so
             // following it would succeed. The load must therefore refuse the link itself, not a
             // broken target.
             h.text_file(h.config_dir() / "elsewhere.toml", whitelist);
             h.link(f, "elsewhere.toml");
         },
         "symbolic link", "link", Args{}},
        {"a link to an endless device",
         [](TempHome& h, const fs::path& f) { h.link(f, "/dev/zero"); }, "symbolic link", "link",
         Args{}},
        {"a folder", [](TempHome& h, const fs::path& f) { h.dir(f); }, "not a regular file",
         "not-regular", Args{}},
        {"a named pipe",
         [](TempHome& h, const fs::path& f) {
             // The folder is made first because mkfifo does not create parents. The assertion
             // inside the lambda ends only the lambda on failure, which gtest permits because it
             // returns void.
             h.dir(f.parent_path());
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         "not a regular file", "not-regular", Args{}},
        {"too large",
         [&](TempHome& h, const fs::path& f) {
             // The filler is 2097152 bytes, twice the limit, and forms one long TOML comment. The
             // text is thus valid apart from its size, and the size alone can cause the refusal.
             h.text_file(f, whitelist + std::string(2U << 20U, '#') + "\n");
         },
         "larger than 1048576 bytes", "too-large", Args{"1048576"}},
        {"bad TOML", [](TempHome& h, const fs::path& f) { h.text_file(f, "whitelist = [\n"); },
         "TOML parse error", "syntax", std::nullopt},
        {"a value of the wrong kind",
         [&](TempHome& h, const fs::path& f) { h.text_file(f, whitelist + "history_keep = -1\n"); },
         "history_keep", "bad-value", Args{"history_keep", "count"}},
        {"a value out of its range",
         [&](TempHome& h, const fs::path& f) {
             // One above the largest accepted value. The arguments then carry the upper bound as a
             // third item, which a plain wrong kind such as -1 for history_keep does not have.
             h.text_file(f, whitelist + "purge_max_entries = 4294967296\n");
         },
         "from 0 to 4294967295", "bad-value", Args{"purge_max_entries", "count-to", "4294967295"}},
        {"a value of the wrong type",
         [&](TempHome& h, const fs::path& f) { h.text_file(f, "show_allocated = 1\n"); },
         "true or false", "bad-value", Args{"show_allocated", "flag"}},
    };
    // Each case gets its own TempHome, so a pipe, link or folder left by one cannot affect the
    // next.
    for (const Case& c : cases) {
        TempHome home;
        const fs::path file = home.config_dir() / "config.toml";
        c.make(home, file);
        const Loaded loaded = Settings::load();
        EXPECT_EQ(loaded.settings, Settings{}) << c.name;
        // This has to stop the test on failure, since the following checks dereference the
        // optional.
        ASSERT_TRUE(loaded.unreadable.has_value()) << c.name;
        EXPECT_NE(loaded.unreadable->text.find(c.reason), std::string::npos)
            << c.name << ": " << loaded.unreadable->text;
        EXPECT_EQ(loaded.unreadable->code, c.code) << c.name;
        if (c.args) {
            EXPECT_EQ(loaded.unreadable->args, *c.args) << c.name;
        } else {
            // A syntax error takes its details from the TOML library, so only their number is
            // fixed here and not their wording.
            EXPECT_EQ(loaded.unreadable->args.size(), 3U) << c.name;
        }
        ASSERT_EQ(loaded.warnings.size(), 1U) << c.name;
        // The warning is put together from the path, the reason and a fixed tail. Comparing the
        // full string ties the text shown to the user to the structured reason, so the two cannot
        // drift apart.
        EXPECT_EQ(loaded.warnings[0], file.string() + ": " + loaded.unreadable->text + " " +
                                          std::string(kUnreadableTail))
            << c.name;
    }

    // A file its user may not read, loaded by that user.
    TempHome home;
    const fs::path file = home.text_file(home.config_dir() / "config.toml", whitelist);
    // Mode 0200 lets the owner write but not read. Giving the file to another user needs a
    // privileged process, and such a process would read the file despite its mode, which is why
    // the load below goes through run_as_nobody.
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // All conditions are folded into one status, 0 for success, as the number returned by the
    // lambda is what the outer check compares.
    EXPECT_EQ(palvo_testing::run_as_nobody([] {
                  const Loaded loaded = Settings::load();
                  const bool denied = loaded.unreadable && loaded.warnings.size() == 1 &&
                                      loaded.unreadable->text.find("denied") != std::string::npos &&
                                      loaded.unreadable->code == "denied" &&
                                      loaded.unreadable->args.empty();
                  return denied ? 0 : 1;
              }),
              0);
}

// A path below something that is not a folder counts as missing, just like an absent file: there
// are no settings there that could be lost. This differs from an existing but unreadable file,
// which must set unreadable and warn.
TEST(SettingsLoad, AMissingFileIsTheDefaultsSilently) {
    for (const bool blocked : {false, true}) {
        TempHome home;
        // When blocked, a file stands where the configuration folder would be.
        if (blocked) {
            // Any folder at this path has to go before a file can take its name; remove_all also
            // accepts a path that does not exist.
            fs::remove_all(home.config_dir());
            home.text_file(home.config_dir(), "x");
        }
        const Loaded loaded = Settings::load();
        EXPECT_EQ(loaded.settings, Settings{}) << blocked;
        EXPECT_TRUE(loaded.warnings.empty()) << blocked;
        EXPECT_FALSE(loaded.unreadable.has_value()) << blocked;
    }
}

// One bad value discards the whole file, and one bad item discards its whole list. Numbers are not
// converted between kinds, so 2.0 is no count although its value is whole, and a key given twice
// is already a syntax error.
TEST(SettingsLoad, WrongKindsFallBackWithOneWarning) {
    const char* files[] = {
        "delete_mode = \"Trash\"",
        "delete_mode = 1",
        "whitelist = \"~/x\"",
        "whitelist = [1]",
        "whitelist = [[\"~/x\"]]",
        "disabled_rules = \"a\"",
        "purge_roots = [\"~/a\", 2]",
        "purge_min_age_days = -1",
        "purge_min_age_days = 1.5",
        "purge_max_entries = 5000000000",
        "purge_max_entries = \"5\"",
        "show_allocated = \"true\"",
        "language = 1",
        "history_keep = -1",
        "history_keep = 2.0",
        "desktop_setup_reviewed = 1",
        "[whitelist]\na = 1",
        // Syntax errors, and a file that is readable up to its last line.
        "whitelist = [",
        "history_keep = 1\nhistory_keep = 2",
        "history_keep = 3\ndisabled_rules = [\"a\"]\nshow_allocated = \"no\"",
    };
    for (const char* content : files) {
        TempHome home;
        const fs::path file = home.text_file(home.config_dir() / "config.toml", content);
        const Loaded loaded = Settings::load();
        // The last entry shows the rule best: history_keep = 3 and the disabled rule are both
        // valid, yet the result holds neither, because show_allocated on the third line is a
        // string.
        EXPECT_EQ(loaded.settings, Settings{}) << content;
        ASSERT_EQ(loaded.warnings.size(), 1U) << content;
        EXPECT_TRUE(loaded.warnings[0].starts_with(file.string() + ": ")) << loaded.warnings[0];
        EXPECT_TRUE(loaded.warnings[0].ends_with(kUnreadableTail)) << loaded.warnings[0];
        EXPECT_TRUE(loaded.unreadable.has_value()) << content;
        // The reader's own reason sits between the two fixed parts.
        EXPECT_GT(loaded.warnings[0].size(), file.string().size() + 30) << loaded.warnings[0];
        // Loading never touches the file.
        EXPECT_EQ(read_text(file), content);
    }
}

// The first save checks the default layout byte for byte. The second replaces that file and checks
// the two places where the text changes, and the load at the end confirms that the written form
// reads back equal.
TEST(SettingsSave, WritesTheFixedLayout) {
    TempHome home;
    auto saved = Settings{}.save();
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(*saved, home.config_dir() / "config.toml");
    EXPECT_EQ(read_text(*saved), kDefaultFile);

    Settings zh;
    zh.language = "zh";
    zh.whitelist = {"~/Keep"};
    ASSERT_TRUE(zh.save().has_value());
    std::string expected = kDefaultFile;
    // The replaced text, whitelist = [], is 14 characters long, so exactly the empty list is
    // exchanged and its newline stays.
    expected.replace(expected.find("whitelist = []"), 14, "whitelist = [\"~/Keep\"]");
    // The optional language line belongs directly before history_keep, so inserting at the start
    // of that key gives the right place.
    expected.insert(expected.find("history_keep"), "language = \"zh\"\n");
    EXPECT_EQ(read_text(*saved), expected);

    const Loaded back = Settings::load();
    EXPECT_EQ(back.settings, zh);
    EXPECT_TRUE(back.warnings.empty());
}

// Strings that would end, split or corrupt a carelessly quoted TOML value: both kinds of quotes,
// also tripled, backslashes, line breaks, control characters and multibyte text. Each must come
// back with the same bytes.
TEST(SettingsSave, RoundTripsAwkwardText) {
    TempHome home;
    Settings s;
    s.whitelist = {"quote \" inside",
                   "back\\slash \\[x\\]",
                   "two\nlines\r\n",
                   "tab\tand\x01 and \x7f",
                   "single ' quote",
                   "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87",
                   "'''",
                   "\"\"\""};
    // A list holding one empty string must not collapse into an empty list.
    s.disabled_rules = {""};
    // This names no language at all, yet it has to survive: saving and loading keep the text as
    // given, and judging it is left to the locale code.
    s.language = "zh\"\\";
    // The largest signed 64-bit number, 2^63 - 1, and so the largest that a TOML integer is sure
    // to hold. One more is refused in the test of what TOML cannot hold.
    s.purge_min_age_days = 9223372036854775807ULL;
    ASSERT_TRUE(s.save().has_value());
    const Loaded back = Settings::load();
    // The message is evaluated only when the check fails, and then the list has at least one item,
    // so reading the first is valid.
    EXPECT_TRUE(back.warnings.empty()) << back.warnings[0];
    EXPECT_EQ(back.settings, s);
}

// The field itself accepts any number, so the limits are applied again while writing: 0 and 4 rise
// to 5, 77 stays, and 1048576 drops to 500.
TEST(SettingsSave, WritesTheHistoryCountWithinItsRange) {
    for (const auto& [given, written] :
         {std::pair<std::uint64_t, const char*>{0, "history_keep = 5\n"},
          {4, "history_keep = 5\n"},
          {77, "history_keep = 77\n"},
          {1u << 20, "history_keep = 500\n"}}) {
        Settings s;
        s.history_keep = given;
        auto text = s.to_toml();
        ASSERT_TRUE(text.has_value());
        // The newline in the searched text matters: without it, history_keep = 5 would also be
        // found within history_keep = 500.
        EXPECT_NE(text->find(written), std::string::npos) << given;
    }
}

TEST(SettingsSave, RefusesWhatTomlCannotHold) {
    TempHome home;
    // The existing file is the witness. Both refusals below must leave its content as it was, so a
    // failed save cannot cost the user the previous settings.
    const fs::path file = home.text_file(home.config_dir() / "config.toml", "history_keep = 4\n");
    Settings bad_text;
    // A lone E9 byte is not valid UTF-8, which TOML requires.
    bad_text.whitelist = {"~/caf\xE9"};
    Settings too_big;
    // 2^63 fits the unsigned field but not a signed 64-bit integer, so it has to be refused and
    // not written as a negative number.
    too_big.purge_min_age_days = 9223372036854775808ULL;
    for (const Settings& s : {bad_text, too_big}) {
        auto saved = s.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind(), error::ErrorKind::Other);
        EXPECT_EQ(read_text(file), "history_keep = 4\n");
    }
}

// Saving over a file that could not be loaded would destroy the only copy of its entries. The save
// therefore keeps the old bytes under config.toml.bak before the new file takes the name.
TEST(SettingsSave, KeepsAnUnreadableFileAsBackup) {
    const char* broken[] = {
        "whitelist = [\"~/Secret\",\n",   // bad syntax
        "whitelist = \"~/Secret\"\n",     // a wrong kind
        "whitelist = [\"~/caf\xE9\"]\n",  // not UTF-8
    };
    for (const char* content : broken) {
        TempHome home;
        const fs::path file = home.text_file(home.config_dir() / "config.toml", content);
        const fs::path backup = home.config_dir() / "config.toml.bak";
        Loaded loaded = Settings::load();
        // The failed load gave the defaults with an empty whitelist, so the saved list holds just
        // the new entry. The old one, ~/Secret for example, survives in the backup alone.
        loaded.settings.add_whitelist("~/New");
        ASSERT_TRUE(loaded.settings.save().has_value()) << content;
        EXPECT_EQ(read_text(backup), content);
        EXPECT_EQ(Settings::load().settings.whitelist, std::vector<std::string>{"~/New"});

        // Once the file reads again, later saves leave the backup alone.
        Settings next = Settings::load().settings;
        // The file is readable by now, so this save must not make a backup. Otherwise the good
        // file would replace the broken one in config.toml.bak, and the user's original text would
        // be lost.
        next.history_keep = 5;
        ASSERT_TRUE(next.save().has_value());
        EXPECT_EQ(read_text(backup), content);
        // The extra parentheses keep the commas in the braces from being taken as separators
        // between macro arguments.
        EXPECT_EQ((names_in(home.config_dir())),
                  (std::vector<std::string>{"config.toml", "config.toml.bak"}));
    }
    {
        // An unknown key does not make a file unreadable, so replacing this one leaves no backup.
        TempHome home;
        home.text_file(home.config_dir() / "config.toml", "history_keep = 4\ntheme = \"x\"\n");
        ASSERT_TRUE(Settings{}.save().has_value());
        EXPECT_EQ(names_in(home.config_dir()), std::vector<std::string>{"config.toml"});
    }
}

TEST(SettingsSave, FailuresLeaveEverythingInPlace) {
    {
        // A folder in the file's place is neither replaced nor emptied.
        TempHome home;
        // Here config.toml is itself a folder with something in it. The listing afterwards also
        // shows that the failed save left no temporary file and no backup beside it.
        const fs::path inner = home.file(home.config_dir() / "config.toml" / "inner", 3);
        auto saved = Settings{}.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().path(), home.config_dir() / "config.toml");
        EXPECT_TRUE(fs::exists(inner));
        EXPECT_EQ(names_in(home.config_dir()), std::vector<std::string>{"config.toml"});
    }
    {
        // The configuration folder cannot be made below a file.
        TempHome home;
        const fs::path blocker = home.file(home.root() / "blocker", 0);
        // The path runs through a regular file, so creating the folder must fail. The error names
        // the folder that could not be made, not the settings file within it.
        EnvGuard env{{"PALVO_CONFIG_DIR", (blocker / "palvo").string()}};
        auto saved = Settings{}.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind(), error::ErrorKind::Io);
        EXPECT_EQ(saved.error().path(), blocker / "palvo");
    }
    {
        // A file that cannot be read cannot be kept, so it is not replaced.
        TempHome home;
        const fs::path file =
            home.text_file(home.config_dir() / "config.toml", "whitelist = [\"~/Secret\"]\n");
        ::chmod(file.c_str(), 0200);
        // The folder is open to writing, so only the unread file stops the save.
        ::chmod(home.config_dir().c_str(), 0777);
        // Status 0 means the save was refused. The readable mode is put back before read_text
        // needs it, so the last check compares the real content and not a read error.
        const int code =
            palvo_testing::run_as_nobody([] { return Settings{}.save().has_value() ? 1 : 0; });
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_text(file), "whitelist = [\"~/Secret\"]\n");
    }
}

TEST(SettingsFolders, FollowTheVariables) {
    TempHome home;
    EXPECT_EQ(Settings::config_dir(), home.config_dir());
    EXPECT_EQ(Settings::state_dir(), home.state_dir());
    {
        // An empty variable counts the same as an unset one. Both folders then fall back to one
        // shared place under the home folder.
        EnvGuard env{{"PALVO_CONFIG_DIR", ""}, {"PALVO_STATE_DIR", std::nullopt}};
        const fs::path support = home.home() / "Library" / "Application Support" / "palvo";
        EXPECT_EQ(Settings::config_dir(), support);
        EXPECT_EQ(Settings::state_dir(), support);
        EXPECT_EQ(Settings::path(), support / "config.toml");
    }
    {
        // A value from the environment is used literally: it may be relative, and a tilde in it is
        // not expanded.
        EnvGuard env{{"PALVO_CONFIG_DIR", "rel/~x"}};
        EXPECT_EQ(Settings::path(), fs::path("rel/~x/config.toml"));
    }
    {
        // The test creates neither p nor q, so the save has to make both levels itself.
        const fs::path target = home.root() / "p" / "q";
        EnvGuard env{{"PALVO_CONFIG_DIR", target.string()}};
        auto saved = Settings{}.save();
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
        EXPECT_EQ(*saved, target / "config.toml");
        EXPECT_EQ(read_text(*saved), kDefaultFile);
    }
}

TEST(SettingsWhitelist, MatchesExpandedGlobs) {
    TempHome home;
    const std::string h = home.home().string();
    struct Case {
        std::vector<std::string> whitelist;
        std::string path;
        bool expected;
    };
    // Brackets form a character class unless escaped: Photos [old] matches Photos o, as o is one
    // of the three letters, while the escaped form matches the literal brackets. An entry that
    // does not parse, such as [abc, is skipped without disabling the entries after it.
    const Case cases[] = {
        {{"~/Projects/*"}, h + "/Projects/a", true},
        {{"~/Projects/*"}, h + "/Projects/a/b/c.txt", true},
        {{"~/Projects/*"}, h + "/Projects", false},
        {{"~/projects/*"}, h + "/Projects/a", false},
        {{"$HOME/Keep"}, h + "/Keep", true},
        {{"~/Keep"}, h + "/Keep/inner", false},
        {{"~/Photos \\[old\\]"}, h + "/Photos [old]", true},
        {{"~/Photos \\[old\\]"}, h + "/Photos o", false},
        {{"~/Photos [old]"}, h + "/Photos o", true},
        {{"/Volumes/*/Backups{,/**}"}, "/Volumes/Disk/Backups/2024/x", true},
        {{"  ~/Trimmed  "}, h + "/Trimmed", true},
        {{"[abc", "~/Other"}, h + "/Other", true},
        {{"~/A\\"}, h + "/A\\", false},
    };
    for (const Case& c : cases) {
        Settings s;
        s.whitelist = c.whitelist;
        EXPECT_EQ(s.is_whitelisted(c.path, s.whitelist_matchers()), c.expected)
            << c.whitelist.front() << " against " << c.path;
    }

    Settings s;
    // Two of the four entries are invalid and yield no matcher, so a matcher's position says
    // nothing about its entry's position: ~/B is fourth in the list but second here. The stored
    // pattern already has the home folder expanded.
    s.whitelist = {"[abc", "~/A", "{x", "~/B"};
    const auto matchers = s.whitelist_matchers();
    ASSERT_EQ(matchers.size(), 2U);
    EXPECT_EQ(matchers[0].pattern(), h + "/A");
    EXPECT_EQ(matchers[1].pattern(), h + "/B");

    // Matchers mean nothing once the record's own list is empty.
    Settings empty;
    EXPECT_FALSE(empty.is_whitelisted(h + "/A", matchers));
}

// An entry with blanks at its ends matches both as written and trimmed, because a real name may
// end in a space. The last check shows that this does not loosen the pattern any further.
TEST(SettingsWhitelist, AnEntrysOwnSpacesAndTabsArePartOfTheName) {
    TempHome home;
    Settings s;
    s.whitelist = {"~/Library/Caches/com.keep ", "~/Library/Caches/tab\t"};
    const auto matchers = s.whitelist_matchers();
    const fs::path caches = home.home() / "Library/Caches";
    EXPECT_TRUE(s.is_whitelisted(caches / "com.keep ", matchers));
    EXPECT_TRUE(s.is_whitelisted(caches / "tab\t", matchers));
    // The trimmed names stay protected too: an entry protects more, never less.
    EXPECT_TRUE(s.is_whitelisted(caches / "com.keep", matchers));
    EXPECT_TRUE(s.is_whitelisted(caches / "tab", matchers));
    EXPECT_FALSE(s.is_whitelisted(caches / "com.kee", matchers));
}

// Adding skips an entry that is already there and keeps the order. Entries and rule names are
// compared exactly, so neither another case nor a shared beginning counts as equal.
TEST(SettingsWhitelist, EditsAndRuleSwitches) {
    Settings s;
    s.add_whitelist("~/A");
    s.add_whitelist("~/B");
    s.add_whitelist("~/A");
    EXPECT_EQ(s.whitelist, (std::vector<std::string>{"~/A", "~/B"}));
    EXPECT_FALSE(s.remove_whitelist("~/a"));
    EXPECT_EQ(s.whitelist.size(), 2U);
    // Pushing directly goes around the duplicate check of add_whitelist. The list is then ~/A,
    // ~/B, ~/A, and a single removal must take out both copies of ~/A.
    s.whitelist.push_back("~/A");
    EXPECT_TRUE(s.remove_whitelist("~/A"));
    EXPECT_EQ(s.whitelist, std::vector<std::string>{"~/B"});

    s.disabled_rules = {"chrome-cache"};
    EXPECT_FALSE(s.rule_enabled("chrome-cache"));
    EXPECT_TRUE(s.rule_enabled("Chrome-Cache"));
    EXPECT_TRUE(s.rule_enabled("chrome"));
}

// The result follows the order of the purge_roots list, not that of creation or of the disk:
// Documents is made first here, yet Desktop comes first, as in the defaults.
TEST(SettingsPurgeRoots, OnlyExistingFoldersInOrder) {
    TempHome home;
    home.dir("Documents");
    home.dir("Desktop");
    home.file("code", 1);                       // a file, not a folder
    home.link("src", home.home() / "missing");  // a dangling link
    Settings s;
    EXPECT_EQ(s.purge_root_paths(),
              (std::vector<fs::path>{home.home() / "Desktop", home.home() / "Documents"}));

    home.dir(home.root() / "elsewhere");
    // A link that leads to a folder counts as a folder, but the returned path is the link's own
    // and not its target. The repeated Desktop entry is also kept, so callers must cope with
    // duplicates.
    home.link("work", home.root() / "elsewhere");
    s.purge_roots = {"~/work", "~/Desktop", "~/Desktop"};
    EXPECT_EQ(s.purge_root_paths(),
              (std::vector<fs::path>{home.home() / "work", home.home() / "Desktop",
                                     home.home() / "Desktop"}));
}

// Blanks and case are ignored, and only the part before the first separator decides. So zh-Hant is
// Chinese, but chinese is not. C and POSIX name no language and give none, which lets the next
// source decide, while any other name means English.
TEST(LocaleParse, Table) {
    struct Case {
        const char* text;
        std::optional<Locale> expected;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", Locale::Zh}, {"zh-Hant", Locale::Zh},     {"  ZH  ", Locale::Zh},
        {"zh", Locale::Zh},          {"en_US.UTF-8", Locale::En}, {"fr", Locale::En},
        {"x", Locale::En},           {"chinese", Locale::En},     {"de_DE.UTF-8", Locale::En},
        {"", std::nullopt},          {"  ", std::nullopt},        {"C", std::nullopt},
        {"POSIX", std::nullopt},     {"C.UTF-8", std::nullopt},   {"c-anything", std::nullopt},
        {"c_x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_locale(c.text), c.expected) << "`" << c.text << "`";
    EXPECT_EQ(Locale(Locale::Zh).code(), "zh");
    EXPECT_EQ(Locale(Locale::En).code(), "en");
}

// The four variables start out unset, so the machine's own language cannot leak into a test. As
// the guard has saved them, the plain setenv calls in the tests are undone when the fixture is
// destroyed.
class LocaleExplain : public ::testing::Test {
  protected:
    EnvGuard env_{{"PALVO_LANG", std::nullopt},
                  {"LC_ALL", std::nullopt},
                  {"LC_MESSAGES", std::nullopt},
                  {"LANG", std::nullopt}};
    FakeRunner runner_;

    void answer(std::optional<std::string> apple_locale,
                std::optional<std::string> apple_languages) {
        // The handler runs after this function has returned, so it captures both answers by value.
        // The last argument tells which of the two settings is asked for, and none stands for a
        // query that fails with exit code 1.
        runner_.on("defaults", [=](const runner::Command& c) -> FakeRunner::Reply {
            runner::Output out;
            const auto& answer = c.args.back() == "AppleLocale" ? apple_locale : apple_languages;
            out.exit_code = answer ? 0 : 1;
            out.out = answer.value_or("");
            return out;
        });
    }
};

// Each step adds a source that ranks above the one that decided before: LANG, then LC_MESSAGES,
// then PALVO_LANG, with the settings in front of them all. LC_ALL is set to C and passed over,
// since it names no language.
TEST_F(LocaleExplain, FollowsTheSourcesInOrder) {
    Settings s;
    answer("en_GB", std::nullopt);
    s.language = "zh";
    ::setenv("LANG", "en_US.UTF-8", 1);
    auto r = Locale::explain(s, runner_);
    EXPECT_EQ(r.locale, Locale::Zh);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::Settings, ""}));
    EXPECT_TRUE(runner_.calls().empty());

    // A setting that names no language lets the environment decide.
    s.language = "C";
    r = Locale::explain(s, runner_);
    EXPECT_EQ(r.locale, Locale::En);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::Env, "LANG"}));

    s.language.reset();
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    r = Locale::explain(s, runner_);
    EXPECT_EQ(r.locale, Locale::Zh);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::Env, "LANG"}));

    ::setenv("LC_MESSAGES", "fr_FR", 1);
    EXPECT_EQ(Locale::explain(s, runner_).source, (LocaleSource{LocaleSource::Env, "LC_MESSAGES"}));
    ::setenv("PALVO_LANG", "zh", 1);
    EXPECT_EQ(Locale::explain(s, runner_).source, (LocaleSource{LocaleSource::Env, "PALVO_LANG"}));
    // A value that is not valid text is passed over.
    ::setenv("PALVO_LANG", "zh\xFF", 1);
    EXPECT_EQ(Locale::explain(s, runner_).source, (LocaleSource{LocaleSource::Env, "LC_MESSAGES"}));
    // A system answer was available all along, but the program must not be started while an
    // earlier source decides.
    EXPECT_TRUE(runner_.calls().empty());
}

TEST_F(LocaleExplain, AsksTheSystemLast) {
    Settings s;
    ::setenv("LC_ALL", "POSIX", 1);
    // The line break after zh_CN has to be trimmed. As this first query settles the language, the
    // list of languages is not asked for, which the single recorded call proves.
    answer("zh_CN\n", "(\n    \"en-US\"\n)\n");
    auto r = Locale::explain(s, runner_);
    EXPECT_EQ(r.locale, Locale::Zh);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::System, ""}));
    EXPECT_EQ(runner_.calls(), std::vector<std::string>{"defaults read -g AppleLocale"});

    // No reply is registered on this runner, so it plays the program that cannot be started.
    FakeRunner second;
    runner_.on("defaults", [](const runner::Command& c) -> FakeRunner::Reply {
        runner::Output out;
        out.exit_code = 0;
        // The first answer consists of quotes, brackets, an empty item and C, none of which names
        // a language, so the second query follows. In its list the first usable item wins:
        // zh-Hans-CN before en.
        out.out = c.args.back() == "AppleLocale" ? "\"\" , ( C )\n"
                                                 : "(\n    \"zh-Hans-CN\",\n    en\n)\n";
        return out;
    });
    r = Locale::explain(s, runner_);
    EXPECT_EQ(r.locale, Locale::Zh);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::System, ""}));

    // Failing queries and a program that cannot start end at the default.
    answer(std::nullopt, std::nullopt);
    EXPECT_EQ(Locale::explain(s, runner_).source, (LocaleSource{LocaleSource::Default, ""}));
    EXPECT_EQ(Locale::detect(s, second), Locale::En);
    // A failure of the first query does not end the search; both are tried, in this order, before
    // English is taken as the default.
    EXPECT_EQ(second.calls(), (std::vector<std::string>{"defaults read -g AppleLocale",
                                                        "defaults read -g AppleLanguages"}));
}

TEST_F(LocaleExplain, RunsTheDefaultsProgramFromThePath) {
    TempHome home;
    const fs::path bin = home.root() / "bin";
    // The script rejects unexpected arguments, fails for AppleLocale and prints a list for the
    // other query. Reaching Chinese thus proves that the real runner found it, passed the right
    // arguments and went on after the first failure.
    palvo_testing::write_script(bin, "defaults",
                                "[ \"$1 $2\" = \"read -g\" ] || exit 2\n"
                                "[ \"$3\" = AppleLocale ] && exit 1\n"
                                "printf '(\\n    \"zh-Hant-TW\",\\n    \"en\"\\n)\\n'\n");
    palvo_testing::PathPrepend path(bin);
    // Without a runner argument, explain starts a real process, so path must stay alive until this
    // call has returned.
    const auto r = Locale::explain(Settings{});
    EXPECT_EQ(r.locale, Locale::Zh);
    EXPECT_EQ(r.source, (LocaleSource{LocaleSource::System, ""}));
}

}  // namespace
}  // namespace palvo_core::settings
