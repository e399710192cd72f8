// Tests of the system runner against small shell scripts in a temporary folder.
#include "core/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "testing/fixture.hpp"

namespace palvo_core::runner {
namespace {

using namespace std::chrono_literals;
using palvo_testing::PathPrepend;
using palvo_testing::TempHome;
using palvo_testing::write_script;

// Whether the process is gone, or a zombie left for whoever inherited it.
bool dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z";
}

// Whether the process ends. The children here never end on their own, so the
// minute allowed only keeps a broken runner from hanging the suite.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        if (dead(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return dead(pid);
}

// The process id a script wrote to `file`, once it is there (0 after a minute).
pid_t pid_in(const std::filesystem::path& file) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// A file the test's children wait for (the shell text of `wait()`): they run for as
// long as the test holds the gate and go on once it lets go (at the latest
// when the gate is destroyed), so no child ends on a timer. A run that hangs
// on such a child is freed after a minute, and `forced()` then says so: the
// test fails instead of stalling the suite.
class Gate {
  public:
    explicit Gate(std::filesystem::path path) : path_(std::move(path)) {
        guard_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 60s, [this] { return open_; })) {
                forced_ = true;
                open_locked();
            }
        });
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() {
        release();
        guard_.join();
    }

    // Shell text that waits until the gate opens.
    [[nodiscard]] std::string wait() const {
        return "while [ ! -e '" + path_.string() + "' ]; do sleep 0.05; done";
    }
    // Lets every child waiting here go on.
    void release() {
        std::lock_guard lock(mutex_);
        open_locked();
        changed_.notify_all();
    }
    [[nodiscard]] bool forced() const {
        std::lock_guard lock(mutex_);
        return forced_;
    }

  private:
    void open_locked() {
        if (!open_) std::ofstream(path_).put('x');
        open_ = true;
    }

    std::filesystem::path path_;
    bool open_ = false;
    bool forced_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread guard_;
};

class RunnerTest : public ::testing::Test {
  protected:
    // Every run has a time limit, so that a runner that hangs fails the test
    // instead of stalling the suite.
    Result<Output> run(Command command) {
        if (!command.timeout) command.timeout = 20s;
        return runner_.run(command);
    }
    std::filesystem::path script(std::string_view name, std::string_view body) {
        return write_script(bin_, name, body);
    }

    TempHome home_;
    std::filesystem::path bin_ = home_.dir("bin");
    SystemRunner runner_;
};

TEST_F(RunnerTest, ReportsExitCodes) {
    const auto exit_with = script("exit-with", "exit \"$1\"");
    for (int code : {0, 1, 3, 255}) {
        auto out = run({.program = exit_with.string(), .args = {std::to_string(code)}});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->exit_code, code);
        EXPECT_FALSE(out->signal);
        EXPECT_FALSE(out->timed_out);
        EXPECT_EQ(out->success(), code == 0);
    }
}

TEST_F(RunnerTest, PassesArgumentsVerbatimWithoutAShell) {
    const auto echo = script("args", "printf '[%s]\\n' \"$0\" \"$@\"");
    const std::vector<std::string> args = {"two words", "$HOME", "; rm -rf x", "*",
                                           "",          "\"q\"", "\xff"};
    auto out = run({.program = echo.string(), .args = args});
    ASSERT_TRUE(out) << out.error().message();
    std::string expected = "[" + echo.string() + "]\n";
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(out->out, expected);
}

TEST_F(RunnerTest, ReportsTheSignalThatEndedTheChild) {
    const auto self_kill = script("self-kill", "echo before; kill -TERM $$; echo after");
    auto out = run({.program = self_kill.string()});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->signal, SIGTERM);
    EXPECT_EQ(out->exit_code, -1);
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->out, "before\n");
}

