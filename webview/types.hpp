// The plain records of the framework: identity, window settings, assets,
// images, tray menus and the events that handlers receive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview/args.hpp"
#include "webview/error.hpp"

namespace webview {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain, e.g. "com.example.app"
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Sizes are logical points.
struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // a path of the application's own scheme
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool centered = true;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
};

// Pixels, 8 bits per channel in the order red, green, blue, alpha (not
// premultiplied), rows from top to bottom: width * height * 4 bytes.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    [[nodiscard]] bool valid() const {
        return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4;
    }
};

// One answer of the application's own scheme.
struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
    // Extra response headers, such as a Content-Security-Policy.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request path of the application's own scheme ("/", "/index.html",
// "/assets/x.js"); fails with an asset-not-found error for an unknown path.
// Called on the main thread.
using AssetResolver = std::function<Result<Asset>(std::string_view path)>;

// Where a page's content comes from: the application's own scheme, or anything else.
enum class ContentOrigin { Local, Remote };

enum class RunEventKind {
    Ready,          // the loop runs, the windows exist and setup has run
    Reopen,         // the platform asked to reopen the application (a Dock click)
    ExitRequested,  // an exit was asked for; the handler may prevent it
    Exit,           // the loop is about to end
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    bool has_visible_windows = false;  // Reopen
    std::optional<int>
        exit_code;  // ExitRequested: the code asked for; none when the last window closed

    // ExitRequested only: keep running.
    void prevent_exit() { exit_prevented_ = true; }
    [[nodiscard]] bool exit_prevented() const { return exit_prevented_; }

  private:
    bool exit_prevented_ = false;
};

enum class WindowEventKind {
    CloseRequested,  // the user asked to close the window; preventable
    Focused,         // the window gained or lost the focus
    Destroyed,
    // The process that ran the window's page ended (it crashed, was killed or
    // ran out of memory): the window keeps its last frame and its page
    // answers nothing until it loads again (WindowHandle::reload).
    PageEnded,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    bool focused = false;  // Focused: gained (true) or lost (false)

    void prevent_close() { close_prevented_ = true; }
    [[nodiscard]] bool close_prevented() const { return close_prevented_; }

  private:
    bool close_prevented_ = false;
};

struct MenuEvent {
    std::string id;  // the activated item's id
};

// An event as native listeners receive it.
struct EventMessage {
    std::string name;
    Json payload;
};

struct MenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;

    static MenuItem item(std::string id, std::string label) {
        return {Kind::Item, std::move(id), std::move(label), true};
    }
    static MenuItem separator() { return {Kind::Separator, {}, {}, true}; }
};

struct TraySettings {
    std::string id;
    Image icon;
    std::string tooltip;
    std::string title;  // text beside the icon; empty for none
    std::vector<MenuItem> menu;
    bool menu_on_left_click = true;
    // Receives the menu events of the whole application, on the main thread.
    std::function<void(const MenuEvent&)> on_menu_event;
};

}  // namespace webview
