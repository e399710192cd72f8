// Starts system programs (the OS file starts the child) and collects their output through
// polled pipes, with an optional time limit that kills the child's process group.
#include "core/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "core/runner_os.hpp"
#include "core/unicode.hpp"

extern char** environ;

namespace palvo_core::runner {

namespace {

// How long the poll loop sleeps when nothing happens, so that a child whose
// pipes are held open by a program it left behind is still noticed when it ends.
constexpr int kIdleSliceMs = 50;
constexpr std::size_t kChunk = 64 * 1024;

using error::errno_text;

PalvoError cannot_start(const std::string& program, int errnum) {
    return PalvoError::other("could not start " + program + ": " + errno_text(errnum),
                             error::IoError::from_errno(errnum));
}

struct Pipe {
    Fd read;
    Fd write;
};

int open_pipe(Pipe& pipe) {
    int fds[2] = {-1, -1};
    if (const int e = os::make_pipe(fds); e != 0) return e;
    pipe.read = Fd(fds[0]);
    pipe.write = Fd(fds[1]);
    return 0;
}

void set_nonblocking(const Fd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether a variable of ours named `name` stays out of the child's environment.
bool left_out(const Command& command, std::string_view name) {
    return std::any_of(command.unset_prefixes.begin(), command.unset_prefixes.end(),
                       [name](const std::string& prefix) { return name.starts_with(prefix); });
}

// The value of `name` in the child's environment: the command's own entry
// when it sets one, else ours unless the command leaves it out.
std::optional<std::string> child_env_value(const Command& command, std::string_view name) {
    for (auto it = command.env.rbegin(); it != command.env.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    if (left_out(command, name)) return std::nullopt;
    if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    return std::nullopt;
}

// The file to execute, found the way execvp finds it: a name with a "/" is
// taken as it is; a bare name is searched in each PATH entry (an empty entry
// is the current folder). Fails with ENOENT, or EACCES when only
// non-executable candidates exist.
std::expected<std::string, int> resolve_program(const Command& command) {
    const std::string& program = command.program;
    if (program.empty()) return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos) return program;

    const std::string search = child_env_value(command, "PATH").value_or("/bin:/usr/bin");
    bool saw_denied = false;
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        std::string candidate = dir.empty() ? program : dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return dir.empty() ? "./" + program : candidate;
            }
            saw_denied = true;
        } else if (errno == EACCES) {
            saw_denied = true;
        }
        start = end + 1;
    }
    return std::unexpected(saw_denied ? EACCES : ENOENT);
}

// Our environment without the variables the command leaves out, with the
// command's entries set or replaced.
std::expected<std::vector<std::string>, int> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!left_out(command, entry.substr(0, entry.find('=')))) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : command.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) ||
            has_nul(value)) {
            return std::unexpected(EINVAL);
        }
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// What the start needs of a command, built before the child exists: the
// file to execute, the argument vector and the environment.
struct Launch {
    std::string file;
    std::vector<std::string> argv;
    std::vector<std::string> env;

    // Fails with cannot_start: a string with a NUL byte (it would be cut
    // short silently), a program that is not found, a bad variable.
    static std::expected<Launch, PalvoError> of(const Command& command) {
        const std::string& program = command.program;
        bool bad_text = has_nul(program);
        for (const auto& arg : command.args) bad_text = bad_text || has_nul(arg);
        if (command.cwd) bad_text = bad_text || has_nul(command.cwd->native());
        if (bad_text) return std::unexpected(cannot_start(program, EINVAL));
        auto file = resolve_program(command);
        if (!file) return std::unexpected(cannot_start(program, file.error()));
        auto env = child_environment(command);
        if (!env) return std::unexpected(cannot_start(program, env.error()));
        Launch launch{.file = std::move(*file), .argv = {}, .env = std::move(*env)};
        launch.argv.reserve(command.args.size() + 1);
        launch.argv.push_back(program);
        launch.argv.insert(launch.argv.end(), command.args.begin(), command.args.end());
        return launch;
    }
};

