// The single-instance socket: hand-over by a later launch, and the listener
// of the running instance.
#include "webview/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "webview/process.hpp"
#include "webview/socket_os.hpp"

namespace webview::single_instance {
namespace {

// Decides at start-up whether this process passes its launch to an instance already listening or
// becomes that instance. The plugin's `init` checks the socket folder first, since ownership
// checks on the socket mean little in a folder others can write; then it tries `hand_over`, and
// only when nobody listens does it `bind` and start `serve` as a task. There each accepted
// connection passes through `handle`, and its complete message is decoded for the launch handler.
// `stop`, called from another thread, reaches the loop through an atomic flag and a wake pipe.
// Sending and reading a message each run against one deadline.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // descriptor that had since been given the same number.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Hands the descriptor to the caller, who must now close it; the -1 left behind makes the
    // destructor do nothing.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Fails on an empty path or one that does not fit. The size must stay below that of `sun_path` so
// that the zeroed buffer keeps a terminating NUL: with the 108 bytes Linux has, the longest path
// accepted is 107 bytes.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return true;
}

// A deadline already past gives 0, because `poll` takes a negative timeout as "wait for ever".
// Fractions are cut off: 1.9 ms left becomes 1.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Writes all of `data` before the deadline.
bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = socket_os::send_quietly(fd, data.data(), data.size());
        if (n < 0) {
            // Nothing was sent, so the loop polls again with the same data; the shrinking timeout
            // bounds these retries.
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // A send may take only part of the data, so the rest goes out in later rounds.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string encode(const Launch& launch) {
    std::string out = launch.cwd;
    out.append(2, '\0');
    for (std::size_t i = 0; i < launch.args.size(); ++i) {
        if (i > 0) out.push_back('\0');
        out += launch.args[i];
    }
    return out;
}

Launch decode(std::string_view message) {
    Launch launch;
    // The length is given explicitly: built from the literal alone, the view would end at the
    // first NUL and be empty, and an empty view is found at position 0.
    const auto split = message.find(std::string_view("\0\0", 2));
    if (split == std::string_view::npos) {
        launch.cwd = std::string(message);
        return launch;
    }
    launch.cwd = std::string(message.substr(0, split));
    std::string_view rest = message.substr(split + 2);
    // Nothing after the separator means no arguments; without this return the loop below would add
    // one empty argument.
    if (rest.empty()) return launch;
    for (;;) {
        const auto nul = rest.find('\0');
        // For "/a\0\0p\0q" the split is at 2 and the rest is "p\0q": the first round takes "p",
        // the second finds no NUL and takes "q" to the end. Ending on a missing NUL rather than on
        // an empty rest keeps an empty last argument.
        launch.args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return launch;
}

Result<void> prepare_private_folder(const std::filesystem::path& dir, uid_t uid) {
    // A folder that already exists is no error here, but it may have been made by anyone, so it
    // goes through the same checks as a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::io("making the socket folder " + dir.string(), errno));
    struct stat st {};
    // `lstat` describes a link itself and not its target, so a link to a good folder still fails
    // the folder test below.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(Error::io("inspecting the socket folder " + dir.string(), errno));
    std::string fault;
    if (!S_ISDIR(st.st_mode)) {
        fault = "is not a folder";
    } else if (st.st_uid != uid) {
        fault = "belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = "may be written by other users";
    }
    if (!fault.empty())
        return fail(Error(ErrorKind::Io, "the socket folder " + dir.string() + " " + fault));
    return {};
}

std::filesystem::path socket_path(std::string_view identifier, const std::filesystem::path& dir) {
    std::string name(identifier);
    for (char& c : name) {
        if (c == '.' || c == '-') c = '_';
    }
    return dir / (name + "_si.sock");
}

HandOver hand_over(const std::filesystem::path& path, std::string_view message, uid_t uid,
                   const Limits& limits) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? HandOver::NobodyListening : HandOver::Failed;
    // Ownership is tested before the file type, so another user's link or plain file is refused,
    // while our own counts as nobody listening.
    if (st.st_uid != uid) return HandOver::Refused;
    // Our own file that is no socket (a link, say) is junk that bind replaces.
    if (!S_ISSOCK(st.st_mode)) return HandOver::NobodyListening;

    sockaddr_un addr{};
    if (!fill_address(path, addr)) return HandOver::Failed;
    // Non-blocking, so that a busy or stuck listener cannot hold this launch in `connect` or in a
    // send beyond the deadline.
    Fd fd(socket_os::local_socket(socket_os::Blocking::No));
    if (fd.get() < 0) return HandOver::Failed;
    const auto deadline = std::chrono::steady_clock::now() + limits.per_connection;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A refused connection is the mark of a socket file whose listener has gone; ENOENT means
        // the file vanished after the `lstat` above.
        if (errno == ECONNREFUSED || errno == ENOENT) return HandOver::NobodyListening;
        if (errno != EINPROGRESS && errno != EAGAIN) return HandOver::Failed;
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return HandOver::Failed;
        // Becoming writable says only that the connection attempt has ended; SO_ERROR tells
        // whether it succeeded.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return HandOver::Failed;
        if (error == ECONNREFUSED) return HandOver::NobodyListening;
        if (error != 0) return HandOver::Failed;
    }
    // The file was ours, but only the peer's credentials say who listens.
    const auto peer = peer_uid(fd.get());
    if (!peer || *peer != uid) return HandOver::Refused;
    if (!write_all(fd.get(), message, deadline)) return HandOver::Failed;
    ::shutdown(fd.get(), SHUT_WR);
    // Delivered means that all bytes were sent, not that the listener has processed them. Closing
    // the write side just before gives the reader the end of file by which it knows the message is
    // complete.
    return HandOver::Delivered;
}

