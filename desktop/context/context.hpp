// The application context: everything about the program decided when it is
// built (identity, the main window's settings, icons, the embedded assets and
// the permissions of the page), handed to the framework once at start-up.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/context/assets.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::context {

struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH"; none for anything else.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

struct Identity {
    std::string product_name = "Palvo";
    std::string executable_name = "palvo-desktop";
    std::string version = "0.1.3";
    Version semver{0, 1, 3};
    std::string identifier = "app.yub.palvo";
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// The settings of a window, as this program fixes them. Sizes are logical
// points. The GTK backend honours label, content, title, the sizes, centring,
// resizing, visibility, focus and decorations; the rest is what a Cocoa
// backend would apply.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Palvo";
    webview::Size inner_size{1220, 800};
    std::optional<webview::Size> min_inner_size = webview::Size{1000, 680};
    std::optional<webview::Size> max_inner_size;
    bool centered = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
    bool hidden_title = true;
    bool accept_first_mouse = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;  // drops go to the native side, never to the page
    bool javascript = true;
    bool devtools = false;

    [[nodiscard]] webview::WindowSettings to_webview() const;
};

struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;    // exactly one: "main"
    std::vector<std::string> icon_files;  // for the packager; never read at run time
    std::optional<webview::Image> default_window_icon;
    std::shared_ptr<const AssetStore> assets;
    webview::PermissionList permissions;

    // The framework's configuration: identity, the windows, the asset
    // resolver (our lookup), the permissions and the icon.
    [[nodiscard]] webview::AppConfig to_config() const;
};

// The four grants of the page, 98 operations in all, each for the window
// "main" showing our own content.
[[nodiscard]] webview::PermissionList permission_list();

// The decoded default window icon; none when the build embedded no valid one.
[[nodiscard]] std::optional<webview::Image> decode_icon(const EmbeddedIcon& icon);

// Builds the complete context from built-in values and the asset table that
// start-up hands in. Reads no file and cannot fail; start-up runs it once on
// a thread of its own.
[[nodiscard]] AppContext inner(std::span<const EmbeddedFile> files, const EmbeddedIcon& icon);

}  // namespace palvo_desktop_lib::context
