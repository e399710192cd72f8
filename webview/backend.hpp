// The seam between the window-less core and a windowing system: one engine
// base whose *_impl hooks each backend (GTK, the test host) fills in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/types.hpp"

namespace webview {

struct AppConfig;

enum class ReplyStatus { Ok, Error };

enum class WindowRequest {
    Show,
    Hide,
    Unminimize,
    Minimize,
    Focus,
    Close,
    StartDragging,
    ToggleMaximize,
    Reload  // loads the page the window shows anew, from its address
};

struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    std::string title;
};

// One bridge message for the page of one window.
struct PageMessage {
    std::string window;
    std::string text;
    // A reply: the page generation of the window it answers (BackendHost::page_generation).
    std::optional<std::uint64_t> page = std::nullopt;
};

// Something the core sends towards the pages: an emitted event or the answer
// to a call. `seq` numbers them in the order they were sent.
struct Outgoing {
    enum class Kind { Event, Reply };
    std::uint64_t seq = 0;
    Kind kind = Kind::Event;
    std::string name;    // the event's name, or the command that was answered
    std::string target;  // Event: the window it was sent to, empty for every target; Reply: the
                         // calling window
    std::uint64_t call_id = 0;             // Reply
    ReplyStatus status = ReplyStatus::Ok;  // Reply
    Json value;                            // the payload, the result or the error value
    std::vector<PageMessage> pages;        // what the pages receive, in this order
};

// What the core offers a backend. Called on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // A bridge message from the page of `window`, which shows `page_url`.
    virtual void page_message(std::string_view window, std::string_view page_url,
                              std::string_view text) = 0;
    // The page of `window` began a new document: its listeners are gone, and
    // its page generation goes up.
    virtual void page_reset(std::string_view window) = 0;
    // How many documents the page of `window` began: a reply queued for an
    // earlier one must not reach the page now shown.
    [[nodiscard]] virtual std::uint64_t page_generation(std::string_view window) = 0;
    // A window event; the handler may prevent a close request.
    virtual void window_event(std::string_view window, WindowEvent& event) = 0;
    // An answer of the application's own scheme.
    [[nodiscard]] virtual Result<Asset> asset(std::string_view path) = 0;
    // The body of a large message at `path` (under bridge::kBulkPath) for the
    // page of `window`, which shows `page_url`, asked for by a request whose
    // Origin header is `origin` (empty when it sent none). Given once; nothing
    // for another window, an earlier page, another origin or a taken body.
    [[nodiscard]] virtual std::optional<std::string> take_bulk(std::string_view window,
                                                               std::string_view page_url,
                                                               std::string_view origin,
                                                               std::string_view path) = 0;
    // The script that every page of the application's own scheme gets first.
    [[nodiscard]] virtual const std::string& bridge_script() const = 0;
};

// A windowing system. Every hook except dispatch_impl, deliver_impl,
// is_main_thread_impl, window_state_impl and window_labels_impl (which any
// thread may call) is called on the main thread, the one that calls run_impl.
class Backend {
  public:
    virtual ~Backend() = default;

    // Called once, before any other hook.
    virtual void attach_impl(BackendHost& host, const AppConfig& config) = 0;
    // Runs the event loop until quit_impl; calls `ready` once from inside it.
    virtual void run_impl(std::function<void()> ready) = 0;
    virtual void quit_impl() = 0;
    // Queues work for the main thread; any thread; work runs in the order queued.
    // Work queued after the loop ended is dropped.
    virtual void dispatch_impl(std::function<void()> work) = 0;
    [[nodiscard]] virtual bool is_main_thread_impl() const = 0;

    [[nodiscard]] virtual Result<void> create_window_impl(const WindowSettings& settings) = 0;
    [[nodiscard]] virtual Result<void> window_request_impl(std::string_view label,
                                                           WindowRequest request) = 0;
    // Replaces the window's page with `html`, a document of its own that
    // loads nothing else and runs no script.
    [[nodiscard]] virtual Result<void> show_document_impl(std::string_view label,
                                                          const std::string& html) = 0;
    [[nodiscard]] virtual std::optional<WindowState> window_state_impl(
        std::string_view label) const = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels_impl() const = 0;

    // Any thread, while the core holds its channel lock: queue the page
    // messages in order and return; never call back into the core.
    virtual void deliver_impl(const Outgoing& out) = 0;

    [[nodiscard]] virtual Result<void> create_tray_impl(const TraySettings& tray_settings) = 0;
};

}  // namespace webview
