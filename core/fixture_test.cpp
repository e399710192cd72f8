// Sanity tests of the shared test fixtures, which every component's tests trust.
#include "testing/fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace palvo_testing {
namespace {

using namespace std::chrono_literals;
using palvo_core::runner::Command;
using palvo_core::runner::Output;

// Checks the helpers other tests build on: TempHome, write_script with PathPrepend, FakeRunner and
// run_as_nobody. Several tests work by scope: a fixture lives in an inner block, its effect on the
// environment or the file system is read there, and after the block the test checks that its
// destructor undid it. The environment belongs to the whole process, so a fixture that failed to
// restore it would disturb later tests. env returns nullopt for an unset variable, which keeps
// unset and empty apart when values are compared.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(FixtureTempHome, PointsTheEnvironmentInsideAndRestoresIt) {
    const char* names[] = {"HOME", "PALVO_CONFIG_DIR", "PALVO_STATE_DIR", "TMPDIR"};
    ::setenv("PALVO_CONFIG_DIR", "/before", 1);
    ::unsetenv("PALVO_STATE_DIR");
    // At this point PALVO_CONFIG_DIR is set and PALVO_STATE_DIR is not, so the snapshot covers
    // both ways of restoring: putting an old value back and removing the variable again.
    std::vector<std::optional<std::string>> before;
    for (const char* n : names) before.push_back(env(n));

    // Declared outside the block so the path can still be checked once the home that owned it is
    // gone.
    path root;
    {
        TempHome home;
        root = home.root();
        EXPECT_EQ(env("HOME"), home.home().string());
        EXPECT_EQ(env("PALVO_CONFIG_DIR"), home.config_dir().string());
        EXPECT_EQ(env("PALVO_STATE_DIR"), home.state_dir().string());
        EXPECT_EQ(env("TMPDIR"), home.tmp_dir().string());
        for (const path& p : {home.home(), home.config_dir(), home.state_dir(), home.tmp_dir()}) {
            EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
        }
        // A relative path lands under the home, while an absolute one comes back unchanged.
        EXPECT_EQ(home.resolve("a/b"), home.home() / "a/b");
        EXPECT_EQ(home.resolve("/x/y"), path("/x/y"));

        // A second home nests under the first one's TMPDIR and gives it back.
        {
            TempHome inner;
            // canonical resolves symbolic links in TMPDIR before comparing, since the same folder
            // can be spelled in two ways; on macOS, for example, /var is a link to /private/var.
            EXPECT_EQ(inner.root().parent_path(), std::filesystem::canonical(home.tmp_dir()));
        }
        EXPECT_EQ(env("HOME"), home.home().string());
        EXPECT_EQ(env("TMPDIR"), home.tmp_dir().string());
    }
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(env(names[i]), before[i]) << names[i];
    EXPECT_FALSE(std::filesystem::exists(root));
    ::unsetenv("PALVO_CONFIG_DIR");
}

