// The single-instance lock: message format, hand-over between two
// processes, stale, foreign and linked socket files, peers and limits.
#include "webview/single_instance.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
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

// Runs a command and answers its exit status.
int run(std::vector<std::string> argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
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
    bool wait_for(std::size_t n) {
        for (int i = 0; i < 500; ++i) {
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
    EXPECT_EQ(socket_path("app.yub.palvo"), fs::path("/tmp/app_yub_palvo_si.sock"));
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
    for (int i = 0; i < 500; ++i) {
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
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(served.messages().empty());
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
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(served.messages().empty());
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
    ASSERT_TRUE(served.wait_for(1));
    std::this_thread::sleep_for(20ms);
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
    ASSERT_TRUE(served.wait_for(1));
    ::close(slow);
    std::this_thread::sleep_for(20ms);
    const auto messages = served.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], longest);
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

}  // namespace
}  // namespace webview::single_instance
