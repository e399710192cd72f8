// Linux: the flags that set close-on-exec and non-blocking atomically,
// MSG_NOSIGNAL, and the runtime folder of the user.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "webview/socket_os.hpp"

namespace webview::socket_os {

// A relative or empty XDG_RUNTIME_DIR or TMPDIR counts as unset, so the result is absolute
// whatever the environment holds. With neither set, uid 1000 gets /tmp/palvo-1000.
std::filesystem::path user_socket_folder(uid_t uid) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    return base / ("palvo-" + std::to_string(uid));
}

int local_socket(Blocking blocking) {
    return ::socket(AF_UNIX,
                    SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0), 0);
}

// On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so both flags are
// asked for here.
int accept_connection(int listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool wake_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

ssize_t send_quietly(int fd, const void* data, std::size_t size) {
    // The flag covers this one call, so the descriptor needs no setup beforehand.
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace webview::socket_os
