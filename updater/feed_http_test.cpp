// The real curl against an HTTP server of this test on 127.0.0.1: a signed
// feed fetched, verified and read; an HTTP error; a server too slow; a file
// name with a space.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/fixture.hpp"
#include "updater/feed.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"
#include "updater/test_keys.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater {
namespace {

using namespace std::chrono_literals;

// A small HTTP/1.1 server on 127.0.0.1 and a port the system picks. It answers
// GET requests from a table of paths; "/slow" is never answered until the
// server stops; anything else is a 404 with a text.
class LoopbackServer {
public:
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
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(path);
        }
        if (path == "/slow") {
            while (!stop_) std::this_thread::sleep_for(20ms);
        } else if (const auto it = files_.find(path); it != files_.end()) {
            respond(client, "200 OK", it->second);
        } else {
            respond(client, "404 Not Found", "There is no " + path + " here.\n");
        }
        ::close(client);
    }

    static void respond(int client, std::string_view status, const std::string& body) {
        const std::string response = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/octet-stream"
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, 0);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    std::map<std::string, std::string> files_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
    std::mutex mutex_;
    std::vector<std::string> requested_;
};

const std::string kManifest =
    "{\r\n  \"schema\": 1,\r\n  \"version\": \"0.2.0\",\r\n  \"date\": \"2026-12-01\",\r\n  \"notes\": \"Faster\","
    "\r\n  \"artifacts\": {\"macos\": {\"file\": \"Palvo 0.2.0.dmg\", \"sha256\": "
    "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\", \"size\": 3}}\r\n}\r\n";

TEST(FeedOverHttp, ASignedFeedIsFetchedVerifiedAndRead) {
    palvo_testing::TempHome home;
    const testing_keys::KeyPair keys;
    LoopbackServer server({{"/feed/palvo-update.json", kManifest},
                           {"/feed/palvo-update.sig", keys.sign_base64(kManifest) + "\n"},
                           {"/feed/Palvo%200.2.0.dmg", "abc"}});
    const transfer::Transfers transfers;
    const std::string manifest_url = server.url("/feed/palvo-update.json");

    const auto text = transfers.fetch_text(manifest_url);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, kManifest);
    const auto signature = transfers.fetch_text(server.url("/feed/palvo-update.sig"));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature::verify_manifest_with(keys.public_hex(), *text, *signature), true);
    const auto manifest = manifest::parse_manifest(*text);
    ASSERT_TRUE(manifest) << manifest.error();

    // The file name with a space reaches the server encoded.
    const auto& file = manifest->artifacts.at("macos").file;
    const auto target = home.tmp_dir() / "Palvo Updates" / file;
    ASSERT_TRUE(transfers.download(feed::raw_asset_url_for(manifest_url, file), target, 600s, [] {}));
    EXPECT_EQ(transfer::sha256_of(target), manifest->artifacts.at("macos").sha256);
    EXPECT_EQ(server.requested().back(), "/feed/Palvo%200.2.0.dmg");
}

TEST(FeedOverHttp, AnHttpErrorIsCurlsOwnLine) {
    palvo_testing::TempHome home;
    LoopbackServer server({});
    EXPECT_EQ(transfer::Transfers().fetch_text(server.url("/feed/palvo-update.sig")),
              std::unexpected(std::string("curl: (22) The requested URL returned error: 404")));
    // The failed fetch leaves its temporary file (curl wrote nothing into it).
    EXPECT_LE(std::distance(std::filesystem::directory_iterator(home.tmp_dir()), {}), 1);
}

TEST(FeedOverHttp, AServerThatNeverAnswersEndsWithinTheLimit) {
    palvo_testing::TempHome home;
    LoopbackServer server({});
    const auto start = std::chrono::steady_clock::now();
    const auto text = transfer::Transfers(std::filesystem::path(transfer::kCurl), transfer::Watch{.grace = 5s})
                          .fetch_text(server.url("/slow"), 1s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("curl: (28) ")) << text.error();
    EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace palvo_updater