TEST_F(RunnerTest, TimeLimitKillsTheWholeProcessGroup) {
    // The background child keeps stdout open: only killing the group ends it.
    // Neither child ends before the gate opens, so a runner that waited for
    // them would still be waiting when the guard forces the gate.
    Gate gate(home_.root() / "gate");
    const auto pid_file = home_.root() / "grandchild.pid";
    const auto slow =
        script("slow", "echo started; { " + gate.wait() + "; } & echo $! > \"$1\"; " + gate.wait());
    auto out = run({.program = slow.string(), .args = {pid_file.string()}, .timeout = 300ms});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->signal, SIGKILL);
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->out, "started\n");

    const pid_t grandchild = pid_in(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild)) << "grandchild " << grandchild << " survived the time limit";
    EXPECT_FALSE(gate.forced()) << "the run waited for the grandchild";
}

TEST_F(RunnerTest, ACancelledTokenEndsTheWholeProcessGroup) {
    Gate gate(home_.root() / "gate");
    const auto pid_file = home_.root() / "grandchild.pid";
    const auto slow = script("slow", "{ " + gate.wait() + "; } & echo $! > \"$1\"; " + gate.wait());
    CancelToken token;
    std::thread canceller([&] {
        (void)pid_in(pid_file);
        token.cancel();
    });
    auto out = run({.program = slow.string(), .args = {pid_file.string()}, .cancel = token});
    canceller.join();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->success());
    const pid_t grandchild = pid_in(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild)) << "grandchild " << grandchild << " survived the cancel";
    EXPECT_FALSE(gate.forced()) << "the run waited for the grandchild";

    // A child that ends on its own is not cancelled.
    auto done = run({.program = script("quick", "exit 0").string(), .cancel = CancelToken()});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->success());
}

// A program that runs a child on a thread and then ends: by exit, or killed
// outright (which only the parent-death signal of Linux survives to handle).
// The program forks: no other thread of this process may run then (one that
// holds the allocator's lock at the fork leaves the child stuck in exit), so
// the child waits on a long sleep here rather than on a gate with its guard.
TEST_F(RunnerTest, ChildrenEndWithTheProgram) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exit");
        const auto pid_file = home_.root() / (killed ? "killed.pid" : "exit.pid");
        const auto slow = script("waits", "echo $$ > \"$1\"; exec sleep 600");
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            std::thread([&] {
                (void)system_runner().run(
                    {.program = slow.string(), .args = {pid_file.string()}, .timeout = 900s});
            }).detach();
            if (pid_in(pid_file) == 0) ::_exit(3);
            if (killed) ::kill(::getpid(), SIGKILL);
            std::exit(0);
        }
        const pid_t child = pid_in(pid_file);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_GT(child, 0);
        const bool ended = ends_soon(child);
        EXPECT_TRUE(ended) << "the program's child " << child << " outlived it";
        if (!ended) ::kill(child, SIGKILL);
    }
}

TEST_F(RunnerTest, TimeLimitAppliesAfterTheChildClosesItsOutput) {
    Gate gate(home_.root() / "gate");
    const auto quiet = script("quiet", "exec >&- 2>&-; " + gate.wait());
    auto out = run({.program = quiet.string(), .timeout = 200ms});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->timed_out);
    EXPECT_FALSE(gate.forced());
}

TEST_F(RunnerTest, FastChildWithinTheLimitIsNotTimedOut) {
    const auto quick = script("quick", "echo ok");
    auto out = run({.program = quick.string(), .timeout = 10s});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->success());
    EXPECT_FALSE(out->timed_out);
}

TEST_F(RunnerTest, CollectsLargeOutputOnBothStreams) {
    // Standard error is filled first: reading standard output to its end
    // before looking at standard error would deadlock here.
    const auto loud = script("loud",
                             "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                             "head -c 1500000 /dev/zero | tr '\\0' o\n"
                             "head -c 1000 /dev/zero | tr '\\0' E >&2\n");
    auto out = run({.program = loud.string()});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->success());
    EXPECT_EQ(out->out, std::string(1500000, 'o'));
    EXPECT_EQ(out->err, std::string(1000000, 'e') + std::string(1000, 'E'));
}

