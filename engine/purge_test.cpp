// Tests of the deep clean: the name tables and the walk, roots, git (real
// temporary repositories, fake git programs and a recording runner), age and ownership locks.
#include "engine/purge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/runner.hpp"
#include "engine/notes.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/fixture.hpp"

namespace palvo_engine::purge {
namespace {

namespace stdfs = std::filesystem;
using palvo_core::Category;
using palvo_core::CleanupItem;
using palvo_core::LockReason;
using palvo_core::error::ErrorKind;
using palvo_core::progress::Note;
using palvo_core::progress::Phase;
using palvo_core::progress::Tick;
using palvo_core::runner::Command;
using palvo_core::runner::Output;
using palvo_engine::testing::EngineFixture;
using palvo_engine::testing::only;
using palvo_engine::testing::warnings;

// Runs git for the fixture (never through the code under test).
void git_in(const stdfs::path& repo, std::vector<std::string> args) {
    // Identity and branch name are given on the command line, so that a commit works on a machine
    // where git has no user set up. "-C" runs git in the repository without changing the test's
    // own working folder.
    Command command{.program = "git",
                    .args = {"-c", "user.name=t", "-c", "user.email=t@example.com", "-c",
                             "init.defaultBranch=main", "-C", repo.native()}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto out = palvo_core::runner::system_runner().run(command);
    // A failed ASSERT_TRUE returns from the function it stands in, which is why this helper
    // returns void. The message reads the error text only if git was started at all.
    ASSERT_TRUE(out && out->success())
        << "git " << args.front() << ": " << (out ? out->err_text() : "not started");
}

// What one scan gave back and what it published on the way. The events are kept beside the report
// because the warnings of a failed scan are checked as well.
struct Scan {
    palvo_core::Result<palvo_core::ScanReport> report;
    std::vector<palvo_core::Event> events;
};

// Runs one scan with a Progress of its own, so events of several scans in a test do not mix.
// Without further arguments it uses the real git, the full folder budget and a token that nobody
// cancels.
Scan run_scan(const Engine& engine, const PurgeOptions& options,
              palvo_core::runner::Runner& git = palvo_core::runner::system_runner(),
              std::uint64_t budget = kFolderBudget, const palvo_core::CancelToken& cancel = {}) {
    palvo_core::Progress progress;
    // Only the runner is set here. The program stays "git", a bare name looked up on PATH, and
    // that is what lets a test put a fake git in its place by changing PATH.
    auto report = scan(engine, options, progress, cancel, GitProgram{git}, budget);
    return {std::move(report), progress.drain()};
}

// Finds the item by its exact path. The answer refers into the report, so the report must outlive
// it.
const CleanupItem& item_at(const palvo_core::ScanReport& report, const stdfs::path& p) {
    const auto it = std::find_if(report.items.begin(), report.items.end(),
                                 [&p](const CleanupItem& item) { return item.path == p; });
    // Throwing ends the test with the missing path in the message; there is no item that could be
    // returned instead.
    if (it == report.items.end()) throw std::runtime_error("no item " + p.string());
    return *it;
}

std::string note_of(const CleanupItem& item) { return item.note_text().value_or("<none>"); }

// ---------------------------------------------------------------------------

TEST(PurgeNames, FolderTablesIgnoreAsciiCaseAndMarkersDoNot) {
    // The four answers are independent flags because the tables overlap: ".gradle" is a weak
    // artefact name and also a folder that is not entered.
    struct Case {
        const char* name;
        bool strong, weak, never, marker;
    };
    // Upper and lower case variants stand beside near misses: "node_module" lacks one letter and
    // ".github" merely begins like ".git", so neither may match. "makefile" and "package.JSON"
    // show that markers need their exact letter case.
    for (const Case& c : {
             Case{"node_modules", true, false, false, false},
             Case{"Node_Modules", true, false, false, false},
             Case{"DERIVEDDATA", true, false, false, false},
             Case{".Venv", true, false, false, false},
             Case{"Build", false, true, false, false},
             Case{".gradle", false, true, true, false},
             Case{".GIT", false, false, true, false},
             Case{"library", false, false, true, false},
             Case{".github", false, false, false, false},
             Case{"node_module", false, false, false, false},
             Case{"Makefile", false, false, false, true},
             Case{"makefile", false, false, false, false},
             Case{"CMakeLists.txt", false, false, false, true},
             Case{"package.JSON", false, false, false, false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_strong_name(c.name), c.strong);
        EXPECT_EQ(is_weak_name(c.name), c.weak);
        EXPECT_EQ(is_never_entered(c.name), c.never);
        EXPECT_EQ(is_project_marker(c.name), c.marker);
    }
    EXPECT_TRUE(owns("DerivedData", "deriveddata"));
    // The whole name has to be equal; "target" being the beginning of "targets" is not enough.
    EXPECT_FALSE(owns("target", "targets"));
}

// ---------------------------------------------------------------------------
// The walk. Fixture roots lie a few levels below the home, so that the search
// for a project above a folder stays inside the temporary folder.

TEST(PurgeWalk, FindsArtefactsByNameInsideAndOutsideProjects) {
    EngineFixture fx;
    auto& h = fx.home;
    const stdfs::path r = h.dir("w/x/y/code");
    // The marker that makes app a project. Without it the weak names below it, build, .gradle and
    // src/dist, would not count as artefacts.
    h.file("w/x/y/code/app/package.json");
    h.dir("w/x/y/code/app/build");
    h.dir("w/x/y/code/app/.gradle");
    // The inner node_modules is missing from the expected list: the outer one is an artefact and
    // is reported whole, without being entered.
    h.dir("w/x/y/code/app/node_modules/inner/node_modules");
    h.dir("w/x/y/code/app/src/dist");
    h.file("w/x/y/code/rust/Cargo.toml");
    // The marker lies three folders above the artefact's parent, yet the expected project is the
    // parent, rust/a/b/c, since this walk began above the project.
    h.dir("w/x/y/code/rust/a/b/c/node_modules");
    // No marker lies in or above plain, so build is an ordinary folder here. It is entered, and
    // the strong name further down is found in spite of its capitals.
    h.dir("w/x/y/code/plain/build/x/Node_Modules");
    h.file("w/x/y/code/lower/makefile");
    // A lower-case makefile is no marker, so this build folder is not reported.
    h.file("w/x/y/code/lower/build/keep.txt");
    // Library and the .gradle directly below the root are not entered, so the node_modules inside
    // them stay unseen. The one in .github is found, as that name is in no table.
    h.dir("w/x/y/code/Library/node_modules");
    h.dir("w/x/y/code/.github/node_modules");
    h.dir("w/x/y/code/.gradle/node_modules");
    h.dir("w/x/y/code/real/stuff");
    // A link with an artefact's name is neither reported nor followed.
    h.link("w/x/y/code/links/node_modules", r / "real");
    // Shows the limit of six levels. The folders deep, 1, 2, 3, 4 and 5 are levels one to six, so
    // the node_modules in 5 is seen. The folder 6 would be level seven and is not entered, so the
    // one inside it is missing.
    h.dir("w/x/y/code/deep/1/2/3/4/5/node_modules");
    h.dir("w/x/y/code/deep/1/2/3/4/5/6/node_modules");

    palvo_core::Progress progress;
    auto found = walk({r}, kDefaultDepth, progress, palvo_core::CancelToken());
    ASSERT_TRUE(found.has_value());
    // The comparison covers order as well as content: sorted by path, each with its project, its
    // name as spelled on disk and whether the name is strong.
    const std::vector<Candidate> expected{
        {r / ".github/node_modules", r / ".github", "node_modules", true},
        {r / "app/.gradle", r / "app", ".gradle", false},
        {r / "app/build", r / "app", "build", false},
        {r / "app/node_modules", r / "app", "node_modules", true},
        {r / "app/src/dist", r / "app/src", "dist", false},
        {r / "deep/1/2/3/4/5/node_modules", r / "deep/1/2/3/4/5", "node_modules", true},
        {r / "plain/build/x/Node_Modules", r / "plain/build/x", "Node_Modules", true},
        {r / "rust/a/b/c/node_modules", r / "rust/a/b/c", "node_modules", true},
    };
    EXPECT_EQ(*found, expected);
}

// The roots are sub and the folder above it, so both lead to the same node_modules, which must
// come out as a single item. The marker lies above the first root, so its project can be found
// only by looking upwards from where the walk starts.
TEST(PurgeWalk, ProjectAboveTheRootAndNestedRootsYieldEachArtefactOnce) {
    EngineFixture fx;
    fx.home.file("w/x/y/proj/Cargo.toml");
    const stdfs::path sub = fx.home.dir("w/x/y/proj/sub/node_modules").parent_path();
    // 30 days is beyond the minimum of 7 set below, which leaves the item unlocked and, its name
    // being strong, selected.
    fx.home.age(sub / "node_modules", 30);

    PurgeOptions options{
        .min_age = 7, .max_depth = std::nullopt, .roots = {sub, sub.parent_path()}, .all = false};
    palvo_testing::FakeRunner no_git;  // answers nothing: every repository is missing
    const Scan s = run_scan(fx.engine(), options, no_git);
    ASSERT_TRUE(s.report.has_value()) << s.report.error().message();
    ASSERT_EQ(s.report->items.size(), 1U);
    const CleanupItem& item = s.report->items[0];
    EXPECT_EQ(item.path, sub / "node_modules");
    // The walk started inside the project: the folder with the marker owns it.
    EXPECT_EQ(item.anchors, std::vector<stdfs::path>{sub.parent_path()});
    EXPECT_EQ(note_of(item), "no git repo · 30 days old");
    EXPECT_EQ(item.label, "node_modules/");
    EXPECT_EQ(item.rule_id, "purge-artifacts");
    EXPECT_EQ(item.category, Category::ProjectArtifacts);
    EXPECT_TRUE(item.selected);
}

// With a budget of 2 the walk sees a/node_modules but gets neither down to s3 nor to the second
// root, although b has an artefact directly inside. The budget is shared by the roots, not granted
// to each anew.
TEST(PurgeWalk, BudgetEndsTheWalkOfEveryRootWithOneWarning) {
    EngineFixture fx;
    const stdfs::path a = fx.home.dir("w/x/y/a");
    const stdfs::path b = fx.home.dir("w/x/y/b");
    fx.home.dir("w/x/y/a/node_modules");
    fx.home.dir("w/x/y/a/s1/s2/s3/node_modules");
    fx.home.dir("w/x/y/b/node_modules");

    palvo_core::Progress progress;
    auto found = walk({a, b}, kDefaultDepth, progress, palvo_core::CancelToken(), 2);
    // Running out of budget is not a failure: what was found so far is still answered, and the
    // warning tells that it is incomplete.
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ(found->front().path, a / "node_modules");
    EXPECT_EQ(warnings(progress.drain()),
              std::vector<std::string>{
                  "stopped after 2 folders — search fewer or smaller folders to see the rest"});
}

// The token is cancelled before the scan begins, and git is left out by `all`, so the error has to
// come from the walk noticing the token.
TEST(PurgeWalk, CancelledWalkFails) {
    EngineFixture fx;
    fx.home.dir("w/x/y/code/node_modules");
    palvo_core::CancelToken cancel;
    cancel.cancel();
    PurgeOptions options{.min_age = std::nullopt,
                         .max_depth = std::nullopt,
                         .roots = {fx.home.resolve("w")},
                         .all = true};
    const Scan s =
        run_scan(fx.engine(), options, palvo_core::runner::system_runner(), kFolderBudget, cancel);
    ASSERT_FALSE(s.report.has_value());
    EXPECT_EQ(s.report.error().kind(), ErrorKind::Cancelled);
}

// ---------------------------------------------------------------------------

TEST(PurgeRoots, GivenRootsAreExpandedMadeAbsoluteAndKeptWhenTheyAreFolders) {
    EngineFixture fx;
    const stdfs::path code = fx.home.dir("w/code");
    const stdfs::path file = fx.home.file("w/notes.txt");
    const stdfs::path before = stdfs::current_path();
    // The working folder belongs to the whole process. It is moved to the home so that "w/code/"
    // and "w/./code" have something to be relative to, and it is put back before the results are
    // checked.
    stdfs::current_path(fx.home.home());
    const auto roots =
        resolve_roots(palvo_core::Settings{},
                      {"w/code/", "~/w/code", file, fx.home.resolve("missing"), "w/./code"});
    stdfs::current_path(before);
    // Three spellings of one folder give three equal entries: the trailing slash and the "." are
    // gone, but repeats among given roots are kept. The walk is what drops repeated artefacts
    // later.
    EXPECT_EQ(roots.search, (std::vector<stdfs::path>{code, code, code}));
    // A file is passed over just like a missing folder, and both are listed in the order given.
    EXPECT_EQ(roots.skipped, (std::vector<stdfs::path>{file, fx.home.resolve("missing")}));
}

// Covers the default places, used when no root is given: the settings' roots that exist, in their
// order, and the home folder last.
TEST(PurgeRoots, WithoutGivenRootsTheSettingsRootsThatExistAndTheHome) {
    EngineFixture fx;
    const stdfs::path projects = fx.home.dir("Projects");
    palvo_core::Settings settings;
    settings.purge_roots = {"~/nope", "~/Projects"};
    EXPECT_EQ(resolve_roots(settings, {}).search,
              (std::vector<stdfs::path>{projects, fx.home.home()}));
    EXPECT_TRUE(resolve_roots(settings, {}).skipped.empty());
    // "~" expands to the home folder itself, which must not be listed a second time.
    settings.purge_roots = {"~"};
    EXPECT_EQ(resolve_roots(settings, {}).search, std::vector<stdfs::path>{fx.home.home()});

    // Settings roots that do not exist: the home folder alone, fully deep.
    settings.purge_roots = {"~/nope"};
    // The artefact's parent lies five levels down, one more than the four allowed below a short
    // root when several are searched. It would be cut off there if the missing settings folder
    // still counted as a second root.
    fx.home.dir("a/b/c/d/e/node_modules");
    fx.home.age(fx.home.resolve("a/b/c/d/e/node_modules"), 30);
    const Scan s = run_scan(
        fx.engine(settings),
        PurgeOptions{.min_age = std::nullopt, .max_depth = std::nullopt, .roots = {}, .all = true});
    ASSERT_TRUE(s.report.has_value());
    ASSERT_EQ(s.report->items.size(), 1U);
    EXPECT_EQ(s.report->items[0].path, fx.home.resolve("a/b/c/d/e/node_modules"));
}

// Each missing root gets its own warning in the order given, followed by one saying that none is
// left. The absolute path is shown in its shortened form, while the one given with "~" reads the
// same as it was written.
TEST(PurgeRoots, NoExistingRootWarnsAndHasNothingToDo) {
    EngineFixture fx;
    const Scan s =
        run_scan(fx.engine(), PurgeOptions{.min_age = std::nullopt,
                                           .max_depth = std::nullopt,
                                           .roots = {fx.home.resolve("gone"), "~/also-gone"},
                                           .all = false});
    ASSERT_FALSE(s.report.has_value());
    EXPECT_EQ(s.report.error().message(), "nothing to do");
    EXPECT_EQ(warnings(s.events),
              (std::vector<std::string>{
                  palvo_core::message::english(notes::search_folder_skipped(
                      palvo_core::paths::pretty(fx.home.resolve("gone")))),
                  "~/also-gone is not a folder that exists — not searched",
                  "none of the folders to search exists — choose folders that exist"}));
}

// ---------------------------------------------------------------------------
// Git, with real repositories.

class PurgeGit : public ::testing::Test {
  protected:
    // Builds one repository holding an ignored, a tracked and two untracked artefacts, so that a
    // single scan meets three different git answers at once.
    void SetUp() override {
        repo = fx.home.dir("w/x/y/repo");
        git_in(repo, {"init", "-q"});
        fx.home.text_file(repo / ".gitignore", "node_modules/\n");
        fx.home.file(repo / "package.json", 2);
        // By far the largest content, so that this folder leads a report sorted by size.
        fx.home.file(repo / "node_modules/dep/index.js", 5000);
        fx.home.file(repo / "vendored/target/keep.txt", 100);
        fx.home.file(repo / ".venv/bin/python", 100);
        // A folder name that is a glob: as a pattern it would match the
        // tracked file "xy/target" and pass for tracked itself.
        fx.home.file(repo / "xy/target", 10);
        fx.home.file(repo / "x*/target/t.txt", 10);
        git_in(repo, {"add", ".gitignore", "package.json", "vendored", "xy"});
        git_in(repo, {"commit", "-q", "-m", "fixture"});
        // The ages are set last because writing files into a folder renews its modification time.
        // 30 days lies well beyond the minimum of 7 in options().
        for (const char* p : {"node_modules", "vendored/target", ".venv", "x*/target"}) {
            fx.home.age(repo / p, 30);
        }
    }

    // Each test builds its options anew, so one that changes `all` or adds a root does not affect
    // another scan.
    PurgeOptions options() const {
        return PurgeOptions{.min_age = 7, .max_depth = std::nullopt, .roots = {repo}, .all = false};
    }

    EngineFixture fx;
    stdfs::path repo;
};

// All four artefacts are equally old, so the differences in lock and selection come from git's
// answers alone.
TEST_F(PurgeGit, EachArtefactGetsItsOwnStatus) {
    const Scan s = run_scan(fx.engine(), options());
    ASSERT_TRUE(s.report.has_value()) << s.report.error().message();
    const auto& report = *s.report;
    ASSERT_EQ(report.items.size(), 4U);

    const CleanupItem& ignored = item_at(report, repo / "node_modules");
    EXPECT_EQ(note_of(ignored), "git-ignored build output");
    EXPECT_TRUE(ignored.selected);
    EXPECT_FALSE(ignored.lock);

    const CleanupItem& tracked = item_at(report, repo / "vendored/target");
    EXPECT_EQ(note_of(tracked), "tracked by git — turn on Force mode to delete anyway");
    EXPECT_EQ(tracked.lock, LockReason::Protected);
    EXPECT_FALSE(tracked.selected);

    for (const char* p : {".venv", "x*/target"}) {
        const CleanupItem& untracked = item_at(report, repo / p);
        EXPECT_EQ(note_of(untracked), "untracked by git") << p;
        EXPECT_TRUE(untracked.selected) << p;
    }
    // Largest first: the dependency folder holds the most.
    EXPECT_EQ(report.items.front().path, repo / "node_modules");
    // The report's size has to agree with a separate measurement of the same folder, so no figure
    // depending on the file system's block size is written down.
    EXPECT_EQ(report.items.front().allocated,
              palvo_core::fs::measure(repo / "node_modules", palvo_core::ItemKind::Path).allocated);
}

// Being ignored by git does not lift the age check: 1 day is below the minimum of 7, so the folder
// is locked as still in use.
TEST_F(PurgeGit, RecentIgnoredArtefactIsAnActiveBuild) {
    fx.home.age(repo / "node_modules", 1);
    const Scan s = run_scan(fx.engine(), options());
    ASSERT_TRUE(s.report.has_value());
    const CleanupItem& item = item_at(*s.report, repo / "node_modules");
    EXPECT_EQ(note_of(item), "modified 1 day ago — an active build");
    EXPECT_EQ(item.lock, LockReason::Protected);
}

TEST_F(PurgeGit, RepositoryConfigurationRunsNothing) {
    // The script creates this file when it runs, so its absence afterwards shows that the scan did
    // not start it.
    const stdfs::path marker = fx.home.resolve("hook-ran");
    const stdfs::path hook = palvo_testing::write_script(fx.home.dir("hooks"), "monitor",
                                                         "echo ran >> '" + marker.string() + "'\n");
    // core.fsmonitor names a program that git may run when it reads the index. It is set only
    // after SetUp has added and committed, because git_in does not switch the monitor off.
    git_in(repo, {"config", "core.fsmonitor", hook.string()});
    const Scan s = run_scan(fx.engine(), options());
    ASSERT_TRUE(s.report.has_value());
    // Shows that git was really asked and did answer. Otherwise the missing marker below could
    // simply mean that no git ran.
    EXPECT_EQ(note_of(item_at(*s.report, repo / "vendored/target")),
              "tracked by git — turn on Force mode to delete anyway");
    EXPECT_FALSE(stdfs::exists(marker));
}

// A git that cannot answer for the repository leaves every artefact in it
// locked, whatever its age; fake git programs stand in for the real one.
TEST_F(PurgeGit, WhenGitCannotAnswerEveryArtefactOfTheRepositoryIsLocked) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: no git on PATH at all
        const char* why;  // what follows "Locked: Git could not check this folder: "
    };
    // Only the first line of git's error text is expected in a note, so "second line" must not
    // appear. The scripts call /bin/cat by its full path because PATH holds nothing but the fake's
    // folder. Exit status 1 of check-ignore means that no path is ignored, a valid answer, so the
    // scan goes on to ls-files, where the last two cases break.
    const Case cases[] = {
        {"git missing", std::nullopt, "could not start git: No such file or directory"},
        {"git failing",
         "echo 'fatal: unknown repository extensions found:' >&2\necho 'second line' >&2\nexit 128",
         "git check-ignore failed with exit status 128: fatal: unknown repository extensions "
         "found:"},
        {"git killed", "kill -9 $$", "git check-ignore was ended by signal 9"},
        {"check-ignore names a path it was not asked about",
         "case \"$*\" in *check-ignore*) /bin/cat >/dev/null; printf 'elsewhere\\0';; esac",
         "git check-ignore answered with output that could not be read"},
        {"ls-files breaks off inside a path",
         "case \"$*\" in *check-ignore*) /bin/cat >/dev/null; exit 1;; esac\nprintf '.venv/x'",
         "git ls-files answered with output that could not be read"},
        {"ls-files names a path it was not asked about",
         "case \"$*\" in *check-ignore*) /bin/cat >/dev/null; exit 1;; esac\nprintf "
         "'package.json\\0'",
         "git ls-files answered with output that could not be read"},
    };
    for (const Case& c : cases) {
        // The distance from the start of the array is the index of the case, giving bin-0, bin-1
        // and so on. With a folder for each case, no script is left over from the one before. This
        // works only while the loop variable is a reference into the array.
        const stdfs::path bin = fx.home.dir(std::string("bin-") + std::to_string(&c - cases));
        // When there is no script the folder stays empty, and since it is all that PATH names, git
        // cannot be started.
        if (c.script) palvo_testing::write_script(bin, "git", *c.script + "\n");
        palvo_testing::EnvOverride fake_git("PATH", bin.string());
        const Scan s = run_scan(fx.engine(), options());
        ASSERT_TRUE(s.report.has_value()) << c.name;
        ASSERT_EQ(s.report->items.size(), 4U) << c.name;
        // All four items carry the same lock and note, even the one that an ignore rule covers:
        // one failed answer stands for the whole repository.
        for (const CleanupItem& item : s.report->items) {
            EXPECT_EQ(item.lock, LockReason::Protected) << c.name << ": " << item.path;
            EXPECT_FALSE(item.selected) << c.name;
            EXPECT_EQ(note_of(item),
                      "Locked: Git could not check this folder: " + std::string(c.why))
                << c.name;
        }
        // Force skips git, and so its lock.
        PurgeOptions force = options();
        force.all = true;
        const Scan forced = run_scan(fx.engine(), force);
        ASSERT_TRUE(forced.report.has_value());
        for (const CleanupItem& item : forced.report->items)
            EXPECT_FALSE(item.lock) << c.name << ": " << item.path;
    }
}

// Without this test the one above could pass merely because a fake git is always refused.
TEST_F(PurgeGit, AFakeGitThatAnswersIsBelieved) {
    // The control of the test above: the same fake, answering plainly.
    const stdfs::path bin = fx.home.dir("bin");
    // The answers end in a zero byte, as "-z" asks for. The second one names a file inside
    // vendored/target, and that is enough to make the folder tracked. .venv appears in neither
    // answer and is therefore untracked.
    palvo_testing::write_script(
        bin, "git",
        "case \"$*\" in *check-ignore*) /bin/cat >/dev/null; printf 'node_modules\\0';; "
        "*) printf 'vendored/target/keep.txt\\0';; esac\n");
    palvo_testing::EnvOverride fake_git("PATH", bin.string());
    const Scan s = run_scan(fx.engine(), options());
    ASSERT_TRUE(s.report.has_value());
    EXPECT_EQ(note_of(item_at(*s.report, repo / "node_modules")), "git-ignored build output");
    EXPECT_EQ(note_of(item_at(*s.report, repo / "vendored/target")),
              "tracked by git — turn on Force mode to delete anyway");
    EXPECT_EQ(note_of(item_at(*s.report, repo / ".venv")), "untracked by git");
    EXPECT_FALSE(item_at(*s.report, repo / ".venv").lock);
}

// Git answers for the project it was asked about or not at all: an answer
// about another repository, a repository git cannot open, or an answer its
// own exit status contradicts leaves the tracked folder locked.
TEST_F(PurgeGit, TheTrackedFolderStaysLockedWhenGitCouldAnswerForAnotherRepository) {
    // Another repository, which tracks nothing.
    const stdfs::path other = fx.home.dir("w/x/y/other");
    // Its index holds nothing, so if git were led here, vendored/target would look untracked and
    // be offered for removal.
    git_in(other, {"init", "-q"});
    // A project whose ".git" leads nowhere; its git-tracked Pods is old enough
    // to be offered were the project taken for one without a repository.
    const stdfs::path pods = fx.home.dir("w/x/y/app/Pods");
    fx.home.file(pods / "lib.a", 100);
    fx.home.file(pods.parent_path() / "Podfile", 10);
    stdfs::create_symlink(fx.home.resolve("w/x/y/moved-away/.git"), pods.parent_path() / ".git");
    fx.home.age(pods, 400);
    // Exit status 0 of check-ignore says that at least one path is ignored. Printing none
    // contradicts that, so the answer must not be read as "nothing is ignored". The input is read
    // to its end first, so the writer does not meet a closed pipe.
    const stdfs::path silent =
        palvo_testing::write_script(fx.home.dir("bin"), "git", "/bin/cat >/dev/null\nexit 0\n");
    const std::string other_git = (other / ".git").string();
    const std::string could_not = "Locked: Git could not check this folder: git check-ignore ";

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;  // set in our environment
        stdfs::path program;
        stdfs::path folder;
        std::string note;  // how the note starts
    };
    // Two outcomes are expected. With misleading variables git is still asked about the right
    // repository, so the note says tracked. With the silent program or the dead link there is no
    // usable answer, so the note gives the failure. The folder is locked in both.
    const Case cases[] = {
        {"GIT_DIR names another repository",
         {{"GIT_DIR", other_git}},
         "git",
         repo / "vendored/target",
         palvo_core::message::english(notes::note(notes::kGitTracked))},
        {"GIT_DIR and GIT_WORK_TREE name another repository",
         {{"GIT_DIR", other_git}, {"GIT_WORK_TREE", repo.string()}},
         "git",
         repo / "vendored/target",
         palvo_core::message::english(notes::note(notes::kGitTracked))},
        {"GIT_INDEX_FILE names another repository's index",
         {{"GIT_INDEX_FILE", other_git + "/index"}},
         "git",
         repo / "vendored/target",
         palvo_core::message::english(notes::note(notes::kGitTracked))},
        {"a git that exits 0 and prints nothing",
         {},
         silent,
         repo / "vendored/target",
         could_not + "exited with status 0 but answered otherwise"},
        {"a .git link that leads nowhere",
         {},
         "git",
         pods,
         could_not + "failed with exit status 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The overrides have to last through the scan below, so they are kept until the end of the
        // loop turn. Holding them by pointer lets the vector grow without moving any of them.
        std::vector<std::unique_ptr<palvo_testing::EnvOverride>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<palvo_testing::EnvOverride>(name, value));
        PurgeOptions both = options();
        // Both projects are searched in each case, and each case then looks at the one folder it
        // is about.
        both.roots.push_back(pods.parent_path());
        palvo_core::Progress progress;
        // Called directly instead of through run_scan, which sets a runner but has no way to name
        // another program.
        const auto report = scan(fx.engine(), both, progress, palvo_core::CancelToken{},
                                 GitProgram{.program = c.program.string()});
        ASSERT_TRUE(report.has_value()) << report.error().message();
        const CleanupItem& item = item_at(*report, c.folder);
        EXPECT_EQ(item.lock, LockReason::Protected);
        EXPECT_FALSE(item.selected);
        // Only the beginning is compared, since git's own error text may follow the exit status
        // and its wording is not fixed.
        EXPECT_TRUE(note_of(item).starts_with(c.note)) << note_of(item);
    }
}

// The kind of entry must not matter. A project whose ".git" link is broken would otherwise pass
// for one without a repository, and its tracked files would be judged by age alone.
TEST(PurgeGitFind, ADotGitOfAnyTypeMarksTheRepositoryAndIsNeverFollowed) {
    EngineFixture fx;
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> make;  // makes `.git` at the path
    };
    const Case cases[] = {
        {"a folder", [](const stdfs::path& p) { stdfs::create_directory(p); }},
        {"a file", [&fx](const stdfs::path& p) { fx.home.text_file(p, "gitdir: ../x\n"); }},
        {"a link to a folder",
         [&fx](const stdfs::path& p) { stdfs::create_directory_symlink(fx.home.dir("real"), p); }},
        {"a link that leads nowhere",
         [](const stdfs::path& p) { stdfs::create_symlink("no-such-place", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in its own project folder, named after the case, so an earlier ".git"
        // cannot answer for a later one.
        const stdfs::path project = fx.home.dir(std::string("w/x/y/") + c.name);
        c.make(project / ".git");
        // Neither sub nor node_modules is created. The search starts at the path's parent and
        // climbs by name, so folders that do not exist are simply passed on the way up.
        EXPECT_EQ(project_with_git(project / "sub/node_modules"), project);
    }
    EXPECT_EQ(project_with_git(fx.home.dir("w/plain") / "node_modules"), std::nullopt);
}

// The same stopped git is used twice, first for the bare status and then for the note that a scan
// makes of it.
TEST(PurgeGitCalls, AGitRunPastItsTimeLimitLeavesTheRepositoryUnknown) {
    EngineFixture fx;
    const stdfs::path repo = fx.home.dir("w/x/y/repo");
    // An empty folder is enough to mark a repository, because the fake runner answers in git's
    // place.
    fx.home.dir("w/x/y/repo/.git");
    fx.home.dir(repo / "node_modules");
    palvo_testing::FakeRunner git;
    git.on("git", [](const Command&) -> palvo_testing::FakeRunner::Reply {
        // A run stopped at its limit also carries signal 9. The note expected below speaks of the
        // time and not of the signal, so timed_out has to be looked at first.
        return Output{.exit_code = -1, .signal = 9, .timed_out = true};
    });
    const std::vector<Candidate> candidates{{repo / "node_modules", repo, "node_modules", true}};
    EXPECT_EQ(git_statuses(candidates, {git}), std::vector<GitStatus>{GitStatus::Unknown});
    // One command means that ls-files is no longer asked once check-ignore has failed, as the
    // repository is Unknown already.
    ASSERT_EQ(git.commands().size(), 1U);
    EXPECT_TRUE(git.commands()[0].timeout.has_value());

    fx.home.age(repo / "node_modules", 30);
    PurgeOptions options{.min_age = 7, .max_depth = std::nullopt, .roots = {repo}, .all = false};
    const Scan s = run_scan(fx.engine(), options, git);
    ASSERT_TRUE(s.report.has_value());
    EXPECT_EQ(
        note_of(item_at(*s.report, repo / "node_modules")),
        "Locked: Git could not check this folder: git check-ignore took longer than 60 seconds");
}

TEST(PurgeGitCalls, OneBatchPerRepositoryWithSafeOptionsAndPathsAfterDashes) {
    EngineFixture fx;
    const stdfs::path repo = fx.home.dir("w/x/y/repo");
    fx.home.dir("w/x/y/repo/.git");
    // "-odd/target" begins with a dash, so git would take it for an option if it stood among the
    // arguments without "--" before it.
    for (const char* p : {"node_modules", "-odd/target", ".venv"}) fx.home.dir(repo / p);
    palvo_testing::FakeRunner git;
    git.on("git", [](const Command& c) -> palvo_testing::FakeRunner::Reply {
        const bool check = std::find(c.args.begin(), c.args.end(), "check-ignore") != c.args.end();
        // The lengths are given because a string made from a plain literal would end at the zero
        // byte: "node_modules" has 12 characters and one zero byte, 13 in all, and "-odd/target/x"
        // has 13 and one, 14 in all.
        return Output{
            .exit_code = 0,
            .out = check ? std::string("node_modules\0", 13) : std::string("-odd/target/x\0", 14)};
    });
    std::vector<Candidate> candidates;
    for (const char* p : {"-odd/target", ".venv", "node_modules"})
        candidates.push_back({repo / p, repo, "n", true});
    // The answers follow the order of the candidates, not the order in which git was asked:
    // node_modules comes last here although it is settled by the first command.
    EXPECT_EQ(
        git_statuses(candidates, {git}),
        (std::vector<GitStatus>{GitStatus::Tracked, GitStatus::Untracked, GitStatus::Ignored}));

    const auto commands = git.commands();
    // Three candidates of one repository take two commands, not two for each folder.
    ASSERT_EQ(commands.size(), 2U);
    // These six arguments come before the subcommand in both calls, which is why the checks
    // further down begin at position 6. The two "-c" settings override whatever the repository's
    // own configuration says.
    const std::vector<std::string> safe{
        "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C", repo.native()};
    for (const Command& c : commands) {
        EXPECT_TRUE(std::equal(safe.begin(), safe.end(), c.args.begin()))
            << ::testing::PrintToString(c.args);
        // With this variable at 0 git does without locks it does not strictly need, so a status
        // check does not get in the way of a git the user is running.
        EXPECT_NE(std::find(c.env.begin(), c.env.end(),
                            std::pair<std::string, std::string>{"GIT_OPTIONAL_LOCKS", "0"}),
                  c.env.end());
        // The repository is named, and none of our GIT_* variables names another.
        EXPECT_NE(
            std::find(c.env.begin(), c.env.end(),
                      std::pair<std::string, std::string>{"GIT_DIR", (repo / ".git").string()}),
            c.env.end());
        EXPECT_EQ(c.unset_prefixes, std::vector<std::string>{"GIT_"});
    }
    EXPECT_EQ(std::vector<std::string>(commands[0].args.begin() + 6, commands[0].args.end()),
              (std::vector<std::string>{"check-ignore", "--stdin", "-z"}));
    // The paths go through standard input, relative to the repository and each ended by a zero
    // byte: 12 + 6 + 13 = 31 bytes.
    EXPECT_EQ(commands[0].input, std::string("-odd/target\0.venv\0node_modules\0", 31));
    // ls-files is asked about the two paths that check-ignore did not name. node_modules is
    // settled as ignored and is left out.
    EXPECT_EQ(std::vector<std::string>(commands[1].args.begin() + 6, commands[1].args.end()),
              (std::vector<std::string>{"ls-files", "-z", "--", "-odd/target", ".venv"}));
}

// ---------------------------------------------------------------------------
// Ages and locks outside git. No repository lies above the temporary folder.

class PurgeLocks : public ::testing::Test {
  protected:
    // Builds six artefacts that differ in age, owner, whitelist and kind of name, so that each has
    // its own reason to be selected or held back.
    void SetUp() override {
        root = fx.home.dir("w/x/y/code");
        old_strong = fx.home.dir("w/x/y/code/old/node_modules");
        young = fx.home.dir("w/x/y/code/young/node_modules");
        fx.home.file("w/x/y/code/web/package.json");
        weak = fx.home.dir("w/x/y/code/web/dist");
        listed = fx.home.dir("w/x/y/code/listed/target");
        // The chown below gives this folder to user 4242. Handing a folder to another user takes
        // root rights, so the ownership checks rely on the tests having them.
        foreign = fx.home.dir("w/x/y/code/foreign/.venv");
        derived = fx.home.dir("w/x/y/code/ios/DerivedData");
        ::chown(foreign.c_str(), 4242, 4242);
        // Notes show whole days, rounded down: 10.2 becomes "10 days old" and 2.3 becomes "only 2
        // days old". With the minimum of 7, the first is old enough and the second is not.
        for (const auto& p : {old_strong, weak, listed, foreign, derived}) fx.home.age(p, 10.2);
        fx.home.age(young, 2.3);
        settings.whitelist = {listed.string()};
    }

    // Builds the engine from `settings` at the time of the call, so a test may change the
    // whitelist first. The fake runner keeps the real git out of it.
    Scan scan_with(bool all, std::uint64_t min_age = 7) {
        const PurgeOptions options{
            .min_age = min_age, .max_depth = std::nullopt, .roots = {root}, .all = all};
        return run_scan(fx.engine(settings), options, runner);
    }

    EngineFixture fx;
    palvo_testing::FakeRunner runner;
    palvo_core::Settings settings;
    stdfs::path root, old_strong, young, weak, listed, foreign, derived;
};

TEST_F(PurgeLocks, AgeWhitelistAndOwnershipDecideSelection) {
    const Scan s = scan_with(false);
    ASSERT_TRUE(s.report.has_value());
    const auto& r = *s.report;
    struct Expect {
        stdfs::path path;
        bool selected;
        std::optional<LockReason> lock;
        std::string note;
    };
    // A weak name is left unselected but not locked, so the user can still choose it. The
    // whitelisted folder keeps its age note, whereas for the foreign one the ownership note takes
    // the place of the age.
    for (const Expect& e : {
             Expect{old_strong, true, std::nullopt, "no git repo · 10 days old"},
             Expect{young, false, LockReason::Protected,
                    "no git repo and only 2 days old — turn on Force mode"},
             Expect{weak, false, std::nullopt,
                    "no git repo · 10 days old · name only, review before deleting"},
             Expect{listed, false, LockReason::Whitelisted, "no git repo · 10 days old"},
             Expect{foreign, false, LockReason::NotOwned, "owned by another user"},
             Expect{derived, true, std::nullopt, "no git repo · 10 days old"},
         }) {
        SCOPED_TRACE(e.path.string());
        const CleanupItem& item = item_at(r, e.path);
        EXPECT_EQ(item.selected, e.selected);
        EXPECT_EQ(item.lock, e.lock);
        EXPECT_EQ(note_of(item), e.note);
    }
    // DerivedData is filed under Developer, unlike node_modules, which another test expects under
    // ProjectArtifacts.
    EXPECT_EQ(item_at(r, derived).category, Category::Developer);
    EXPECT_EQ(item_at(r, weak).anchors, std::vector<stdfs::path>{weak.parent_path()});
}

// Removing a folder removes what is inside it, so a whitelist entry somewhere below has to lock
// the whole artefact.
TEST_F(PurgeLocks, AnArtefactHoldingAWhitelistedEntryIsLocked) {
    fx.home.file(old_strong / "pinned" / "lib.key", 1);
    // Adding the file has renewed the folder's time, so it is aged once more. Otherwise its age
    // could be what locks it.
    fx.home.age(old_strong, 10.2);
    // The "*" stands for the folder name in between and matches "pinned" here. The note then names
    // the entry that was found, not the pattern.
    settings.whitelist.push_back((old_strong / "*" / "lib.key").string());
    const Scan s = scan_with(false);
    ASSERT_TRUE(s.report.has_value());
    const CleanupItem& item = item_at(*s.report, old_strong);
    EXPECT_FALSE(item.selected);
    EXPECT_EQ(item.lock, LockReason::Whitelisted);
    EXPECT_EQ(note_of(item), "contains protected ~/w/x/y/code/old/node_modules/pinned/lib.key");
}

// Whitelist and ownership still lock with `all` set, while the young folder becomes selectable. A
// weak name stays unselected, because its doubt is about what the folder is and not about its age.
TEST_F(PurgeLocks, AllSkipsGitAndAgeButKeepsTheOtherLocks) {
    const Scan s = scan_with(true);
    ASSERT_TRUE(s.report.has_value());
    EXPECT_TRUE(runner.calls().empty());
    const auto& r = *s.report;
    EXPECT_TRUE(item_at(r, young).selected);
    // Git and age were not looked at, so the note gives the project folder in their place.
    EXPECT_EQ(note_of(item_at(r, young)), palvo_core::paths::pretty(young.parent_path()));
    EXPECT_FALSE(item_at(r, weak).selected);
    EXPECT_EQ(note_of(item_at(r, weak)), palvo_core::paths::pretty(weak.parent_path()) +
                                             " · name only, review before deleting");
    EXPECT_EQ(item_at(r, listed).lock, LockReason::Whitelisted);
    EXPECT_EQ(item_at(r, foreign).lock, LockReason::NotOwned);
}

TEST_F(PurgeLocks, ThresholdZeroLocksNothingForItsAge) {
    // An age of 0 days is not below a minimum of 0, so even a folder changed just now passes.
    fx.home.age(young, 0);
    const Scan s = scan_with(false, 0);
    ASSERT_TRUE(s.report.has_value());
    EXPECT_FALSE(item_at(*s.report, young).lock);
    EXPECT_EQ(note_of(item_at(*s.report, young)), "no git repo · 0 days old");
}

TEST_F(PurgeLocks, ArtefactOutsideTheHomeIsRefusedByThePolicy) {
    // This lies beside the home folder and not below it. With `all` set and a minimum age of 0,
    // git and age cannot be what locks the item.
    const stdfs::path outside = fx.home.root() / "outside/code/node_modules";
    stdfs::create_directories(outside);
    const PurgeOptions options{
        .min_age = 0, .max_depth = std::nullopt, .roots = {outside.parent_path()}, .all = true};
    const Scan s = run_scan(fx.engine(settings), options, runner);
    ASSERT_TRUE(s.report.has_value());
    const CleanupItem& item = item_at(*s.report, outside);
    EXPECT_EQ(item.lock, LockReason::Protected);
    // In the window's words: the policy's advice is for a command line.
    EXPECT_EQ(note_of(item),
              palvo_core::message::english(palvo_core::message::make("outside-home")));
}

// The number 6 in the note and in the ticks is the count of artefacts that SetUp creates, so
// adding one there changes what is expected here.
TEST_F(PurgeLocks, PublishesPhasesNotesAndTicksInOrder) {
    const Scan s = scan_with(false);
    ASSERT_TRUE(s.report.has_value());
    std::vector<std::string> phases;
    for (const Phase& p : only<Phase>(s.events)) phases.push_back(p.id + ": " + p.detail);
    EXPECT_EQ(phases, (std::vector<std::string>{
                          "purge: searching 1 location(s) for build artefacts",
                          "verify: checking git status and ages", "measure: measuring artefacts"}));
    const auto notes = only<Note>(s.events);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].text, "6 artefact folders found");
    std::vector<std::uint64_t> verify_ticks;
    for (const Tick& t : only<Tick>(s.events)) {
        // Ticks from measuring may have the same total of 6, so only the first six that match are
        // taken. They must count up one by one from 1.
        if (t.total == 6U && t.current && verify_ticks.size() < 6) verify_ticks.push_back(t.done);
    }
    EXPECT_EQ(verify_ticks, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

// The project folder is called "unreadable", and its path ends up in the note. The count must come
// from the item's own number and not from searching the note for that word.
TEST_F(PurgeLocks, ANoteThatSaysUnreadableCountsNothingWhenAllWasRead) {
    const stdfs::path named = fx.home.dir("w/x/y/code/unreadable/node_modules");
    fx.home.file(named / "index.js", 10);
    const Scan s = scan_with(true, 0);
    ASSERT_TRUE(s.report.has_value());
    EXPECT_EQ(note_of(item_at(*s.report, named)), "~/w/x/y/code/unreadable");
    EXPECT_EQ(s.report->unreadable_items(), 0U);
}

TEST_F(PurgeLocks, UnreadableEntriesAreNotedAndCounted) {
    // The folder around this file loses all its permissions in the next step, which makes it the
    // one entry that cannot be read.
    fx.home.file(old_strong / "locked/secret", 10);
    ::chmod((old_strong / "locked").c_str(), 0);
    const Engine engine = fx.engine(settings);
    // Root may read a folder whatever its permissions say, so the scan has to run as another user
    // to meet the closed one. The checks give back numbers, and the one that arrives tells which
    // failed: 10 no report, 11 the report's count, 13 the item's count, 12 the note.
    const int code = palvo_testing::run_as_nobody([&] {
        palvo_core::Progress progress;
        auto report = scan(
            engine,
            PurgeOptions{.min_age = 0, .max_depth = std::nullopt, .roots = {root}, .all = true},
            progress, palvo_core::CancelToken(), GitProgram{runner});
        if (!report) return 10;
        if (report->unreadable_items() != 1) return 11;
        if (item_at(*report, old_strong).unreadable != 1) return 13;
        const auto note = item_at(*report, old_strong).note_text();
        return note == palvo_core::paths::pretty(old_strong.parent_path()) + " · 1 entry unreadable"
                   ? 0
                   : 12;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace palvo_engine::purge
