// The GTK backend: windows hosting WebKit views, the application's own
// scheme, the bridge's channel, the main-thread queue and the tray icon.
#include "webview/gtk/backend.hpp"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "webview/bridge.hpp"
#include "webview/gtk/compat.hpp"
#include "webview/gtk/internal.hpp"

namespace webview::gtk {
namespace {

// Shows each window as a GTK toplevel with one WebKit view and carries messages between the pages
// and the host. attach_impl must come first, since windows need its context and host; run_impl
// then runs the main loop. Other threads reach the pages through one queue: dispatch_impl and
// deliver_impl append to it, and on_drain works it off on the main thread. GTK and WebKit signals
// arrive in static handlers that get a Win or the backend as their data and call the host.
// windows_ belongs to the main thread, while states_ and order_ mirror it under a mutex for other
// threads.
constexpr const char* kWindowNamePrefix = "webview-window:";
// The address a document of show_document is shown under.
constexpr const char* kDocumentPath = "__webview__/document";

class GtkBackend;

// Work for the main thread: a task, or a message for the page of a window.
struct Queued {
    // Set for a task and empty for a message. on_drain tells the two apart by this alone, so work
    // passed to dispatch_impl must be callable.
    std::function<void()> work;
    std::string window;
    std::string text;
    std::optional<std::uint64_t> generation;  // a reply: the page it answers
};

// A burst of messages for one page goes in one script, up to this size.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

// The last button press on a view. GTK's move drag needs its button, root coordinates and time,
// and the request to drag comes later, when the event itself is gone.
struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
};

// One window and its view. Signal handlers get its address as their data, so it lives on the heap
// and windows_ owns it by pointer: moving the unique_ptr leaves that address unchanged.
struct Win {
    GtkBackend* owner = nullptr;
    std::string label;
    // Neither widget pointer holds a reference of its own: GTK keeps the toplevel until
    // gtk_widget_destroy, and the toplevel, as a container, keeps the view.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Press press;
};

// Null for an invalid image; otherwise the caller owns the pixbuf and must unref it. g_bytes_new
// copies the pixels, so the image may go away first.
GdkPixbuf* pixbuf_of(const Image& image) {
    if (!image.valid()) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // Eight bits for each of four channels, alpha included, with no padding between rows: an image
    // 32 pixels wide has a row stride of 32 * 4 = 128 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(BackendOptions options) : options_(options) {}

    ~GtkBackend() override {
        {
            std::lock_guard lock(queue_mutex_);
            ended_ = true;
            // on_drain gets this object as its data, so a source left in the main context would
            // run on freed memory.
            if (idle_source_ != 0) g_source_remove(idle_source_);
            idle_source_ = 0;
            queue_.clear();
        }
        while (!windows_.empty()) {
            auto it = windows_.begin();
            std::unique_ptr<Win> w = std::move(it->second);
            windows_.erase(it);
            // Disconnected before the destroy so that on_destroy does not run: it would look the
            // label up in windows_, which no longer has it. The host therefore hears no Destroyed
            // event for windows that end here.
            g_signal_handlers_disconnect_by_data(w->window, w.get());
            g_signal_handlers_disconnect_by_data(w->view, w.get());
            gtk_widget_destroy(w->window);
        }
        if (indicator_ != nullptr) g_object_unref(indicator_);
        if (tray_menu_ != nullptr) g_object_unref(tray_menu_);
        // rmdir removes only an empty directory, so the icon file goes first.
        if (!tray_dir_.empty()) {
            ::unlink((tray_dir_ + "/" + tray_icon_ + ".png").c_str());
            ::rmdir(tray_dir_.c_str());
        }
        if (context_ != nullptr) g_object_unref(context_);
    }

    // Keeps a plain pointer to the host, which must stay alive while this backend uses it, and
    // builds the context that the windows share. Call it once, before create_window_impl.
    void attach_impl(BackendHost& host, const AppConfig& config) override {
        host_ = &host;
        scheme_ = config.scheme;
        // The closing slash ends the host name for the prefix tests in on_decide_policy and
        // shows_own_content; without it a host such as localhostile would pass as our own.
        own_prefix_ = scheme_ + "://localhost/";
        default_icon_ = config.default_window_icon;
        context_ = options_.data == DataStore::Ephemeral ? webkit_web_context_new_ephemeral()
                                                         : webkit_web_context_new();
        // Our pages come from our own scheme, out of memory, and never leave
        // it: caching them again (or a back-forward cache) only costs memory.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Registered before a view exists, so the first window's load already finds its handler.
        webkit_web_context_register_uri_scheme(context_, scheme_.c_str(),
                                               &GtkBackend::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Secure: module scripts and crypto.randomUUID need a secure context.
        // CORS-enabled: module scripts load in CORS mode.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
        if (options_.automation == Automation::Allowed) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(&GtkBackend::on_automation_started), this);
        }
    }

