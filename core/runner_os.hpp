// The one step of running a program that differs between operating systems:
// starting the child, and tying its life to ours.
#pragma once

#include <sys/types.h>

namespace palvo_core::runner::os {

// Whether a child may outlive this process.
enum class Lifetime {
    // Ended when this process ends (on Linux also when it dies abruptly).
    EndsWithUs,
    // Left running: the update hand-off waits for us to end.
    Outlives,
};

// What the child is started with. Descriptors below 0 stand for the null
// device. Every other descriptor is closed in the child, its signal
// dispositions are the defaults and its signal mask is empty, and it leads a
// process group of its own.
struct Spawn {
    const char* file = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    const char* cwd = nullptr;  // none: ours
    Lifetime lifetime = Lifetime::EndsWithUs;
};

// Makes a pipe whose two ends are closed on exec, so that a child started by
// another thread never inherits them. Returns 0 or an errno value.
[[nodiscard]] int make_pipe(int fds[2]);

// Starts the child; stores its process id in `pid`. A child that ends with
// us gets the kernel's parent-death signal where there is one (Linux); the
// process group kill at exit covers the rest. Returns 0 or an errno value
// (also when the program could not be executed).
[[nodiscard]] int spawn(const Spawn& spawn, pid_t& pid);

}  // namespace palvo_core::runner::os
