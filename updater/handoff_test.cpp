// The hand-off: bundle paths, the replace probe, the script's exact text, and
// the script run by the real shell against fake hdiutil, ditto, xattr, open,
// mv and rm in a temporary folder: the swap, every roll-back, and bundle
// paths that hold quotes and dollar signs. Nothing real is mounted or opened.
#include "updater/handoff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/runner.hpp"
#include "testing/fixture.hpp"

namespace palvo_updater::handoff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using palvo_testing::TempHome;

using palvo_testing::read_text;

TEST(Handoff, QuotingKeepsEveryCharacterLiteral) {
    // An empty value must still give a word; without the two quotes the argument would disappear.
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("/Applications/Palvo.app"), "'/Applications/Palvo.app'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    // Double quotes, backquotes, dollar signs and backslashes pass through unchanged, since only
    // the single quote has a meaning inside single quotes.
    EXPECT_EQ(shell_quote("a \"$b\" `c` $(d) \\e"), "'a \"$b\" `c` $(d) \\e'");
}

TEST(Handoff, TheBundleIsTheAppFolderAroundContentsMacOS) {
    // The refusals leave bundle_path at different points. "/palvo" and "" run out of parents;
    // "/opt/palvo/bin/palvo" and the lower-case "contents" fail on the middle name; the rest fail
    // on the extension. For "Contents/MacOS/palvo" the outer folder comes out as an empty path,
    // which has no extension.
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"/Applications/Palvo.app/Contents/MacOS/palvo", "/Applications/Palvo.app"},
        {"/Applications/Palvo.APP/Contents/MacOS/palvo", "/Applications/Palvo.APP"},
        {"/Users/me/Apps/My Palvo.app/Contents/Other/palvo", "/Users/me/Apps/My Palvo.app"},
        {"/opt/palvo/bin/palvo", std::nullopt},
        {"/Applications/Palvo.app/contents/MacOS/palvo", std::nullopt},
        {"/Applications/Palvo/Contents/MacOS/palvo", std::nullopt},
        {"/Applications/.app/Contents/MacOS/palvo", std::nullopt},
        {"/Contents/MacOS/palvo", std::nullopt},
        {"Contents/MacOS/palvo", std::nullopt},
        {"/palvo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [executable, bundle] : cases)
        EXPECT_EQ(bundle_path(executable), bundle) << executable;
}

TEST(Handoff, TheProbeLeavesNothingAndAFolderClosedToUsRefuses) {
    TempHome home;
    const fs::path bundle = home.dir("Applications/Palvo.app");
    EXPECT_TRUE(can_replace(bundle));
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), {}),
              1);  // only the bundle
    // The parent folder does not exist, so creating the probe fails. The root on the next line has
    // no parent at all and is refused before anything is opened.
    EXPECT_FALSE(can_replace(home.root() / "missing" / "Palvo.app"));
    EXPECT_FALSE(can_replace("/"));

    // Mode 0555 lets the folder be listed but takes away the right to create entries in it.
    ASSERT_EQ(::chmod(bundle.parent_path().c_str(), 0555), 0);
    // Root is not held back by these permission bits, so the question is asked under another user.
    // The lambda answers 1 for "can replace", so 0 is the refusal.
    EXPECT_EQ(palvo_testing::run_as_nobody([&] { return can_replace(bundle) ? 1 : 0; }), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), {}), 1);
}