    // Blocks in gtk_main until quit_impl. The calling thread becomes the main thread, the one
    // is_main_thread_impl compares with.
    void run_impl(std::function<void()> ready) override {
        main_thread_ = std::this_thread::get_id();
        ready_ = std::move(ready);
        // ready runs as an idle callback rather than straight away, so the loop is already turning
        // and a quit_impl called from inside ready has a loop to end.
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* me = static_cast<GtkBackend*>(self);
                auto ready = std::move(me->ready_);
                if (ready) ready();
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        // Filled under the lock but destroyed after it: a captured object whose destructor queues
        // more work would otherwise block on a mutex this thread already holds. Once ended_ is
        // set, dispatch_impl and deliver_impl drop what they are given.
        std::deque<Queued> dropped;
        {
            std::lock_guard lock(queue_mutex_);
            ended_ = true;
            dropped.swap(queue_);
        }
    }

    // gtk_main_quit needs a running loop, so at level 0 this does nothing. The call leaves no
    // mark: a run_impl that starts later still runs.
    void quit_impl() override {
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    // The work never runs inside this call, even on the main thread; it waits for on_drain and
    // keeps its place in the queue.
    void dispatch_impl(std::function<void()> work) override {
        std::lock_guard lock(queue_mutex_);
        if (ended_) return;
        queue_.push_back(Queued{std::move(work), {}, {}, std::nullopt});
        // A non-zero id means a drain is already due and will take this entry too. on_drain resets
        // the id under the same lock that it empties the queue with, so no entry is left waiting
        // without a drain.
        if (idle_source_ == 0) idle_source_ = g_idle_add(&GtkBackend::on_drain, this);
    }

    // Until run_impl sets main_thread_ it holds the default id, which equals no running thread, so
    // the answer is false everywhere before that.
    [[nodiscard]] bool is_main_thread_impl() const override {
        return std::this_thread::get_id() == main_thread_;
    }

    // Builds the view, then the toplevel, then records both and starts the load. The error returns
    // come before anything enters windows_ or states_, so a failed attempt leaves its label free.
    [[nodiscard]] Result<void> create_window_impl(const WindowSettings& settings) override {
        if (windows_.contains(settings.label)) {
            return fail(Error(ErrorKind::Window,
                              "a window labelled " + settings.label + " already exists"));
        }
        auto w = std::make_unique<Win>();
        w->owner = this;
        w->label = settings.label;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The part after the double colon limits the signal to this handler's messages. It is
        // connected before the handler is registered, so no message can arrive unheard.
        g_signal_connect(content,
                         (std::string("script-message-received::") + bridge::kHandler).c_str(),
                         G_CALLBACK(&GtkBackend::on_page_message), w.get());
        if (!compat::register_message_handler(content, bridge::kHandler)) {
            g_object_unref(content);
            return fail(
                Error(ErrorKind::Window, "the bridge's message handler could not be registered"));
        }
        // Top frame only; the script itself also checks the page's scheme.
        WebKitUserScript* script = webkit_user_script_new(
            host_->bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        // The context, the content manager and the automation flag can be set only at
        // construction, hence g_object_new. The view takes its own reference to the manager, so
        // the local one is dropped below.
        w->view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                         content, "is-controlled-by-automation",
                         options_.automation == Automation::Allowed ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        WebKitSettings* web = webkit_web_view_get_settings(w->view);
        webkit_settings_set_enable_javascript(web, TRUE);
        webkit_settings_set_enable_developer_extras(web, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy),
                         w.get());
        g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create), w.get());
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed),
                         w.get());
        g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press),
                         w.get());
        g_signal_connect(w->view, "web-process-terminated",
                         G_CALLBACK(&GtkBackend::on_web_process_terminated), w.get());
        // Dropped files never reach the page and are never opened.
        gtk_drag_dest_unset(GTK_WIDGET(w->view));

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(w->window, (kWindowNamePrefix + settings.label).c_str());
        gtk_window_set_title(GTK_WINDOW(w->window), settings.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w->window),
                                    static_cast<int>(settings.inner_size.width),
                                    static_cast<int>(settings.inner_size.height));
        // GTK reads only the fields whose bit is in mask, so a limit that was not given stays open
        // instead of being taken as 0.
        GdkGeometry hints{};
        int mask = 0;
        if (settings.min_inner_size) {
            hints.min_width = static_cast<int>(settings.min_inner_size->width);
            hints.min_height = static_cast<int>(settings.min_inner_size->height);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (settings.max_inner_size) {
            hints.max_width = static_cast<int>(settings.max_inner_size->width);
            hints.max_height = static_cast<int>(settings.max_inner_size->height);
            mask |= GDK_HINT_MAX_SIZE;
        }
        if (mask != 0)
            gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints,
                                          static_cast<GdkWindowHints>(mask));
        gtk_window_set_resizable(GTK_WINDOW(w->window), settings.resizable);
        gtk_window_set_decorated(GTK_WINDOW(w->window), settings.decorations);
        if (settings.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
        gtk_window_set_focus_on_map(GTK_WINDOW(w->window), settings.focused);
        if (default_icon_) {
            // An icon that yields no pixbuf is left out without failing the window. The window
            // takes its own reference, so ours is dropped.
            if (GdkPixbuf* icon = pixbuf_of(*default_icon_)) {
                gtk_window_set_icon(GTK_WINDOW(w->window), icon);
                g_object_unref(icon);
            }
        }
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
        g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
        g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus), w.get());
        g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus), w.get());
        g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state),
                         w.get());
        g_signal_connect(w->window, "show", G_CALLBACK(&GtkBackend::on_visibility), w.get());
        g_signal_connect(w->window, "hide", G_CALLBACK(&GtkBackend::on_visibility), w.get());

        // own_prefix_ already ends in a slash, so leading ones go: "/index.html" and "index.html"
        // load the same address, and an empty url loads the root.
        std::string path = settings.url;
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        const std::string uri = own_prefix_ + path;
        {
            std::lock_guard lock(state_mutex_);
            // The entry must exist before the window is shown, because update ignores an unknown
            // label and on_visibility would then lose the visible flag. The flags start false and
            // the signal handlers fill them in.
            states_[settings.label] = WindowState{false, false, false, false, settings.title};
            order_.push_back(settings.label);
        }
        // w is empty after the move into the map, but the Win stays where it is, so this pointer
        // and those given to the signals remain good.
        Win* raw = w.get();
        windows_.emplace(settings.label, std::move(w));
        webkit_web_view_load_uri(raw->view, uri.c_str());
        // Shown even when the window stays hidden, so that WindowRequest::Show has to show just
        // the toplevel.
        gtk_widget_show(GTK_WIDGET(raw->view));
        if (settings.visible) {
            gtk_widget_show(raw->window);
            if (settings.focused) gtk_window_present(GTK_WINDOW(raw->window));
        }
        return {};
    }

    // Reads windows_, so it must run on the main thread. Success means that GTK was asked; the
    // window system may act later or not at all, and the signals that follow bring states_ into
    // line.
    [[nodiscard]] Result<void> window_request_impl(std::string_view label,
                                                   WindowRequest request) override {
        Win* w = find(label);
        if (w == nullptr) return fail(Error::window_not_found(label));
        GtkWindow* window = GTK_WINDOW(w->window);
        switch (request) {
            case WindowRequest::Show:
                gtk_widget_show(w->window);
                break;
            case WindowRequest::Hide:
                gtk_widget_hide(w->window);
                break;
            case WindowRequest::Unminimize:
                gtk_window_deiconify(window);
                // Recorded at once, so a state read right after the request already shows it;
                // on_window_state later overwrites it with what the window system reports.
                update(w->label, [](WindowState& s) { s.minimized = false; });
                break;
            case WindowRequest::Minimize:
                gtk_window_iconify(window);
                update(w->label, [](WindowState& s) { s.minimized = true; });
                break;
            case WindowRequest::Focus:
                gtk_window_present_with_time(window, GDK_CURRENT_TIME);
                break;
            case WindowRequest::Close:
                // This leads to delete-event and so to on_delete, where the application can still
                // keep the window open.
                gtk_window_close(window);
                break;
            case WindowRequest::StartDragging:
                // Each press serves one drag at most: valid is cleared after the drag begins, and
                // on_button_press sets it again.
                if (!w->press.valid)
                    return fail(Error(ErrorKind::Window, "no pointer press to drag with"));
                gtk_window_begin_move_drag(window, static_cast<gint>(w->press.button),
                                           w->press.x_root, w->press.y_root, w->press.time);
                w->press.valid = false;
                break;
            case WindowRequest::ToggleMaximize: {
                // Read before the request, because the change itself arrives later. The state
                // recorded is the opposite of this value: a maximized window is noted as maximized
                // = false.
                const bool maximized = gtk_window_is_maximized(window) != FALSE;
                if (maximized) {
                    gtk_window_unmaximize(window);
                } else {
                    gtk_window_maximize(window);
                }
                update(w->label, [maximized](WindowState& s) { s.maximized = !maximized; });
                break;
            }
            case WindowRequest::Reload:
                webkit_web_view_reload(w->view);
                break;
        }
        return {};
    }

    [[nodiscard]] Result<void> show_document_impl(std::string_view label,
                                                  const std::string& html) override {
        Win* w = find(label);
        if (w == nullptr) return fail(Error::window_not_found(label));
        // Given an address of our own scheme, so that the navigation policy
        // lets it in; the document itself has no script to use the bridge.
        const std::string address = own_prefix_ + kDocumentPath;
        // The address becomes the view's URI, so shows_own_content holds for this document too.
        // Its load is committed like any other, and on_load_changed then calls page_reset.
        webkit_web_view_load_alternate_html(w->view, html.c_str(), address.c_str(), nullptr);
        return {};
    }

    // Gives a copy made under the lock, so the caller may keep it after the window has changed or
    // gone. No value means no such window.
    [[nodiscard]] std::optional<WindowState> window_state_impl(
        std::string_view label) const override {
        std::lock_guard lock(state_mutex_);
        const auto it = states_.find(label);
        if (it == states_.end()) return std::nullopt;
        return it->second;
    }

    // Labels in order of creation, which windows_ cannot give because it is sorted by label.
    [[nodiscard]] std::vector<std::string> window_labels_impl() const override {
        std::lock_guard lock(state_mutex_);
        return order_;
    }

    // Appends all pages of one call under one lock, so they stay together in the queue and
    // on_drain can join neighbours for the same window. The null work marks each as a message, and
    // page.page lets on_drain drop a reply whose page has been replaced.
    void deliver_impl(const Outgoing& out) override {
        std::lock_guard lock(queue_mutex_);
        if (ended_) return;
        for (const auto& page : out.pages) {
            queue_.push_back(Queued{nullptr, page.window, page.text, page.page});
        }
        // A call with no pages may leave the queue empty, and then no drain is needed.
        if (idle_source_ == 0 && !queue_.empty())
            idle_source_ = g_idle_add(&GtkBackend::on_drain, this);
    }

    // The indicator is given a folder and an icon name rather than pixels, so the icon is first
    // saved as tray-icon.png in a new temporary folder, which the destructor removes. A non-null
    // indicator_ doubles as the mark that a tray exists.
    [[nodiscard]] Result<void> create_tray_impl(const TraySettings& tray_settings) override {
        if (indicator_ != nullptr)
            return fail(Error(ErrorKind::Tray, "the tray icon exists already"));
        char* dir = g_dir_make_tmp("webview-tray-XXXXXX", nullptr);
        if (dir == nullptr) return fail(Error(ErrorKind::Tray, "no folder for the tray icon"));
        tray_dir_ = dir;
        g_free(dir);
        tray_icon_ = "tray-icon";
        GdkPixbuf* pixbuf = pixbuf_of(tray_settings.icon);
        const std::string file = tray_dir_ + "/" + tray_icon_ + ".png";
        // The test for null comes first because gdk_pixbuf_save needs a real pixbuf; its last null
        // ends the list of save options.
        const bool saved = pixbuf != nullptr &&
                           gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (!saved) return fail(Error(ErrorKind::Tray, "the tray icon could not be written"));

        tray_handler_ = tray_settings.on_menu_event;
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : tray_settings.menu) {
            GtkWidget* entry = item.kind == MenuItem::Kind::Separator
                                   ? gtk_separator_menu_item_new()
                                   : gtk_menu_item_new_with_label(item.label.c_str());
            if (item.kind == MenuItem::Kind::Item) {
                gtk_widget_set_sensitive(entry, item.enabled);
                // Each entry owns a copy of its id, freed with the entry. Separators get neither
                // id nor handler, and activate_tray_item passes over them for that reason.
                g_object_set_data_full(G_OBJECT(entry), "webview-id", g_strdup(item.id.c_str()),
                                       g_free);
                g_signal_connect(entry, "activate", G_CALLBACK(&GtkBackend::on_menu_activate),
                                 this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        // A new menu has a floating reference; sinking it makes it ours, to match the unref in the
        // destructor.
        tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
        indicator_ = compat::make_indicator(tray_settings.id.c_str(), tray_dir_.c_str(),
                                            tray_icon_.c_str(), tray_settings.tooltip.c_str(),
                                            tray_settings.title.c_str(), GTK_MENU(tray_menu_));
        return {};
    }

    // ---- test hooks -------------------------------------------------------

    Win* find(std::string_view label) {
        // The pointer is good until the window is destroyed, so look it up again after running
        // anything that may close windows.
        const auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    [[nodiscard]] std::size_t bodies_served() const { return bodies_served_; }

    // Emits the same activate signal as a click, so on_menu_activate has called the tray handler
    // by the time this returns. If an id is repeated, the first entry with it is taken.
    bool activate_tray_item(const std::string& id) {
        if (tray_menu_ == nullptr) return false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_));
        bool found = false;
        for (GList* l = children; l != nullptr && !found; l = l->next) {
            const auto* item_id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "webview-id"));
            if (item_id != nullptr && id == item_id) {
                gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
                found = true;
            }
        }
        g_list_free(children);
        return found;
    }

  private:
    // A view with no address yet gives false, and on_drain then drops the batch meant for it.
    bool shows_own_content(Win* w) const {
        const char* uri = webkit_web_view_get_uri(w->view);
        return uri != nullptr && std::string_view(uri).starts_with(own_prefix_);
    }

    // change runs with state_mutex_ held, so it must not call window_state_impl or anything else
    // that locks it. A label without an entry, such as one on_destroy has erased, is ignored.
    void update(const std::string& label, const std::function<void(WindowState&)>& change) {
        std::lock_guard lock(state_mutex_);
        if (auto it = states_.find(label); it != states_.end()) change(it->second);
    }

    // Runs the queue in order; consecutive messages for one page travel in
    // one script (a burst of events costs the page one evaluation).
    static gboolean on_drain(gpointer self) {
        auto* me = static_cast<GtkBackend*>(self);
        std::deque<Queued> work;
        {
            std::lock_guard lock(me->queue_mutex_);
            // The whole queue is taken and the lock released before anything runs, so a task may
            // queue more work. That work lands in the emptied queue and, as the source id is now
            // 0, schedules the next drain.
            work.swap(me->queue_);
            me->idle_source_ = 0;
        }
        std::string batch_window;
        std::vector<std::string> batch;
        std::size_t batch_bytes = 0;
        const auto flush = [&] {
            if (batch.empty()) return;
            // Looked up again: the work before may have closed the window.
            if (Win* w = me->find(batch_window); w != nullptr && me->shows_own_content(w)) {
                compat::run_script(w->view, batch.size() == 1 ? bridge::receive_call(batch.front())
                                                              : bridge::receive_call(batch));
            }
            // Cleared whether or not it was sent: messages for a closed window are dropped without
            // a report.
            batch.clear();
            batch_bytes = 0;
        };
        for (auto& item : work) {
            if (item.work) {
                // Messages queued ahead of a task are handed to their page before it runs, so the
                // order holds even if the task closes or reloads the window.
                flush();
                item.work();
                // Frees the task's captures now instead of after the whole queue has run.
                item.work = nullptr;
                continue;
            }
            // A reply to a page that has been replaced since it was sent.
            if (item.generation && *item.generation != me->host_->page_generation(item.window))
                continue;
            // Starts a new script when the page changes or the batch would pass kBatchBytes,
            // 1,048,576. Two messages of 600,000 and 500,000 bytes for one page would make
            // 1,100,000, so they go in two scripts. A message over the limit goes alone, since
            // flush does nothing with an empty batch.
            if (item.window != batch_window || batch_bytes + item.text.size() > kBatchBytes) {
                flush();
                batch_window = item.window;
            }
            batch_bytes += item.text.size();
            batch.push_back(std::move(item.text));
        }
        flush();
        return G_SOURCE_REMOVE;
    }

    // Answers with a kept message body, an asset from the host or a not-found error. asset starts
    // out as that error, so a request for another host falls through to it without asking the host
    // object.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* me = static_cast<GtkBackend*>(self);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const std::string base = me->scheme_ + "://localhost";
        Result<Asset> asset = fail(Error::asset_not_found(path != nullptr ? path : ""));
        // The host name must end where base ends. For the scheme "app", base has 15 characters, so
        // the character at index 15 must be a slash, a question mark or the end of the string; a
        // host such as localhostile is refused.
        const bool ours =
            uri != nullptr && std::string_view(uri).starts_with(base) &&
            (std::strlen(uri) == base.size() || uri[base.size()] == '/' || uri[base.size()] == '?');
        if (ours && path != nullptr && std::string_view(path).starts_with(bridge::kBulkPath)) {
            me->serve_bulk(request, path);
            return;
        }
        if (ours) asset = me->host_->asset(path != nullptr && *path != '\0' ? path : "/");
        if (!asset) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                                asset.error().message().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // g_bytes_new copies the data, since asset ends with this function while WebKit may still
        // be reading the stream.
        GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        if (!asset->headers.empty()) {
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            // Headers of our own replace the response's; the content type must stay among them.
            soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
            for (const auto& [name, value] : asset->headers) {
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            }
            webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // The body of a large message, for the page of the window that asks, once.
    void serve_bulk(WebKitURISchemeRequest* request, const char* path) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        std::optional<std::string> body;
        // The window is found by the view that asks, not by anything in the address, so the label
        // given to the host is that of the real requester. If no window has this view, body stays
        // empty and the request gets the not-found error.
        for (const auto& [label, w] : windows_) {
            if (w->view != view) continue;
            const char* page = webkit_web_view_get_uri(view);
            body = host_->take_bulk(label, page != nullptr ? page : "",
                                    compat::request_origin(request), path);
            break;
        }
        if (!body) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such message body");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        ++bodies_served_;
        // Taken before the move below, after which the string in body has no dependable size.
        const auto size = static_cast<gint64>(body->size());
        // A large body is moved rather than copied. The heap string belongs to the GBytes, whose
        // free function deletes it when the last reference, the stream's included, is gone.
        auto* text = new std::string(std::move(*body));
        GBytes* bytes = g_bytes_new_with_free_func(
            text->data(), text->size(),
            [](gpointer data) { delete static_cast<std::string*>(data); }, text);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", "application/json");
        // The body is handed out once, so no cache should keep it to answer again.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
        auto* w = static_cast<Win*>(data);
        const char* uri = webkit_web_view_get_uri(w->view);
        const std::string page = uri != nullptr ? uri : "";
        const std::string label = w->label;
        GtkBackend* owner = w->owner;
        // The call may close the window; nothing of `w` is used after it.
        owner->host_->page_message(label, page, compat::message_text(result));
    }

    // TRUE means the decision was made here; FALSE leaves it to WebKit's default, which is also
    // what decisions about responses get.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* w = static_cast<Win*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Every frame stays on our own content; nothing else loads, dropped files included.
        if (uri == nullptr || !std::string_view(uri).starts_with(w->owner->own_prefix_)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // A null view tells WebKit to open no window, so a page cannot make one even where
    // on_decide_policy was not asked.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    // A WebDriver session started: it drives the windows we already have.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, g_get_prgname());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view),
                         self);
    }

    // The session may ask before start-up has made the first window (a slow
    // start, a loaded machine): keep the main loop turning until it exists,
    // for a while, instead of failing the session at once.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        auto* me = static_cast<GtkBackend*>(self);
        // Monotonic time is in microseconds, so the deadline lies 60 * 1,000,000 = 60,000,000
        // ahead, and setting the wall clock does not move it.
        const gint64 deadline = g_get_monotonic_time() + kFirstWindowWait * G_USEC_PER_SEC;
        while (true) {
            // Tested before the deadline, so an existing window is returned at once and one made
            // during the last pass still counts.
            if (WebKitWebView* view = me->first_view()) return view;
            if (g_get_monotonic_time() >= deadline) return nullptr;
            // FALSE keeps the call from blocking, which could outlast the deadline. When nothing
            // was ready, the pause of 10 ms keeps the wait from using a whole processor core.
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
        }
    }

    static constexpr gint64 kFirstWindowWait = 60;  // seconds

    // The oldest window still open, since on_destroy takes closed ones out of order_; null while
    // there is none.
    WebKitWebView* first_view() {
        std::lock_guard lock(state_mutex_);
        if (order_.empty()) return nullptr;
        Win* w = find(order_.front());
        return w != nullptr ? w->view : nullptr;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Win*>(data);
        // Committed is the point where the new page replaces the old one. page_reset raises the
        // window's generation, and on_drain then drops replies queued for the earlier page.
        if (event == WEBKIT_LOAD_COMMITTED) w->owner->host_->page_reset(w->label);
    }

    // Whatever the reason (a crash, a kill, the memory limit), the page is
    // gone; what to do about it is the application's choice.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer data) {
        auto* w = static_cast<Win*>(data);
        WindowEvent event;
        event.kind = WindowEventKind::PageEnded;
        w->owner->host_->window_event(w->label, event);
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<Win*>(data);
        // Kept for a later StartDragging. Returning FALSE lets the press go on to the page as
        // usual.
        w->press = Press{true, event->button, static_cast<gint>(event->x_root),
                         static_cast<gint>(event->y_root), event->time};
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        WindowEvent event;
        event.kind = WindowEventKind::CloseRequested;
        // The host gets the event by reference and may mark it as prevented during the call. TRUE
        // then stops GTK from destroying the window; FALSE lets it go on to on_destroy.
        w->owner->host_->window_event(w->label, event);
        return event.close_prevented() ? TRUE : FALSE;
    }

    // Takes the window out of the records first and tells the host last, so a handler of Destroyed
    // that asks for the labels no longer finds this one.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        GtkBackend* owner = w->owner;
        const std::string label = w->label;
        {
            // Held just for the two erasures: the host's handler below may read window state,
            // which locks the same mutex.
            std::lock_guard lock(owner->state_mutex_);
            owner->states_.erase(label);
            std::erase(owner->order_, label);
        }
        auto it = owner->windows_.find(label);
        // Keeps the Win alive until this function returns, past the call to the host, though
        // windows_ no longer has it.
        std::unique_ptr<Win> gone = std::move(it->second);
        owner->windows_.erase(it);
        WindowEvent event;
        event.kind = WindowEventKind::Destroyed;
        owner->host_->window_event(label, event);
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* w = static_cast<Win*>(data);
        // One handler serves focus-in and focus-out, told apart by this field. states_ changes
        // before the host is told, so a handler that reads the state sees the new value.
        const bool focused = event->in != 0;
        w->owner->update(w->label, [focused](WindowState& s) { s.focused = focused; });
        WindowEvent e;
        e.kind = WindowEventKind::Focused;
        e.focused = focused;
        w->owner->host_->window_event(w->label, e);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* w = static_cast<Win*>(data);
        const auto state = event->new_window_state;
        w->owner->update(w->label, [state](WindowState& s) {
            // The event carries the full set of flags, not just those that changed, so both fields
            // are set from it each time. Changes made by the user or the window manager are
            // recorded this way too.
            s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        });
        return FALSE;
    }

    static void on_visibility(GtkWidget* widget, gpointer data) {
        auto* w = static_cast<Win*>(data);
        const bool visible = gtk_widget_get_visible(widget) != FALSE;
        w->owner->update(w->label, [visible](WindowState& s) {
            s.visible = visible;
            // A hidden window cannot keep the focus, so the flag is cleared without waiting for
            // focus-out.
            if (!visible) s.focused = false;
        });
    }

    static void on_menu_activate(GtkMenuItem* item, gpointer self) {
        auto* me = static_cast<GtkBackend*>(self);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "webview-id"));
        // The handler may be unset, and calling an empty std::function throws.
        if (id != nullptr && me->tray_handler_) me->tray_handler_(MenuEvent{id});
    }

    BackendOptions options_;
    // Not owned, and null until attach_impl. The signal handlers use it without a test, so no
    // window may exist before then.
    BackendHost* host_ = nullptr;
    std::string scheme_;
    std::string own_prefix_;
    std::optional<Image> default_icon_;
    WebKitWebContext* context_ = nullptr;
    std::thread::id main_thread_;
    std::function<void()> ready_;

    std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;  // main thread
    std::size_t bodies_served_ = 0;  // main thread; for the window tests
    // Guards states_ and order_, and is mutable so that the const queries can lock it. Release it
    // before calling the host, whose handlers may ask for state.
    mutable std::mutex state_mutex_;
    std::map<std::string, WindowState, std::less<>> states_;
    // Holds the same labels as states_; create_window_impl and on_destroy change the two together.
    std::vector<std::string> order_;

    // Guards queue_, idle_source_ and ended_. No method here holds it together with state_mutex_,
    // so the two have no locking order to keep.
    std::mutex queue_mutex_;
    std::deque<Queued> queue_;
    guint idle_source_ = 0;
    // Set when the main loop ends or the backend is destroyed, and never cleared: a second
    // run_impl would not get queued work again.
    bool ended_ = false;

    GObject* indicator_ = nullptr;
    GtkWidget* tray_menu_ = nullptr;
    // Empty until create_tray_impl has made the folder, and then the destructor has nothing to
    // remove.
    std::string tray_dir_;
    std::string tray_icon_;
    std::function<void(const MenuEvent&)> tray_handler_;
};

}  // namespace