// ---- listener -------------------------------------------------------------

namespace {

// Removes the file at `path` only while it is still the one `bound` describes
// (the same device and inode, a socket of the user): another instance may have
// bound its own socket there since.
void unlink_if_same(const std::filesystem::path& path, const struct stat& bound) {
    struct stat on_disk {};
    if (::lstat(path.c_str(), &on_disk) == 0 && S_ISSOCK(on_disk.st_mode) &&
        on_disk.st_dev == bound.st_dev && on_disk.st_ino == bound.st_ino &&
        on_disk.st_uid == bound.st_uid) {
        ::unlink(path.c_str());
    }
}

}  // namespace

// Takes over the three descriptors, which the destructor closes.
Listener::Listener(std::filesystem::path path, int fd, int wake_read, int wake_write, uid_t uid,
                   Limits limits, const struct stat& bound)
    : path_(std::move(path)),
      fd_(fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      uid_(uid),
      limits_(limits),
      bound_(bound) {}

Result<std::unique_ptr<Listener>> Listener::bind(const std::filesystem::path& path, uid_t uid,
                                                 Limits limits) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (st.st_uid != uid)
            return fail(Error(ErrorKind::Io,
                              "the socket path " + path.string() + " belongs to another user"));
        // `unlink` removes a link itself, never its target. ENOENT is fine: the file went away by
        // itself after the `lstat`.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(Error::io("removing " + path.string(), errno));
    } else if (errno != ENOENT) {
        return fail(Error::io("inspecting " + path.string(), errno));
    }
    sockaddr_un addr{};
    if (!fill_address(path, addr))
        return fail(Error(ErrorKind::Io, "the socket path is too long: " + path.string()));
    Fd fd(socket_os::local_socket(socket_os::Blocking::Yes));
    if (fd.get() < 0) return fail(Error::io("socket", errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(Error::io("binding " + path.string(), errno));
    }
    // The file just made, so that only it is ever removed again (the socket's
    // own fstat describes the socket, not the file).
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) != 0 || !S_ISSOCK(bound.st_mode))
        return fail(Error(ErrorKind::Io, "the socket file " + path.string() + " was replaced"));
    // Peers are checked on accept as well; the mode keeps other users from connecting at all.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
        // Saved first, because the system calls in `unlink_if_same` may overwrite `errno` before
        // the error is built. The file needs removing by hand, since closing the socket does not
        // delete it.
        const int err = errno;
        unlink_if_same(path, bound);
        return fail(Error::io("listening on " + path.string(), err));
    }
    int wake[2];
    if (!socket_os::wake_pipe(wake)) {
        const int err = errno;
        unlink_if_same(path, bound);
        return fail(Error::io("pipe", err));
    }
    // Until here `fd` closes the socket on every early return; `release` passes that duty to the
    // listener.
    return std::unique_ptr<Listener>(
        new Listener(path, fd.release(), wake[0], wake[1], uid, limits, bound));
}

// `serve` must have returned before this runs, since it polls the descriptors closed here. The
// plugin ensures it by giving the serving task its own share of the listener.
Listener::~Listener() {
    stop();
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void Listener::stop() {
    // Only the first call does the work. The flag is set before the byte is written, so a loop
    // woken by the pipe finds it set.
    if (stopped_.exchange(true)) return;
    // `serve` never reads this byte, so the pipe stays readable and a poll begun after `stop`
    // returns at once too.
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
    // Remove the file only while it is still the socket this listener bound.
    unlink_if_same(path_, bound_);
}

// Connections are handled one after another on the calling thread, `on_message` included, so a
// slow handler delays later launches. A `stop` during a connection takes effect once `handle`
// returns.
void Listener::serve(const std::function<void(std::string)>& on_message) {
    // While no descriptor is left, the pending connection keeps the socket
    // readable: without a pause the loop would spin on it.
    constexpr int kFirstPauseMs = 10;
    constexpr int kLongestPauseMs = 1000;
    int pause_ms = 0;
    while (!stopped_.load()) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        // During a pause only the wake pipe is watched: the listening socket would be readable at
        // once and cut the pause short, whereas `stop` must still end it.
        const int ready = pause_ms > 0 ? ::poll(&p[1], 1, pause_ms) : ::poll(p, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0 || stopped_.load()) return;
        if (pause_ms > 0) {
            p[0].revents = POLLIN;  // the pause is over: try again
        }
        if ((p[0].revents & POLLIN) == 0) continue;
        Fd client(socket_os::accept_connection(fd_));
        if (client.get() < 0) {
            const bool out_of_descriptors =
                errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            // Doubles from failure to failure: 0 is raised to 10, then 20, 40 and so on to 640,
            // and 1280 is cut to 1000. Other accept failures bring no pause.
            pause_ms =
                out_of_descriptors ? std::clamp(pause_ms * 2, kFirstPauseMs, kLongestPauseMs) : 0;
            continue;
        }
        pause_ms = 0;
        handle(client.get(), on_message);
    }
}

