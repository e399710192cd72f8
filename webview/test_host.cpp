// The fake backend and the test host over it.
#include "webview/test_host.hpp"

namespace webview::testing {

using namespace std::chrono_literals;

// ---- fake backend ---------------------------------------------------------

void FakeBackend::attach_impl(BackendHost& h, const AppConfig& config) {
    // Keeps a borrowed pointer and writes it without the mutex, so this has to happen before
    // another thread reads host.
    host = &h;
    scheme = config.scheme;
}

void FakeBackend::run_impl(std::function<void()> ready) {
    {
        // The thread is recorded before ready runs, so is_main_thread_impl already answers true
        // inside that callback.
        std::lock_guard lock(mutex);
        main_thread_ = std::this_thread::get_id();
    }
    // Called without the mutex, which is not recursive: a callback that creates a window comes
    // back through create_window_impl and would deadlock.
    ready();
    std::unique_lock lock(mutex);
    ready_done = true;
    changed.notify_all();
    while (!quit_) {
        changed.wait(lock, [&] { return quit_ || !queue_.empty(); });
        // Quit wins over waiting work: whatever is still queued is dropped, not run.
        if (quit_) break;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        // Destroys the captures while the mutex is free, since a destructor among them may call
        // back into the backend.
        work = nullptr;
        lock.lock();
    }
    // Set under the same lock that dispatch_impl checks, so no work can enter the queue after the
    // leftovers are taken out below.
    loop_ended = true;
    ready_done = true;
    auto dropped = std::move(queue_);
    queue_.clear();
    lock.unlock();
    changed.notify_all();
    // The leftover work is destroyed only after unlocking, for the same reason as finished work in
    // the loop.
    dropped.clear();
}

void FakeBackend::quit_impl() {
    std::lock_guard lock(mutex);
    quit_ = true;
    changed.notify_all();
}

void FakeBackend::force_quit() { quit_impl(); }

void FakeBackend::dispatch_impl(std::function<void()> work) {
    std::unique_lock lock(mutex);
    // Work sent after the loop has ended is discarded without a sign to the caller; on_loop
    // notices it only by its timeout.
    if (loop_ended) return;
    queue_.push_back(std::move(work));
    lock.unlock();
    changed.notify_all();
}

// Before run_impl has stored an id, main_thread_ matches no running thread and the answer is
// false.
bool FakeBackend::is_main_thread_impl() const {
    std::lock_guard lock(mutex);
    return std::this_thread::get_id() == main_thread_;
}

Result<void> FakeBackend::create_window_impl(const WindowSettings& settings) {
    std::lock_guard lock(mutex);
    if (windows.contains(settings.label)) {
        return fail(
            Error(ErrorKind::Window, "a window labelled " + settings.label + " already exists"));
    }
    FakeWindow w;
    w.settings = settings;
    w.state.visible = settings.visible;
    // A hidden window cannot start focused: visible = false with focused = true gives focused =
    // false.
    w.state.focused = settings.visible && settings.focused;
    w.state.title = settings.title;
    windows.emplace(settings.label, std::move(w));
    // The map sorts by label, so creation order is kept apart in window_order. Both must change
    // together, as user_close does when it erases.
    window_order.push_back(settings.label);
    return {};
}

bool FakeBackend::user_close(const std::string& label) {
    WindowEvent close;
    close.kind = WindowEventKind::CloseRequested;
    // The mutex is not held while the host handles an event, because a handler may ask this
    // backend about its windows.
    host->window_event(label, close);
    if (close.close_prevented()) return true;
    {
        std::lock_guard lock(mutex);
        windows.erase(label);
        std::erase(window_order, label);
    }
    WindowEvent gone;
    gone.kind = WindowEventKind::Destroyed;
    // Sent after the record is erased, so a handler that looks the window up at this point no
    // longer finds it.
    host->window_event(label, gone);
    return false;
}

Result<void> FakeBackend::window_request_impl(std::string_view label, WindowRequest request) {
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) return fail(Error::window_not_found(label));
        auto& w = it->second;
        // Logged before its effect and for each kind of request, so a test can also see those that
        // change no state, such as Reload.
        w.requests.push_back(request);
        switch (request) {
            case WindowRequest::Show:
                w.state.visible = true;
                break;
            case WindowRequest::Hide:
                w.state.visible = false;
                w.state.focused = false;
                break;
            case WindowRequest::Unminimize:
                w.state.minimized = false;
                break;
            case WindowRequest::Minimize:
                w.state.minimized = true;
                break;
            case WindowRequest::Focus:
                // Focus is exclusive: it is taken from each window before this one gets it.
                for (auto& [name, other] : windows) other.state.focused = false;
                w.state.focused = true;
                break;
            case WindowRequest::ToggleMaximize:
                w.state.maximized = !w.state.maximized;
                break;
            case WindowRequest::StartDragging:
            case WindowRequest::Close:
            case WindowRequest::Reload:
                break;
        }
        changed.notify_all();
        // Close goes on past this block, which releases the mutex that user_close locks again.
        // Success is answered even when a handler prevents the close.
        if (request != WindowRequest::Close) return {};
    }
    user_close(std::string(label));
    return {};
}