// A sink takes standard output as it comes; refusing a piece ends the child
// (and what it started) at once, and nothing more reaches the sink.
TEST_F(RunnerTest, ASinkTakesTheOutputAndEndsTheChildWhenItRefuses) {
    std::string taken;
    auto whole = run({.program = script("some", "head -c 300000 /dev/zero | tr '\\0' o").string(),
                      .out_sink = [&](std::string_view piece) {
                          taken.append(piece);
                          return true;
                      }});
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_TRUE(whole->success());
    EXPECT_EQ(taken, std::string(300000, 'o'));
    EXPECT_TRUE(whole->out.empty());

    const auto pid_file = home_.root() / "writer.pid";
    const auto endless = script("endless", "yes & echo $! > \"$1\"; wait");
    std::size_t pieces = 0;
    std::size_t after_refusal = 0;
    auto refused = run({.program = endless.string(),
                        .args = {pid_file.string()},
                        .timeout = 60s,
                        .out_sink = [&](std::string_view) {
                            if (++pieces > 3) ++after_refusal;
                            return pieces < 3;
                        }});
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_TRUE(refused->cancelled);
    EXPECT_FALSE(refused->timed_out);
    EXPECT_EQ(after_refusal, 0u);
    const pid_t writer = pid_in(pid_file);
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(ends_soon(writer)) << "the writer " << writer << " survived the refusal";
}

TEST_F(RunnerTest, FeedsInputWhileReadingOutput) {
    // Larger than any pipe buffer both ways: writing all input before reading
    // would deadlock.
    std::string input;
    for (int i = 0; input.size() < 3'000'000; ++i) input += std::to_string(i) + '\n';
    const auto cat = script("cat-both", "tee /dev/stderr");
    auto out = run({.program = cat.string(), .input = input});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->success());
    EXPECT_EQ(out->out, input);
    EXPECT_EQ(out->err, input);
}

TEST_F(RunnerTest, StandardInputIsEmptyWithoutInput) {
    const auto cat = script("cat-in", "cat; echo end");
    for (const std::optional<std::string>& input :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto out = run({.program = cat.string(), .timeout = 5s, .input = input});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_FALSE(out->timed_out);
        EXPECT_EQ(out->out, "end\n");
    }
}

TEST_F(RunnerTest, ChildThatIgnoresItsInputDoesNotHurtUs) {
    // Our writes then fail with a broken pipe; that must not raise SIGPIPE here.
    const auto deaf = script("deaf", "exec <&-; echo done");
    auto out = run({.program = deaf.string(), .input = std::string(4'000'000, 'x')});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->success());
    EXPECT_EQ(out->out, "done\n");
}

TEST_F(RunnerTest, SetsEnvironmentAndWorkingFolder) {
    ::setenv("PALVO_RUNNER_KEPT", "kept", 1);
    const auto show = script(
        "show", "printf '%s|%s|%s|%s' \"$PALVO_X\" \"$PALVO_RUNNER_KEPT\" \"$HOME\" \"$(pwd -P)\"");
    const auto work = home_.dir("work");
    auto out = run({.program = show.string(),
                    .env = {{"PALVO_X", "a b=c"}, {"HOME", "/elsewhere"}},
                    .cwd = work});
    ::unsetenv("PALVO_RUNNER_KEPT");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "a b=c|kept|/elsewhere|" + std::filesystem::canonical(work).string());
    EXPECT_EQ(std::getenv("PALVO_X"), nullptr);
    EXPECT_EQ(std::getenv("HOME"), home_.home().string());
}

TEST_F(RunnerTest, LeavesOutOurVariablesByPrefixBeforeSettingItsOwn) {
    palvo_testing::EnvOverride dir("GIT_DIR", "/elsewhere/.git");
    palvo_testing::EnvOverride tree("GIT_WORK_TREE", "/elsewhere");
    palvo_testing::EnvOverride near("GITX", "kept");
    const auto show = script("show-git",
                             "printf '%s|%s|%s|%s' \"${GIT_DIR-unset}\" \"${GIT_WORK_TREE-unset}\" "
                             "\"$GITX\" \"$GIT_OPTIONAL_LOCKS\"");
    auto out = run({.program = show.string(),
                    .unset_prefixes = {"GIT_"},
                    .env = {{"GIT_OPTIONAL_LOCKS", "0"}}});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "unset|unset|kept|0");
    EXPECT_STREQ(std::getenv("GIT_DIR"), "/elsewhere/.git");
}

