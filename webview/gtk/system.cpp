// The native chooser for the dialog plugin and the desktop's handlers for the opener.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "webview/gtk/backend.hpp"

namespace webview::gtk {
namespace {

// Lets the user pick files or folders, and opens or reveals things with the desktop's own
// handlers. The picker only shows its chooser and returns; the paths come later through the
// response signal, with a heap-allocated request carrying the callback across. The opener's calls
// finish before they return and go through launch_uri, paths being turned into file URIs first,
// except for a reveal that the file manager has already carried out over D-Bus.
GtkWindow* window_labelled(const std::string& label) {
    // Windows are matched by widget name, so label "main" looks for "webview-window:main". Without
    // a match the result is null and the chooser opens with no parent.
    const std::string name = "webview-window:" + label;
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = windows; l != nullptr && found == nullptr; l = l->next) {
        if (name == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
    }
    // Only the list is ours to free; the windows in it belong to GTK, so found outlives it.
    g_list_free(windows);
    return found;
}

struct PickerRequest {
    std::function<void(std::vector<std::string>)> done;
};

// Takes the request back into a unique_ptr, so it is freed once the callback has run.
void on_picker_response(GtkNativeDialog* chooser, gint response, gpointer data) {
    std::unique_ptr<PickerRequest> request(static_cast<PickerRequest*>(data));
    std::vector<std::string> paths;
    // After a cancel the list stays empty, and the callback still runs.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* l = names; l != nullptr; l = l->next) {
            paths.emplace_back(static_cast<const char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(names);
    }
    // Drops the creator's reference, which kept the chooser alive while it was shown; the names
    // must be read before this.
    g_object_unref(chooser);
    request->done(std::move(paths));
}

Result<void> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) != FALSE) return {};
    // The message is copied here, before the GError that holds it is freed.
    Error failure(ErrorKind::Io, std::string("failed to open ") + uri + ": " +
                                     (error != nullptr ? error->message : "unknown"));
    if (error != nullptr) g_error_free(error);
    return fail(std::move(failure));
}

std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

}  // namespace

dialog::Picker native_picker() {
    return [](const std::string& window, dialog::Kind kind, const dialog::Options& options,
              std::function<void(std::vector<std::string>)> done) {
        // Save is tested first, so it wins even when options.directory is set.
        const GtkFileChooserAction action =
            kind == dialog::Kind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
            : options.directory        ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr,
                                        window_labelled(window), action, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                             kind == dialog::Kind::Open && options.multiple);
        if (options.default_path)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                                options.default_path->c_str());
        // Ownership of the request passes to the signal handler.
        g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response),
                         new PickerRequest{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };
}

opener::Launcher system_launcher() {
    opener::Launcher launcher;
    launcher.open_url = launch_uri;
    launcher.open_path = [](const std::string& path) { return launch_uri(file_uri(path)); };
    launcher.reveal = [](const std::string& path) -> Result<void> {
        // The file manager's own interface selects the item; without one, open its folder.
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus != nullptr) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&items, "s", file_uri(path).c_str());
            // Blocks for at most 2000 ms. No error is collected, since a null reply simply leads
            // to the folder below.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            g_object_unref(bus);
            if (reply != nullptr) {
                g_variant_unref(reply);
                return {};
            }
        } else if (error != nullptr) {
            g_error_free(error);
        }
        return launch_uri(file_uri(std::filesystem::path(path).parent_path().string()));
    };
    return launcher;
}

}  // namespace webview::gtk
