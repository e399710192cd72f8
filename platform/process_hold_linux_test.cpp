// A checked stop whose process ends while it is checked and whose id goes to
// a newcomer at once: made real in a process-id namespace of its own, where
// a child can be given a chosen id.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/process.hpp"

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

// Runs `body` as the first process of a process-id namespace of its own (in
// a user namespace of its own, which makes that allowed) and answers its
// exit code; 255 when no such namespace can be made here.
int in_pid_namespace(const std::function<int()>& body) {
    const pid_t outer = ::fork();
    if (outer < 0) return 255;
    if (outer == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(255);
        const pid_t first = ::fork();
        if (first < 0) ::_exit(255);
        if (first == 0) ::_exit(body());
        ::_exit(wait_exit(first));
    }
    return wait_exit(outer);
}

// The listed process dies while it is checked and its id is handed to a new
// process at once, whose start time the checks cannot tell from the old one's
// (the worst a process table can answer): a stop by id would kill the
// newcomer. Through the handle the newcomer lives and the answer is "no
// longer running".
TEST(StopChecked, ATargetReplacedDuringTheChecksIsNeverSignalled) {
    const int code = in_pid_namespace([] {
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
        int status = 0;
        if (::waitpid(newcomer, &status, WNOHANG) != 0) bad |= 2;  // the newcomer was killed
        ::kill(newcomer, SIGKILL);
        (void)wait_exit(newcomer);
        return bad;
    });
    if (code == 255) GTEST_SKIP() << "no process-id namespace with chosen ids can be made here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace palvo_platform::process