TEST(Handoff, OpeningTheImageSucceedsOnlyWhenOpenEndsWell) {
    TempHome home;
    const fs::path bin = home.root() / "bin";
    const fs::path image = home.text_file("Palvo 0.2.0.dmg", "image");
    // Each body becomes a small script that stands in for `open`, so a case chooses how the
    // program ends and what it says on its error stream.
    struct Case {
        const char* name;
        const char* body;
        // The English of the failure; none for an image that opened.
        std::optional<std::string> expected;
    };
    // In "killed" the script sends itself signal 9, and a death by signal is reported as exit -1.
    // In "never ends" exec turns the script into the sleep itself, so no child of it is left over
    // when the limit ends it. That limit is 300 ms, which the message rounds up to 1s.
    const Case cases[] = {
        {"opened", "exit 0", std::nullopt},
        {"a failure with a message", "echo 'The file could not be opened.' >&2; exit 1",
         "Could not open the update: open failed (exit 1): The file could not be opened."},
        {"a silent failure", "exit 3", "Could not open the update: open failed (exit 3)."},
        {"killed", "kill -9 $$", "Could not open the update: open failed (exit -1)."},
        {"never ends", "exec sleep infinity",
         "Could not open the update: open did not finish within 1s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path open = palvo_testing::write_script(bin, "open", c.body);
        const auto opened = open_artifact(image, open, 300ms);
        // A case without an expected text must succeed and one with a text must fail; the negation
        // turns the optional into that bool.
        ASSERT_EQ(opened.has_value(), !c.expected);
        if (opened) continue;
        EXPECT_EQ(opened.error().code, "update-not-opened");
        EXPECT_EQ(palvo_core::message::english(opened.error()), *c.expected);
    }
    // A program that cannot be started gives the system's own words, with no exit code and no
    // program name in front.
    EXPECT_EQ(open_artifact(image, bin / "missing"),
              std::unexpected(palvo_core::message::make("update-not-opened",
                                                        "No such file or directory (os error 2)")));
}

TEST(Handoff, TheScriptTextWithTheSystemsPrograms) {
    // The text is compared byte for byte, so a change to the script has to be made here too. The
    // paths hold a space, a single quote, double quotes and a dollar sign to show the quoting in
    // place. On the mount line the folder is single-quoted but its tail double-quoted, because the
    // shell must still expand $$ to its own process id.
    const std::string expected = R"(#!/bin/sh
pid='4242'
image='/tmp/Palvo Updates/Palvo-0.2.0.dmg'
bundle='/Applications/Palvo'\''s "$HOME".app'
log='/Users/me/Palvo'\''s $TMPDIR/handoff.log'
mount='/Users/me/Palvo'\''s $TMPDIR'"/mount.$$"
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
if ! /usr/bin/hdiutil attach -nobrowse -readonly -mountpoint "$mount" "$image" >>"$log" 2>&1; then
  echo "mount failed" >>"$log"
  /usr/bin/open "$bundle"
  exit 1
fi
status=0
/bin/rm -rf "$bundle.new"
[ -d "$bundle" ] && /bin/rm -rf "$bundle.old"
if ! /usr/bin/ditto "$mount/Palvo.app" "$bundle.new" >>"$log" 2>&1; then
  status=1
  /bin/rm -rf "$bundle.new"
else
  /usr/bin/xattr -dr com.apple.quarantine "$bundle.new" 2>/dev/null
  if mv "$bundle" "$bundle.old" >>"$log" 2>&1 && mv "$bundle.new" "$bundle" >>"$log" 2>&1; then
    /bin/rm -rf "$bundle.old"
  else
    status=1
    [ -d "$bundle.old" ] && [ ! -d "$bundle" ] && mv "$bundle.old" "$bundle" >>"$log" 2>&1
    /bin/rm -rf "$bundle.new"
  fi
fi
/usr/bin/hdiutil detach "$mount" -quiet >>"$log" 2>&1
[ "$status" -eq 0 ] || echo "handoff failed; reopening the previous copy" >>"$log"
/usr/bin/open "$bundle"
exit "$status"
)";
    EXPECT_EQ(handoff_script(4242, "/tmp/Palvo Updates/Palvo-0.2.0.dmg",
                             "/Applications/Palvo's \"$HOME\".app", "/Users/me/Palvo's $TMPDIR"),
              expected);

    // A program path the shell would split is quoted as well.
    Programs programs;
    // The two leading spaces in the text searched for pick the indented call in the mount-failure
    // branch; the final call of open stands at the start of its line.
    programs.open = "/opt/my tools/open";
    EXPECT_NE(
        handoff_script(1, "/i", "/b", "/l", programs).find("  '/opt/my tools/open' \"$bundle\"\n"),
        std::string::npos);
}

