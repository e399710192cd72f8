// The context's built-in values and the permission list of the page.
#include "desktop/context/context.hpp"

#include <charconv>

#include "webview/plugins.hpp"

namespace palvo_desktop_lib::context {

// Turns the program's built-in values into the configuration the webview framework takes. inner
// fills an AppContext from member defaults, the asset table, the icon and permission_list;
// to_config then maps it to the framework's types, passing each window through to_webview and
// wrapping the asset store in a lookup function. parse_version stands apart from that path: it
// reads three dot-separated numbers strictly and gives none for any other text.
std::optional<Version> parse_version(std::string_view text) {
    Version v;
    unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // The end test comes first because *p may not be read there: "1.2" stops here at i = 2
            // with p == end.
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // For an unsigned target from_chars takes no leading space or sign and stops at the first
        // non-digit. An empty part, as in "1..3", and a number too large for unsigned both come
        // back in ec; leading zeros pass, so "01.2.3" reads as 1, 2, 3.
        const auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc{} || next == p) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    return v;
}

// Carries over only some of the fields: a change to another one, such as title_bar_style or
// devtools, does not reach the framework through here.
webview::WindowSettings WindowConfig::to_webview() const {
    webview::WindowSettings s;
    s.label = label;
    s.url = url;
    s.title = title;
    s.inner_size = inner_size;
    s.min_inner_size = min_inner_size;
    s.max_inner_size = max_inner_size;
    s.centered = centered;
    s.resizable = resizable;
    s.visible = visible;
    s.focused = focus;
    s.decorations = decorations;
    return s;
}

webview::AppConfig AppContext::to_config() const {
    webview::AppConfig config;
    // Only the text form of the version goes over. semver is a separate default, not derived from
    // it here, so the two have to be changed together to agree.
    config.identity =
        webview::Identity{identity.product_name, identity.version, identity.identifier};
    for (const auto& window : windows) config.windows.push_back(window.to_webview());
    // The lambda holds its own shared_ptr, so the store lives as long as the resolver even when
    // this AppContext is gone. assets must be set by then, as inner does, because the lookup
    // dereferences it unchecked.
    config.assets = [store = assets](std::string_view path) { return store->lookup(path); };
    config.permissions = permissions;
    config.default_window_icon = default_window_icon;
    config.command_windows = {"main"};
    return config;
}

// The grants hold 92 core operations, 1 for dragging, 3 for dialogs and 2 for the opener, which
// makes the 98 the header states; adding or removing a name changes that count.
webview::PermissionList permission_list() {
    const auto prefixed = [](std::initializer_list<const char*> names) {
        std::vector<std::string> out;
        for (const char* name : names) out.push_back(std::string("webview:") + name);
        return out;
    };
    // The framework's core default set: application facts and listeners,
    // events, images, menus, paths, resources, tray icons, web views, the
    // window queries and the maximize toggle.
    webview::Permission core{prefixed({
        "app.version",
        "app.name",
        "app.identifier",
        "app.bundle_type",
        "app.supports_multiple_windows",
        "app.framework_version",
        "app.default_window_icon",
        "app.register_listener",
        "app.remove_listener",
        "event.listen",
        "event.unlisten",
        "event.emit",
        "event.emit_to",
        "image.new",
        "image.from_bytes",
        "image.from_path",
        "image.rgba",
        "image.size",
        "menu.new",
        "menu.append",
        "menu.prepend",
        "menu.insert",
        "menu.remove",
        "menu.remove_at",
        "menu.items",
        "menu.get",
        "menu.popup",
        "menu.create_default",
        "menu.set_as_app_menu",
        "menu.set_as_window_menu",
        "menu.set_as_windows_menu_for_nsapp",
        "menu.set_as_help_menu_for_nsapp",
        "menu.text",
        "menu.set_text",
        "menu.is_enabled",
        "menu.set_enabled",
        "menu.set_accelerator",
        "menu.is_checked",
        "menu.set_checked",
        "menu.set_icon",
        "path.resolve_directory",
        "path.resolve",
        "path.normalize",
        "path.join",
        "path.dirname",
        "path.extname",
        "path.basename",
        "path.is_absolute",
        "resources.close",
        "tray.new",
        "tray.get_by_id",
        "tray.remove_by_id",
        "tray.set_icon",
        "tray.set_menu",
        "tray.set_tooltip",
        "tray.set_title",
        "tray.set_visible",
        "tray.set_temp_dir_path",
        "tray.set_icon_as_template",
        "tray.set_show_menu_on_left_click",
        "webview.get_all_webviews",
        "webview.webview_position",
        "webview.webview_size",
        "webview.internal_toggle_devtools",
        "window.get_all_windows",
        "window.scale_factor",
        "window.inner_position",
        "window.outer_position",
        "window.inner_size",
        "window.outer_size",
        "window.is_fullscreen",
        "window.is_minimized",
        "window.is_maximized",
        "window.is_focused",
        "window.is_decorated",
        "window.is_resizable",
        "window.is_maximizable",
        "window.is_minimizable",
        "window.is_closable",
        "window.is_visible",
        "window.is_enabled",
        "window.is_always_on_top",
        "window.title",
        "window.current_monitor",
        "window.primary_monitor",
        "window.monitor_from_point",
        "window.available_monitors",
        "window.cursor_position",
        "window.theme",
        "window.activity_name",
        "window.scene_identifier",
        "window.toggle_maximize",
    })};
    webview::Permission drag{{webview::ops::kStartDragging}};
    webview::Permission dialogs{prefixed({"dialog.message"})};
    dialogs.operations.push_back(webview::dialog::kOpen);
    dialogs.operations.push_back(webview::dialog::kSave);
    webview::Permission opener{{webview::opener::kOpenUrl, webview::opener::kReveal}};
    return webview::PermissionList{
        {std::move(core), std::move(drag), std::move(dialogs), std::move(opener)}};
}

// The pixels arrive as raw RGBA bytes and are passed on unchanged; valid() alone decides between
// an image and none.
std::optional<webview::Image> decode_icon(const EmbeddedIcon& icon) {
    webview::Image image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
    if (!image.valid()) return std::nullopt;
    return image;
}

AppContext inner(std::span<const EmbeddedFile> files, const EmbeddedIcon& icon) {
    AppContext context;
    context.windows.push_back(WindowConfig{});
    context.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};
    // An icon that is refused leaves this empty and the rest of the context is still built.
    context.default_window_icon = decode_icon(icon);
    context.assets = std::make_shared<const AssetStore>(files);
    context.permissions = permission_list();
    return context;
}

}  // namespace palvo_desktop_lib::context
