// Process facts from the C runtime's argument vector, and a socket peer's
// user id through getpeereid.
#include <crt_externs.h>
#include <unistd.h>

#include "webview/process.hpp"
#include "webview/single_instance.hpp"

namespace webview {

std::vector<std::string> process::own_arguments() {
    std::vector<std::string> args;
    char** argv = *_NSGetArgv();
    const int argc = *_NSGetArgc();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::optional<uid_t> single_instance::peer_uid(int fd) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
}

}  // namespace webview
