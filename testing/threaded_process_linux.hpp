// A process with a second thread, for tests of what the id of a thread that
// is not its process's first may do: on Linux such an id has an entry in
// /proc and kill() takes it, for the whole process.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace palvo_testing {

class ThreadedProcess {
  public:
    // Whose child it is: this test's, or nobody's (its parent ends at once, so
    // it goes to the machine's first process or a subreaper above the test,
    // and no line of parents leads from it to the test).
    enum class Parent : std::uint8_t { ThisTest, Nobody };

    explicit ThreadedProcess(Parent parent) : parent_(parent) {
        std::array<int, 2> said{-1, -1};
        std::array<int, 2> echo{-1, -1};
        if (::pipe2(said.data(), O_CLOEXEC) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, echo.data()) != 0)
            return;
        const pid_t child = ::fork();
        if (child < 0) return;
        if (child == 0) {
            if (parent == Parent::Nobody && ::fork() != 0) ::_exit(0);
            ::close(said[0]);
            ::close(echo[0]);
            run(said[1], echo[1]);
        }
        ::close(said[1]);
        ::close(echo[1]);
        echo_ = echo[0];
        if (parent == Parent::Nobody) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::array<pid_t, 2> ids{-1, -1};
        const bool told = read_all(said[0], ids.data(), sizeof ids);
        ::close(said[0]);
        if (!told) return;
        pid_ = ids[0];
        thread_ = ids[1];
    }

    ~ThreadedProcess() {
        if (pid_ > 1) ::kill(pid_, SIGKILL);
        if (parent_ == Parent::ThisTest && pid_ > 1) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (echo_ >= 0) ::close(echo_);
    }
    ThreadedProcess(const ThreadedProcess&) = delete;
    ThreadedProcess& operator=(const ThreadedProcess&) = delete;

    // Its id, and the id of its second thread; -1 when it could not be made.
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] pid_t thread() const { return thread_; }

    // True while it runs: its first thread echoes a byte. A process that was
    // sent SIGKILL never echoes again, however slowly the machine runs.
    [[nodiscard]] bool echoes() const {
        const char sent = 'x';
        char back = 0;
        return ::send(echo_, &sent, 1, MSG_NOSIGNAL) == 1 && read_all(echo_, &back, 1) &&
               back == sent;
    }

  private:
    static bool read_all(int fd, void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::read(fd, bytes + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The second thread says both ids and waits; the first echoes.
    [[noreturn]] static void run(int said, int echo) {
        static int told_through = -1;
        told_through = said;
        pthread_t second{};
        const auto waiter = [](void*) -> void* {
            const std::array<pid_t, 2> ids{::getpid(), ::gettid()};
            if (::write(told_through, ids.data(), sizeof ids) != sizeof ids) ::_exit(1);
            for (;;) ::pause();
        };
        if (::pthread_create(&second, nullptr, waiter, nullptr) != 0) ::_exit(1);
        for (char c = 0; read_all(echo, &c, 1);) {
            if (::send(echo, &c, 1, MSG_NOSIGNAL) != 1) break;
        }
        ::_exit(0);
    }

    Parent parent_;
    int echo_ = -1;
    pid_t pid_ = -1;
    pid_t thread_ = -1;
};

}  // namespace palvo_testing
