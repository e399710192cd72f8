// The GTK and WebKitGTK backend: what the program asks for, free of GTK types.
#pragma once

#include <memory>

#include "webview/app.hpp"
#include "webview/plugins.hpp"

namespace webview::gtk {

// Where the web view keeps cookies, caches and storage.
enum class DataStore { Persistent, Ephemeral };

// Whether a WebDriver session may take over the web view. Only test programs
// allow it: an allowed context answers any local automation client.
enum class Automation { Off, Allowed };

struct BackendOptions {
    DataStore data = DataStore::Persistent;
    // Allowed: the web context accepts automation, every web view is made
    // controlled by automation, and a session's request for a web view is
    // answered with the first window's view.
    Automation automation = Automation::Off;
};

// Initialises GTK on the calling thread, which must then call App::run (it
// becomes the main thread). Fails when no display can be opened.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_backend(BackendOptions options = {});

// The native file and folder chooser, for dialog::plugin.
[[nodiscard]] dialog::Picker native_picker();

// Opens URLs and paths with the desktop's default handlers and reveals items
// through the file manager, for opener::plugin.
[[nodiscard]] opener::Launcher system_launcher();

}  // namespace webview::gtk
