// The application: builder, handle, invocations with their responder,
// events, managed state, plugins and the run loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "webview/acl.hpp"
#include "webview/args.hpp"
#include "webview/backend.hpp"
#include "webview/bridge.hpp"
#include "webview/error.hpp"
#include "webview/runtime.hpp"
#include "webview/types.hpp"

namespace webview {

namespace detail {
class Core;
struct ResponderState;
}  // namespace detail

// Everything about the application that is fixed before it runs.
struct AppConfig {
    Identity identity;
    std::vector<WindowSettings> windows;  // created when the loop is ready, in this order
    std::string scheme = "app";           // pages load from "{scheme}://localhost/"
    AssetResolver assets;
    PermissionList permissions;  // the framework operations pages may call
    std::optional<Image> default_window_icon;
    // Windows whose page may call the application's commands (patterns, "*"
    // matches any run); the page must show the application's own content.
    std::vector<std::string> command_windows{"main"};
    RuntimeOptions runtime;
    // The bounds of the bulk path for large messages (bridge::BulkStore).
    bridge::BulkStore::Limits bulk;
    // Reads the text of a page message. An application passes its strict
    // reader here (refusing repeated keys and deep nesting), so that its pages
    // and its other front ends accept exactly the same requests; a message it
    // refuses is answered with "invalid message: {reason}". Empty: nlohmann's
    // own parser, which keeps the last of repeated keys.
    std::function<std::expected<Json, std::string>(std::string_view)> read_message;
};

class AppHandle;

// A window looked up by label. Requests made off the main thread are queued
// for it and report success at once; on the main thread they run directly.
class WindowHandle {
  public:
    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] Result<void> show() const;
    [[nodiscard]] Result<void> hide() const;
    [[nodiscard]] Result<void> unminimize() const;
    [[nodiscard]] Result<void> minimize() const;
    // Brings the window to the front and gives it the focus.
    [[nodiscard]] Result<void> set_focus() const;
    [[nodiscard]] Result<void> close() const;
    // Loads the window's page anew from the address it shows (its fragment
    // too); the application's own state is untouched.
    [[nodiscard]] Result<void> reload() const;
    // Replaces the window's page with a plain document that runs no script,
    // such as an error page.
    [[nodiscard]] Result<void> show_document(std::string html) const;
    // Any thread; none when the window is gone.
    [[nodiscard]] std::optional<WindowState> state() const;

  private:
    friend class AppHandle;
    friend class detail::Core;
    WindowHandle(std::shared_ptr<detail::Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    [[nodiscard]] Result<void> request(WindowRequest r) const;
    std::shared_ptr<detail::Core> core_;
    std::string label_;
};

// A cheap, copyable handle on the running application, usable from any thread.
class AppHandle {
  public:
    // The managed value of type T, or null when none was registered.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_of(typeid(T)));
    }

    // Sends an event to every listener: the pages that listen to it and the
    // native listeners. Any thread; native listeners run on the calling thread.
    // Fails only when the application has shut down.
    Result<void> emit(std::string_view event, Json payload) const;
    // Sends an event to the listeners of one window's page and to native listeners.
    Result<void> emit_to(std::string_view window, std::string_view event, Json payload) const;
    // A native listener; answers its id.
    std::uint64_t listen(std::string event, std::function<void(const EventMessage&)> handler) const;
    void unlisten(std::uint64_t id) const;

    // The window of that label, or none. Any thread, like the two below.
    [[nodiscard]] std::optional<WindowHandle> window(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;
    [[nodiscard]] bool has_visible_windows() const;

    // Asks the application to exit with `code`: the run-event handler sees
    // ExitRequested (and may prevent it), then plugins see the exit, then the
    // loop ends and App::run returns the code. Any thread.
    void exit(int code) const;
    // Raises the reopen run event, as a platform's Dock click does. Any thread.
    void reopen() const;
    // Queues work for the main thread. Any thread.
    void run_on_main_thread(std::function<void()> work) const;

    [[nodiscard]] Runtime& runtime() const;
    bool spawn(std::function<void()> task) const { return runtime().spawn(std::move(task)); }
    template <class F>
    auto spawn_blocking(F&& work) const {
        return runtime().spawn_blocking(std::forward<F>(work));
    }

    // Makes the tray icon; its menu handler receives every menu event of the
    // application. Main thread.
    [[nodiscard]] Result<void> create_tray(TraySettings tray_settings) const;

    [[nodiscard]] const Identity& identity() const;
    [[nodiscard]] const std::optional<Image>& default_window_icon() const;

  private:
    friend class detail::Core;
    friend class App;
    friend class Invocation;
    friend class WindowHandle;
    friend class AppBuilder;
    explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    [[nodiscard]] std::shared_ptr<void> state_of(std::type_index type) const;
    std::shared_ptr<detail::Core> core_;
};

// Answers one call, once, from any thread. Copies share the call; the first
// answer wins and later ones are dropped. A call that no copy answered is
// rejected with "command {} did not answer" when the last copy goes.
class Responder {
  public:
    // False when the call was answered before.
    bool resolve(Json result) const;
    // Rejects with a message string (what application commands answer).
    bool reject(std::string message) const;
    // Rejects with any JSON error value.
    bool reject_value(Json error) const;
    [[nodiscard]] bool answered() const;

  private:
    friend class detail::Core;
    explicit Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ResponderState> state_;
};

// One call of a page: a command (or framework operation) name, a record of
// arguments, the calling window and the responder. Copyable: a command that
// runs as a task takes a copy along.
class Invocation {
  public:
    [[nodiscard]] const std::string& command() const { return command_; }
    // The arguments as the page sent them: an object, or (for an application
    // command) any other JSON value that is not null, for the handler to
    // refuse; absent or null arguments are an empty object.
    [[nodiscard]] const Json& args() const { return args_; }
    [[nodiscard]] const std::string& window() const { return window_; }
    [[nodiscard]] const Responder& responder() const { return responder_; }
    [[nodiscard]] AppHandle app() const { return AppHandle(core_); }

