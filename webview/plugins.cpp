// The dialog and opener plugins: argument reading, scope checks and answers.
#include "webview/plugins.hpp"

namespace webview {

namespace dialog {
namespace {

// Each page call is read, checked and passed to a function the application supplied, and the
// outcome goes back through the call's responder. A bad argument, a refused target or an empty
// function rejects the call before anything native runs. The handlers returned by `operations`
// capture `this`, so a plugin must outlive them. The dialog answers from a callback that may run
// after the handler has returned, while the opener answers before its handler returns.
std::expected<Options, std::string> read_options(const Invocation& call) {
    auto record = call.arg<std::optional<Json>>("options");
    if (!record) return std::unexpected(record.error());
    Options options;
    // An empty optional is valid input: the picker then gets the defaults, both flags false and no
    // title or path.
    if (!*record) return options;
    const Json& j = **record;
    if (!j.is_object())
        return std::unexpected("invalid args `options` for command `" + call.command() +
                               "`: " + args::invalid_type(j, "a map"));
    // Returns the error text, or nullopt when the key is fine. A missing or null key leaves `out`
    // at its default, and `out` is written only after a successful read.
    auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        auto v = ArgReader<bool>::read(*it);
        if (!v) return "invalid args `options` for command `" + call.command() + "`: " + v.error();
        out = *v;
        return std::nullopt;
    };
    auto text = [&](const char* key,
                    std::optional<std::string>& out) -> std::optional<std::string> {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        auto v = ArgReader<std::string>::read(*it);
        if (!v) return "invalid args `options` for command `" + call.command() + "`: " + v.error();
        out = *v;
        return std::nullopt;
    };
    // All four readers run, left to right, before the loop looks at a result. With both
    // `directory` and `title` mistyped, the error for `directory` is the one reported.
    for (auto error : {flag("directory", options.directory), flag("multiple", options.multiple),
                       text("title", options.title), text("defaultPath", options.default_path)}) {
        if (error) return std::unexpected(*error);
    }
    return options;
}

class DialogPlugin final : public Plugin {
  public:
    explicit DialogPlugin(Picker picker) : picker_(std::move(picker)) {}
    [[nodiscard]] std::string name() const override { return "dialog"; }

    [[nodiscard]] std::vector<Operation> operations() override {
        return {{kOpen, [this](const Invocation& call) { show(call, Kind::Open); }},
                {kSave, [this](const Invocation& call) { show(call, Kind::Save); }}};
    }

  private:
    void show(const Invocation& call, Kind kind) {
        auto options = read_options(call);
        if (!options) return (void)call.responder().reject(options.error());
        if (!picker_) return (void)call.responder().reject("no dialog is available");
        // Save ignores a `multiple` sent by the page, so its answer is never a list.
        const bool multiple = kind == Kind::Open && options->multiple;
        // The callback owns copies of the responder and the flag, since `call` and `options` may
        // be gone by the time the user chooses.
        picker_(call.window(), kind, *options,
                [responder = call.responder(), multiple](std::vector<std::string> paths) {
                    // Testing for empty first makes a cancelled multiple choice answer null
                    // instead of [], and keeps `front()` off an empty vector. Picking /a and /b
                    // answers both with `multiple`, otherwise just /a.
                    if (paths.empty()) return (void)responder.resolve(nullptr);
                    if (multiple) return (void)responder.resolve(Json(paths));
                    responder.resolve(paths.front());
                });
    }

    Picker picker_;
};

}  // namespace

std::unique_ptr<Plugin> plugin(Picker picker) {
    return std::make_unique<DialogPlugin>(std::move(picker));
}

}  // namespace dialog

namespace opener {
namespace {

class OpenerPlugin final : public Plugin {
  public:
    OpenerPlugin(Launcher launcher, Scope scope)
        : launcher_(std::move(launcher)), scope_(std::move(scope)) {}
    [[nodiscard]] std::string name() const override { return "opener"; }

    [[nodiscard]] std::vector<Operation> operations() override {
        return {
            {kOpenUrl,
             [this](const Invocation& call) {
                 auto url = call.arg<std::string>("url");
                 if (!url) return (void)call.responder().reject(url.error());
                 // One matching pattern is enough, and the whole URL is matched. An empty `urls`
                 // list refuses every URL.
                 const bool allowed = std::ranges::any_of(
                     scope_.urls, [&](const auto& p) { return glob_match(p, *url); });
                 if (!allowed)
                     return (void)call.responder().reject("Not allowed to open url " + *url);
                 answer(call, launcher_.open_url, *url);
             }},
            {kOpenPath, [this](const Invocation& call) { path_op(call, launcher_.open_path); }},
            {kReveal, [this](const Invocation& call) { path_op(call, launcher_.reveal); }},
        };
    }

  private:
    // Last step of all three operations, reached once the target has passed its check. A
    // launcher's failure message reaches the page unchanged; success answers null.
    static void answer(const Invocation& call,
                       const std::function<Result<void>(const std::string&)>& fn,
                       const std::string& target) {
        if (!fn) return (void)call.responder().reject("no opener is available");
        auto done = fn(target);
        if (!done) return (void)call.responder().reject(done.error().message());
        call.responder().resolve(nullptr);
    }

    void path_op(const Invocation& call,
                 const std::function<Result<void>(const std::string&)>& fn) {
        auto path = call.arg<std::string>("path");
        if (!path) return (void)call.responder().reject(path.error());
        // Only a leading slash passes, so an empty path is refused too. Opening and revealing
        // share this check and its wording.
        if (!path->starts_with('/'))
            return (void)call.responder().reject("Not allowed to open path " + *path);
        answer(call, fn, *path);
    }

    Launcher launcher_;
    Scope scope_;
};

}  // namespace

std::unique_ptr<Plugin> plugin(Launcher launcher, Scope scope) {
    return std::make_unique<OpenerPlugin>(std::move(launcher), std::move(scope));
}

}  // namespace opener

}  // namespace webview
