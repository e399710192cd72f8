// macOS: children started with posix_spawn; the spawn flag that closes every
// descriptor the file actions do not name. There is no parent-death signal:
// the runner's kill of the children's process groups at exit stands for it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/runner_os.hpp"

namespace palvo_core::runner::os {

namespace {

class SpawnSetup {
  public:
    SpawnSetup() {
        actions_ok_ = ::posix_spawn_file_actions_init(&actions) == 0;
        attr_ok_ = ::posix_spawnattr_init(&attr) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions);
        if (attr_ok_) ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    [[nodiscard]] bool ok() const { return actions_ok_ && attr_ok_; }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};

  private:
    bool actions_ok_ = false;
    bool attr_ok_ = false;
};

int stream(posix_spawn_file_actions_t& actions, int source, int target) {
    if (source >= 0) return ::posix_spawn_file_actions_adddup2(&actions, source, target);
    return ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
}

}  // namespace

int make_pipe(int fds[2]) {
    // There is no pipe2 here; the short window before FD_CLOEXEC is set is
    // harmless for children we start, since the spawn closes everything else.
    if (::pipe(fds) != 0) return errno;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            const int e = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return e;
        }
    }
    return 0;
}

int spawn(const Spawn& spawn, pid_t& pid) {
    SpawnSetup setup;
    if (!setup.ok()) return ENOMEM;
    int rc = stream(setup.actions, spawn.stdin_fd, STDIN_FILENO);
    rc = rc ? rc : stream(setup.actions, spawn.stdout_fd, STDOUT_FILENO);
    rc = rc ? rc : stream(setup.actions, spawn.stderr_fd, STDERR_FILENO);
    if (spawn.cwd != nullptr) {
        rc = rc ? rc : ::posix_spawn_file_actions_addchdir_np(&setup.actions, spawn.cwd);
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                        POSIX_SPAWN_CLOEXEC_DEFAULT;
    rc = rc ? rc : ::posix_spawnattr_setpgroup(&setup.attr, 0);
    rc = rc ? rc : ::posix_spawnattr_setsigmask(&setup.attr, &empty);
    rc = rc ? rc : ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    rc = rc ? rc : ::posix_spawnattr_setflags(&setup.attr, flags);
    if (rc != 0) return rc;
    return ::posix_spawn(&pid, spawn.file, &setup.actions, &setup.attr, spawn.argv, spawn.envp);
}

}  // namespace palvo_core::runner::os