TEST(Handoff, TheScriptIsWrittenAfreshAndNeverThroughALink) {
    TempHome home;
    const fs::path folder = home.dir("updates");
    const fs::path victim = home.text_file("victim", "keep me");
    // A link under the script's name points at a file that must survive. Opening the name with
    // truncation through the link would empty that file.
    ASSERT_EQ(::symlink(victim.c_str(), (folder / "Palvo-update.sh").c_str()), 0);
    auto written = write_script(folder, kScriptName, "echo one\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(victim), "keep me");
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link and report the regular file
    // behind it.
    ASSERT_EQ(::lstat(written->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the permission and special bits and drops the file type, so a stray group,
    // other or setuid bit would show.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A leftover script is replaced whole.
    ASSERT_TRUE(write_script(folder, kScriptName, "echo two\n"));
    EXPECT_EQ(read_text(folder / "Palvo-update.sh"), "echo two\n");
    // A folder in its place cannot be replaced.
    fs::remove(folder / "Palvo-update.sh");
    // unlink does not remove a directory, so the exclusive create finds the name taken and gives
    // error 17.
    fs::create_directory(folder / "Palvo-update.sh");
    EXPECT_EQ(write_script(folder, kScriptName, "x"),
              std::unexpected(std::string("File exists (os error 17)")));
}

TEST(Handoff, TheShellIsStartedOnTheScriptWithoutWaiting) {
    TempHome home;
    const fs::path folder = home.dir("updates");
    const fs::path record = home.root() / "started";
    const fs::path gate = home.root() / "gate";
    // The shell writes its arguments only once the test opens the gate, so
    // its record is empty for as long as the start did not wait for it.
    const fs::path sh = palvo_testing::write_script(
        home.root() / "bin", "sh",
        "while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; printf '%s\\n' \"$@\" > '" +
            record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() +
            "'");
    ASSERT_TRUE(spawn_handoff(folder, kScriptName, "echo hi\n", sh));
    // The gate is still closed here. Had spawn_handoff waited for the shell, it would not have
    // returned, because the shell loops until the gate exists.
    EXPECT_FALSE(fs::exists(record));
    home.text_file(gate, "");
    while (!fs::exists(record)) std::this_thread::sleep_for(10ms);
    // The record is written under a ".part" name and then renamed, so it is complete as soon as it
    // can be seen. One line means the shell got exactly one argument, the script's path.
    EXPECT_EQ(read_text(record), (folder / "Palvo-update.sh").string() + "\n");

    // Only the start fails here; the script is written first, which is why the file is still
    // expected at the end.
    const auto refused = spawn_handoff(folder, kScriptName, "echo hi\n", home.root() / "no-sh");
    EXPECT_EQ(refused, std::unexpected(palvo_core::message::make(
                           "update-not-started", "No such file or directory (os error 2)")));
    EXPECT_EQ(palvo_core::message::english(refused.error()),
              "Could not start the updater: No such file or directory (os error 2)");
    EXPECT_TRUE(
        fs::exists(folder / "Palvo-update.sh"));  // a script written before a failed start stays
}

// A stage for the script: an application bundle, an "image" (a folder that
// the fake hdiutil copies to the mount point), and fake tools that log their
// arguments to calls.log. `mv` fails on the calls listed in mv-fails
// (counted from 1); `rm` removes only below the test's folder.
class Stage {
  public:
    // The folder name is a parameter so that a test can put the bundle under a path full of shell
    // characters. The files holding "old" and "new" tell later which copy stands at the bundle's
    // place.
    explicit Stage(const std::string& bundle_folder = "Applications") {
        bundle = home.dir(bundle_folder) / "Palvo.app";
        home.text_file(bundle / "Contents" / "version", "old");
        home.text_file(image / "Palvo.app" / "Contents" / "version", "new");
        const fs::path bin = home.root() / "bin";
        const std::string calls = "'" + (home.root() / "calls.log").string() + "'";
        // Appends one line per call: the tool's name and each argument in brackets, as in "rm
        // [-rf] [/x/Palvo.app.new]". printf repeats its format for each argument, so the brackets
        // show where one argument ends and the next begins.
        const std::string log_args =
            "{ printf '%s' \"$(basename \"$0\")\"; printf ' [%s]' \"$@\"; echo; } >> " + calls;
        // The positions follow the script's command: after attach and three options, $5 is the
        // mount point and $6 the image. For detach, $2 is the mount point, which is deleted as an
        // unmount would empty it. A change to the order of options in handoff_script has to be
        // made here as well.
        programs.hdiutil = palvo_testing::write_script(bin, "hdiutil", log_args + R"(
case "$1" in
  attach) [ -d "$6" ] || { echo "hdiutil: attach failed - No such file or directory"; exit 1; }
          mkdir -p "$5" && cp -R "$6"/. "$5" ;;
  detach) rm -rf "$2" ;;
esac)");
        // cp -R would copy into "$2" if that folder already existed, so this fake relies on the
        // script having removed ".new" beforehand.
        programs.ditto = palvo_testing::write_script(bin, "ditto", log_args + R"(
[ -d "$1" ] || { echo "ditto: Cannot get the real path for source '$1'"; exit 1; }
cp -R "$1" "$2")");
        programs.xattr = palvo_testing::write_script(bin, "xattr", log_args);
        programs.open = palvo_testing::write_script(bin, "open", log_args);
        const std::string fails = (home.root() / "mv-fails").string();
        const std::string count = (home.root() / "mv-count").string();
        // Each call raises the number in mv-count, starting from 0 while the file is missing. grep
        // -x compares whole lines, so "1" does not also match call 11. Without an mv-fails file
        // grep finds nothing and the real mv runs.
        programs.mv = palvo_testing::write_script(
            bin, "mv",
            log_args + "\nn=$(( $(cat '" + count + "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" +
                count + "'\ngrep -qx \"$n\" '" + fails +
                "' 2>/dev/null && { echo \"mv: rename failed\"; exit 1; }\n"
                "exec /bin/mv \"$@\"");
        // The call is logged before the check, so a refused removal shows in calls.log too.
        // Options are skipped; a path outside the test's root ends the fake with 3 before the real
        // rm runs.
        programs.rm = palvo_testing::write_script(
            bin, "rm",
            log_args + "\nfor a in \"$@\"; do case \"$a\" in -*) ;; '" + home.root().string() +
                "'/*) ;; *) exit 3 ;; esac; done\n"
                "exec /bin/rm \"$@\"");
    }

    // Runs the script for an ended process; answers its exit status.
    int run(long pid = ended_pid(), std::vector<std::pair<std::string, std::string>> env = {}) {
        const std::string text = handoff_script(pid, image, bundle, folder, programs);
        // Stored in the member so that a test can read the script again afterwards. value() throws
        // when the write failed, which ends the test there.
        script = write_script(home.root(), kScriptName, text).value();
        auto ended = palvo_core::runner::system_runner().run(
            {.program = "/bin/sh", .args = {script.string()}, .timeout = 60s, .env = env});
        if (!ended) throw std::runtime_error(ended.error().text());
        return ended->exit_code;
    }

    // The id of a process that has ended and been reaped.
    static long ended_pid() {
        // The child is reaped before its id is handed out. Until then kill -0 would still find it
        // and the script's wait loop would not end.
        auto pid = palvo_core::runner::start_detached({.program = "/bin/true"});
        if (!pid) throw std::runtime_error(pid.error().text());
        int status = 0;
        ::waitpid(*pid, &status, 0);
        return *pid;
    }

    [[nodiscard]] fs::path log() const { return folder / "handoff.log"; }
    [[nodiscard]] std::string calls() const { return read_text(home.root() / "calls.log"); }
    [[nodiscard]] std::string version() const { return read_text(bundle / "Contents" / "version"); }
    // Takes the numbers of the calls to fail, one per line, and has to be called before run. "2"
    // lets the bundle be moved aside and then stops the new copy from being moved in.
    void fail_mv(const std::string& calls_to_fail) {
        home.text_file(home.root() / "mv-fails", calls_to_fail);
    }
    [[nodiscard]] std::vector<std::string> beside_bundle() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            names.push_back(entry.path().filename());
        // A directory iterator gives no fixed order, so the names are sorted to make them
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Has to stay the first member: members are initialised in the order of declaration, and image
    // and folder below are built from it.
    TempHome home;
    fs::path bundle;
    fs::path image = home.root() / "image";
    // The private update folder the program made; its name needs quoting.
    fs::path folder = home.dir("private 'updates' $TMPDIR");
    fs::path script;
    Programs programs;
};

TEST(HandoffScript, WaitsForTheProgramThenSwapsInTheNewCopy) {
    Stage stage;
    // Stale copies of an earlier attempt: a half-made ".new" and an ".old".
    stage.home.text_file(stage.bundle.string() + ".new/Contents/stale", "x");
    // Had this folder stayed, mv would move the bundle into it instead of renaming the bundle to
    // ".old".
    stage.home.text_file(stage.bundle.string() + ".old/Contents/version", "older");

    // The program runs until the test ends it. A `sleep` found first on the
    // script's PATH notes each pass of the script's wait loop, so the test
    // knows when the script has found the program alive.
    auto program =
        palvo_core::runner::start_detached({.program = "/bin/sleep", .args = {"infinity"}});
    ASSERT_TRUE(program) << program.error().text();
    const fs::path passes = stage.home.root() / "wait-passes";
    const fs::path waits_bin = stage.home.root() / "wait-bin";
    palvo_testing::write_script(waits_bin, "sleep",
                                "echo pass >> '" + passes.string() + "'; exec /bin/sleep \"$@\"");
    int status = -1;
    // run blocks until the script has ended, and the script waits for a program that this thread
    // has to end, so the two need separate threads.
    std::thread script([&] {
        // The script calls sleep by its bare name, so putting this folder first on PATH is enough
        // to have the fake found. The old PATH is kept behind it for the other commands.
        status = stage.run(*program, {{"PATH", waits_bin.string() + ":" + std::getenv("PATH")}});
    });
    // The deadline only keeps a broken script from hanging the suite.
    for (int i = 0; i < 6000 && !fs::exists(passes); ++i) std::this_thread::sleep_for(10ms);
    // The loop above gives up after 6000 pauses of 10 ms, about a minute. The answer is only noted
    // here and checked after the join, so the program is ended and the thread joined in either
    // case.
    const bool waited = fs::exists(passes);
    // Nothing is touched while the program runs.
    const bool untouched = !fs::exists(stage.home.root() / "calls.log");
    ::kill(*program, SIGKILL);
    // The killed program is a child of this process and must be reaped, or kill -0 would go on
    // finding it and the join below would never return.
    int ended = 0;
    ::waitpid(*program, &ended, 0);
    // The other thread writes status, so it may be read only after this.
    script.join();

    EXPECT_TRUE(waited);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stage.version(), "new");
    EXPECT_FALSE(fs::exists(stage.bundle / "Contents" / "stale"));
    EXPECT_EQ(stage.beside_bundle(), std::vector<std::string>{"Palvo.app"});
    const std::string b = stage.bundle.string();
    // Mounted in the folder it was given, none of the shell's TMPDIR made.
    const std::string mount = (stage.folder / "mount.").string();
    const std::string calls = stage.calls();
    // The mount point ends in the shell's process id, which the test cannot know, so the text
    // searched for stops at "mount.".
    EXPECT_NE(calls.find("hdiutil [attach] [-nobrowse] [-readonly] [-mountpoint] [" + mount),
              std::string::npos)
        << calls;
    // The lines are searched for as one run of text, which also proves their order: both stale
    // copies are removed right after the mount and before the copy begins.
    EXPECT_NE(calls.find("] [" + stage.image.string() + "]\nrm [-rf] [" + b + ".new]\nrm [-rf] [" +
                         b + ".old]\nditto [" + mount),
              std::string::npos)
        << calls;
    // Picks up after the unknown process id of the mount point. The attribute has to go while the
    // copy is still called ".new", and ".old" may be removed only once both renames are done.
    EXPECT_NE(calls.find("/Palvo.app] [" + b + ".new]\nxattr [-dr] [com.apple.quarantine] [" + b +
                         ".new]\nmv [" + b + "] [" + b + ".old]\nmv [" + b + ".new] [" + b +
                         "]\nrm [-rf] [" + b + ".old]\nhdiutil [detach] [" + mount),
              std::string::npos)
        << calls;
    // The bundle is opened last, after the image is detached, and nothing is called after it.
    EXPECT_TRUE(calls.ends_with("] [-quiet]\nopen [" + b + "]\n")) << calls;
    EXPECT_EQ(read_text(stage.log()).find("failed"), std::string::npos);
    EXPECT_FALSE(fs::exists(stage.home.tmp_dir() / "Palvo Updates"));
}

