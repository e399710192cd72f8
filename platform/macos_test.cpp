// The macOS implementation's identity, running programs, protected prefixes,
// path remarks and Trash, against recorded program output and fixture homes.
#include "platform/macos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "testing/fixture.hpp"

namespace palvo_platform::macos {
namespace {

using palvo_core::runner::Command;
using palvo_core::runner::Output;
using palvo_testing::FakeRunner;
namespace fs = std::filesystem;

// Answers `program` by its argument list: a listed text exits 0 with it, a
// listed nullopt and anything unlisted exit 1.
void answer(FakeRunner& runner, const std::string& program,
            std::map<std::string, std::optional<std::string>> replies) {
    // The handler owns a copy of the replies, so it stays valid after this function returns.
    // Arguments are joined with single spaces to form the key: {"-n", "hw.model"} is looked up as
    // "-n hw.model".
    runner.on(program, [replies](const Command& command) -> FakeRunner::Reply {
        std::string key;
        for (const auto& arg : command.args) key += (key.empty() ? "" : " ") + arg;
        auto it = replies.find(key);
        Output out;
        // A listed empty text still counts as success: it exits 0 with no output, which is a
        // different case from nullopt.
        out.exit_code = (it == replies.end() || !it->second) ? 1 : 0;
        if (out.exit_code == 0) out.out = *it->second;
        return out;
    });
}

// Only the runner and the home folder are replaced here. The runner is passed by pointer, so it
// must outlive the returned object, while the home path is copied into the function.
MacOs with(FakeRunner& runner, fs::path home = "/Users/ann") {
    return MacOs(Seams{.runner = &runner, .home = [home] { return home; }});
}

// Each case gives one recorded reply to run() and checks both sides: the text that comes back, and
// the command that was sent.
TEST(MacOsRun, GivesTrimmedOutputOnlyForACleanExit) {
    struct Case {
        const char* name;
        std::optional<Output> reply;  // none: the program cannot start
        std::optional<std::string> expected;
    };
    // Every reply carries text on standard error, so a result that mixed the two streams would not
    // match the expected text. The timed-out case keeps exit code 0, which shows that the time-out
    // flag alone is enough to discard the output.
    auto output = [](int code, std::string out, std::optional<int> signal = {},
                     bool timed_out = false) {
        Output o;
        o.exit_code = code;
        o.out = std::move(out);
        o.signal = signal;
        o.timed_out = timed_out;
        o.err = "noise on standard error";
        return o;
    };
    const std::vector<Case> cases = {
        {"trimmed", output(0, "  14.5\r\n"), "14.5"},
        {"unicode white space", output(0, "\u3000x y\u00a0\n"), "x y"},
        {"empty text is a text", output(0, ""), ""},
        {"invalid bytes replaced", output(0, "a\xff"), "a\xEF\xBF\xBD"},
        {"non-zero exit", output(1, "partial"), std::nullopt},
        {"signalled", output(-1, "partial", 9), std::nullopt},
        {"timed out", output(0, "partial", {}, true), std::nullopt},
        {"cannot start", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        // The "cannot start" case registers nothing, and a program without a reply is one the fake
        // runner fails to start.
        if (c.reply)
            runner.on("tool",
                      [reply = *c.reply](const Command&) -> FakeRunner::Reply { return reply; });
        EXPECT_EQ(run(runner, "tool", {"-a", "b c"}), c.expected) << c.name;
        const auto commands = runner.commands();
        // This must stop the test on a mismatch, because the next line takes element 0.
        ASSERT_EQ(commands.size(), 1u) << c.name;
        const Command& sent = commands[0];
        // Comparing the list and not a joined text shows that "b c" went out as one argument;
        // joined, it would look the same as three.
        EXPECT_EQ(sent.args, (std::vector<std::string>{"-a", "b c"})) << c.name;
        EXPECT_FALSE(sent.input.has_value()) << c.name;
    }
    FakeRunner silent;
    quiet(silent, "missing-tool", {"x"});  // a failure to start is swallowed
    EXPECT_EQ(silent.calls(), std::vector<std::string>{"missing-tool x"});
}

TEST(MacOsIdentity, OsVersion) {
    struct Case {
        std::optional<std::string> product, build;
        std::string expected;
    };
    // A failed product query leaves its place empty and does not end the text: with a build it
    // reads "macOS  (23F79)" with two spaces, without one "macOS " with a trailing space. The
    // brackets go when the build is missing, empty or only white space.
    const std::vector<Case> cases = {
        {"14.5\n", "23F79\n", "macOS 14.5 (23F79)"},
        {std::nullopt, "23F79", "macOS  (23F79)"},
        {std::nullopt, std::nullopt, "macOS "},
        {"14.5", "", "macOS 14.5"},
        {"14.5", " \n", "macOS 14.5"},
        {"14.5", std::nullopt, "macOS 14.5"},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        answer(runner, "sw_vers", {{"-productVersion", c.product}, {"-buildVersion", c.build}});
        EXPECT_EQ(with(runner).os_version(), c.expected);
        // Both queries are expected in this order in every case, so a failed product query must
        // not skip the build query.
        EXPECT_EQ(runner.calls(),
                  (std::vector<std::string>{"sw_vers -productVersion", "sw_vers -buildVersion"}));
    }
}

TEST(MacOsIdentity, HardwareModel) {
    using R = std::optional<std::string>;
    struct Case {
        const char* name;
        R model, brand, perf0, perf1;
        std::string expected;
    };
    const R none = std::nullopt;
    // A processor name already contained in the model is not repeated, and an empty one adds no
    // separator. The core split needs both levels: "4" with no second level adds nothing. A
    // missing model still leaves its separator in front, as in " · Apple M2", unless there is no
    // other part.
    const std::vector<Case> cases = {
        {"all parts", "MacBookPro18,3", "Apple M1 Pro", "8", "2",
         "MacBookPro18,3 · Apple M1 Pro · 8P+2E"},
        {"no performance levels", "MacBookPro16,1", "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz",
         none, none, "MacBookPro16,1 · Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz"},
        {"only the first level", "Mac14,2", "Apple M2", "4", none, "Mac14,2 · Apple M2"},
        {"processor inside the model", "Mac14,2 Apple M2", "Apple M2", "4", "4",
         "Mac14,2 Apple M2 · 4P+4E"},
        {"empty processor", "Mac14,2", "", "4", "4", "Mac14,2 · 4P+4E"},
        {"no model", none, "Apple M2", none, none, " · Apple M2"},
        {"nothing readable", none, none, none, none, ""},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        answer(runner, "sysctl",
               {{"-n hw.model", c.model},
                {"-n machdep.cpu.brand_string", c.brand},
                {"-n hw.perflevel0.physicalcpu", c.perf0},
                {"-n hw.perflevel1.physicalcpu", c.perf1}});
        EXPECT_EQ(with(runner).hardware_model(), c.expected) << c.name;
        // The second level is asked only when the first answered.
        std::size_t expected_calls = c.perf0 ? 4 : 3;
        // Failed model and processor queries do not cut the sequence short: with nothing readable
        // there are still three calls, the model, the processor and the first level.
        EXPECT_EQ(runner.calls().size(), expected_calls) << c.name;
    }
}

TEST(MacOsIdentity, FixedAnswers) {
    FakeRunner runner;
    MacOs mac = with(runner);
    EXPECT_EQ(mac.display_name(), "macOS");
    EXPECT_EQ(mac.id(), PlatformId::MacOs);
    // The casts pin the numeric codes themselves, since the command layer turns the number into a
    // word; renumbering an enum would fail here.
    EXPECT_EQ(static_cast<int>(mac.device()), 0);
    EXPECT_EQ(static_cast<int>(mac.bin_noun()), 0);
    EXPECT_EQ(mac.purgeable_space(), 0u);
    EXPECT_TRUE(runner.calls().empty());
}

TEST(MacOsRunningExecutables, OneEntryPerLine) {
    struct Case {
        const char* name;
        std::optional<std::string> ps;
        std::vector<std::string> expected;
    };
    // Each line is trimmed, and a blank line in the middle stays as an empty entry, but the
    // newline that ends the output adds none. A failed program gives an empty list, just like
    // empty output.
    const std::vector<Case> cases = {
        {"paths and names",
         "/sbin/launchd\n/usr/libexec/logd\nkernel_task\n",
         {"/sbin/launchd", "/usr/libexec/logd", "kernel_task"}},
        {"blank lines and carriage returns",
         "a\r\n\r\n  /Applications/B.app/Contents/MacOS/B  \r\nc",
         {"a", "", "/Applications/B.app/Contents/MacOS/B", "c"}},
        {"duplicates kept", "zsh\nzsh", {"zsh", "zsh"}},
        {"empty output", "", {}},
        {"ps fails", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        answer(runner, "ps", {{"-axo comm=", c.ps}});
        EXPECT_EQ(with(runner).running_executables(), c.expected) << c.name;
        EXPECT_EQ(runner.calls(), std::vector<std::string>{"ps -axo comm="}) << c.name;
    }
}

TEST(MacOsProtectedPrefixes, FixedListBelowTheHomeFolder) {
    FakeRunner runner;
    const std::vector<fs::path> expected = {
        "/System",
        "/Library/Apple",
        "/Users/nobody/Library/Keychains",
        "/Users/nobody/Library/Mail",
        "/Users/nobody/Library/Messages",
        "/Users/nobody/Library/Photos",
        "/Users/nobody/Library/Application Support/MobileSync",
        "/Users/nobody/Library/Application Support/CloudDocs",
        "/Users/nobody/Library/Containers/com.apple.Safari",
    };
    // The whole list is compared, so the order counts too: the two system locations first, then
    // the seven below the home folder.
    EXPECT_EQ(with(runner, std::string(palvo_core::paths::kNoHome)).protected_prefixes(), expected);

    palvo_testing::TempHome temp;
    // No home function is given here, so the default lookup is used, and it has to find the
    // temporary home set up just before.
    auto prefixes = MacOs(Seams{.runner = &runner}).protected_prefixes();
    ASSERT_EQ(prefixes.size(), 9u);
    EXPECT_EQ(prefixes[2], temp.home() / "Library/Keychains");
}

TEST(MacOsInspectPath, ContainerRemarks) {
    palvo_testing::TempHome temp;
    FakeRunner runner;
    MacOs mac(Seams{.runner = &runner});
    const fs::path containers = temp.dir("Library/Containers");
    const fs::path with_metadata = temp.dir("Library/Containers/com.example.app");
    temp.file("Library/Containers/com.example.app/.com.apple.containermanagerd.metadata.plist");
    // This folder lies outside Library/Containers, so only the metadata file inside it can lead to
    // a remark.
    const fs::path elsewhere_with_metadata = temp.dir("Elsewhere/box");
    temp.file("Elsewhere/box/.com.apple.containermanagerd.metadata.plist");
    // The metadata name exists here only as a link to a missing target, which must not count as
    // the file being present.
    const fs::path dangling = temp.dir("Elsewhere/dangling");
    temp.link("Elsewhere/dangling/.com.apple.containermanagerd.metadata.plist",
              temp.root() / "missing");

    const std::string whole = "sandboxed container (removing the whole folder is safe)";
    const std::string inside = "inside a sandboxed container";
    EXPECT_EQ(mac.inspect_path(with_metadata), whole);
    EXPECT_EQ(mac.inspect_path(elsewhere_with_metadata), whole);
    // The Containers folder itself already counts as inside. The next path was never created, so
    // its remark comes from the location alone.
    EXPECT_EQ(mac.inspect_path(containers), inside);
    EXPECT_EQ(mac.inspect_path(containers / "com.other/Data/Library"), inside);
    EXPECT_EQ(mac.inspect_path(dangling), std::nullopt);
    // The name only begins like "Containers"; it gets no remark because whole path components are
    // compared, not leading text.
    EXPECT_EQ(mac.inspect_path(temp.home() / "Library/ContainersX"), std::nullopt);
    EXPECT_EQ(mac.inspect_path(temp.home()), std::nullopt);
}

// The same path goes through three states in turn: missing, a plain file, and a link to a folder.
// Only the last is accepted.
TEST(MacOsTrash, TargetAndReveal) {
    palvo_testing::TempHome temp;
    FakeRunner runner;
    MacOs mac(Seams{.runner = &runner});
    const fs::path trash = temp.home() / ".Trash";

    auto missing = mac.trash_target();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), palvo_core::error::ErrorKind::NothingToDo);

    temp.file(".Trash");
    EXPECT_FALSE(mac.trash_target()) << "a file is not a Trash folder";
    // The file has to go first, because the link created below takes the same name.
    fs::remove(trash);
    temp.dir("RealTrash");
    temp.link(".Trash", temp.home() / "RealTrash");
    // The result is the path of the link, not of the folder it points to.
    EXPECT_EQ(mac.trash_target(), trash) << "a link to a folder is followed";

    mac.reveal_trash();  // "open" has no reply: the failure is swallowed
    // This is the complete call list of the test, so it also shows that the trash_target() calls
    // above started no program.
    EXPECT_EQ(runner.calls(), std::vector<std::string>{"open " + trash.string()});
}

// The real runner with shell programs first on the search path: the bare
// program names of the default tools are looked up there.
TEST(MacOsWithSystemPrograms, FakesOnTheSearchPath) {
    palvo_testing::TempHome temp;
    const fs::path bin = temp.dir(temp.root() / "bin");
    // The build branch runs cat first: with empty standard input it ends at once and prints
    // nothing, while inherited input could hang the test or put text before the build number.
    palvo_testing::write_script(
        bin, "sw_vers",
        "case \"$1\" in\n"
        "  -productVersion) printf ' 14.5\\n' ;;\n"
        "  -buildVersion) cat; printf '23F79' ;;\n"  // standard input is empty
        "esac\n");
    palvo_testing::write_script(bin, "sysctl", "echo 'no such key' >&2; exit 1\n");
    palvo_testing::write_script(bin, "ps", "printf '/sbin/launchd\\r\\n\\r\\nzsh\\n'\n");
    // The script writes its arguments, one per line, to a file beside itself, which is how the
    // test learns what was opened.
    palvo_testing::write_script(bin, "open",
                                "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n");
    palvo_testing::PathPrepend path(bin);

    // Built without seams, so this object uses the real runner and finds the scripts through the
    // search path changed above.
    MacOs mac;
    EXPECT_EQ(mac.os_version(), "macOS 14.5 (23F79)");
    EXPECT_EQ(mac.hardware_model(), "");
    EXPECT_EQ(mac.running_executables(), (std::vector<std::string>{"/sbin/launchd", "", "zsh"}));
    mac.reveal_trash();
    // Reading the file straight away works only because reveal_trash() waits for the program to
    // end.
    std::ifstream opened(bin / "opened");
    std::string line;
    std::getline(opened, line);
    EXPECT_EQ(line, (temp.home() / ".Trash").string());
}

}  // namespace
}  // namespace palvo_platform::macos
