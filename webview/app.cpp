// The application core: calls from pages, replies and events on one ordered
// channel, listeners, the run loop's life and the exit.
#include "webview/app.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "webview/bridge.hpp"
#include "webview/core.hpp"

namespace webview {
namespace detail {

namespace {

// Compact output. The replace handler turns invalid UTF-8 in a string into U+FFFD; the default one
// would throw, here in the middle of a reply or an event.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr std::string_view kOperationPrefix = "webview:";

// Whether `s` (which starts with a backslash) begins with the escape of a
// UTF-16 surrogate, \uD800 to \uDFFF.
bool starts_with_surrogate_escape(std::string_view s) {
    if (s.size() < 6 || s[1] != 'u') return false;
    unsigned unit = 0;
    const auto [end, ec] = std::from_chars(s.data() + 2, s.data() + 6, unit, 16);
    return ec == std::errc() && end == s.data() + 6 && unit >= 0xD800 && unit <= 0xDFFF;
}

// The text with every surrogate escape replaced by \uFFFD. JSON.stringify
// writes a string cut in the middle of a character with a lone one, which no
// reader accepts. Only whom to answer is read from the result, so a whole
// pair replaced as well does no harm.
std::string replace_surrogate_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (starts_with_surrogate_escape(text.substr(i))) {
            out += "\\uFFFD";
            // Five here and one from the loop step past the six characters of the escape.
            i += 5;
        } else {
            out.append(text.substr(i, 2));  // any other escape, "\\" included, stays whole
            ++i;
        }
    }
    return out;
}

}  // namespace

// ---- responder ------------------------------------------------------------

bool ResponderState::answer(ReplyStatus status, Json value) {
    // The exchange lets one caller win when several threads answer at once; later ones get false
    // and send nothing. True means this answer was the first, not that the page got it: the core
    // may be gone or the page replaced.
    if (answered.exchange(true)) return false;
    if (auto c = core.lock())
        c->post_reply(window, page, call_id, command, status, std::move(value));
    return true;
}

ResponderState::~ResponderState() {
    // Runs when the last holder of this state lets go. A call dropped without an answer gets an
    // error here, so that it does not stay pending in the page.
    if (answered.load()) return;
    if (auto c = core.lock()) {
        c->post_reply(window, page, call_id, command, ReplyStatus::Error,
                      Json("command " + command + " did not answer"));
    }
}

// ---- core -----------------------------------------------------------------

Core::Core(AppConfig cfg, std::unique_ptr<Backend> be)
    : config(std::move(cfg)),
      backend(std::move(be)),
      runtime(std::make_unique<Runtime>(config.runtime)),
      bridge_(bridge::script(config.scheme)),
      bulk_(config.bulk) {
    // Inside the constructor shared_from_this() does not work yet, so the built-in handlers
    // capture a plain `this`; they are stored in this same core.
    register_builtin_operations();
}

Core::~Core() = default;

ContentOrigin Core::origin_of(std::string_view page_url) const {
    const std::string base = config.scheme + "://localhost";
    if (page_url.starts_with(base) &&
        (page_url.size() == base.size() || page_url[base.size()] == '/')) {
        return ContentOrigin::Local;
    }
    return ContentOrigin::Remote;
}

bool Core::command_window(std::string_view window) const {
    // With no patterns configured no window matches, and page_message() then refuses the
    // application's commands everywhere.
    for (const auto& pattern : config.command_windows) {
        if (glob_match(pattern, window)) return true;
    }
    return false;
}

Responder Core::make_responder(std::string window, std::uint64_t id, std::string command) {
    auto state = std::make_shared<ResponderState>();
    // Held weakly, so a Responder kept by a handler does not keep the core alive.
    state->core = weak_from_this();
    state->window = std::move(window);
    state->call_id = id;
    state->command = std::move(command);
    // Taken when the call arrives: post_reply() compares it with the generation at answer time and
    // drops the reply if the page has changed. It reads state->window because `window` was moved
    // from above.
    state->page = page_generation(state->window);
    return Responder(std::move(state));
}