void Listener::handle(int client, const std::function<void(std::string)>& on_message) const {
    const auto peer = peer_uid(client);
    if (!peer || *peer != uid_) return;
    // One deadline covers the whole message, so a peer that trickles bytes cannot extend its turn
    // and keep others waiting.
    const auto deadline = std::chrono::steady_clock::now() + limits_.per_connection;
    std::string message;
    char buffer[4096];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;  // out of time
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        // Only the peer's end of file completes a message; running out of time or a read error
        // discards what has arrived.
        if (n == 0) break;
        // Tested before appending, so the buffer never grows past the limit. With the default,
        // exactly 65536 bytes pass and one more drops the message.
        if (message.size() + static_cast<std::size_t>(n) > limits_.max_message) return;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    on_message(std::move(message));
}

// ---- plugin ---------------------------------------------------------------

namespace {

class SingleInstancePlugin final : public Plugin {
  public:
    SingleInstancePlugin(LaunchHandler on_launch, Options options)
        : on_launch_(std::move(on_launch)), options_(std::move(options)) {}

    [[nodiscard]] std::string name() const override { return "single-instance"; }

    [[nodiscard]] Result<InitOutcome> init(const AppHandle& app) override {
        // Another user's folder or socket must not decide whether we run;
        // this instance then runs alone and says so.
        if (auto ready = prepare_private_folder(options_.dir, options_.uid); !ready)
            return run_alone(ready.error().message());
        const auto path = socket_path(app.identity().identifier, options_.dir);
        switch (hand_over(path, encode(options_.self), options_.uid, options_.limits)) {
            case HandOver::Delivered:
                // The running instance has the launch now, so this process ends with status 0.
                return InitOutcome::end_with(0);
            case HandOver::Refused:
                return run_alone("the socket " + path.string() +
                                 " belongs to another user or is not a socket of ours");
            case HandOver::Failed:
                return run_alone("the running instance at " + path.string() + " did not answer");
            case HandOver::NobodyListening:
                break;
        }
        auto listener = Listener::bind(path, options_.uid, options_.limits);
        if (!listener) return run_alone(listener.error().message());
        listener_ = std::shared_ptr<Listener>(std::move(*listener));
        // The task holds its own share of the listener and copies of the handler and `app`, so all
        // three outlive `on_exit` if `serve` is still returning.
        app.spawn([listener = listener_, on_launch = on_launch_, app] {
            listener->serve([&](std::string message) {
                // With an empty handler, messages are still received and then discarded, so later
                // launches still end normally.
                if (on_launch) on_launch(app, decode(message));
            });
        });
        return InitOutcome::proceed();
    }

    // `stop` removes the socket file on this thread without waiting for the task; whichever share
    // of the listener goes last closes the descriptors. After `run_alone` there is no listener to
    // stop.
    void on_exit(const AppHandle&) override {
        if (listener_) listener_->stop();
        listener_.reset();
    }

  private:
    // Carries on without listening after saying why, once.
    static Result<InitOutcome> run_alone(const std::string& why) {
        std::cerr << "Palvo runs without its single-instance lock (" << why
                  << "): another launch will open a second window." << std::endl;
        // Proceeding rather than returning an error lets the application start even when the lock
        // cannot be had.
        return InitOutcome::proceed();
    }

    LaunchHandler on_launch_;
    Options options_;
    // Null until `bind` has succeeded in `init`, and again after `on_exit`.
    std::shared_ptr<Listener> listener_;
};

}  // namespace

Options default_options() {
    Options options;
    // `uid` has no default value, so it must be set before use, here by the folder lookup below.
    // The effective user is the one that owns files this process creates, which the ownership
    // checks compare against.
    options.uid = ::geteuid();
    options.dir = socket_os::user_socket_folder(options.uid);
    options.self = Launch{process::lossy_utf8(process::current_dir()), process::own_arguments()};
    return options;
}

std::unique_ptr<Plugin> plugin(LaunchHandler on_launch, Options options) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_launch), std::move(options));
}

}  // namespace webview::single_instance
