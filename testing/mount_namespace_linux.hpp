// Mounts made for one test in a mount namespace of its own, so that they end
// with it whatever happens. Linux only.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace palvo_testing {

// Runs `mount` and then `body` in a mount namespace of a child process of its
// own, so that the mount ends with the child whatever happens, and answers
// what `body` answers there; -1 when the child cannot make the mount (not
// allowed here). The body runs in a forked child: threads the parent started
// (a walk's pool among them) are not there, so every walk of the test runs
// in the body.
inline int in_mount_namespace(const std::function<bool()>& mount,
                              const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount()) {
            ::_exit(255);
        }
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

}  // namespace palvo_testing
