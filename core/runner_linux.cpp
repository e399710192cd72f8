// Linux steps of starting a child: pipe2 and a close-from file action.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/runner_os.hpp"

namespace palvo_core::runner::os {

int make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int close_other_fds(posix_spawn_file_actions_t& actions, short& /*flags*/) {
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace palvo_core::runner::os
