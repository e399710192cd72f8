// The single-instance lock over a local (Unix-domain) socket: a second launch
// hands its working folder and arguments to the running instance and ends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/app.hpp"

namespace webview::single_instance {

// What a later launch sends: its working folder and its arguments (program first).
struct Launch {
    std::string cwd;
    std::vector<std::string> args;
    friend bool operator==(const Launch&, const Launch&) = default;
};

// The working folder, two NUL bytes, then the arguments joined by single NUL bytes.
[[nodiscard]] std::string encode(const Launch& launch);
// The inverse of encode: split at the first pair of NUL bytes, then at single NUL bytes.
[[nodiscard]] Launch decode(std::string_view message);

// "{dir}/" + the identifier with every "." and "-" replaced by "_" + "_si.sock".
[[nodiscard]] std::filesystem::path socket_path(std::string_view identifier,
                                                const std::filesystem::path& dir);

// Makes `dir` (its parent must exist) with mode 0700 when it is missing, then
// checks that it is a folder (not a link) of user `uid` that no one else may
// write: in any other folder another user could put a socket or a file of
// theirs in ours' place. Fails with an Io error naming the folder and why.
[[nodiscard]] Result<void> prepare_private_folder(const std::filesystem::path& dir, uid_t uid);

struct Limits {
    std::size_t max_message = 64 * 1024;             // a longer message is dropped whole
    std::chrono::milliseconds per_connection{2000};  // reading (or sending) one message
};

enum class HandOver {
    Delivered,        // a running instance of this user took the message
    NobodyListening,  // no socket file, or a stale one (connection refused): become the instance
    Refused,          // the file is not ours, not a socket we may use, or the peer is another user
    Failed,           // any other failure: run without listening
};

// Tries to give `message` to the instance listening at `path`. Never follows a
// link at the path; connects only to a socket file owned by `uid` and sends
// only when the peer's user id is `uid`. Blocks at most limits.per_connection.
[[nodiscard]] HandOver hand_over(const std::filesystem::path& path, std::string_view message,
                                 uid_t uid, const Limits& limits = {});

// A listening socket at a path; the file is removed when the listener goes,
// unless another file (another instance's socket) has taken its place.
class Listener {
  public:
    // Removes a stale file at `path` (never through a link, and only when it
    // is owned by `uid`), then binds and listens with permissions 0600.
    [[nodiscard]] static Result<std::unique_ptr<Listener>> bind(const std::filesystem::path& path,
                                                                uid_t uid, Limits limits = {});
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Accepts connections until stop(): each message from a peer of the same
    // user, read until the peer closes within the limits, goes to `on_message`.
    // When no descriptor is left for a connection it waits (from 10 ms up to
    // a second) before it tries again, rather than spin. Blocks; run it as a task.
    void serve(const std::function<void(std::string)>& on_message);
    // Makes serve return. Any thread.
    void stop();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    Listener(std::filesystem::path path, int fd, int wake_read, int wake_write, uid_t uid,
             Limits limits, const struct stat& bound);
    void handle(int client, const std::function<void(std::string)>& on_message) const;

    std::filesystem::path path_;
    int fd_;
    int wake_read_;
    int wake_write_;
    uid_t uid_;
    Limits limits_;
    struct stat bound_;  // the socket file as bound: only it is removed again
    std::atomic<bool> stopped_{false};
};

// The user id of the peer of a connected local socket; none when the system cannot tell.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

// The plugin: on init hands over to a running instance (and ends the process
// with status 0) or becomes the instance and listens on the runtime; calls
// `on_launch` (on a runtime worker) for each later launch; removes the socket
// at exit. When the folder is not private (prepare_private_folder), the file
// there is not ours, or the socket cannot be bound, it says so once on
// standard error and the process runs without listening.
struct Options {
    // The user's private socket folder (socket_os::user_socket_folder) by default.
    std::filesystem::path dir;
    uid_t uid;    // the user whose instances meet; the effective user by default
    Launch self;  // what this process would send; this process's own by default
    Limits limits;
};

using LaunchHandler = std::function<void(const AppHandle&, const Launch&)>;

[[nodiscard]] Options default_options();
[[nodiscard]] std::unique_ptr<Plugin> plugin(LaunchHandler on_launch,
                                             Options options = default_options());

}  // namespace webview::single_instance
