// A window-less host for tests: runs an application's event loop on a thread
// of its own over a fake backend, lets a test call commands as a page would,
// and records every event and reply with its sequence number.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webview/app.hpp"

namespace webview::testing {

// A window of the fake backend.
struct FakeWindow {
    WindowSettings settings;
    WindowState state;
    std::vector<WindowRequest> requests;  // every request made of it, in order
    std::vector<std::string> documents;   // every document shown in it (show_document), in order
};

// The backend behind TestHost: a queue for a main thread, windows as records,
// the tray as its settings. Everything is in memory.
class FakeBackend final : public Backend {
  public:
    void attach_impl(BackendHost& host, const AppConfig& config) override;
    void run_impl(std::function<void()> ready) override;
    void quit_impl() override;
    void dispatch_impl(std::function<void()> work) override;
    [[nodiscard]] bool is_main_thread_impl() const override;
    [[nodiscard]] Result<void> create_window_impl(const WindowSettings& settings) override;
    [[nodiscard]] Result<void> window_request_impl(std::string_view label,
                                                   WindowRequest request) override;
    [[nodiscard]] Result<void> show_document_impl(std::string_view label,
                                                  const std::string& html) override;
    [[nodiscard]] std::optional<WindowState> window_state_impl(
        std::string_view label) const override;
    [[nodiscard]] std::vector<std::string> window_labels_impl() const override;
    void deliver_impl(const Outgoing& out) override;
    [[nodiscard]] Result<void> create_tray_impl(const TraySettings& tray_settings) override;

    // Ends the loop without an exit request (test teardown).
    void force_quit();
    // The user's close button: a close request, then the window goes unless
    // the handler prevented it. Main thread. Answers whether it was prevented.
    bool user_close(const std::string& label);

    BackendHost* host = nullptr;
    std::string scheme;

    mutable std::mutex mutex;  // guards everything below and the queue
    std::condition_variable changed;
    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<std::string> window_order;
    std::vector<Outgoing> records;
    std::optional<TraySettings> tray;
    bool ready_done = false;
    bool loop_ended = false;

  private:
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::thread::id main_thread_;
};

// Where a test's call comes from.
struct CallFrom {
    std::string window = "main";
    std::string page_url;  // empty: the application's own page, "{scheme}://localhost/index.html"
};

// One reply as the page received it.
struct Reply {
    std::uint64_t seq = 0;
    bool ok = false;
    Json value;  // the result, or the error value
};

class TestHost {
  public:
    // Builds the application on a FakeBackend, runs its loop on a thread of
    // its own, and returns once the windows exist and setup has run (or the
    // loop ended). Fails with the build's error.
    [[nodiscard]] static Result<std::unique_ptr<TestHost>> start(AppBuilder builder,
                                                                 AppConfig config);
    // Ends the loop if it still runs, then destroys the application (which
    // waits for its tasks).
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    [[nodiscard]] AppHandle app() const { return *handle_; }
    [[nodiscard]] FakeBackend& backend() { return *backend_; }

    // Sends a call to the application as the page of `from.window` would and
    // answers its call id; the reply arrives as a record.
    std::uint64_t invoke(std::string command, Json args = Json::object(), CallFrom from = {});
    // Sends the text of a bridge message as it is, as the page of `from.window` would.
    void post_message(std::string text, CallFrom from = {});
    // Waits for the reply to call `id` of `window`.
    [[nodiscard]] std::optional<Reply> wait_reply(
        std::uint64_t id, std::string_view window = "main",
        std::chrono::milliseconds timeout = std::chrono::seconds{10});
    // invoke + wait_reply: the result, or the error value ("timed out" when no reply came).
    [[nodiscard]] std::expected<Json, Json> call(
        std::string command, Json args = Json::object(), CallFrom from = {},
        std::chrono::milliseconds timeout = std::chrono::seconds{10});
    // Subscribes the page of `window` to `event` through the bridge's listen
    // operation and waits until it stands; answers the listener's id.
    std::uint64_t page_listen(std::string event, std::string window = "main");

    // Everything sent towards the pages so far (events and replies), by sequence number.
    [[nodiscard]] std::vector<Outgoing> records() const;
    // The events of that name, in order.
    [[nodiscard]] std::vector<Outgoing> events(std::string_view name) const;
    // The bridge messages the page of `window` received, parsed, in order (a
    // large message as its notice, {"bulk": path, "id"?}, with "parts" and
    // "at" when it comes in parts).
    [[nodiscard]] std::vector<Json> page_messages(std::string_view window = "main") const;
    // Takes the body of a large message as the page of `from.window` does: a
    // request for `path` of our scheme with that Origin header (empty: none,
    // as a same-origin fetch sends). The body, or nothing when refused.
    [[nodiscard]] std::optional<std::string> take_bulk(std::string path, CallFrom from = {},
                                                       std::string origin = {});
    // What the page of `window` has received so far as its bridge hands it
    // on: page_messages with each notice replaced by its body (or its parts
    // put together), taken now (each body can be taken once; a notice with a
    // refused body or part stays a notice).
    [[nodiscard]] std::vector<Json> received(std::string_view window = "main");
    // Waits until `done` holds for the records.
    bool wait_until(const std::function<bool(const std::vector<Outgoing>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds{10});

    // Runs `work` on the loop thread and waits for it; false when the loop has ended.
    bool on_loop(std::function<void()> work,
                 std::chrono::milliseconds timeout = std::chrono::seconds{10});
    // The user closes the window: answers whether the close was prevented.
    bool user_close(const std::string& label);
    // Activates a tray menu item, as a click does.
    void activate_menu(const std::string& id);
    // The page of `window` loads anew, as a reload does: its listeners and
    // its pending calls are gone. Waits until the loop has handled it.
    void reload(const std::string& window = "main");
    // The process of the page of `window` ends, as a crash or a kill does:
    // the window event PageEnded. Waits until the loop has handled it.
    void end_page(const std::string& window = "main");
    // Raises the reopen run event and waits until the loop has handled it.
    void reopen();

    [[nodiscard]] std::optional<FakeWindow> window(std::string_view label) const;
    [[nodiscard]] std::optional<TraySettings> tray() const;
    // The exit code once the loop has ended.
    [[nodiscard]] std::optional<int> wait_exit(
        std::chrono::milliseconds timeout = std::chrono::seconds{10});

  private:
    TestHost() = default;

    std::optional<App> app_;
    std::optional<AppHandle> handle_;
    FakeBackend* backend_ = nullptr;
    std::string own_page_;
    std::thread loop_;
    std::atomic<std::uint64_t> next_call_{1};
    std::atomic<std::uint64_t> next_listener_{1};
    std::mutex exit_mutex_;
    std::optional<int> exit_code_;
};

}  // namespace webview::testing
