// The shell's handlers: tray, close, reopen, second launch and navigation.
#include "desktop/shell/shell.hpp"

#include "desktop/app.hpp"
#include "desktop/update_commands.hpp"

namespace palvo_desktop_lib::shell {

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
    tray.on_menu_event = [app](const webview::MenuEvent& event) { handle_tray_menu(app, event); };
    return app.create_tray(std::move(tray));
}

webview::Result<void> setup_shell(const webview::AppHandle& app) {
    if (auto tray = create_tray(app); !tray) return tray;
    update::spawn_startup_check(app);
    return {};
}

void handle_tray_menu(const webview::AppHandle& app, const webview::MenuEvent& event) {
    if (event.id == "open") {
        show_main_window(app);
    } else if (event.id == "quit") {
        app.exit(0);
    } else if (event.id == "cleanup" || event.id == "applications" || event.id == "purge") {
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
        if (auto state = app.state<app::AppState>()) {
            (void)state->cancel_all_and_wait(std::chrono::steady_clock::now() + kQuitGrace);
        }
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
