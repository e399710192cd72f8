// Process facts from /proc, and a socket peer's user id through SO_PEERCRED.
#include <sys/socket.h>

#include <fstream>
#include <iterator>

#include "webview/process.hpp"
#include "webview/single_instance.hpp"

namespace webview {

// Asks the kernel for both facts, splitting the command line at its NUL bytes and reading the
// peer's id from the connected socket. If the command line cannot be read, the list is empty.
std::vector<std::string> process::own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        // Text without a final NUL still yields its last argument, as `substr` clamps the length.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

std::optional<uid_t> single_instance::peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

}  // namespace webview
