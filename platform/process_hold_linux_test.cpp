// A checked stop against what ids alone cannot tell apart, made real in a
// process-id namespace of its own: a process that ends while it is checked
// and whose id goes to a newcomer at once (a child can be given a chosen id
// there), a /proc that numbers processes as another namespace does, a
// sandbox that refuses signals through a process's entry, and a thread's id,
// whose entry opens as a process's does.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "testing/refuse_call_linux.hpp"
#include "testing/threaded_process_linux.hpp"

namespace palvo_platform::process {
namespace {

[[noreturn]] void wait_for_kill() {
    for (;;) ::pause();
}

// A child that waits to be killed, given the id `id` of this namespace; -1
// when the system will not give it.
pid_t sleeper_with_id(pid_t id) {
    pid_t ids[1] = {id};
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(ids);
    args.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) wait_for_kill();
    return static_cast<pid_t>(child);
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Which /proc the body sees: one of its namespace, or the one it was given
// (numbering processes as the namespace outside does).
enum class Proc : std::uint8_t { Own, Outside };

// Runs `body` as the first process of a process-id namespace of its own (in
// a user namespace of its own, which makes that allowed) and answers its
// exit code; 255 when no such namespace (or no /proc of its own) can be made
// here.
int in_pid_namespace(Proc proc, const std::function<int()>& body) {
    const pid_t outer = ::fork();
    if (outer < 0) return 255;
    if (outer == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(255);
        const pid_t first = ::fork();
        if (first < 0) ::_exit(255);
        if (first == 0) {
            if (proc == Proc::Own &&
                (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0))
                ::_exit(255);
            ::_exit(body());
        }
        ::_exit(wait_exit(first));
    }
    return wait_exit(outer);
}

// Runs `body` in a child of this test and answers its exit code.
int in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return 255;
    if (child == 0) ::_exit(body());
    return wait_exit(child);
}

// Ends `pid`, a child, and reaps it; true when it had been killed before
// (a SIGKILL decides a process's end as it is sent, so the SIGTERM sent here
// after it cannot change that end, however slowly the machine runs).
bool was_killed(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::expected<std::uint64_t, StopError> approved() { return 7; }
std::optional<std::uint64_t> started_at_7(std::uint32_t /*pid*/) { return 7; }

// The listed process dies while it is checked and its id is handed to a new
// process at once, whose start time the checks cannot tell from the old one's
// (the worst a process table can answer): a stop by id would kill the
// newcomer. Through the handle the newcomer lives and the answer is "no
// longer running".
TEST(StopChecked, ATargetReplacedDuringTheChecksIsNeverSignalled) {
    const int code = in_pid_namespace(Proc::Own, [] {
        const pid_t target = ::fork();
        if (target < 0) return 250;
        if (target == 0) wait_for_kill();
        pid_t newcomer = -1;
        const auto pid = static_cast<std::uint32_t>(target);
        auto result = stop_checked(
            pid,
            [&]() -> std::expected<std::uint64_t, StopError> {
                ::kill(target, SIGKILL);
                (void)wait_exit(target);
                newcomer = sleeper_with_id(target);
                return 7;
            },
            [](std::uint32_t) { return std::optional<std::uint64_t>(7); });
        if (newcomer != target) return 255;  // ids cannot be chosen here
        int bad = 0;
        if (result || !std::holds_alternative<StopError::Gone>(result.error().value())) bad |= 1;
        if (was_killed(newcomer)) bad |= 2;
        return bad;
    });
    if (code == 255) GTEST_SKIP() << "no process-id namespace with chosen ids can be made here";
    EXPECT_EQ(code, 0);
}

// /proc numbers processes as the namespace outside does: its entry 2 is a
// process of that namespace, while id 2 here is this test's own child. The
// checks read the entry; the signal must not reach the child, neither through
// the entry nor, where a sandbox refuses that, by id.
TEST(StopChecked, AProcOfAnotherNamespaceNeverMakesOneIdTwoProcesses) {
    for (const bool sandboxed : {false, true}) {
        const int code = in_pid_namespace(Proc::Outside, [sandboxed] {
            if (sandboxed && !palvo_testing::refuse_call(SYS_pidfd_send_signal)) return 255;
            const pid_t child = ::fork();
            if (child < 0) return 250;
            if (child == 0) wait_for_kill();
            if (child != 2) return 255;
            auto result = stop_checked(2, approved, started_at_7);
            int bad = 0;
            if (result) bad |= 1;
            if (sandboxed && !result) {
                const auto* refused = std::get_if<StopError::Refused>(&result.error().value());
                const bool gone = std::holds_alternative<StopError::Gone>(result.error().value());
                if (!gone && (refused == nullptr || refused->refusal != Refusal::ForeignIds))
                    bad |= 8;
            }
            if (was_killed(child)) bad |= 2;
            return bad;
        });
        if (code == 255) GTEST_SKIP() << "no process-id namespace (or no filter) can be made here";
        EXPECT_EQ(code, 0) << (sandboxed ? "sandboxed" : "plain");
    }
}

// A sandbox that refuses signals through an entry with EPERM (as a kernel
// without them says ENOSYS) leaves the stop by id, after the start time read
// again: the checked process is stopped, one whose start time changed is not.
TEST(StopChecked, ARefusedSignalThroughTheEntryFallsBackToTheCheckedId) {
    const int code = in_child([] {
        if (!palvo_testing::refuse_call(SYS_pidfd_send_signal)) return 255;
        int bad = 0;
        for (const std::uint64_t now : {std::uint64_t{7}, std::uint64_t{8}}) {
            const pid_t child = ::fork();
            if (child < 0) return 250;
            if (child == 0) wait_for_kill();
            auto result =
                stop_checked(static_cast<std::uint32_t>(child), approved,
                             [now](std::uint32_t) { return std::optional<std::uint64_t>(now); });
            const bool killed = was_killed(child);
            if (now == 7 && (!result || !killed)) bad |= 1;
            if (now == 8 && (result || killed)) bad |= 2;
        }
        return bad;
    });
    if (code == 255) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(code, 0);
}

// The id of a process's second thread opens an entry in /proc and takes a
// signal, which ends the whole process: every way to stop refuses it with
// its own code before any check or signal, and the process goes on running.
// Its own id is stopped as ever.
TEST(StopChecked, AThreadsIdIsRefusedAndItsProcessLives) {
    using Stop = std::function<std::expected<void, StopError>(std::uint32_t, bool&)>;
    const auto checked = [](std::uint32_t id, bool& approved_asked) {
        return stop_checked(
            id,
            [&]() -> std::expected<std::uint64_t, StopError> {
                approved_asked = true;
                return 7;
            },
            started_at_7);
    };
    const auto rechecked = [](std::uint32_t id, bool& approved_asked) {
        return stop_rechecked(
            id,
            [&]() -> std::expected<std::uint64_t, StopError> {
                approved_asked = true;
                return 7;
            },
            started_at_7);
    };
    const auto by_id = [](std::uint32_t id, bool&) { return force_stop(id); };
    const std::vector<std::pair<const char*, Stop>> stops = {
        {"stop_checked", checked}, {"stop_rechecked", rechecked}, {"force_stop", by_id}};
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        palvo_testing::ThreadedProcess process(palvo_testing::ThreadedProcess::Parent::ThisTest);
        ASSERT_GT(process.thread(), 0);
        ASSERT_NE(process.thread(), process.pid());
        bool approve_asked = false;
        auto result = stop(static_cast<std::uint32_t>(process.thread()), approve_asked);
        ASSERT_FALSE(result);
        const auto* refused = std::get_if<StopError::Refused>(&result.error().value());
        ASSERT_NE(refused, nullptr) << result.error().message();
        EXPECT_EQ(refused->refusal, Refusal::Thread);
        EXPECT_EQ(result.error().coded().code, "stop-thread");
        EXPECT_FALSE(approve_asked);
        EXPECT_TRUE(process.echoes());

        EXPECT_TRUE(stop(static_cast<std::uint32_t>(process.pid()), approve_asked));
        EXPECT_FALSE(process.echoes());
    }
}

}  // namespace
}  // namespace palvo_platform::process