Result<void> FakeBackend::show_document_impl(std::string_view label, const std::string& html) {
    std::lock_guard lock(mutex);
    const auto it = windows.find(label);
    if (it == windows.end()) return fail(Error::window_not_found(label));
    it->second.documents.push_back(html);
    changed.notify_all();
    return {};
}

std::optional<WindowState> FakeBackend::window_state_impl(std::string_view label) const {
    std::lock_guard lock(mutex);
    const auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.state;
}

std::vector<std::string> FakeBackend::window_labels_impl() const {
    std::lock_guard lock(mutex);
    return window_order;
}

void FakeBackend::deliver_impl(const Outgoing& out) {
    std::lock_guard lock(mutex);
    // Records are appended in order of delivery, and the notification makes wait_until look at
    // them again.
    records.push_back(out);
    changed.notify_all();
}

Result<void> FakeBackend::create_tray_impl(const TraySettings& tray_settings) {
    std::lock_guard lock(mutex);
    // One tray is held at a time: its own id is refused, while a different id replaces it.
    if (tray && tray->id == tray_settings.id)
        return fail(Error(ErrorKind::Tray, "a tray icon with id " + tray_settings.id + " exists"));
    tray = tray_settings;
    return {};
}

// ---- test host ------------------------------------------------------------

Result<std::unique_ptr<TestHost>> TestHost::start(AppBuilder builder, AppConfig config) {
    // The constructor is private, so std::make_unique cannot be used.
    std::unique_ptr<TestHost> host(new TestHost());
    auto backend = std::make_unique<FakeBackend>();
    host->backend_ = backend.get();
    // Read before config is moved into build below.
    host->own_page_ = config.scheme + "://localhost/index.html";
    auto app = std::move(builder).build(std::move(config), std::move(backend));
    if (!app) return fail(app.error());
    host->app_.emplace(std::move(*app));
    host->handle_ = host->app_->handle();
    // The thread gets the plain pointer because the unique_ptr is moved out to the caller; the
    // object itself stays where it is.
    TestHost* raw = host.get();
    host->loop_ = std::thread([raw] {
        const int code = raw->app_->run();
        {
            std::lock_guard lock(raw->exit_mutex_);
            raw->exit_code_ = code;
        }
        // Repeats the flags run_impl sets, so that start and wait_exit are also released if run
        // returns without having entered the backend's loop.
        std::lock_guard lock(raw->backend_->mutex);
        raw->backend_->loop_ended = true;
        raw->backend_->ready_done = true;
        raw->backend_->changed.notify_all();
    });
    std::unique_lock lock(raw->backend_->mutex);
    // Has no timeout: it ends when ready has returned or when the loop thread sets the flag on its
    // way out.
    raw->backend_->changed.wait(lock, [&] { return raw->backend_->ready_done; });
    return host;
}

TestHost::~TestHost() {
    backend_->force_quit();
    // The loop thread uses app_ and the exit code, so it has to finish before they are destroyed.
    // For the same reason a TestHost must not be destroyed on its own loop thread.
    if (loop_.joinable()) loop_.join();
    handle_.reset();
    app_.reset();
}

