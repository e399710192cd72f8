// macOS: descriptor flags set right after creation, SO_NOSIGPIPE per socket,
// and the per-user temporary folder.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "webview/socket_os.hpp"

namespace webview::socket_os {

std::filesystem::path user_socket_folder(uid_t uid) {
    // confstr returns the size it needs with the terminating null: 0 is an error, 1 an empty
    // string, and more than 1024 a path cut short in the buffer. These three cases fall through to
    // TMPDIR.
    char buffer[1024];
    const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (size > 1 && size <= sizeof buffer) return std::filesystem::path(buffer);
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    return base / ("palvo-" + std::to_string(uid));
}
namespace {

// Sets close-on-exec (and non-blocking when asked); closes the descriptor on failure.
int configured(int fd, Blocking blocking) {
    // A failed socket() or accept() passes straight through with its errno untouched.
    if (fd < 0) return fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        (blocking == Blocking::No &&
         (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0))) {
        // close() may overwrite errno, so the cause of the failure is kept across it.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int local_socket(Blocking blocking) {
    // configured() has already closed the descriptor if it answers -1, so there is nothing to
    // release here.
    const int fd = configured(::socket(AF_UNIX, SOCK_STREAM, 0), blocking);
    if (fd >= 0) {
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
    return fd;
}

int accept_connection(int listener) {
    const int fd = configured(::accept(listener, nullptr, nullptr), Blocking::No);
    if (fd >= 0) {
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
    return fd;
}

bool wake_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    // configured() closes the end it fails on, which leaves only the other end to close here.
    if (configured(fds[0], Blocking::No) < 0) {
        ::close(fds[1]);
        return false;
    }
    if (configured(fds[1], Blocking::No) < 0) {
        ::close(fds[0]);
        return false;
    }
    return true;
}

ssize_t send_quietly(int fd, const void* data, std::size_t size) {
    // No flag suppresses SIGPIPE here: that rests on the SO_NOSIGPIPE option set by local_socket
    // and accept_connection, so a socket made another way needs the option too.
    return ::send(fd, data, size, 0);
}

}  // namespace webview::socket_os
