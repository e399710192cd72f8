// Test-only pieces shared by the updater's and the command layer's tests: a
// small HTTP server on 127.0.0.1, a curl that never reaches a network, and
// updater seams built from them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixture.hpp"
#include "updater/seams.hpp"

namespace palvo_updater::testing_support {

// A small HTTP/1.1 server on 127.0.0.1 and a port the system picks. It answers
// GET requests from a table of paths, a paced path in pieces with pauses
// between them; "/slow" is never answered until the server stops; an endless
// path streams bytes with no announced length until the client hangs up
// (or kEndlessMost have gone); anything else is a 404 with a text.
class LoopbackServer {
  public:
    // Where an endless stream ends all the same, so that the server stops by itself.
    static constexpr std::uint64_t kEndlessMost = std::uint64_t{256} << 20;

    // How a path's body is sent: `piece` bytes at a time, `pause` after each.
    struct Pace {
        std::size_t piece = 0;
        std::chrono::milliseconds pause{0};
    };

    explicit LoopbackServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
        // A client that hangs up early must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        ::fcntl(listener_, F_SETFD, FD_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(listener_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : handlers_) t.join();
        ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    [[nodiscard]] std::vector<std::string> requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    // Serves `body` at `path` from now on.
    void set_file(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(body);
    }
    void pace(const std::string& path, Pace pace) {
        std::lock_guard lock(mutex_);
        paces_[path] = pace;
    }
    // Streams at `path` without end, `pace.piece` bytes (4 KiB when 0) per pause.
    void endless(const std::string& path, Pace pace) {
        std::lock_guard lock(mutex_);
        endless_[path] = pace;
    }

  private:
    void accept_loop() {
        while (!stop_) {
            pollfd fd{listener_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            ::fcntl(client, F_SETFD, FD_CLOEXEC);
            handlers_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream first_line(request.substr(0, request.find("\r\n")));
        std::string method;
        std::string path;
        first_line >> method >> path;
        std::optional<std::string> body;
        Pace pace;
        std::optional<Pace> stream;
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(path);
            if (const auto it = files_.find(path); it != files_.end()) body = it->second;
            if (const auto it = paces_.find(path); it != paces_.end()) pace = it->second;
            if (const auto it = endless_.find(path); it != endless_.end()) stream = it->second;
        }
        if (stream) {
            const std::string piece(stream->piece == 0 ? 4096 : stream->piece, 'x');
            bool open = send_all(client,
                                 "HTTP/1.1 200 OK\r\nContent-Type: "
                                 "application/octet-stream\r\nConnection: close\r\n\r\n");
            for (std::uint64_t sent = 0; open && !stop_ && sent < kEndlessMost;
                 sent += piece.size()) {
                open = send_all(client, piece);
                if (stream->pause.count() > 0) std::this_thread::sleep_for(stream->pause);
            }
        } else if (path == "/slow") {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds{20});
        } else if (body) {
            respond(client, "200 OK", *body, pace);
        } else {
            respond(client, "404 Not Found", "There is no " + path + " here.\n", {});
        }
        ::close(client);
    }

    void respond(int client, std::string_view status, const std::string& body, Pace pace) const {
        const std::string head = "HTTP/1.1 " + std::string(status) +
                                 "\r\nContent-Type: application/octet-stream"
                                 "\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        if (!send_all(client, head)) return;
        const std::size_t piece = pace.piece == 0 ? body.size() : pace.piece;
        for (std::size_t at = 0; at < body.size() && !stop_; at += piece) {
            if (!send_all(client, std::string_view(body).substr(at, piece))) return;
            if (pace.pause.count() > 0) std::this_thread::sleep_for(pace.pause);
        }
    }

    static bool send_all(int client, std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, 0);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::map<std::string, std::string> files_;
    std::map<std::string, Pace> paces_;
    std::map<std::string, Pace> endless_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
    std::mutex mutex_;
    std::vector<std::string> requested_;
};

// Watches a folder tree from its own thread until stopped and keeps the size
// of the largest regular file seen in it meanwhile: what a transfer put on
// the disk even when it removed it before it returned.
class LargestFileSeen {
  public:
    explicit LargestFileSeen(std::filesystem::path folder) : folder_(std::move(folder)) {
        watcher_ = std::thread([this] { watch(); });
    }
    ~LargestFileSeen() { (void)stop(); }
    LargestFileSeen(const LargestFileSeen&) = delete;
    LargestFileSeen& operator=(const LargestFileSeen&) = delete;

    // Stops watching (after one more look) and answers the largest size seen.
    std::uint64_t stop() {
        if (!stop_.exchange(true)) watcher_.join();
        return largest_;
    }

  private:
    void watch() {
        for (bool last = false; !last;) {
            last = stop_;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    largest_ = std::max(largest_, static_cast<std::uint64_t>(st.st_size));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }

    std::filesystem::path folder_;
    std::atomic<bool> stop_{false};
    std::uint64_t largest_ = 0;
    std::thread watcher_;
};

// A curl in `folder` that reaches no network: it fails as curl does when
// nothing answers.
inline std::filesystem::path unreachable_curl(const std::filesystem::path& folder) {
    return palvo_testing::write_script(
        folder, "curl",
        "echo 'curl: (7) Failed to connect to the feed: Connection refused' >&2\n"
        "exit 7\n");
}

// Seams that keep every step of the updater inside a test: the given curl,
// no release key unless given, and programs that must never be reached
// (a test that expects one to run gives its own).
inline UpdaterSeams offline_seams(const std::filesystem::path& curl, std::string release_key = {}) {
    UpdaterSeams seams{.transfers = transfer::Transfers(
                           curl, transfer::Watch{.grace = std::chrono::seconds{10},
                                                 .poll = std::chrono::milliseconds{20}})};
    seams.release_key = std::move(release_key);
    const std::filesystem::path nowhere = "/nonexistent/palvo-test-program";
    seams.programs = handoff::Programs{.open = nowhere,
                                       .sh = nowhere,
                                       .hdiutil = nowhere,
                                       .ditto = nowhere,
                                       .xattr = nowhere,
                                       .mv = nowhere,
                                       .rm = nowhere};
    seams.executable = [] {
        return std::expected<std::filesystem::path, std::string>("/opt/palvo/bin/palvo");
    };
    return seams;
}

}  // namespace palvo_updater::testing_support