// Ids count up from 1 and are shared by all windows. A first call of "greet" with {"name": "a"}
// sends {"id":1,"method":"greet","params":{"name":"a"}}.
std::uint64_t TestHost::invoke(std::string command, Json args, CallFrom from) {
    const std::uint64_t id = next_call_++;
    Json message = Json::object();
    message["id"] = id;
    message["method"] = std::move(command);
    message["params"] = std::move(args);
    // With the replace handler, invalid UTF-8 in the arguments becomes U+FFFD; the default handler
    // would throw.
    post_message(message.dump(-1, ' ', false, Json::error_handler_t::replace), std::move(from));
    return id;
}

void TestHost::post_message(std::string text, CallFrom from) {
    const std::string url = from.page_url.empty() ? own_page_ : from.page_url;
    BackendHost* host = backend_->host;
    // The message is handled later on the loop thread, after this method may have returned, so the
    // strings are captured by value.
    backend_->dispatch_impl([host, window = std::move(from.window), url, text = std::move(text)] {
        host->page_message(window, url, text);
    });
}

// Searches all records from the start, so a reply that came before the wait is found at once, and
// waiting again for the same id finds it again.
std::optional<Reply> TestHost::wait_reply(std::uint64_t id, std::string_view window,
                                          std::chrono::milliseconds timeout) {
    std::optional<Reply> found;
    wait_until(
        [&](const std::vector<Outgoing>& records) {
            for (const auto& r : records) {
                if (r.kind == Outgoing::Kind::Reply && r.call_id == id && r.target == window) {
                    found = Reply{r.seq, r.status == ReplyStatus::Ok, r.value};
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// Blocks until the loop has handled the message, so it must not be called from the loop thread,
// for instance inside a command or a menu handler. A timeout comes back as the JSON string "timed
// out", in the same place as a command's own error.
std::expected<Json, Json> TestHost::call(std::string command, Json args, CallFrom from,
                                         std::chrono::milliseconds timeout) {
    // Copied because from is moved into invoke before the window is needed again.
    const std::string window = from.window;
    const auto id = invoke(std::move(command), std::move(args), std::move(from));
    auto reply = wait_reply(id, window, timeout);
    if (!reply) return std::unexpected(Json("timed out"));
    if (!reply->ok) return std::unexpected(std::move(reply->value));
    return std::move(reply->value);
}

std::uint64_t TestHost::page_listen(std::string event, std::string window) {
    // Listener ids have a counter of their own, so one may equal a call id without any link
    // between them.
    const std::uint64_t id = next_listener_++;
    Json args = Json::object();
    args["event"] = std::move(event);
    args["handler"] = id;
    CallFrom from;
    from.window = std::move(window);
    (void)call(ops::kListen, std::move(args), std::move(from));
    return id;
}

std::vector<Outgoing> TestHost::records() const {
    std::lock_guard lock(backend_->mutex);
    return backend_->records;
}

std::vector<Outgoing> TestHost::events(std::string_view name) const {
    std::vector<Outgoing> out;
    // records() returns a copy, so moving entries out of it leaves the backend's list intact.
    for (auto& r : records()) {
        if (r.kind == Outgoing::Kind::Event && r.name == name) out.push_back(std::move(r));
    }
    return out;
}

std::vector<Json> TestHost::page_messages(std::string_view window) const {
    std::vector<Json> out;
    for (const auto& r : records()) {
        // One outgoing record can carry texts for several pages; only those addressed to this
        // window are taken.
        for (const auto& page : r.pages) {
            if (page.window == window) out.push_back(Json::parse(page.text));
        }
    }
    return out;
}

std::optional<std::string> TestHost::take_bulk(std::string path, CallFrom from,
                                               std::string origin) {
    const std::string url = from.page_url.empty() ? own_page_ : from.page_url;
    BackendHost* host = backend_->host;
    std::optional<std::string> body;
    // The host is asked on the loop thread. A refusal and a wait that timed out both leave body
    // empty.
    on_loop([&] { body = host->take_bulk(from.window, url, origin, path); });
    return body;
}

std::vector<Json> TestHost::received(std::string_view window) {
    std::vector<Json> out = page_messages(window);
    CallFrom from;
    from.window = std::string(window);
    for (auto& message : out) {
        const auto bulk = message.find("bulk");
        // An ordinary message has no "bulk" string and is passed on as it is.
        if (bulk == message.end() || !bulk->is_string()) continue;
        auto body = take_bulk(bulk->get<std::string>(), from);
        if (!body) continue;
        Json whole = Json::parse(*body);
        if (message.contains("parts")) {
            // The head with its array emptied; the parts' elements go there.
            Json* array = &whole;
            // Follows the keys in "at" from the root to the array to fill; an empty "at" means the
            // root itself. With head {"x":[]}, at ["x"] and parts [1,2] and [3], the message
            // becomes {"x":[1,2,3]}.
            for (const auto& key : message["at"]) array = &(*array)[key.get<std::string>()];
            bool complete = true;
            for (const auto& part : message["parts"]) {
                auto elements = take_bulk(part.get<std::string>(), from);
                complete = complete && elements.has_value();
                // Stops at the first refused part, so the later ones are not taken.
                if (!complete) break;
                for (auto& element : Json::parse(*elements)) array->push_back(std::move(element));
            }
            // The notice stays rather than a half-filled message, though the head and the parts
            // taken so far are used up.
            if (!complete) continue;
        }
        message = std::move(whole);
    }
    return out;
}

bool TestHost::wait_until(const std::function<bool(const std::vector<Outgoing>&)>& done,
                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(backend_->mutex);
    // The condition runs with the backend's mutex held, so it must look only at the records it is
    // given: calling records(), events() or window() from it would deadlock. It is tried once
    // before waiting and again after each change.
    return backend_->changed.wait_for(lock, timeout, [&] { return done(backend_->records); });
}

// Called on the loop thread itself, this would block the very loop that has to run the work, and
// would answer false after the timeout.
bool TestHost::on_loop(std::function<void()> work, std::chrono::milliseconds timeout) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    // Shared between the caller and the queued work, so it still exists if the wait times out and
    // the work finishes later.
    auto done = std::make_shared<Done>();
    backend_->dispatch_impl([done, work = std::move(work)] {
        // Runs before done->mutex is locked and with the backend's mutex free, so the work may use
        // the backend.
        work();
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, timeout, [&] { return done->finished; });
}

bool TestHost::user_close(const std::string& label) {
    // Stays false if the work did not run in time, so false alone does not prove that the window
    // closed.
    bool prevented = false;
    on_loop([&] { prevented = backend_->user_close(label); });
    return prevented;
}

void TestHost::activate_menu(const std::string& id) {
    on_loop([&] {
        // Works on a copy, so the handler runs without the backend's mutex and may replace the
        // tray. Without a tray or a handler nothing happens.
        std::optional<TraySettings> tray_settings = tray();
        if (tray_settings && tray_settings->on_menu_event)
            tray_settings->on_menu_event(MenuEvent{id});
    });
}

void TestHost::reload(const std::string& window) {
    BackendHost* host = backend_->host;
    // Only the host is told: the window's record and the messages recorded so far remain, so a
    // test that looks for new ones has to tell them from the old.
    on_loop([host, &window] { host->page_reset(window); });
}

// Unlike user_close, this leaves the window in the backend; only its page is reported as ended.
void TestHost::end_page(const std::string& window) {
    BackendHost* host = backend_->host;
    on_loop([host, &window] {
        WindowEvent event;
        event.kind = WindowEventKind::PageEnded;
        host->window_event(window, event);
    });
}

void TestHost::reopen() {
    app().reopen();
    // Empty work serves as a barrier: the queue runs in order, so whatever was queued before it
    // has been handled once this returns.
    on_loop([] {});
}

std::optional<FakeWindow> TestHost::window(std::string_view label) const {
    std::lock_guard lock(backend_->mutex);
    const auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) return std::nullopt;
    // A copy taken under the mutex: later requests do not show in it, so ask again to see a new
    // state.
    return it->second;
}

std::optional<TraySettings> TestHost::tray() const {
    std::lock_guard lock(backend_->mutex);
    return backend_->tray;
}

std::optional<int> TestHost::wait_exit(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(backend_->mutex);
        backend_->changed.wait_for(lock, timeout, [&] { return backend_->loop_ended; });
    }
    // The loop thread sets the code just after the loop ends.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The exit code has its own mutex and no condition variable, hence the polling. The timeout
    // starts afresh here, so with 10 s a loop that does not end is given up after about 20 s.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(exit_mutex_);
            if (exit_code_) return exit_code_;
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

}  // namespace webview::testing
