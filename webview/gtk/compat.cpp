// Version-dependent calls of GTK, WebKitGTK and AppIndicator.
#include "webview/gtk/compat.hpp"

// The Ayatana indicator library marks itself deprecated in favour of a GLib
// port that Debian 12 does not ship; its GTK 3 form is the one we have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

namespace webview::gtk::compat {

bool register_message_handler(WebKitUserContentManager* manager, const char* name) {
    return webkit_user_content_manager_register_script_message_handler(manager, name) != FALSE;
}

std::string message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return {};
    char* text = jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {
struct TextRequest {
    void (*done)(std::string, void*);
    void* data;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer user) {
    auto* request = static_cast<TextRequest*>(user);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text;
    if (value != nullptr) {
        char* s = jsc_value_to_string(value);
        text = s != nullptr ? s : "";
        g_free(s);
        g_object_unref(value);
    } else {
        text = std::string("error: ") + (error != nullptr ? error->message : "unknown");
        if (error != nullptr) g_error_free(error);
    }
    request->done(std::move(text), request->data);
    delete request;
}
}  // namespace

void run_script_for_text(WebKitWebView* view, const std::string& script,
                         void (*done)(std::string, void*), void* data) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_script_done,
                                        new TextRequest{done, data});
}

std::string request_origin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return origin != nullptr ? origin : "";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
GObject* make_indicator(const char* id, const char* icon_dir, const char* icon_name,
                        const char* tooltip, const char* label, GtkMenu* menu) {
    // The icon goes by its full path, not as a name in an added icon theme
    // folder: with a theme folder of its own the indicator reads the theme's
    // search path one entry past its end whenever the theme changes, which
    // crashes when that entry lies on an unmapped page.
    const std::string icon = std::string(icon_dir) + "/" + icon_name + ".png";
    AppIndicator* indicator =
        app_indicator_new(id, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_full(indicator, icon.c_str(), tooltip);
    app_indicator_set_title(indicator, tooltip);
    if (label != nullptr && *label != '\0') app_indicator_set_label(indicator, label, label);
    app_indicator_set_menu(indicator, menu);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return G_OBJECT(indicator);
}
#pragma GCC diagnostic pop

}  // namespace webview::gtk::compat