TEST(HandoffScript, EveryFailedStepReopensTheOldCopy) {
    struct Case {
        const char* name;
        // Spoils one thing on a fresh stage before the script runs, so each case reaches a
        // different failure.
        std::function<void(Stage&)> arrange;
        const char* log_line;
    };
    // With call 1 failing, the bundle never left its place and there is no ".old" to restore. With
    // call 2 failing, the bundle already stands at ".old"; the roll-back is then call 3, which is
    // not listed and succeeds.
    const Case cases[] = {
        {"the image has vanished", [](Stage& s) { fs::remove_all(s.image); }, "mount failed\n"},
        {"the image holds no Palvo.app", [](Stage& s) { fs::remove_all(s.image / "Palvo.app"); },
         "handoff failed; reopening the previous copy\n"},
        {"the bundle cannot be moved aside", [](Stage& s) { s.fail_mv("1"); },
         "handoff failed; reopening the previous copy\n"},
        {"the new copy cannot be moved in", [](Stage& s) { s.fail_mv("2"); },
         "handoff failed; reopening the previous copy\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        c.arrange(stage);
        EXPECT_EQ(stage.run(), 1);
        // The old copy must be back at its own path whichever step failed, because that path is
        // what gets reopened.
        EXPECT_EQ(stage.version(), "old");
        EXPECT_EQ(stage.beside_bundle(),
                  std::vector<std::string>{"Palvo.app"});  // no ".new", no ".old"
        const std::string log = read_text(stage.log());
        EXPECT_TRUE(log.ends_with(c.log_line)) << log;
        EXPECT_TRUE(stage.calls().ends_with("open [" + stage.bundle.string() + "]\n"))
            << stage.calls();
        // ditto may be missing from the calls only in the case whose mount failed, as the script
        // exits there before copying. Both sides are truth values, so the other cases must show a
        // ditto call.
        EXPECT_EQ(stage.calls().find("ditto") == std::string::npos,
                  c.log_line == std::string("mount failed\n"));
    }
}

TEST(HandoffScript, ABundlePathWithQuotesAndDollarsIsTakenLiterally) {
    TempHome outside;  // where a command smuggled in through the path would leave its mark
    const std::string mark = (outside.root() / "pwned").string();
    // The mark's path holds slashes, so this makes several nested folders, each with part of the
    // commands in its name. Written unquoted or in double quotes, the path would make the shell
    // run the two touch commands.
    Stage stage("Apps/it's \"$HOME\" `touch " + mark + "` $(touch " + mark + ") ${PATH} \\n;x");
    EXPECT_EQ(stage.run(), 0);
    EXPECT_EQ(stage.version(), "new");
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(stage.beside_bundle(), std::vector<std::string>{"Palvo.app"});
    EXPECT_TRUE(stage.calls().ends_with("open [" + stage.bundle.string() + "]\n")) << stage.calls();
    // The variable holds the path character for character.
    auto echoed = palvo_core::runner::system_runner().run(
        {.program = "/bin/sh",
         .args = {"-c", "eval \"$(sed -n 4p \"$1\")\"; printf '%s' \"$bundle\"", "sh",
                  stage.script.string()}});
    // The fourth line of the script is the assignment to bundle, after the "#!" line, pid and
    // image. eval runs that line alone, and printf adds no newline, so the output can be compared
    // directly. The "sh" argument fills $0, which makes the script's path $1.
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->out, stage.bundle.string());
}

}  // namespace
}  // namespace palvo_updater::handoff