    // Reads the argument `key` as a T. A missing key (and null) is absent for
    // std::optional<T>; otherwise it fails with "invalid args `{key}` for
    // command `{command}`: command {command} missing required key {key}", and a
    // value that does not fit fails with "invalid args `{key}` for command
    // `{command}`: {reason}".
    template <class T>
    [[nodiscard]] std::expected<T, std::string> arg(std::string_view key) const {
        const auto it = args_.find(key);
        if (it == args_.end()) {
            if constexpr (IsOptional<T>::value) {
                return T{};
            } else {
                return std::unexpected(invalid_args(
                    key, "command " + command_ + " missing required key " + std::string(key)));
            }
        }
        auto value = ArgReader<T>::read(*it);
        if (!value) return std::unexpected(invalid_args(key, value.error()));
        return value;
    }

  private:
    friend class detail::Core;
    Invocation(std::shared_ptr<detail::Core> core, std::string command, Json args,
               std::string window, Responder r)
        : core_(std::move(core)),
          command_(std::move(command)),
          args_(std::move(args)),
          window_(std::move(window)),
          responder_(std::move(r)) {}
    [[nodiscard]] std::string invalid_args(std::string_view key, std::string_view reason) const;

    std::shared_ptr<detail::Core> core_;
    std::string command_;
    Json args_;
    std::string window_;
    Responder responder_;
};

// A framework operation that pages may call (subject to the permission list).
struct Operation {
    std::string name;  // full name, such as "webview:dialog.open"
    std::function<void(const Invocation&)> handler;
};

// What a plugin's initialisation decides.
struct InitOutcome {
    std::optional<int> end_process;  // end the process with this code instead of running
    static InitOutcome proceed() { return {}; }
    static InitOutcome end_with(int code) { return {code}; }
};

// A plugin: initialised in registration order while the application is
// built, told of run events, and told of the exit in registration order.
class Plugin {
  public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    // The framework operations it answers; asked once while building.
    [[nodiscard]] virtual std::vector<Operation> operations() { return {}; }
    // A failure fails the build; end_process stops initialising the rest and
    // makes App::run answer that code without running.
    [[nodiscard]] virtual Result<InitOutcome> init(const AppHandle&) {
        return InitOutcome::proceed();
    }
    virtual void on_run_event(const AppHandle&, const RunEvent&) {}
    virtual void on_exit(const AppHandle&) {}
};

// Answers true when it handled (or started) the command, false for a name it does not know.
using InvokeHandler = std::function<bool(const Invocation&)>;
using WindowEventHandler = std::function<void(const WindowHandle&, WindowEvent&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

class App;

class AppBuilder {
  public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Registers a managed value; a type can be registered once (a second
    // registration makes build fail).
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    AppBuilder& invoke_handler(InvokeHandler handler);
    AppBuilder& on_window_event(WindowEventHandler handler);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_run_event(RunEventHandler handler);

    // Builds the application on `backend` and initialises the plugins in
    // registration order. Fails when a plugin fails to initialise or a state
    // type was registered twice. Does not block.
    [[nodiscard]] Result<App> build(AppConfig config, std::unique_ptr<Backend> backend) &&;

  private:
    AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class App {
  public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    // Runs the plugins' exit hooks if the loop never ran them, waits for every
    // task of the runtime, then drops the windows and the managed state.
    ~App();

    [[nodiscard]] AppHandle handle() const;
    // The code a plugin asked the process to end with while building.
    [[nodiscard]] std::optional<int> ended() const;

    // Runs the event loop on this thread, which becomes the main thread: the
    // windows are created, setup runs, Ready is raised; then events until an
    // exit. Answers the exit code: the one asked for, 0 when the last window
    // closed, 101 when setup failed ("Failed to setup app: " and the error on
    // standard error). Answers ended() at once when set. Blocks; once only.
    int run();

  private:
    friend class AppBuilder;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

// The names of the framework's own operations.
namespace ops {
inline constexpr const char* kListen = "webview:event.listen";
inline constexpr const char* kUnlisten = "webview:event.unlisten";
inline constexpr const char* kEmit = "webview:event.emit";
inline constexpr const char* kEmitTo = "webview:event.emit_to";
inline constexpr const char* kAppName = "webview:app.name";
inline constexpr const char* kAppVersion = "webview:app.version";
inline constexpr const char* kAppIdentifier = "webview:app.identifier";
inline constexpr const char* kStartDragging = "webview:window.start_dragging";
inline constexpr const char* kToggleMaximize = "webview:window.toggle_maximize";
inline constexpr const char* kWindowShow = "webview:window.show";
inline constexpr const char* kWindowHide = "webview:window.hide";
inline constexpr const char* kWindowClose = "webview:window.close";
inline constexpr const char* kWindowMinimize = "webview:window.minimize";
inline constexpr const char* kWindowUnminimize = "webview:window.unminimize";
inline constexpr const char* kWindowSetFocus = "webview:window.set_focus";
inline constexpr const char* kWindowIsVisible = "webview:window.is_visible";
inline constexpr const char* kWindowIsMaximized = "webview:window.is_maximized";
inline constexpr const char* kWindowIsMinimized = "webview:window.is_minimized";
inline constexpr const char* kWindowIsFocused = "webview:window.is_focused";
inline constexpr const char* kWindowTitle = "webview:window.title";
}  // namespace ops

}  // namespace webview
