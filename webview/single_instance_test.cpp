// The single-instance lock: message format, hand-over between two
// processes, stale, foreign and linked socket files, peers and limits.
#include "webview/single_instance.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "webview/socket_os.hpp"
#include "webview/test_host.hpp"

namespace webview::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "webview-si-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs a command and answers its exit status; what it writes to standard
// error goes to `err` when given.
int run(std::vector<std::string> argv, std::string* err = nullptr) {
    int pipe_fds[2] = {-1, -1};
    if (err != nullptr && ::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (err != nullptr) ::dup2(pipe_fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (err != nullptr) {
        ::close(pipe_fds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            err->append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A listener serving on a thread of its own, collecting what it receives.
class Served {
  public:
    explicit Served(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {
        thread_ = std::thread([this] {
            listener_->serve([this](std::string m) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(m));
            });
        });
    }
    ~Served() {
        listener_->stop();
        thread_.join();
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The minute allowed only keeps a listener that never delivers from
    // hanging the suite.
    bool wait_for(std::size_t n) {
        for (int i = 0; i < 6000; ++i) {
            if (messages().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Sends `text` over a connection of our own to whatever listens at `path`,
// whoever owns the file. The listener takes one connection at a time in the
// order they came, so once this text is received everything sent before it
// has been handled: the test needs no pause to see that nothing else came.
void send_marker(const fs::path& path, std::string_view text = "marker") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// A socket bound at `path` and closed again: the file stays, nobody listens.
void leave_stale_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(SingleInstanceMessage, EncodeAndDecode) {
    const Launch cases[] = {
        {"/home/u", {"/usr/bin/palvo", "--flag", "two words"}},
        {"/", {"/usr/bin/palvo"}},
        {"/x", {"/usr/bin/palvo", "", "last"}},
        {"/x", {}},
    };
    for (const auto& launch : cases) EXPECT_EQ(decode(encode(launch)), launch) << launch.cwd;
    EXPECT_EQ(encode({"/a", {"p", "q"}}), std::string("/a\0\0p\0q", 7));
    EXPECT_EQ(decode("no separator"), (Launch{"no separator", {}}));
    EXPECT_EQ(socket_path("app.yub.palvo", "/tmp"), fs::path("/tmp/app_yub_palvo_si.sock"));
    EXPECT_EQ(socket_path("a-b.c", "/run/x"), fs::path("/run/x/a_b_c_si.sock"));
}

TEST(SingleInstanceHandOver, SecondProcessHandsOverAndEnds) {
    TempDir dir;
    Options options = default_options();
    options.dir = dir.path();
    std::mutex mutex;
    std::vector<Launch> launches;
    AppBuilder builder;
    builder.plugin(plugin(
        [&](const AppHandle&, const Launch& l) {
            std::lock_guard lock(mutex);
            launches.push_back(l);
        },
        options));
    AppConfig config;
    config.identity = {"Probe", "1.0.0", "test.webview-probe"};
    auto host = testing::TestHost::start(std::move(builder), std::move(config));
    ASSERT_TRUE(host);
    const fs::path socket = dir.path() / "test_webview_probe_si.sock";
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(run({WEBVIEW_INSTANCE_PROBE, dir.path().string(), "--open", "two words"}), 0);
    for (int i = 0; i < 6000; ++i) {  // a hang guard, not a measure
        std::lock_guard lock(mutex);
        if (!launches.empty()) break;
        std::this_thread::sleep_for(10ms);
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].cwd, fs::current_path().string());
        EXPECT_THAT(launches[0].args,
                    ::testing::ElementsAre(WEBVIEW_INSTANCE_PROBE, dir.path().string(), "--open",
                                           "two words"));
    }
    host->reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));  // removed at exit
}

TEST(SingleInstanceHandOver, StaleSocketIsReplaced) {
    TempDir dir;
    const fs::path socket = dir.path() / "test_webview_probe_si.sock";
    leave_stale_socket(socket);
    EXPECT_EQ(hand_over(socket, "x", ::geteuid()), HandOver::NobodyListening);
    // The probe becomes the instance (3), listens, and removes its socket when it ends.
    EXPECT_EQ(run({WEBVIEW_INSTANCE_PROBE, dir.path().string()}), 3);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));

    leave_stale_socket(socket);
    auto listener = Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(listener);
    Served served(std::move(*listener));
    EXPECT_EQ(hand_over(socket, "hello", ::geteuid()), HandOver::Delivered);
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_EQ(served.messages()[0], "hello");
}

TEST(SingleInstanceHandOver, ForeignOwnedSocketIsLeftAlone) {
    TempDir dir;
    const fs::path socket = dir.path() / "test_webview_probe_si.sock";
    auto listener = Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(listener);
    Served served(std::move(*listener));
    ASSERT_EQ(::lchown(socket.c_str(), kNobody, kNobody), 0);

    EXPECT_EQ(hand_over(socket, "secret", ::geteuid()), HandOver::Refused);
    // The probe neither talks to it nor removes it: it runs on its own (3).
    EXPECT_EQ(run({WEBVIEW_INSTANCE_PROBE, dir.path().string()}), 3);
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_FALSE(Listener::bind(socket, ::geteuid()));
    send_marker(socket);
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_THAT(served.messages(), ::testing::ElementsAre("marker"));
}

TEST(SingleInstanceHandOver, LinkAtTheSocketPathIsNeverFollowed) {
    TempDir dir;
    const fs::path target = dir.path() / "elsewhere.sock";
    auto listener = Listener::bind(target, ::geteuid());
    ASSERT_TRUE(listener);
    Served served(std::move(*listener));

    const fs::path socket = dir.path() / "app_si.sock";
    fs::create_symlink(target, socket);
    EXPECT_EQ(hand_over(socket, "through the link", ::geteuid()), HandOver::NobodyListening);
    ASSERT_EQ(::lchown(socket.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(hand_over(socket, "through the link", ::geteuid()), HandOver::Refused);
    ASSERT_EQ(::lchown(socket.c_str(), ::geteuid(), ::getegid()), 0);

    // Binding replaces our own link itself, not what it points to.
    auto replacement = Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(replacement);
    EXPECT_FALSE(fs::is_symlink(socket));
    EXPECT_TRUE(fs::is_socket(target));
    send_marker(target);
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_THAT(served.messages(), ::testing::ElementsAre("marker"));
}

TEST(SingleInstanceListener, PeersOfOtherUsersAreDropped) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path socket = dir.path() / "app_si.sock";
    auto listener = Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(listener);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);  // let the other user reach it at all
    Served served(std::move(*listener));

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        const char text[] = "/evil\0\0x";
        // The listener may already have dropped us: no SIGPIPE for that.
        (void)!socket_os::send_quietly(fd, text, sizeof text - 1);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(hand_over(socket, "mine", ::geteuid()), HandOver::Delivered);
    // The peer's connection came first: had it been taken, it would be here too.
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_THAT(served.messages(), ::testing::ElementsAre("mine"));
}

TEST(SingleInstanceListener, OversizedAndSlowMessagesAreDropped) {
    TempDir dir;
    const fs::path socket = dir.path() / "app_si.sock";
    Limits limits;
    limits.per_connection = 300ms;
    auto listener = Listener::bind(socket, ::geteuid(), limits);
    ASSERT_TRUE(listener);
    Served served(std::move(*listener));

    // A peer that sends part of a message and then holds the connection open.
    const int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(slow, "partial", 7), 7);

    const std::string too_long(64 * 1024 + 1, 'x');
    const std::string longest(64 * 1024, 'y');
    (void)hand_over(socket, too_long, ::geteuid());
    EXPECT_EQ(hand_over(socket, longest, ::geteuid()), HandOver::Delivered);
    // Connections are taken in turn: the slow one (out of time) and the
    // oversized one were both dealt with before the longest came through.
    ASSERT_TRUE(served.wait_for(1));
    ::close(slow);
    EXPECT_THAT(served.messages(), ::testing::ElementsAre(longest));
}

// An instance that quits leaves alone the socket another instance bound at
// the same path after its own file went away (a race of two launches, or a
// cleaner of /tmp), and still removes its own.
TEST(SingleInstanceListener, StopRemovesOnlyTheSocketItBound) {
    TempDir dir;
    const auto path = dir.path() / "x_si.sock";
    auto first = Listener::bind(path, ::geteuid());
    ASSERT_TRUE(first);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    auto second = Listener::bind(path, ::geteuid());
    ASSERT_TRUE(second);
    (*first)->stop();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the second instance's socket was removed";
    EXPECT_EQ(hand_over(path, "hello", ::geteuid()), HandOver::Delivered);
    (*second)->stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

// Only a folder of the user's own that nobody else may write holds the
// socket: anywhere else another user could take the path first.
TEST(SingleInstanceFolder, OnlyAPrivateFolderOfTheUserIsUsed) {
    TempDir dir;
    const fs::path made = dir.path() / "palvo-0";
    ASSERT_TRUE(prepare_private_folder(made, ::geteuid()));
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(prepare_private_folder(made, ::geteuid()));  // made before: used again

    fs::create_directory(dir.path() / "open");
    ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0777), 0);
    fs::create_directory(dir.path() / "theirs");
    ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), kNobody, kNobody), 0);
    fs::create_directory_symlink(made, dir.path() / "link");
    std::ofstream(dir.path() / "file").put('x');
    const std::pair<const char*, const char*> refused[] = {
        {"open", "may be written by other users"},
        {"theirs", "belongs to another user"},
        {"link", "is not a folder"},
        {"file", "is not a folder"},
    };
    for (const auto& [name, why] : refused) {
        auto checked = prepare_private_folder(dir.path() / name, ::geteuid());
        ASSERT_FALSE(checked) << name;
        EXPECT_THAT(checked.error().message(), ::testing::HasSubstr(why)) << name;
    }
}

