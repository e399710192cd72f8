// Temporary homes, file trees, fake scripts, a recording runner and an
// unprivileged child for the tests of every component.
#include "testing/fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/runner_os.hpp"

namespace palvo_testing {

namespace {

using palvo_core::PalvoError;
using palvo_core::runner::Command;
using palvo_core::runner::Output;

// The order must match `values` in the TempHome constructor, which pairs the two arrays by index;
// a name added here needs its folder added at the same place there.
constexpr const char* kEnvNames[] = {"HOME", "PALVO_CONFIG_DIR", "PALVO_STATE_DIR", "TMPDIR"};

// The error number comes in as an argument because building the message, or a close() before the
// call, may change errno.
[[noreturn]] void fail_at(const std::string& what, const path& p, int errnum) {
    throw std::runtime_error(what + " " + p.string() + ": " +
                             palvo_core::error::errno_text(errnum));
}

// Copies the value, since a later setenv may invalidate the pointer getenv returned. None means
// unset, which stays distinct from set but empty.
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Parents that already exist are no error, and a bare name without a parent is left alone.
void make_parents(const path& p) {
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) fail_at("cannot create the parents of", p, ec.value());
}

// Writes exactly these bytes, replacing the file; never follows a link at `p`.
void write_bytes(const path& p, std::string_view bytes, mode_t mode) {
    // O_NOFOLLOW makes the open fail when `p` itself is a link; links among its parents are still
    // followed. `mode` counts only when the file is created, and the umask reduces it.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) fail_at("cannot create", p, errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, otherwise the loop could spin for ever.
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            fail_at("cannot write", p, e);
        }
        // write() may take fewer bytes than asked: if 4 of 10 are taken, the next round starts at
        // the fifth.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) fail_at("cannot close", p, errno);
}

// Gives every real folder of the tree owner access, so that remove_all can
// list it; links are never followed.
void open_up(const path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
    // The folder is listed only after its chmod, because without owner access the listing would
    // fail. Errors just end the loop, as this runs from a destructor.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        open_up(it->path());
    }
}

}  // namespace