TEST_F(RunnerTest, FindsBareNamesOnPath) {
    const auto first = home_.dir("first");
    const auto second = home_.dir("second");
    write_script(second, "palvo-tool", "echo second");
    write_script(first, "palvo-tool", "echo first");
    home_.text_file(first / "palvo-plain", "not executable");
    write_script(second, "palvo-plain", "echo runnable");
    PathPrepend p2(second);
    PathPrepend p1(first);

    auto out = run({.program = "palvo-tool"});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text(), "first");
    // A file without execute rights is passed over, as the shell does.
    out = run({.program = "palvo-plain"});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text(), "runnable");
    // The command's own PATH decides where a bare name is looked for.
    out = run({.program = "palvo-tool", .env = {{"PATH", second.string() + ":/usr/bin:/bin"}}});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text(), "second");
}

TEST_F(RunnerTest, ProgramsThatCannotStartAreErrors) {
    const auto plain = home_.text_file("plain", "echo hi");
    const auto folder = home_.dir("folder");
    PathPrepend path(home_.home());  // holds "plain", not executable
    const auto ok = script("ok", "echo ok");
    struct Case {
        Command command;
        std::string message;
    };
    const Case cases[] = {
        {{.program = "palvo-no-such-program"},
         "could not start palvo-no-such-program: No such file or directory"},
        {{.program = "/nonexistent/tool"},
         "could not start /nonexistent/tool: No such file or directory"},
        {{.program = plain.string()}, "could not start " + plain.string() + ": Permission denied"},
        {{.program = "plain"}, "could not start plain: Permission denied"},
        {{.program = folder.string()},
         "could not start " + folder.string() + ": Permission denied"},
        {{.program = ""}, "could not start : No such file or directory"},
        {{.program = ok.string(), .cwd = home_.root() / "missing"},
         "could not start " + ok.string() + ": No such file or directory"},
        // A NUL byte would silently cut the argument short.
        {{.program = ok.string(), .args = {std::string("a\0b", 3)}},
         "could not start " + ok.string() + ": Invalid argument"},
        {{.program = ok.string(), .env = {{"A=B", "c"}}},
         "could not start " + ok.string() + ": Invalid argument"},
    };
    for (const Case& c : cases) {
        auto out = run(c.command);
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().kind(), error::ErrorKind::Other);
        EXPECT_EQ(out.error().text(), c.message);
        EXPECT_NE(out.error().io_error().errnum(),
                  0);  // the cause, for callers that word their own message
    }
}

// A detached child: the call returns while it still runs; the child gets its
// own arguments and leads its own process group.
TEST_F(RunnerTest, ADetachedChildRunsOnWithoutUs) {
    const auto gate = home_.root() / "gate";
    const auto log = home_.root() / "log";
    const auto child =
        script("child", "while [ ! -e '" + gate.string() +
                            "' ]; do sleep 0.01; done\n"
                            "{ printf '%s|' \"$@\"; ps -o pgid= -p $$ | tr -d ' '; } > '" +
                            log.string() + "'\n");
    auto pid = start_detached({.program = child.string(), .args = {"a b", "$c"}});
    ASSERT_TRUE(pid) << pid.error().text();
    EXPECT_FALSE(std::filesystem::exists(log));  // still waiting at the gate
    std::ofstream(gate).put('x');
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "a b|$c|" + std::to_string(*pid) + "\n");

    auto missing = start_detached({.program = "/nonexistent/tool"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "could not start /nonexistent/tool: No such file or directory");
}

