// The few socket calls whose best form differs between Linux and macOS: each
// descriptor is made close-on-exec, sending never raises SIGPIPE, and the
// folder where a user's sockets live.
// Internal to the framework; one file per OS implements it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace webview::socket_os {

enum class Blocking { Yes, No };

// A new local (Unix-domain) stream socket, close-on-exec; -1 with errno set.
[[nodiscard]] int local_socket(Blocking blocking);
// Accepts one connection of a listening socket as a close-on-exec,
// non-blocking descriptor; -1 with errno set.
[[nodiscard]] int accept_connection(int listener);
// A close-on-exec, non-blocking pipe; false with errno set.
[[nodiscard]] bool wake_pipe(int fds[2]);
// The folder for this user's local sockets, which only the user may write:
// on Linux $XDG_RUNTIME_DIR when it is set, else "palvo-{uid}" in the
// temporary folder ($TMPDIR, else /tmp); on macOS the per-user temporary
// folder the system reports (the same "palvo-{uid}" when it reports none).
// Neither made nor checked here.
[[nodiscard]] std::filesystem::path user_socket_folder(uid_t uid);
// send(2) that reports a closed peer as EPIPE instead of raising SIGPIPE.
[[nodiscard]] ssize_t send_quietly(int fd, const void* data, std::size_t size);

}  // namespace webview::socket_os