// Learns whom to answer, then routes by name: the framework's prefix leads through the permission
// list to `operations`, other names go to the application's handler. A message without a usable id
// or method is dropped without a reply, as there is no call to answer.
void Core::page_message(std::string_view window, std::string_view page_url, std::string_view text) {
    Json message;
    std::optional<std::string> refused;
    if (config.read_message) {
        auto read = config.read_message(text);
        if (read) {
            message = std::move(*read);
        } else {
            refused = std::move(read.error());
        }
    }
    // A refused message is parsed loosely only to learn whom to answer; nothing
    // else of it is used (a copy of a deeply nested value would recurse).
    if (!config.read_message || refused) message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        // A message that holds a lone surrogate escape is refused, but is still
        // answered: read with the escapes replaced, it says whom to answer.
        const std::string mended = replace_surrogate_escapes(text);
        // Unchanged text means the JSON is broken in some other way, and parsing it again would
        // fail again.
        if (mended != text) {
            message = Json::parse(mended, nullptr, false);
            // A reason already given by read_message is kept.
            if (!refused) refused = "a string holds a lone surrogate escape";
        }
    }
    if (message.is_discarded() || !message.is_object()) return;
    const auto id = message.find("id");
    const auto method = message.find("method");
    if (id == message.end() || !id->is_number_unsigned() || method == message.end() ||
        !method->is_string())
        return;

    const std::string name = method->get<std::string>();
    Responder responder = make_responder(std::string(window), id->get<std::uint64_t>(), name);
    if (refused) {
        responder.reject("invalid message: " + *refused);
        return;
    }
    Json params = Json::object();
    // Missing or null params become an empty object, so handlers need no case of their own for
    // them.
    if (const auto p = message.find("params"); p != message.end() && !p->is_null()) {
        // The framework's own operations take a map; an application's handler
        // gets what was sent and refuses it in its own words.
        if (!p->is_object() && name.starts_with(kOperationPrefix)) {
            responder.reject("invalid args for command `" + name +
                             "`: " + args::invalid_type(*p, "a map"));
            return;
        }
        params = *p;
    }
    const ContentOrigin origin = origin_of(page_url);
    const Invocation call(shared_from_this(), name, std::move(params), std::string(window),
                          responder);

    try {
        if (name.starts_with(kOperationPrefix)) {
            const AclDecision decision =
                check_operation(config.permissions, known_operations, name, window, origin);
            if (decision != AclDecision::Allowed) {
                responder.reject(refusal_message(decision, name));
                return;
            }
            // The lookup is not checked: it relies on a name in known_operations having its
            // handler here, so code that adds to one must add to the other.
            operations.find(name)->second(call);
            return;
        }
        // The application's commands are for its own page in its command windows only.
        if (origin != ContentOrigin::Local || !command_window(window)) {
            // The text is the same whether or not the command exists, since the handler has not
            // been asked yet.
            responder.reject(refusal_message(AclDecision::NotAllowed, name));
            return;
        }
        // The handler returns false for a name it does not take. If it answered all the same, this
        // reject() finds the call answered and sends nothing.
        if (!invoke_handler || !invoke_handler(call))
            responder.reject("Command " + name + " not found");
    } catch (const std::exception& e) {
        // An exception becomes the rejection instead of leaving page_message(). If the handler had
        // answered before it threw, that first answer stands.
        responder.reject("command " + name + " failed: " + e.what());
    }
}

void Core::page_reset(std::string_view window) {
    bulk_.drop_window(window);
    std::lock_guard lock(listeners_mutex_);
    if (auto it = page_listeners_.find(window); it != page_listeners_.end())
        page_listeners_.erase(it);
    // The new page numbers its calls from 1 again: replies to the old page's
    // calls must not reach it.
    if (auto it = page_generations_.find(window); it != page_generations_.end()) {
        ++it->second;
    } else {
        // No entry means generation 0, as page_generation() reports it, so the first reset stores
        // 1.
        page_generations_.emplace(std::string(window), 1);
    }
}

std::uint64_t Core::page_generation(std::string_view window) {
    std::lock_guard lock(listeners_mutex_);
    const auto it = page_generations_.find(window);
    return it == page_generations_.end() ? 0 : it->second;
}

void Core::window_event(std::string_view window, WindowEvent& event) {
    // The handler sees the event before the window's listeners and bulk texts are dropped below.
    if (window_handler)
        window_handler(WindowHandle(shared_from_this(), std::string(window)), event);
    if (event.kind == WindowEventKind::Destroyed) {
        page_reset(window);
        bool any_left = false;
        // The destroyed window's own label is left out, so the result is the same whether or not
        // the backend still lists it.
        for (const auto& label : backend->window_labels_impl())
            any_left = any_left || label != window;
        // The last window's end asks for an exit without a code, which lets a handler tell it from
        // AppHandle::exit() and prevent it.
        if (!any_left) request_exit(std::nullopt);
    }
}

