// Force-stopping processes: only our own test children are ever signalled.
#include "platform/process.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "testing/fixture.hpp"

namespace palvo_platform::process {
namespace {

// A child that waits to be killed; when `as_nobody`, it first drops to uid 65534.
pid_t spawn_sleeper(bool as_nobody) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        for (;;) ::pause();
    }
    return pid;
}

bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Kills and reaps a child the test made, whatever happened in the test.
void reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool failed_with(const std::expected<void, StopError>& result, const std::string& message) {
    return !result && result.error().message() == message;
}

// A checked stop whose checks approve whatever they are asked about.
std::expected<void, StopError> checked(std::uint32_t pid) {
    return stop_checked(
        pid, [] { return std::expected<std::uint64_t, StopError>(7); },
        [](std::uint32_t) { return std::optional<std::uint64_t>(7); });
}

TEST(StopError, Messages) {
    EXPECT_EQ(StopError(StopError::Gone{42}).message(), "process 42 is no longer running");
    EXPECT_EQ(StopError(StopError::Renamed{42, "bash", "vim"}).message(),
              "process 42 now has another name: \"bash\", not \"vim\"");
    EXPECT_EQ(StopError(StopError::Refused{Refusal::Itself}).message(),
              "refused: this is palvo itself");
    EXPECT_EQ(StopError(StopError::Refused{Refusal::FirstProcess}).message(),
              "refused: the first process of the machine");
    EXPECT_EQ(StopError(StopError::Refused{Refusal::OwnChild}).message(),
              "refused: this process belongs to palvo itself");
    EXPECT_EQ(StopError(StopError::Failed{"Operation not permitted (os error 1)"}).message(),
              "The process could not be stopped: Operation not permitted (os error 1).");
}

TEST(Refusal, OwnProcessAndFirstProcess) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    struct Case {
        std::uint32_t pid;
        std::optional<Refusal> expected;
    };
    for (const Case& c :
         {Case{0, Refusal::FirstProcess}, Case{1, Refusal::FirstProcess},
          Case{self, Refusal::Itself}, Case{2, std::nullopt}, Case{UINT32_MAX, std::nullopt}}) {
        EXPECT_EQ(pid_refusal(c.pid), c.expected) << c.pid;
        EXPECT_EQ(refusal(c.pid), c.expected) << c.pid;
    }
}

TEST(Refusal, EveryThreadOfThisProgramIsItself) {
    // kill() takes a thread id like a process id and ends the whole program.
    std::promise<pid_t> id;
    std::promise<void> release;
    std::thread worker([&] {
        id.set_value(::gettid());
        release.get_future().wait();
    });
    const auto tid = static_cast<std::uint32_t>(id.get_future().get());
    EXPECT_EQ(pid_refusal(tid), Refusal::Itself);
    EXPECT_EQ(refusal(static_cast<std::uint32_t>(::gettid())), Refusal::Itself);
    auto stopped = force_stop(tid);
    release.set_value();
    worker.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "refused: this is palvo itself");
}

TEST(Refusal, EveryDescendantOfThisProgramIsOwnChild) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    // Parent links as a process table gives them: 300 and 301 are ours (301
    // through 300), 400 hangs below init, 500 is a loop that never reaches us,
    // 600's parent is gone.
    const std::map<std::uint32_t, std::uint32_t> parents = {
        {300, self}, {301, 300}, {400, 1}, {401, 400}, {500, 501}, {501, 500}, {600, 599},
    };
    const ParentOf parent_of = [&](std::uint32_t id) -> std::optional<std::uint32_t> {
        const auto it = parents.find(id);
        if (it == parents.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        std::uint32_t pid;
        std::optional<Refusal> expected;
    };
    for (const Case& c : {Case{300, Refusal::OwnChild}, Case{301, Refusal::OwnChild},
                          Case{400, std::nullopt}, Case{401, std::nullopt}, Case{500, std::nullopt},
                          Case{600, std::nullopt}, Case{700, std::nullopt}}) {
        EXPECT_EQ(lineage_refusal(c.pid, parent_of), c.expected) << c.pid;
    }
}

TEST(ForceStop, KillsTheProcessThenReportsItGone) {
    pid_t child = spawn_sleeper(false);
    ASSERT_GT(child, 0);
    auto pid = static_cast<std::uint32_t>(child);
    auto stopped = force_stop(pid);
    EXPECT_TRUE(stopped) << (stopped ? "" : stopped.error().message());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto again = force_stop(pid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "process " + std::to_string(pid) + " is no longer running");
}