void kill_group(pid_t pid) {
    // The child leads its own group; the second call reaches it even if it
    // moved itself to another group or session.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// The process groups of the children `run` waits for, so that they can be
// ended with this process (see end_children).
class LiveChildren {
  public:
    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.insert(pid);
        if (!hooked_) hooked_ = std::atexit([] { end_children(); }) == 0;
    }
    void remove(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
    }
    void kill_all() {
        std::lock_guard lock(mutex_);
        for (const pid_t pid : pids_) kill_group(pid);
    }

  private:
    std::mutex mutex_;
    std::set<pid_t> pids_;
    bool hooked_ = false;
};

LiveChildren& live_children() {
    // Never destroyed: the exit hook may run after static destructors.
    static auto* children = new LiveChildren();
    return *children;
}

// Starts the child of a launch with the given streams; fails with cannot_start.
Result<pid_t> start_child(const std::string& program, Launch& launch, int in, int out, int err,
                          const std::optional<std::filesystem::path>& cwd, os::Lifetime lifetime) {
    std::vector<char*> argv = pointers(launch.argv);
    std::vector<char*> envp = pointers(launch.env);
    const os::Spawn spawn{
        .file = launch.file.c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .stdin_fd = in,
        .stdout_fd = out,
        .stderr_fd = err,
        .cwd = cwd ? cwd->c_str() : nullptr,
        .lifetime = lifetime,
    };
    pid_t pid = -1;
    if (const int rc = os::spawn(spawn, pid); rc != 0) return fail(cannot_start(program, rc));
    return pid;
}

// Keeps a write to a child that stopped reading from raising SIGPIPE in this
// process: the signal is blocked in this thread while the runner lives and a
// SIGPIPE our own write caused is taken off the pending set.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        active_ = ::pthread_sigmask(SIG_BLOCK, &block, &saved_) == 0;
    }
    ~SigpipeBlock() {
        if (active_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void consume_pending() const {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{};
            while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }

  private:
    sigset_t saved_{};
    bool active_ = false;
};

// Reads once and hands what it read to `take`; closes the descriptor at end
// of file or on an error. Returns false when nothing more can be read now.
template <typename Take>
bool read_once(Fd& fd, Take&& take) {
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        fd.reset();
        return false;
    }
}

template <typename Take>
void drain(Fd& fd, Take&& take) {
    while (fd && read_once(fd, take)) {
    }
}

int wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::string Output::text() const {
    const std::string decoded = unicode::lossy_utf8(out);
    return std::string(unicode::trim(decoded));
}

std::string Output::err_text() const {
    const std::string decoded = unicode::lossy_utf8(err);
    return std::string(unicode::trim(decoded));
}

