// Linux: children started with fork and exec, so that one that ends with us
// gets the parent-death signal before it runs a single instruction of its own.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/runner_os.hpp"

namespace palvo_core::runner::os {

namespace {

// Writes the child's errno value to `report` and ends the child.
[[noreturn]] void child_failed(int report) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

// Only calls that are safe between fork and exec in a threaded program run
// here; a failure is written to `report` as its errno value and ends the child.
[[noreturn]] void become_child(const Spawn& spawn, pid_t parent, int report) {
    const auto fail = [report] { child_failed(report); };
    // Handlers of ours must never run in the child: back to the defaults first.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    if (spawn.lifetime == Lifetime::EndsWithUs) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        // We may have ended before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
    }
    if (::setpgid(0, 0) != 0) fail();
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {spawn.stdin_fd, spawn.stdout_fd, spawn.stderr_fd};
    for (int i = 0; i < 3; ++i) {
        int source = sources[i];
        if (source < 0) {
            source = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (source < 0) fail();
        }
        if (source == targets[i]) {
            if (::fcntl(source, F_SETFD, 0) != 0) fail();
        } else if (::dup2(source, targets[i]) < 0) {
            fail();
        }
    }
    if (spawn.cwd != nullptr && ::chdir(spawn.cwd) != 0) fail();
    // Marked rather than closed, so that `report` still works until the exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail();
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
    ::execve(spawn.file, spawn.argv, spawn.envp);
    child_failed(report);
}

}  // namespace

int make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int spawn(const Spawn& spawn, pid_t& pid) {
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // No handler of ours may run in the child before it resets them.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) become_child(spawn, parent, report[1]);
    const int fork_error = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(report[1]);
    if (fork_error != 0) {
        ::close(report[0]);
        return fork_error;
    }
    int child_error = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return child_error != 0 ? child_error : ECHILD;
    }
    pid = child;
    return 0;
}

}  // namespace palvo_core::runner::os