// gtk_init_check reports a missing display as FALSE, where gtk_init would end the process, so the
// caller gets an ordinary error. It comes before the backend is made because GTK must be
// initialised before widgets are.
Result<std::unique_ptr<Backend>> make_backend(BackendOptions options) {
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return fail(
            Error(ErrorKind::Runtime, "failed to initialize GTK: no display could be opened"));
    }
    return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(options));
}

namespace internal {

// false means no such window or another kind of backend, and done is not called. true says only
// that the script was handed over, not that it succeeded.
bool evaluate(Backend& backend, const std::string& label, const std::string& script,
              std::function<void(std::string)> done) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    Win* w = me != nullptr ? me->find(label) : nullptr;
    if (w == nullptr) return false;
    // The callback is a plain function pointer and cannot capture, so done travels as a heap
    // object behind the void pointer. The callback deletes it after use and must therefore run
    // exactly once.
    auto* holder = new std::function<void(std::string)>(std::move(done));
    compat::run_script_for_text(
        w->view, script,
        [](std::string text, void* data) {
            auto* fn = static_cast<std::function<void(std::string)>*>(data);
            (*fn)(std::move(text));
            delete fn;
        },
        holder);
    return true;
}

// Works asynchronously: done is called later from the main loop, so a caller that blocks the main
// thread while waiting would never get its answer. If the window is not found, the result is false
// and done is not called.
bool snapshot(Backend& backend, const std::string& label, const std::string& png_path,
              std::function<void(bool)> done) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    Win* w = me != nullptr ? me->find(label) : nullptr;
    if (w == nullptr) return false;
    struct Request {
        std::string path;
        std::function<void(bool)> done;
    };
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the request from here on, so it is freed on each way out of the callback, an
            // exception included.
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // A snapshot that failed, which gives a null surface, and a file that could not be
            // written both reach done as false.
            bool ok = false;
            if (surface != nullptr) {
                ok = cairo_surface_write_to_png(surface, request->path.c_str()) ==
                     CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            request->done(ok);
        },
        new Request{png_path, std::move(done)});
    return true;
}

bool activate_tray_item(Backend& backend, const std::string& id) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    return me != nullptr && me->activate_tray_item(id);
}

std::size_t bodies_served(Backend& backend) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    return me != nullptr ? me->bodies_served() : 0;
}

// true means the process was told to end. The window stays open, and the host learns of the end
// through on_web_process_terminated as a PageEnded event.
bool end_page_process(Backend& backend, const std::string& label) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    Win* w = me != nullptr ? me->find(label) : nullptr;
    if (w == nullptr) return false;
    webkit_web_view_terminate_web_process(w->view);
    return true;
}

// Empty both for an unknown window and for a view that has no address yet.
std::string page_uri(Backend& backend, const std::string& label) {
    auto* me = dynamic_cast<GtkBackend*>(&backend);
    Win* w = me != nullptr ? me->find(label) : nullptr;
    if (w == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(w->view);
    return uri != nullptr ? uri : "";
}

}  // namespace internal

}  // namespace webview::gtk
