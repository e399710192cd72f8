// The application's shared core behind App, AppHandle and the backends.
// Internal to the framework.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <typeindex>

#include "webview/app.hpp"
#include "webview/bridge.hpp"

namespace webview::detail {

struct ResponderState {
    std::weak_ptr<Core> core;
    std::string window;
    std::uint64_t call_id = 0;
    std::uint64_t page = 0;  // the window's page generation when the call came
    std::string command;
    std::atomic<bool> answered{false};

    bool answer(ReplyStatus status, Json value);
    ~ResponderState();
};

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
  public:
    Core(AppConfig config, std::unique_ptr<Backend> backend);
    ~Core() override;

    // BackendHost
    void page_message(std::string_view window, std::string_view page_url,
                      std::string_view text) override;
    void page_reset(std::string_view window) override;
    [[nodiscard]] std::uint64_t page_generation(std::string_view window) override;
    void window_event(std::string_view window, WindowEvent& event) override;
    [[nodiscard]] Result<Asset> asset(std::string_view path) override;
    [[nodiscard]] std::optional<std::string> take_bulk(std::string_view window,
                                                       std::string_view page_url,
                                                       std::string_view origin,
                                                       std::string_view path) override;
    [[nodiscard]] const std::string& bridge_script() const override { return bridge_; }

    [[nodiscard]] ContentOrigin origin_of(std::string_view page_url) const;
    [[nodiscard]] bool command_window(std::string_view window) const;

    // Sends a reply to the page of `window`; dropped when that window has
    // loaded a new page since the call came (`page` is older than its
    // generation), whose own calls may reuse the call id.
    void post_reply(const std::string& window, std::uint64_t page, std::uint64_t call_id,
                    const std::string& command, ReplyStatus status, Json value);
    Result<void> emit(std::string_view target, std::string_view event, Json payload);
    std::uint64_t listen(std::string event, std::function<void(const EventMessage&)> handler);
    void unlisten(std::uint64_t id);

    // Queues work for the main thread; dropped after shutdown.
    void dispatch(std::function<void()> work);
    [[nodiscard]] bool on_main_thread();
    [[nodiscard]] Result<void> window_request(const std::string& label, WindowRequest request);
    [[nodiscard]] Result<void> show_document(const std::string& label, std::string html);

    void request_exit(std::optional<int> code);  // any thread
    void raise_reopen();                         // any thread
    int run();
    void shutdown();

    AppConfig config;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::size_t initialised_plugins = 0;
    std::map<std::type_index, std::shared_ptr<void>> states;
    InvokeHandler invoke_handler;
    WindowEventHandler window_handler;
    SetupHook setup;
    RunEventHandler run_handler;
    std::map<std::string, std::function<void(const Invocation&)>, std::less<>> operations;
    std::vector<std::string> known_operations;
    std::optional<int> ended_code;

  private:
    void register_builtin_operations();
    void on_ready();
    void raise(RunEvent& event);
    void exit_now(int code);
    void run_exit_hooks();
    Responder make_responder(std::string window, std::uint64_t id, std::string command);
    AppHandle handle() { return AppHandle(shared_from_this()); }

    // The page text of a message for `window` at generation `page`: the
    // message itself, or the notice of its body kept in bulk_ when it is large
    // (of its parts when it is very large).
    std::string page_text(const std::string& window, std::uint64_t page, std::string message,
                          std::optional<std::uint64_t> call_id);

    std::string bridge_;
    bridge::BulkStore bulk_;

    std::mutex channel_mutex_;  // taken before listeners_mutex_, never after
    std::uint64_t seq_ = 0;
    bool closed_ = false;

    std::mutex listeners_mutex_;
    std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>>
        page_listeners_;  // window -> id -> event
    std::map<std::uint64_t, std::pair<std::string, std::function<void(const EventMessage&)>>>
        native_listeners_;
    std::map<std::string, std::uint64_t, std::less<>> page_generations_;  // raised by page_reset
    std::uint64_t next_native_ = 1;

    std::mutex backend_mutex_;
    bool backend_closed_ = false;

    enum class Loop { NotStarted, Running, Ended };
    std::atomic<Loop> loop_{Loop::NotStarted};
    std::optional<int> exit_code_;
    bool exit_hooks_ran_ = false;
    bool exiting_ = false;
    std::mutex lifecycle_mutex_;
    std::optional<int> early_exit_;
};

}  // namespace webview::detail