TEST_F(RunnerTest, TheTickerRunsAtOnceThenEveryPeriodWhileTheChildRuns) {
    // The child runs until the fifth tick opens its gate, however slow the
    // machine. Each tick comes a full period after the one before: a loaded
    // machine may stretch the spacing, never shorten it.
    {
        Gate gate(home_.root() / "ticks-gate");
        std::vector<std::chrono::steady_clock::time_point> ticks;
        const auto marker = home_.root() / "ended";
        auto out = run(
            {.program = script("slow", gate.wait() + "; touch '" + marker.string() + "'").string(),
             .tick = Ticker{.every = 100ms, .call = [&] {
                                ticks.push_back(std::chrono::steady_clock::now());
                                if (ticks.size() == 5) gate.release();
                            }}});
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->success());
        EXPECT_TRUE(std::filesystem::exists(marker));
        EXPECT_FALSE(gate.forced());
        ASSERT_GE(ticks.size(), 5u);
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE(ticks[i] - ticks[i - 1], 100ms) << "tick " << i;
    }

    // At once: with a period far longer than the child may live, the one tick
    // there is comes at the start; it is the tick that lets the child end (a
    // ticker that waited a period would leave the guard to force the gate).
    {
        Gate gate(home_.root() / "once-gate");
        int at_start = 0;
        auto brief = run({.program = script("brief", gate.wait()).string(),
                          .tick = Ticker{.every = 600s, .call = [&] {
                                             ++at_start;
                                             gate.release();
                                         }}});
        ASSERT_TRUE(brief);
        EXPECT_EQ(at_start, 1);
        EXPECT_FALSE(gate.forced());
    }

    // No tick once the time limit has killed the child: the child cannot end
    // on its own, so every tick must find it alive.
    {
        Gate gate(home_.root() / "kill-gate");
        const auto pid_file = home_.root() / "stuck.pid";
        int ticks = 0;
        int after_kill = 0;
        auto killed = run(
            {.program =
                 script("stuck", "echo $$ > '" + pid_file.string() + "'; " + gate.wait()).string(),
             .timeout = 300ms,
             .tick = Ticker{.every = 20ms, .call = [&] {
                                ++ticks;
                                std::ifstream in(pid_file);
                                pid_t pid = 0;
                                if (in >> pid && pid > 0 && dead(pid)) ++after_kill;
                            }}});
        ASSERT_TRUE(killed);
        EXPECT_TRUE(killed->timed_out);
        EXPECT_GE(ticks, 1);
        EXPECT_EQ(after_kill, 0);
    }
}

TEST_F(RunnerTest, ChildInheritsNoOtherDescriptors) {
    // Opened without close-on-exec, as careless code elsewhere in the process might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const auto check =
        script("fds", "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi");
    auto out = run({.program = check.string(), .args = {std::to_string(stray)}});
    ::close(stray);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text(), "closed");
}

TEST_F(RunnerTest, TextDecodesLossilyAndTrims) {
    const auto mixed =
        script("mixed", "printf ' \\n ab\\377c \\t\\n'; printf '\\342\\200\\203err\\n' >&2");
    auto out = run({.program = mixed.string()});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out,
              " \n ab\xff"
              "c \t\n");  // raw bytes kept
    EXPECT_EQ(out->text(),
              "ab\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(out->err_text(), "err");  // U+2003 EM SPACE is white space
}

TEST_F(RunnerTest, ManyThreadsRunAtOnce) {
    // A pipe end leaking into a child started by another thread would hold
    // that output open and stall its reader until the time limit.
    const auto echo = script("echo-arg", "sleep 0.05; echo \"$1\"");
    constexpr int kThreads = 8;
    constexpr int kRuns = 6;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRuns; ++i) {
                const std::string arg = std::to_string(t) + "-" + std::to_string(i);
                auto out =
                    system_runner().run({.program = echo.string(), .args = {arg}, .timeout = 5s});
                if (!out || out->timed_out || out->text() != arg) failures[t] += arg + " ";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace palvo_core::runner