Result<Asset> Core::asset(std::string_view path) {
    // Without an asset source each path is reported as not found.
    if (!config.assets) return fail(Error::asset_not_found(path));
    return config.assets(path);
}

std::optional<std::string> Core::take_bulk(std::string_view window, std::string_view page_url,
                                           std::string_view origin, std::string_view path) {
    // Only our own page, and no request made for another origin's page.
    if (origin_of(page_url) != ContentOrigin::Local) return std::nullopt;
    // A request that names no origin passes; one that is named must match exactly, without a
    // trailing slash.
    if (!origin.empty() && origin != config.scheme + "://localhost") return std::nullopt;
    // Asks with the window's present generation, while page_text() stored the text under the
    // generation it was made for.
    return bulk_.take(window, page_generation(window), path, bridge::BulkStore::Clock::now());
}

std::string Core::page_text(const std::string& window, std::uint64_t page, std::string message,
                            std::optional<std::uint64_t> call_id) {
    // Smaller texts go through unchanged. For the others the text is put into bulk_, and the
    // channel carries a notice that says where to fetch it.
    if (!bulk_.wants(message.size())) return message;
    const auto now = bridge::BulkStore::Clock::now();
    if (message.size() > bulk_.limits().parts_above) {
        // When split() or put_all() gives nothing, the text falls through and is stored as one
        // body below.
        if (auto parts = bridge::split(message, bulk_.limits().part_size)) {
            std::vector<std::string> bodies;
            // One more than the parts, for the head, which goes first.
            bodies.reserve(parts->parts.size() + 1);
            bodies.push_back(std::move(parts->head));
            for (auto& part : parts->parts) bodies.push_back(std::move(part));
            if (auto paths = bulk_.put_all(window, page, std::move(bodies), now))
                return bridge::parts_notice(*paths, parts->at, call_id);
        }
    }
    auto path = bulk_.put(window, page, std::move(message), now);
    return path ? bridge::bulk_notice(*path, call_id) : message;
}

void Core::post_reply(const std::string& window, std::uint64_t page, std::uint64_t call_id,
                      const std::string& command, ReplyStatus status, Json value) {
    // Held from the sequence number to the delivery, here and in emit(), so that messages reach
    // the backend in the order of their numbers.
    std::lock_guard lock(channel_mutex_);
    if (closed_) return;
    // The window has loaded another page since the call. That page may have a call of its own with
    // the same id, which this reply would settle wrongly.
    if (page_generation(window) != page) return;
    Outgoing out;
    out.seq = ++seq_;
    out.kind = Outgoing::Kind::Reply;
    out.name = command;
    out.target = window;
    out.call_id = call_id;
    out.status = status;
    Json message = Json::object();
    message["id"] = call_id;
    message["status"] = status == ReplyStatus::Ok ? "ok" : "error";
    // The value goes into the message for its text and back out, never copied:
    // a large answer is most of the reply's cost.
    message["result"] = std::move(value);
    std::string text = dump(message);
    out.value = std::move(message["result"]);
    out.pages.push_back({window, page_text(window, page, std::move(text), call_id), page});
    backend->deliver_impl(out);
}

