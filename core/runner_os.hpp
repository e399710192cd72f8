// The few steps of starting a child process that differ between operating systems.
#pragma once

#include <spawn.h>

namespace palvo_core::runner::os {

// Makes a pipe whose two ends are closed on exec, so that a child started by
// another thread never inherits them. Returns 0 or an errno value.
[[nodiscard]] int make_pipe(int fds[2]);

// Arranges that the child starts with no descriptor open above 2, whatever
// the rest of the process opened without close-on-exec. Returns 0 or an errno value.
[[nodiscard]] int close_other_fds(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace palvo_core::runner::os