TEST(SingleInstanceFolder, TheDefaultFolderIsTheUsersRuntimeOrAPrivateTemporaryOne) {
    struct Restore {
        std::string name;
        std::optional<std::string> value;
        ~Restore() {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    };
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return Restore{name, value ? std::optional<std::string>(value) : std::nullopt};
    };
    const Restore runtime = saved("XDG_RUNTIME_DIR");
    const Restore tmp = saved("TMPDIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(socket_os::user_socket_folder(1000), fs::path("/run/user/1000"));
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", "/var/tmp/fixture", 1);
    EXPECT_EQ(socket_os::user_socket_folder(1000), fs::path("/var/tmp/fixture/palvo-1000"));
    ::unsetenv("TMPDIR");
    EXPECT_EQ(socket_os::user_socket_folder(0), fs::path("/tmp/palvo-0"));
}

// Another user made the folder first and listens there: the launch neither
// talks to that socket nor touches the folder, and says that it runs alone.
TEST(SingleInstanceHandOver, ASquattedFolderIsReportedAndLeftAlone) {
    TempDir dir;
    const fs::path squatted = dir.path() / "palvo-0";
    ASSERT_EQ(::mkdir(squatted.c_str(), 0755), 0);
    const fs::path socket = squatted / "test_webview_probe_si.sock";
    auto listener = Listener::bind(socket, ::geteuid());
    ASSERT_TRUE(listener);
    Served served(std::move(*listener));
    ASSERT_EQ(::lchown(socket.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(squatted.c_str(), kNobody, kNobody), 0);

    std::string err;
    EXPECT_EQ(run({WEBVIEW_INSTANCE_PROBE, squatted.string()}, &err), 3);
    EXPECT_THAT(err, ::testing::HasSubstr("runs without its single-instance lock"));
    EXPECT_THAT(err, ::testing::HasSubstr(squatted.string() + " belongs to another user"));
    send_marker(socket);
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_THAT(served.messages(), ::testing::ElementsAre("marker"));
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
}

// With every descriptor in use, a waiting connection keeps the socket
// readable: the listener pauses instead of spinning on it.
TEST(SingleInstanceListener, WaitsWhenNoDescriptorIsLeft) {
    TempDir dir;
    const fs::path socket = dir.path() / "app_si.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    int connected[2];
    ASSERT_EQ(::pipe(connected), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto listener = Listener::bind(socket, ::geteuid());
        if (!listener) ::_exit(2);
        std::thread([&] { (*listener)->serve([](std::string) {}); }).detach();
        const rlimit few{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(3);
        while (::dup(STDERR_FILENO) >= 0) {
        }
        (void)!::write(ready[1], "r", 1);
        char peer_in = 0;  // the peer's connection waits from here on
        if (::read(connected[0], &peer_in, 1) != 1) ::_exit(4);
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(500ms);
        ::getrusage(RUSAGE_SELF, &after);
        auto ms = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
                   (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
        };
        ::_exit(ms(after) - ms(before) < 150 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(connected[1], "c", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(peer);
    for (const int fd : {ready[0], ready[1], connected[0], connected[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener spun while it could not accept";
}

}  // namespace
}  // namespace webview::single_instance