Result<void> Core::emit(std::string_view target, std::string_view event, Json payload) {
    {
        std::lock_guard lock(channel_mutex_);
        // After shutdown() the backend is gone, so an event fails here before it takes a sequence
        // number.
        if (closed_) return fail(Error(ErrorKind::Runtime, "the application has shut down"));
        Outgoing out;
        out.seq = ++seq_;
        out.kind = Outgoing::Kind::Event;
        out.name = std::string(event);
        out.target = std::string(target);
        {
            // Taken while channel_mutex_ is held; post_reply() nests the two in the same order
            // through page_generation(). Taking them the other way round elsewhere could deadlock.
            std::lock_guard listeners(listeners_mutex_);
            for (const auto& [window, ids] : page_listeners_) {
                // An empty target stands for all windows.
                if (!target.empty() && window != target) continue;
                Json listening = Json::array();
                for (const auto& [id, name] : ids) {
                    if (name == event) listening.push_back(id);
                }
                // One message per window carries the ids of all its listeners for this event; a
                // window without one gets no message.
                if (listening.empty()) continue;
                Json message = Json::object();
                message["event"] = event;
                message["listeners"] = std::move(listening);
                // Copied, not moved: the payload is still needed for further windows, for
                // out.value and for the native listeners.
                message["payload"] = payload;
                // Looked up directly, since page_generation() would lock listeners_mutex_, which
                // is already held here.
                const auto generation = page_generations_.find(window);
                out.pages.push_back(
                    {window,
                     page_text(window,
                               generation == page_generations_.end() ? 0 : generation->second,
                               dump(message), std::nullopt)});
            }
        }
        out.value = payload;
        backend->deliver_impl(out);
    }
    // The handlers are copied under the lock and called after its release, so they may call
    // listen(), unlisten() or emit() themselves. A listener removed in between can therefore still
    // get this event. They run on the thread that called emit().
    std::vector<std::function<void(const EventMessage&)>> natives;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [id, entry] : native_listeners_) {
            // The target is not looked at: native listeners also hear events meant for one window.
            if (entry.first == event) natives.push_back(entry.second);
        }
    }
    const EventMessage message{std::string(event), std::move(payload)};
    for (const auto& fn : natives) fn(message);
    return {};
}

