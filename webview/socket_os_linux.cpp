// Linux: the flags that set close-on-exec and non-blocking atomically, and MSG_NOSIGNAL.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webview/socket_os.hpp"

namespace webview::socket_os {

int local_socket(Blocking blocking) {
    return ::socket(AF_UNIX,
                    SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0), 0);
}

int accept_connection(int listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool wake_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

ssize_t send_quietly(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace webview::socket_os
