// macOS steps of starting a child: a pipe marked close-on-exec, and the spawn
// flag that closes every descriptor the file actions do not name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/runner_os.hpp"

namespace palvo_core::runner::os {

int make_pipe(int fds[2]) {
    // There is no pipe2 here; the short window before FD_CLOEXEC is set is
    // harmless for children we start, since close_other_fds closes everything.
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

int close_other_fds(posix_spawn_file_actions_t& /*actions*/, short& flags) {
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    return 0;
}

}  // namespace palvo_core::runner::os