std::uint64_t Core::listen(std::string event, std::function<void(const EventMessage&)> handler) {
    std::lock_guard lock(listeners_mutex_);
    const auto id = next_native_++;
    native_listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

void Core::unlisten(std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    native_listeners_.erase(id);
}

void Core::dispatch(std::function<void()> work) {
    // The lock covers the call as well as the test: shutdown() sets the flag under it before
    // dropping the backend, so the backend cannot vanish in between. Work that comes later is
    // discarded.
    std::lock_guard lock(backend_mutex_);
    if (backend_closed_) return;
    backend->dispatch_impl(std::move(work));
}

bool Core::on_main_thread() {
    std::lock_guard lock(backend_mutex_);
    // After shutdown() this is false on the main thread too, so callers go on to dispatch(), which
    // drops the work.
    return !backend_closed_ && backend->is_main_thread_impl();
}

Result<void> Core::window_request(const std::string& label, WindowRequest request) {
    if (on_main_thread()) return backend->window_request_impl(label, request);
    // Off the main thread, success means that the request was handed to dispatch(); what the
    // backend later returns is discarded. `self` keeps the core alive for as long as the work is
    // held.
    dispatch([self = shared_from_this(), label, request] {
        (void)self->backend->window_request_impl(label, request);
    });
    return {};
}

Result<void> Core::show_document(const std::string& label, std::string html) {
    if (on_main_thread()) return backend->show_document_impl(label, html);
    // As in window_request(), the caller does not learn of a failure here. The html moves into the
    // work, which may run after this call has returned.
    dispatch([self = shared_from_this(), label, html = std::move(html)] {
        (void)self->backend->show_document_impl(label, html);
    });
    return {};
}

void Core::register_builtin_operations() {
    auto add = [this](std::string name, std::function<void(const Invocation&)> fn) {
        // Copied here because the next line moves the name away.
        known_operations.push_back(name);
        operations.emplace(std::move(name), std::move(fn));
    };
    add(ops::kListen, [this](const Invocation& call) {
        auto event = call.arg<std::string>("event");
        // reject() returns a bool and the handler returns nothing, hence the cast to void.
        if (!event) return (void)call.responder().reject(event.error());
        auto handler = call.arg<std::uint64_t>("handler");
        if (!handler) return (void)call.responder().reject(handler.error());
        {
            std::lock_guard lock(listeners_mutex_);
            // The page chooses the id; using one again replaces the event it listens for.
            page_listeners_[call.window()][*handler] = *event;
        }
        // Answered outside the lock, because post_reply() reaches page_generation(), which takes
        // listeners_mutex_ itself.
        call.responder().resolve(*handler);
    });
    add(ops::kUnlisten, [this](const Invocation& call) {
        auto id = call.arg<std::uint64_t>("id");
        if (!id) return (void)call.responder().reject(id.error());
        {
            std::lock_guard lock(listeners_mutex_);
            // An unknown id, or a window without listeners, is no error: the call still resolves
            // with null.
            if (auto it = page_listeners_.find(call.window()); it != page_listeners_.end())
                it->second.erase(*id);
        }
        call.responder().resolve(nullptr);
    });
    auto emit_op = [this](const Invocation& call, std::string target) {
        auto event = call.arg<std::string>("event");
        if (!event) return (void)call.responder().reject(event.error());
        auto payload = call.arg<std::optional<Json>>("payload");
        if (!payload) return (void)call.responder().reject(payload.error());
        // An empty optional is sent as JSON null.
        auto sent = emit(target, *event, payload->value_or(nullptr));
        if (!sent) return (void)call.responder().reject(sent.error().message());
        call.responder().resolve(nullptr);
    };
    // The empty target makes emit() send to all windows.
    add(ops::kEmit, [emit_op](const Invocation& call) { emit_op(call, {}); });
    add(ops::kEmitTo, [emit_op](const Invocation& call) {
        auto target = call.arg<std::string>("target");
        if (!target) return (void)call.responder().reject(target.error());
        emit_op(call, *target);
    });
    add(ops::kAppName,
        [this](const Invocation& call) { call.responder().resolve(config.identity.product_name); });
    add(ops::kAppVersion,
        [this](const Invocation& call) { call.responder().resolve(config.identity.version); });
    add(ops::kAppIdentifier,
        [this](const Invocation& call) { call.responder().resolve(config.identity.identifier); });

    const std::pair<const char*, WindowRequest> requests[] = {
        {ops::kStartDragging, WindowRequest::StartDragging},
        {ops::kToggleMaximize, WindowRequest::ToggleMaximize},
        {ops::kWindowShow, WindowRequest::Show},
        {ops::kWindowHide, WindowRequest::Hide},
        {ops::kWindowClose, WindowRequest::Close},
        {ops::kWindowMinimize, WindowRequest::Minimize},
        {ops::kWindowUnminimize, WindowRequest::Unminimize},
        {ops::kWindowSetFocus, WindowRequest::Focus},
    };
    for (const auto& [name, request] : requests) {
        add(name, [this, request](const Invocation& call) {
            // The request goes to the window the call came from; its arguments are not read, so a
            // page cannot name another window here.
            auto done = backend->window_request_impl(call.window(), request);
            if (!done) return (void)call.responder().reject(done.error().message());
            call.responder().resolve(nullptr);
        });
    }
    // Lambdas without captures convert to plain function pointers, so one table can hold a reader
    // for each query.
    const std::pair<const char*, Json (*)(const WindowState&)> queries[] = {
        {ops::kWindowIsVisible, [](const WindowState& s) { return Json(s.visible); }},
        {ops::kWindowIsMaximized, [](const WindowState& s) { return Json(s.maximized); }},
        {ops::kWindowIsMinimized, [](const WindowState& s) { return Json(s.minimized); }},
        {ops::kWindowIsFocused, [](const WindowState& s) { return Json(s.focused); }},
        {ops::kWindowTitle, [](const WindowState& s) { return Json(s.title); }},
    };
    for (const auto& [name, read] : queries) {
        add(name, [this, read](const Invocation& call) {
            const auto state = backend->window_state_impl(call.window());
            // The window may have gone since the page made the call.
            if (!state)
                return (void)call.responder().reject(
                    Error::window_not_found(call.window()).message());
            call.responder().resolve(read(*state));
        });
    }
}

void Core::raise(RunEvent& event) {
    const AppHandle app = handle();
    // The application's handler comes first, then the plugins in the order they were added. All
    // get the same event object, so an exit prevented by one is visible to the next.
    if (run_handler) run_handler(app, event);
    // Bounded by initialised_plugins, not by the list's size: a plugin whose init() has not
    // succeeded gets no events.
    for (std::size_t i = 0; i < initialised_plugins; ++i) plugins[i]->on_run_event(app, event);
}

void Core::request_exit(std::optional<int> code) {
    const Loop loop = loop_.load();
    if (loop == Loop::NotStarted) {
        // No loop to deliver the request to yet: run() ends at once with this code.
        std::lock_guard lock(lifecycle_mutex_);
        // The first request wins: exit(3) followed by exit(0) before run() leaves 3. A request
        // without a code counts as 0.
        if (!early_exit_) early_exit_ = code.value_or(0);
        return;
    }
    if (loop == Loop::Ended) return;
    auto body = [self = shared_from_this(), code] {
        // Tested when the work runs, not when it is queued, so of two waiting requests the second
        // does nothing once the first has gone through.
        if (self->exiting_) return;
        RunEvent event;
        event.kind = RunEventKind::ExitRequested;
        event.exit_code = code;
        self->raise(event);
        // Prevented: exiting_ is still false, so a later request raises ExitRequested again.
        if (event.exit_prevented()) return;
        self->exit_now(code.value_or(0));
    };
    // On the main thread the handlers have run by the time request_exit() returns; from other
    // threads it returns after handing the work over.
    if (on_main_thread()) {
        body();
    } else {
        dispatch(std::move(body));
    }
}

void Core::exit_now(int code) {
    // Set before any hook or handler runs, so that an exit requested by one of them is dropped
    // instead of starting a second exit.
    exiting_ = true;
    exit_code_ = code;
    run_exit_hooks();
    RunEvent event;
    event.kind = RunEventKind::Exit;
    event.exit_code = code;
    raise(event);
    // Comes last, so that plugins and handlers have finished while the backend's loop is still up.
    backend->quit_impl();
}

void Core::run_exit_hooks() {
    // exit_now(), run() and shutdown() all call this. The flag is set before the loop below, so a
    // hook that leads back here does not start a second round.
    if (exit_hooks_ran_) return;
    exit_hooks_ran_ = true;
    const AppHandle app = handle();
    for (std::size_t i = 0; i < initialised_plugins; ++i) plugins[i]->on_exit(app);
}

void Core::raise_reopen() {
    dispatch([self = shared_from_this()] {
        RunEvent event;
        event.kind = RunEventKind::Reopen;
        // Read inside the queued work, so it tells what is visible when the event is raised, not
        // when reopen() was called.
        event.has_visible_windows = self->handle().has_visible_windows();
        self->raise(event);
    });
}

void Core::on_ready() {
    // The configured windows exist before setup runs, and both come before Ready, so setup can
    // already look windows up through its handle.
    for (const auto& settings : config.windows) {
        auto made = backend->create_window_impl(settings);
        if (!made) {
            std::cerr << "Failed to create window " << settings.label << ": "
                      << made.error().message() << std::endl;
            // Goes straight to exit_now(), without ExitRequested, so no handler can prevent it;
            // run() then returns 101.
            exit_now(101);
            return;
        }
    }
    if (setup) {
        // The inner lambda turns an exception from the hook into a failed Result, so both kinds of
        // failure share the report below.
        Result<void> done = [&]() -> Result<void> {
            try {
                return setup(handle());
            } catch (const std::exception& e) {
                return fail(Error::other(e.what()));
            }
        }();
        if (!done) {
            std::cerr << "Failed to setup app: " << Error::setup(done.error().message()).message()
                      << std::endl;
            exit_now(101);
            return;
        }
    }
    RunEvent ready;
    ready.kind = RunEventKind::Ready;
    raise(ready);
}

int Core::run() {
    // A plugin asked during build() to end the process, so the loop is not started.
    if (ended_code) return *ended_code;
    {
        std::lock_guard lock(lifecycle_mutex_);
        // An exit requested before the loop existed ends the run here: on_ready() is not called
        // and no configured window is made, but the plugins' exit hooks still run.
        if (early_exit_) {
            run_exit_hooks();
            loop_ = Loop::Ended;
            return *early_exit_;
        }
        Loop expected = Loop::NotStarted;
        // A second run() fails this exchange and returns the code known so far, or 0, without
        // entering the backend again.
        if (!loop_.compare_exchange_strong(expected, Loop::Running)) return exit_code_.value_or(0);
    }
    backend->run_impl([this] { on_ready(); });
    loop_ = Loop::Ended;
    // Needed when the backend's loop ends by itself; after exit_now() the hooks have run already
    // and this does nothing.
    run_exit_hooks();
    return exit_code_.value_or(0);
}

void Core::shutdown() {
    // The hooks go first, while the backend, the runtime and the managed states are still there
    // for them to use.
    run_exit_hooks();
    runtime->shutdown();
    {
        std::lock_guard lock(channel_mutex_);
        // From here on, a late answer from a Responder kept elsewhere is dropped in post_reply(),
        // and emit() fails.
        closed_ = true;
    }
    {
        std::lock_guard lock(backend_mutex_);
        // Must come before the reset below: dispatch() and on_main_thread() look at this flag, not
        // at the pointer.
        backend_closed_ = true;
    }
    backend.reset();
    // Handlers and state may hold handles on this core; dropping them breaks the cycle.
    invoke_handler = nullptr;
    window_handler = nullptr;
    setup = nullptr;
    run_handler = nullptr;
    operations.clear();
    {
        std::lock_guard lock(listeners_mutex_);
        native_listeners_.clear();
    }
    plugins.clear();
    // Goes to 0 together with the list, because raise() and run_exit_hooks() index `plugins` up to
    // this count.
    initialised_plugins = 0;
    states.clear();
}

}  // namespace detail

