// The shell's handlers: tray, close, reopen, second launch and navigation.
#include "desktop/shell/shell.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/app.hpp"
#include "desktop/update_commands.hpp"

namespace palvo_desktop_lib::shell {

namespace {

// The handler only writes the signal's number to a pipe; a thread of ours
// reads it and asks the application to exit, which a handler must not do.
int g_signal_pipe[2] = {-1, -1};
// Set by the first signal and cleared by end_on_signals, so a newly given application gets its own
// orderly first signal.
volatile std::sig_atomic_t g_signals_seen = 0;

void on_quit_signal(int sig) {
    // A signal can land between a failing call and the look at its errno, and write may change it,
    // so the old value is put back at the end.
    const int saved = errno;
    const bool again = g_signals_seen != 0;
    g_signals_seen = 1;
    if (again) {
        // Asked twice: the quit itself hangs, so the signal ends the process.
        std::signal(sig, SIG_DFL);
        // The signal is blocked while its own handler runs, so this one stays pending and ends the
        // process when the handler returns.
        std::raise(sig);
    }
    const auto byte = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

// The application to ask for an exit, shared by the watching thread and the code that sets or
// clears it. Empty means a signal gets its default action.
struct SignalTarget {
    std::mutex mutex;
    std::optional<webview::AppHandle> app;
};

SignalTarget& signal_target() {
    // Never deleted: the detached watching thread may still lock the mutex while the process
    // destroys its static objects.
    static auto* target = new SignalTarget();
    return *target;
}

void watch_quit_signals() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // The handle is copied out so that exit is called with the mutex free; the Exit event
        // takes the same mutex in stop_routing_signals.
        std::optional<webview::AppHandle> app;
        {
            std::lock_guard lock(signal_target().mutex);
            app = signal_target().app;
        }
        if (app) {
            app->exit(0);
        } else {
            // This thread is not inside a handler, so with the default action back the raised
            // signal ends the process at once.
            std::signal(byte, SIG_DFL);
            std::raise(byte);
        }
    }
}

void stop_routing_signals() {
    std::lock_guard lock(signal_target().mutex);
    signal_target().app.reset();
}

}  // namespace

void end_on_signals(const webview::AppHandle& app) {
    static std::once_flag installed;
    {
        // The target is set before the handlers are installed, so the first signal they catch
        // already finds an application.
        std::lock_guard lock(signal_target().mutex);
        signal_target().app = app;
    }
    g_signals_seen = 0;
    std::call_once(installed, [] {
        // Without a pipe no handler is installed, and both signals keep their default action.
        if (::pipe(g_signal_pipe) != 0) return;
        // Programs started later, such as a download's curl, do not inherit the pipe's ends.
        for (const int fd : g_signal_pipe) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        std::thread(watch_quit_signals).detach();
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)::sigaction(SIGTERM, &action, nullptr);
        (void)::sigaction(SIGINT, &action, nullptr);
    });
}

std::vector<webview::MenuItem> tray_menu() {
    using webview::MenuItem;
    // The items first, then the separators, so a failure names an item.
    MenuItem open = MenuItem::item("open", "打开 Palvo");
    MenuItem cleanup = MenuItem::item("cleanup", "日常清理");
    MenuItem applications = MenuItem::item("applications", "应用卸载");
    MenuItem purge = MenuItem::item("purge", "深度清理");
    MenuItem quit = MenuItem::item("quit", "退出 Palvo");
    return {open, MenuItem::separator(), cleanup, applications, purge, MenuItem::separator(), quit};
}

webview::Error missing_icon_error() {
    return webview::Error::asset_not_found("default window icon");
}

webview::Result<void> create_tray(const webview::AppHandle& app) {
    std::vector<webview::MenuItem> menu = tray_menu();
    const auto& icon = app.default_window_icon();
    if (!icon) return webview::fail(missing_icon_error());
    webview::TraySettings tray;
    tray.id = kTrayId;
    tray.icon = *icon;
    tray.tooltip = "Palvo";
    tray.menu = std::move(menu);
    tray.menu_on_left_click = true;
    // The handler keeps its own copy of the handle, because it runs long after this function has
    // returned.
    tray.on_menu_event = [app](const webview::MenuEvent& event) { handle_tray_menu(app, event); };
    return app.create_tray(std::move(tray));
}

webview::Result<void> setup_shell(const webview::AppHandle& app) {
    // The tray comes first: when it fails, no signal has been routed and no update check started.
    if (auto tray = create_tray(app); !tray) return tray;
    end_on_signals(app);
    update::spawn_startup_check(app);
    return {};
}

void handle_tray_menu(const webview::AppHandle& app, const webview::MenuEvent& event) {
    if (event.id == "open") {
        show_main_window(app);
    } else if (event.id == "quit") {
        app.exit(0);
    } else if (event.id == "cleanup" || event.id == "applications" || event.id == "purge") {
        // The menu ids of the pages are also their page ids, so the id is passed on unchanged.
        navigate_to(app, event.id);
    }
}

void handle_close_request(const webview::WindowHandle& window, webview::WindowEvent& event) {
    if (event.kind != webview::WindowEventKind::CloseRequested) return;
    event.prevent_close();
    (void)window.hide();
}

void handle_reopen(const webview::AppHandle& app, webview::RunEvent& event) {
    if (event.kind == webview::RunEventKind::Reopen && !event.has_visible_windows) {
        show_main_window(app);
    } else if (event.kind == webview::RunEventKind::Exit) {
        // A deletion stopped here mid-way would leave items in the Trash with
        // no history to put them back from; cancelled, it records what it did.
        const auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
        // The deadline is fixed before the first wait, so both waits share the two seconds: if the
        // jobs take 1.5 s, the transfers have 0.5 s left.
        if (auto state = app.state<app::AppState>()) (void)state->cancel_all_and_wait(deadline);
        // A download is ended too, with its partial file.
        update::stop_transfers(app, deadline);
        // Done last, so a first signal during the waits above still goes to the application
        // instead of ending the process in the middle of them.
        stop_routing_signals();
    }
}

void handle_second_launch(const webview::AppHandle& app,
                          const webview::single_instance::Launch& /*launch*/) {
    show_main_window(app);
}

void show_main_window(const webview::AppHandle& app) {
    const auto window = app.window(kMainWindow);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void navigate_to(const webview::AppHandle& app, std::string_view page) {
    show_main_window(app);
    (void)app.emit(kNavigateEvent, webview::Json(std::string(page)));
}

}  // namespace palvo_desktop_lib::shell