// The refused and out-of-range ids are tried from a child running as nobody,
// next to a sentinel that also runs as nobody in the same process group: were
// any of them to reach kill() as a group or as "every process", the sentinel
// would die, and nothing outside the nobody user could be hit.
TEST(ForceStop, RefusedAndInvalidIdsNeverReachTheSystem) {
    pid_t sentinel = spawn_sleeper(true);
    pid_t root_child = spawn_sleeper(false);
    ASSERT_GT(sentinel, 0);
    ASSERT_GT(root_child, 0);

    const auto root_pid = static_cast<std::uint32_t>(root_child);
    int failures = palvo_testing::run_as_nobody([root_pid] {
        int bad = 0;
        const std::string first = "refused: the first process of the machine";
        const std::string invalid =
            "The process could not be stopped: Invalid argument (os error 22).";
        if (!failed_with(force_stop(0), first)) bad |= 1;
        if (!failed_with(force_stop(1), first)) bad |= 2;
        if (!failed_with(force_stop(static_cast<std::uint32_t>(::getpid())),
                         "refused: this is palvo itself"))
            bad |= 4;
        if (!failed_with(force_stop(UINT32_MAX), invalid)) bad |= 8;    // kill(-1) if cast blindly
        if (!failed_with(force_stop(0x80000000u), invalid)) bad |= 16;  // the most negative pid_t
        // Another user's process: the system refuses and says why.
        if (!failed_with(force_stop(root_pid),
                         "The process could not be stopped: Operation not permitted (os error 1)."))
            bad |= 32;
        // The checked stop refuses the same, before any handle is taken.
        for (const std::uint32_t pid : {0u, 1u, UINT32_MAX, 0x80000000u}) {
            const auto plain = force_stop(pid);
            if (plain || !failed_with(checked(pid), plain.error().message())) bad |= 64;
        }
        if (!failed_with(checked(root_pid),
                         "The process could not be stopped: Operation not permitted (os error 1)."))
            bad |= 128;
        return bad;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(alive(sentinel));
    EXPECT_TRUE(alive(root_child));
    reap(sentinel);
    reap(root_child);
}

// The checks run once, before the signal; what they refuse is the answer and
// nothing is signalled; a process that is gone is Gone.
TEST(StopChecked, SignalsOnlyWhatTheChecksApproved) {
    pid_t child = spawn_sleeper(false);
    ASSERT_GT(child, 0);
    const auto pid = static_cast<std::uint32_t>(child);
    const auto same_start = [](std::uint32_t) { return std::optional<std::uint64_t>(7); };
    int checks = 0;
    auto refused = stop_checked(
        pid,
        [&]() -> std::expected<std::uint64_t, StopError> {
            ++checks;
            return std::unexpected(StopError(StopError::Renamed{pid, "bash", "vim"}));
        },
        same_start);
    EXPECT_TRUE(failed_with(refused, StopError(StopError::Renamed{pid, "bash", "vim"}).message()));
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(alive(child));

    auto stopped = stop_checked(
        pid,
        [&]() -> std::expected<std::uint64_t, StopError> {
            ++checks;
            // Checked while held: still there to be checked.
            if (!alive(child)) return std::unexpected(StopError(StopError::Gone{pid}));
            return 7;
        },
        same_start);
    EXPECT_TRUE(stopped) << (stopped ? "" : stopped.error().message());
    EXPECT_EQ(checks, 2);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(
        failed_with(checked(pid), "process " + std::to_string(pid) + " is no longer running"));
}

// Without a handle the start time is read again right before the signal: one
// that differs from the approved one, or none, is another process or none.
TEST(StopChecked, WithoutAHandleTheStartTimeIsReadAgainBeforeTheSignal) {
    pid_t child = spawn_sleeper(false);
    ASSERT_GT(child, 0);
    const auto pid = static_cast<std::uint32_t>(child);
    const auto approve = [] { return std::expected<std::uint64_t, StopError>(7); };
    const std::string gone = "process " + std::to_string(pid) + " is no longer running";
    for (const std::optional<std::uint64_t> now :
         {std::optional<std::uint64_t>(8), std::optional<std::uint64_t>()}) {
        auto result = stop_rechecked(pid, approve, [&](std::uint32_t) { return now; });
        EXPECT_TRUE(failed_with(result, gone));
        EXPECT_TRUE(alive(child));
    }
    EXPECT_TRUE(stop_rechecked(pid, approve,
                               [](std::uint32_t) { return std::optional<std::uint64_t>(7); }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace palvo_platform::process