// ---- handles --------------------------------------------------------------

Result<void> WindowHandle::request(WindowRequest r) const {
    return core_->window_request(label_, r);
}
Result<void> WindowHandle::show() const { return request(WindowRequest::Show); }
Result<void> WindowHandle::hide() const { return request(WindowRequest::Hide); }
Result<void> WindowHandle::unminimize() const { return request(WindowRequest::Unminimize); }
Result<void> WindowHandle::minimize() const { return request(WindowRequest::Minimize); }
Result<void> WindowHandle::set_focus() const { return request(WindowRequest::Focus); }
Result<void> WindowHandle::close() const { return request(WindowRequest::Close); }
Result<void> WindowHandle::reload() const { return request(WindowRequest::Reload); }
Result<void> WindowHandle::show_document(std::string html) const {
    return core_->show_document(label_, std::move(html));
}
std::optional<WindowState> WindowHandle::state() const {
    // Handles share the core and can outlive the App, whose shutdown() drops the backend. Such a
    // handle reports no state.
    if (!core_->backend) return std::nullopt;
    return core_->backend->window_state_impl(label_);
}

std::shared_ptr<void> AppHandle::state_of(std::type_index type) const {
    const auto it = core_->states.find(type);
    // Null when no value of this type is managed. The pointer carries no type, so the caller must
    // cast it back to the type it asked for.
    return it == core_->states.end() ? nullptr : it->second;
}