Result<Output> SystemRunner::run(const Command& command) {
    const std::string& program = command.program;
    auto launch = Launch::of(command);
    if (!launch) return fail(launch.error());
    Pipe in;
    Pipe out;
    Pipe err;
    if (command.input) {
        if (const int e = open_pipe(in); e != 0) return fail(cannot_start(program, e));
    }
    if (const int e = open_pipe(out); e != 0) return fail(cannot_start(program, e));
    if (const int e = open_pipe(err); e != 0) return fail(cannot_start(program, e));

    // Blocked before the spawn only in this thread; the child's mask is its own.
    std::optional<SigpipeBlock> sigpipe;
    if (command.input) sigpipe.emplace();

    // Its own process group lets the time limit kill what the child started too.
    auto started =
        start_child(program, *launch, command.input ? in.read.get() : -1, out.write.get(),
                    err.write.get(), command.cwd, os::Lifetime::EndsWithUs);
    if (!started) return fail(started.error());
    const pid_t pid = *started;
    live_children().add(pid);
    struct Forget {
        pid_t pid;
        ~Forget() { live_children().remove(pid); }
    } forget{pid};

    in.read.reset();
    out.write.reset();
    err.write.reset();
    Fd in_w = std::move(in.write);
    Fd out_r = std::move(out.read);
    Fd err_r = std::move(err.read);
    set_nonblocking(out_r);
    set_nonblocking(err_r);
    std::string_view pending =
        command.input ? std::string_view(*command.input) : std::string_view();
    if (in_w) {
        set_nonblocking(in_w);
        if (pending.empty()) in_w.reset();
    }

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (command.timeout) deadline = Clock::now() + *command.timeout;

    std::optional<Clock::time_point> next_tick;
    if (command.tick && command.tick->call) next_tick = Clock::now();

    Output result;
    bool killed = false;
    // Once the sink refuses, the rest of the output is dropped and the child ended below.
    bool refused = false;
    const auto take_out = [&](std::string_view bytes) {
        if (!command.out_sink) {
            result.out.append(bytes);
        } else if (!refused) {
            refused = !command.out_sink(bytes);
        }
    };
    const auto take_err = [&](std::string_view bytes) { result.err.append(bytes); };
    bool reaped = false;
    int status = 0;
    int idle_ms = 1;
    while (!reaped) {
        pollfd fds[3];
        nfds_t count = 0;
        Fd* owners[3] = {};
        auto watch = [&](Fd& fd, short events) {
            if (!fd) return;
            fds[count] = pollfd{fd.get(), events, 0};
            owners[count] = &fd;
            ++count;
        };
        watch(out_r, POLLIN);
        watch(err_r, POLLIN);
        watch(in_w, POLLOUT);

        const bool ticking = next_tick && !killed;
        const bool watching = (deadline || command.cancel) && !killed;
        if (count == 0 && !watching && !ticking) {
            status = wait_blocking(pid);
            reaped = true;
            break;
        }
        int wait_ms = kIdleSliceMs;
        if (count == 0) {
            // Pipes closed but the child still runs under a time limit: check
            // often at first, since it is most likely about to exit.
            wait_ms = idle_ms;
            idle_ms = std::min(idle_ms * 2, kIdleSliceMs);
        }
        if (deadline && !killed) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
        }
        if (ticking) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*next_tick - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
        }

        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno != EINTR) {
            const int e = errno;
            kill_group(pid);
            wait_blocking(pid);
            return fail(PalvoError::other("could not run " + program + ": " + errno_text(e),
                                          error::IoError::from_errno(e)));
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0) continue;
            Fd& fd = *owners[i];
            if (&fd == &out_r) {
                read_once(out_r, take_out);
            } else if (&fd == &err_r) {
                read_once(err_r, take_err);
            } else {
                const std::size_t size = std::min(pending.size(), kChunk);
                const ssize_t n = ::write(in_w.get(), pending.data(), size);
                if (n > 0) {
                    pending.remove_prefix(static_cast<std::size_t>(n));
                    if (pending.empty()) in_w.reset();
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    // The child closed its input: what it did not read is dropped.
                    if (errno == EPIPE && sigpipe) sigpipe->consume_pending();
                    in_w.reset();
                }
            }
        }

        if (deadline && !killed && Clock::now() >= *deadline) {
            kill_group(pid);
            killed = true;
        }
        if (!killed && (refused || (command.cancel && command.cancel->is_cancelled()))) {
            kill_group(pid);
            killed = true;
            result.cancelled = true;
        }
        const bool tick_due = next_tick && !killed && Clock::now() >= *next_tick;
        if (ready == 0 || count == 0 || tick_due) {
            pid_t done = 0;
            while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            reaped = done == pid;
        }
        if (tick_due && !reaped) {
            command.tick->call();
            next_tick = Clock::now() + command.tick->every;
        }
    }
    // The child has ended: what it wrote is in the pipes; a program it left
    // running in the background is not waited for.
    drain(out_r, take_out);
    drain(err_r, take_err);

    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        // A child that ended on its own just before the kill keeps its own end.
        const bool ours = killed && WTERMSIG(status) == SIGKILL;
        result.timed_out = ours && !result.cancelled;
        result.cancelled = ours && result.cancelled;
    }
    return result;
}

Runner& system_runner() {
    static SystemRunner runner;
    return runner;
}

void end_children() { live_children().kill_all(); }

Result<int> start_detached(const Command& command) {
    auto launch = Launch::of(command);
    if (!launch) return fail(launch.error());
    // Its own group keeps a signal meant for ours (a terminal's, say) from reaching it.
    auto started =
        start_child(command.program, *launch, -1, -1, -1, command.cwd, os::Lifetime::Outlives);
    if (!started) return fail(started.error());
    return static_cast<int>(*started);
}

}  // namespace palvo_core::runner
