// The few socket calls whose best form differs between Linux and macOS: each
// descriptor is made close-on-exec, and sending never raises SIGPIPE.
// Internal to the framework; one file per OS implements it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace webview::socket_os {

enum class Blocking { Yes, No };

// A new local (Unix-domain) stream socket, close-on-exec; -1 with errno set.
[[nodiscard]] int local_socket(Blocking blocking);
// Accepts one connection of a listening socket as a close-on-exec,
// non-blocking descriptor; -1 with errno set.
[[nodiscard]] int accept_connection(int listener);
// A close-on-exec, non-blocking pipe; false with errno set.
[[nodiscard]] bool wake_pipe(int fds[2]);
// send(2) that reports a closed peer as EPIPE instead of raising SIGPIPE.
[[nodiscard]] ssize_t send_quietly(int fd, const void* data, std::size_t size);

}  // namespace webview::socket_os