TEST(FixtureTempHome, RemovesLockedTreesButNothingALinkPointsTo) {
    TempHome outside;
    const path kept = outside.file("kept/file", 10);
    // Mode 0750 serves as a marker: a cleanup that followed the link and changed the folder's mode
    // would be noticed at the end.
    ASSERT_EQ(::chmod(kept.parent_path().c_str(), 0750), 0);
    path root;
    {
        TempHome home;
        root = home.root();
        home.file("locked/inner/deep/f", 5);
        home.link("locked/to-outside", outside.home() / "kept");
        // The folders are locked from the inside out, because without root's rights nothing below
        // a folder of mode 0 can be reached any more.
        ASSERT_EQ(::chmod(home.resolve("locked/inner/deep").c_str(), 0), 0);
        ASSERT_EQ(::chmod(home.resolve("locked/inner").c_str(), 0), 0);
        // Mode 0500 lets the owner list and enter the folder but not remove its entries, so an
        // ordinary user's cleanup must first loosen the modes.
        ASSERT_EQ(::chmod(home.resolve("locked").c_str(), 0500), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_TRUE(std::filesystem::exists(kept));
    struct stat st {};
    ASSERT_EQ(::stat(kept.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the link's target was left alone
}

TEST(FixtureTempHome, FilesHaveRealBytesAndGivenAges) {
    TempHome home;
    const path big = home.file("sub/dir/big.bin", 300'000);
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 300'000);
    // st_blocks counts units of 512 bytes, so 300,000 bytes need at least 586 of them; a file
    // merely extended to that size would occupy fewer.
    EXPECT_GE(static_cast<std::uintmax_t>(st.st_blocks) * 512, 300'000u);  // not sparse

    const path empty = home.file("empty");
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    // The explicit length keeps the NUL byte and the b after it; built from the literal alone, the
    // string would end after "a".
    const path text = home.text_file("note.txt", std::string("a\0b", 3));
    EXPECT_EQ(std::filesystem::file_size(text), 3u);

    // Ageing a link changes the link, not its target.
    const path link = home.link("link", "note.txt");
    home.age(link, 10.5);
    home.age("sub/dir/big.bin", 2);
    const auto now = ::time(nullptr);
    struct stat link_st {};
    ASSERT_EQ(::lstat(link.c_str(), &link_st), 0);
    // 10.5 days are 907,200 seconds. The tolerance of 5 covers the time between the calls and the
    // rounding to whole seconds.
    EXPECT_NEAR(static_cast<double>(now - link_st.st_mtime), 10.5 * 86400, 5);
    EXPECT_NEAR(static_cast<double>(now - link_st.st_atime), 10.5 * 86400, 5);
    struct stat target_st {};
    ASSERT_EQ(::stat(text.c_str(), &target_st), 0);
    // The target was written moments ago; had age followed the link, it would look 907,200 seconds
    // old.
    EXPECT_LT(now - target_st.st_mtime, 60);
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    EXPECT_NEAR(static_cast<double>(now - st.st_mtime), 2 * 86400, 5);

    EXPECT_THROW(home.age("missing", 1), std::runtime_error);
}

TEST(FixtureScripts, RunThroughThePrependedPath) {
    TempHome home;
    const auto saved = env("PATH");
    const path bin = home.root() / "bin";
    const path script = write_script(bin, "palvo-fake", "echo \"fake $1\"\nexit 3");
    EXPECT_EQ(std::filesystem::status(script).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    {
        PathPrepend prepend(bin);
        EXPECT_EQ(env("PATH"), bin.string() + ":" + saved.value_or("/usr/bin:/bin"));
        // The program is a bare name, so it can only be found through the PATH just prepended. Its
        // exit code 3 still counts as a successful run: the result holds an Output, not an error.
        auto out = palvo_core::runner::system_runner().run(
            {.program = "palvo-fake", .args = {"x"}, .timeout = 10s});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->out, "fake x\n");
        EXPECT_EQ(out->exit_code, 3);
    }
    EXPECT_EQ(env("PATH"), saved);
}

TEST(FixtureFakeRunner, RepliesByNameOrPathAndRecords) {
    FakeRunner runner;
    runner.on("killall", "", 1);
    runner.on("/usr/bin/special", "by path");
    // A reply can also be computed from the command. The empty check matters because front() on an
    // empty vector is undefined.
    runner.on("echoer", [](const Command& c) -> FakeRunner::Reply {
        Output out;
        out.exit_code = 0;
        out.out = c.args.empty() ? "" : c.args.front();
        return out;
    });

    // The reply registered for the bare name killall also answers a full path ending in that name.
    auto by_name = runner.run({.program = "/usr/bin/killall", .args = {"-9", "Dock"}});
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->exit_code, 1);
    auto by_path = runner.run({.program = "/usr/bin/special"});
    ASSERT_TRUE(by_path);
    EXPECT_EQ(by_path->out, "by path");
    auto through = runner.run({.program = "echoer", .args = {"hello"}});
    ASSERT_TRUE(through);
    EXPECT_EQ(through->text(), "hello");

    // Like the real runner, a program without a reply cannot start; a reply
    // for a full path does not answer the bare name.
    for (const char* program : {"launchctl", "special", "/bin/launchctl"}) {
        auto missing = runner.run({.program = program});
        ASSERT_FALSE(missing) << program;
        EXPECT_EQ(missing.error().text(),
                  std::string("could not start ") + program + ": No such file or directory");
    }

    // The three runs that could not start are recorded too, in call order, which makes six
    // entries.
    EXPECT_EQ(runner.calls(),
              (std::vector<std::string>{"/usr/bin/killall -9 Dock", "/usr/bin/special",
                                        "echoer hello", "launchctl", "special", "/bin/launchctl"}));
    ASSERT_EQ(runner.commands().size(), 6u);
    EXPECT_EQ(runner.commands()[0].args, (std::vector<std::string>{"-9", "Dock"}));
}

TEST(FixtureRunAsNobody, DropsRightsAndReportsTheBodysExitCode) {
    TempHome home;
    const path secret = home.dir("secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const path open_file = home.text_file("open.txt", "x");

    // Each check returns its own code, so a failure tells which one it was. Success is 7 rather
    // than 0, to prove that the body's value is what comes back.
    const int code = run_as_nobody([&] {
        if (::getuid() != 65534 || ::geteuid() != 65534 || ::getgid() != 65534) return 10;
        // errno is read only when open has failed, since || stops at the first true operand; a
        // failure for any reason but EACCES also counts as wrong.
        if (::open((secret / "f").c_str(), O_WRONLY | O_CREAT, 0644) >= 0 || errno != EACCES)
            return 11;
        if (::access(open_file.c_str(), R_OK) != 0) return 12;
        return 7;
    });
    EXPECT_EQ(code, 7);
    // The expected user id of 0 means that this test passes only when run as root.
    EXPECT_EQ(::getuid(), 0u);  // the test process itself is unchanged
    EXPECT_EQ(run_as_nobody([] { return 0; }), 0);
    // An exception and an abort both come back as -1, and the test goes on after each. An abort
    // ends the process it happens in, so the body must run in one of its own.
    EXPECT_EQ(run_as_nobody([]() -> int { throw std::runtime_error("boom"); }), -1);
    EXPECT_EQ(run_as_nobody([]() -> int { std::abort(); }), -1);
}

}  // namespace
}  // namespace palvo_testing
