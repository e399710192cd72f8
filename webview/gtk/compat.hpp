// Every call whose form depends on the GTK, WebKitGTK or AppIndicator
// version, in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace webview::gtk::compat {

// Registers the bridge's message handler name on the content manager.
bool register_message_handler(WebKitUserContentManager* manager, const char* name);
// The text of a posted message (the page posts strings).
std::string message_text(WebKitJavascriptResult* result);
// Runs a script in the page's main world; the answer is dropped.
void run_script(WebKitWebView* view, const std::string& script);
// Runs a script and hands its result, as text, to `done` on the main thread.
void run_script_for_text(WebKitWebView* view, const std::string& script,
                         void (*done)(std::string, void*), void* data);

// The Origin header of a request of our scheme; empty when it sent none.
std::string request_origin(WebKitURISchemeRequest* request);

// The tray icon: an indicator with an icon file from `icon_dir`, a tooltip and a menu.
GObject* make_indicator(const char* id, const char* icon_dir, const char* icon_name,
                        const char* tooltip, const char* label, GtkMenu* menu);

}  // namespace webview::gtk::compat
