// The shipped program's start-up: this machine's state, GTK dialogs and
// opener, and a GTK backend that never allows automation.
#include <iostream>

#include "desktop/context/embedded.hpp"
#include "desktop/shell/run.hpp"
#include "webview/gtk/backend.hpp"

namespace palvo_desktop_lib {

std::expected<context::AppContext, std::string> build_context() {
    std::optional<context::AppContext> built;
    auto started = run_on_big_stack(
        [&] { built = context::inner(context::embedded_files(), context::embedded_icon()); });
    if (!started) return std::unexpected(started.error());
    if (!built)
        return std::unexpected(
            std::string("the generated application context failed during its creation"));
    return std::move(*built);
}

void run() {
    // The page keeps nothing in web storage: with its data in memory the web
    // view writes no caches or databases into the user's folders, and opens
    // none before the first page loads.
    webview::gtk::BackendOptions options;
    options.data = webview::gtk::DataStore::Ephemeral;
    auto backend = webview::gtk::make_backend(options);
    if (!backend) {
        std::cerr << "error while running Palvo: " << backend.error().message() << std::endl;
        end_process(kFatalStatus);
    }
    StartupParts parts;
    parts.make_state = [] { return std::make_shared<app::AppState>(); };
    parts.picker = webview::gtk::native_picker();
    parts.launcher = webview::gtk::system_launcher();
    end_process(run_application(std::move(parts), std::move(*backend), build_context));
}

}  // namespace palvo_desktop_lib