// The folders are made before any variable is changed, so a failure while making them leaves the
// environment as it was.
TempHome::TempHome() {
    std::string base = get_env("TMPDIR").value_or("");
    if (base.empty()) base = "/tmp";
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real name.
    std::string pattern = (path(base) / "palvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail_at("cannot create a folder under", base, errno);
    std::error_code ec;
    // The canonical form lets tests compare paths that the code under test
    // resolves itself (a TMPDIR behind a link, for instance).
    root_ = std::filesystem::canonical(pattern, ec);
    if (ec) root_ = pattern;
    // Open to others, so that a child running as nobody can reach what a test
    // makes inside it.
    ::chmod(root_.c_str(), 0755);
    for (const path& p : {home(), config_dir(), state_dir(), tmp_dir()}) {
        if (::mkdir(p.c_str(), 0755) != 0) fail_at("cannot create", p, errno);
    }
    const path values[] = {home(), config_dir(), state_dir(), tmp_dir()};
    for (std::size_t i = 0; i < std::size(kEnvNames); ++i) {
        // Saved before it is overwritten. With nested homes the inner one saves the outer one's
        // values, so they must end in reverse order.
        saved_env_[kEnvNames[i]] = get_env(kEnvNames[i]);
        ::setenv(kEnvNames[i], values[i].c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_env_) restore_env(name.c_str(), value);
    // Must come before remove_all, which cannot empty folders that a test has made unreadable.
    open_up(root_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

path TempHome::resolve(const path& rel) const { return rel.is_absolute() ? rel : home() / rel; }

path TempHome::file(const path& rel, std::uintmax_t size) {
    const path p = resolve(rel);
    make_parents(p);
    // Written, not seeked over: a sparse file would make allocated sizes lie.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail_at("cannot create", p, errno);
    const std::string block(64 * 1024, 'x');
    // A size of 150000 is written as 65536, 65536 and 18928 bytes; a size of 0 skips the loop and
    // leaves an empty file.
    std::uintmax_t left = size;
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        const ssize_t n = ::write(fd, block.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            fail_at("cannot write", p, e);
        }
        left -= static_cast<std::uintmax_t>(n);
    }
    if (::close(fd) != 0) fail_at("cannot close", p, errno);
    return p;
}

path TempHome::text_file(const path& rel, std::string_view content) {
    const path p = resolve(rel);
    make_parents(p);
    write_bytes(p, content, 0644);
    return p;
}

path TempHome::dir(const path& rel) {
    const path p = resolve(rel);
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec) fail_at("cannot create", p, ec.value());
    return p;
}

// Fails if something already stands at `rel`. The system resolves a relative `target` from the
// link's own folder, not from home(), and the target need not exist.
path TempHome::link(const path& rel, const path& target) {
    const path p = resolve(rel);
    make_parents(p);
    if (::symlink(target.c_str(), p.c_str()) != 0) fail_at("cannot create the link", p, errno);
    return p;
}

// Age a folder after filling it, since adding or removing entries sets its modification time anew.
void TempHome::age(const path& p, double days) {
    const path target = resolve(p);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Goes through floating-point seconds so that parts of a day work: 0.5 days is 43200 seconds.
    const auto ago = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(days * 86400.0));
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>(now) - ago;
    // Rounded down, not towards zero, so that the nanoseconds left over are never negative, even
    // before 1970: -1.5 s becomes -2 s plus 500000000 ns.
    const auto secs = std::chrono::floor<std::chrono::seconds>(when);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>((when - secs).count());
    const timespec times[2] = {ts, ts};
    if (::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        fail_at("cannot set the times of", target, errno);
    }
}

PathPrepend::PathPrepend(const path& dir) : saved_(get_env("PATH")) {
    // Without a PATH, programs are found in the default folders; keep them.
    const std::string rest = saved_.value_or("/usr/bin:/bin");
    // An empty PATH gets no colon after `dir`, because an empty element would mean the current
    // folder.
    const std::string value = rest.empty() ? dir.string() : dir.string() + ":" + rest;
    ::setenv("PATH", value.c_str(), 1);
}

// If PATH was unset before, it is removed again; the default folders used in the constructor are
// not kept.
PathPrepend::~PathPrepend() { restore_env("PATH", saved_); }

EnvOverride::EnvOverride(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(get_env(name_.c_str())) {
    // Here restore_env applies the new value; `saved_` has already taken the old one.
    restore_env(name_.c_str(), value);
}

EnvOverride::~EnvOverride() { restore_env(name_.c_str(), saved_); }

std::string read_text(const path& p) {
    auto text = palvo_core::atomic_file::read(p);
    return text ? std::move(*text) : std::string();
}

bool present(const path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

path write_script(const path& dir, std::string_view name, std::string_view body) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fail_at("cannot create", dir, ec.value());
    const path p = dir / name;
    std::string text = "#!/bin/sh\n";
    text += body;
    if (!text.ends_with('\n')) text += '\n';
    write_bytes(p, text, 0755);
    // The umask may have removed bits at creation, and a file that already existed kept its old
    // mode.
    if (::chmod(p.c_str(), 0755) != 0) fail_at("cannot make executable", p, errno);
    return p;
}

void FakeRunner::on(std::string program, std::string out, int exit_code) {
    on(std::move(program), [out = std::move(out), exit_code](const Command&) -> Reply {
        Output output;
        output.exit_code = exit_code;
        output.out = out;
        return output;
    });
}

// A second reply for the same program replaces the first.
void FakeRunner::on(std::string program, std::function<Reply(const Command&)> reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(program)] = std::move(reply);
}

FakeRunner::Reply FakeRunner::run(const Command& command) {
    std::function<Reply(const Command&)> reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so calls() also lists programs that then fail to start.
        commands_.push_back(command);
        auto it = replies_.find(command.program);
        // The full path wins, then the file name: "/usr/bin/git" also finds a reply for "git", but
        // a plain "git" does not find one for "/usr/bin/git".
        if (it == replies_.end() && command.program.find('/') != std::string::npos) {
            it = replies_.find(path(command.program).filename().string());
        }
        // Copied, so that the reply stays valid after the lock is released even if on() replaces
        // it.
        if (it != replies_.end()) reply = it->second;
    }
    // Called outside the lock: a reply may run further commands.
    if (!reply) {
        return palvo_core::fail(PalvoError::other("could not start " + command.program + ": " +
                                                  palvo_core::error::errno_text(ENOENT)));
    }
    return reply(command);
}

// Arguments are joined without quoting, so "a b" and "a", "b" look the same; commands() keeps them
// apart.
std::vector<std::string> FakeRunner::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(commands_.size());
    for (const Command& c : commands_) {
        std::string line = c.program;
        for (const std::string& arg : c.args) line += " " + arg;
        result.push_back(std::move(line));
    }
    return result;
}

std::vector<Command> FakeRunner::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// The body works on a copy of the test's memory, so variables it changes and test failures it
// records do not reach the parent; only its result does. Exit codes keep 8 bits, so 256 would come
// back as 0.
int run_as_nobody(const std::function<int()>& body) {
    // The child tells through this pipe that the body did not run to its end
    // (no change of user, or an exception), so that no exit code is mistaken
    // for the body's own.
    int fds[2] = {-1, -1};
    if (palvo_core::runner::os::make_pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const char failed = 1;
        int code = 0;
        // The user id goes last, because changing the groups needs the rights that setuid gives
        // up.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            [[maybe_unused]] const auto n = ::write(fds[1], &failed, 1);
            ::_exit(127);
        }
        // An exception must not leave this block, or the child would carry on running the parent's
        // test code.
        try {
            code = body();
        } catch (...) {
            [[maybe_unused]] const auto n = ::write(fds[1], &failed, 1);
            ::_exit(127);
        }
        // _exit: the child must not run the test program's exit handlers.
        ::_exit(code);
    }
    ::close(fds[1]);
    char marker = 0;
    ssize_t n = 0;
    // Returns 0 once the child's end of the pipe is closed without a marker, or 1 if the marker
    // came. The parent had to close its own write end first, or this read would never see the end.
    while ((n = ::read(fds[0], &marker, 1)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A body that returns 127 yields 127, while a failed setuid exits with 127 too but has sent
    // the marker and yields -1.
    if (n > 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace palvo_testing