Result<void> AppHandle::emit(std::string_view event, Json payload) const {
    return core_->emit({}, event, std::move(payload));
}

Result<void> AppHandle::emit_to(std::string_view window, std::string_view event,
                                Json payload) const {
    // Refused here because Core::emit() would take an empty name as all windows.
    if (window.empty()) return fail(Error::window_not_found(window));
    return core_->emit(window, event, std::move(payload));
}

std::uint64_t AppHandle::listen(std::string event,
                                std::function<void(const EventMessage&)> handler) const {
    return core_->listen(std::move(event), std::move(handler));
}

void AppHandle::unlisten(std::uint64_t id) const { core_->unlisten(id); }

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
    // Checks that the window exists now; the handle stores only the label, so the window may be
    // gone when the handle is used.
    if (!core_->backend || !core_->backend->window_state_impl(label)) return std::nullopt;
    return WindowHandle(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
    if (!core_->backend) return {};
    return core_->backend->window_labels_impl();
}

bool AppHandle::has_visible_windows() const {
    if (!core_->backend) return false;
    for (const auto& label : core_->backend->window_labels_impl()) {
        const auto state = core_->backend->window_state_impl(label);
        // A window that disappeared between the two backend calls has no state and is passed over.
        if (state && state->visible) return true;
    }
    return false;
}

// This is a request: a run event handler can still prevent it.
void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::reopen() const { core_->raise_reopen(); }
void AppHandle::run_on_main_thread(std::function<void()> work) const {
    core_->dispatch(std::move(work));
}
// The reference is valid while some handle or the App keeps the core; shutdown() stops the runtime
// but does not destroy it.
Runtime& AppHandle::runtime() const { return *core_->runtime; }

Result<void> AppHandle::create_tray(TraySettings tray_settings) const {
    // Checked before the backend is asked, so a bad image gives the same error on each backend.
    if (!tray_settings.icon.valid())
        return fail(Error(ErrorKind::Tray, "the tray icon's image is empty or malformed"));
    return core_->backend->create_tray_impl(tray_settings);
}

const Identity& AppHandle::identity() const { return core_->config.identity; }
const std::optional<Image>& AppHandle::default_window_icon() const {
    return core_->config.default_window_icon;
}

bool Responder::resolve(Json result) const {
    // This and the two rejects below return false when the call was answered before; their value
    // is then dropped.
    return state_->answer(ReplyStatus::Ok, std::move(result));
}
bool Responder::reject(std::string message) const {
    return state_->answer(ReplyStatus::Error, Json(std::move(message)));
}
bool Responder::reject_value(Json error) const {
    return state_->answer(ReplyStatus::Error, std::move(error));
}
bool Responder::answered() const { return state_->answered.load(); }

