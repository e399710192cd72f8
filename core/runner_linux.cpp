// Linux steps of starting a child: pipe2 and a close-from file action.
#include "core/runner_os.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace palvo_core::runner::os {

int make_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int close_other_fds(posix_spawn_file_actions_t& actions, short& /*flags*/) {
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace palvo_core::runner::os