std::string Invocation::invalid_args(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: " + std::string(reason);
}

// ---- builder and app ------------------------------------------------------

struct AppBuilder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    // The builder's calls return the builder and cannot report an error, so repeated types are
    // noted here and build() fails on the first.
    std::vector<std::string> duplicate_states;
    InvokeHandler invoke_handler;
    WindowEventHandler window_handler;
    SetupHook setup;
    RunEventHandler run_handler;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
// Defaulted here and not in the class, because deleting through the unique_ptr needs the complete
// Parts, which is defined above.
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    // The order of these calls is the order in which plugins are initialised, get events and get
    // their exit hooks.
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    // emplace() keeps the value that was there first; the second one is dropped and its type
    // noted.
    if (!parts_->states.emplace(type, std::move(value)).second)
        parts_->duplicate_states.push_back(type.name());
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    // One handler is kept: a second call replaces the first, as with the three setters below.
    parts_->invoke_handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
    parts_->window_handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventHandler handler) {
    parts_->run_handler = std::move(handler);
    return *this;
}

Result<App> AppBuilder::build(AppConfig config, std::unique_ptr<Backend> backend) && {
    // Tested before any part is moved out, so the builder keeps its contents on this failure and
    // on the next.
    if (!backend) return fail(Error(ErrorKind::Runtime, "no backend to run on"));
    if (!parts_->duplicate_states.empty()) {
        return fail(Error::other("state of type " + parts_->duplicate_states.front() +
                                 " is already managed"));
    }
    auto core = std::make_shared<detail::Core>(std::move(config), std::move(backend));
    // The backend gets its core before any plugin's init() runs, as init() may already use the
    // backend through its handle.
    core->backend->attach_impl(*core, core->config);
    core->states = std::move(parts_->states);
    core->invoke_handler = std::move(parts_->invoke_handler);
    core->window_handler = std::move(parts_->window_handler);
    core->setup = std::move(parts_->setup);
    core->run_handler = std::move(parts_->run_handler);
    core->plugins = std::move(parts_->plugins);
    for (auto& plugin : core->plugins) {
        for (auto& op : plugin->operations()) {
            // page_message() looks in `operations` only for names with the framework's prefix, so
            // a plugin's operation needs that prefix to be reached by a page.
            core->known_operations.push_back(op.name);
            // A later plugin replaces the handler of an earlier one, or a built-in one, with the
            // same name; the name then stands twice in known_operations, which does no harm to the
            // search.
            core->operations.insert_or_assign(op.name, std::move(op.handler));
        }
    }
    // Made before the plugins are initialised, so that each return from here on a failure destroys
    // it and shuts the core down, running the exit hooks of the plugins that did start.
    App app(core);
    const AppHandle handle(core);
    for (auto& plugin : core->plugins) {
        // An exception from init() is turned into a failed Result, so that the error below can
        // name the plugin.
        Result<InitOutcome> outcome = [&]() -> Result<InitOutcome> {
            try {
                return plugin->init(handle);
            } catch (const std::exception& e) {
                return fail(Error::other(e.what()));
            }
        }();
        if (!outcome) {
            return fail(Error(ErrorKind::Plugin, "failed to initialize plugin `" + plugin->name() +
                                                     "`: " + outcome.error().message()));
        }
        // Counted only after success, so the plugin that failed gets no exit hook and no events.
        ++core->initialised_plugins;
        // The remaining plugins are not initialised. build() still succeeds; ended() gives the
        // code, and run() returns it at once.
        if (outcome->end_process) {
            core->ended_code = outcome->end_process;
            break;
        }
    }
    return app;
}

App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
    if (this != &other) {
        // The old core is shut down before it is replaced, as the destructor would do. Without the
        // test for self-assignment, this would shut down the core that is to be kept.
        if (core_) core_->shutdown();
        core_ = std::move(other.core_);
    }
    return *this;
}

App::~App() {
    // Handles elsewhere may keep the core object alive, so it is shut down explicitly and not left
    // to its destructor. An App that was moved from holds no core and does nothing.
    if (core_) core_->shutdown();
}

AppHandle App::handle() const { return AppHandle(core_); }
std::optional<int> App::ended() const { return core_->ended_code; }
int App::run() { return core_->run(); }

}  // namespace webview
